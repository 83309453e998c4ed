/*
 * Gathers the complete type of each manager so that one call can reset the statics of them all.
 */
#include "game/managers.hpp"

#include "game/ads/ads_mng.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/online/ranking_mng.hpp"
#include "game/services/analytics.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/services/zorvane.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/start_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/custom_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/shop_mng.hpp"

namespace talvorine {

// The null pointer is never read and only lets the lambda deduce the tuple's types. The fold then
// calls them from left to right, in list order.
void ManagerRegistry::ResetStatics() {
  []<class... M>(std::tuple<M...>*) {
    (M::resetStatics(), ...);
  }(static_cast<ManagersWithStatics*>(nullptr));
}

}  // namespace talvorine
