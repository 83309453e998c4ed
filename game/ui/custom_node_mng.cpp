// A tile's tap: the click, then the choice through the shared manager.
#include "game/ui/custom_node_mng.hpp"

#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "game/ui/custom_mng.hpp"

namespace talvorine {

void CustomNodeMng::OnTapButton() {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
  if (!CustomMng::mng) {
    tv::log::warn("CustomNodeMng: no design collection for design {}", No);
    return;
  }
  CustomMng::mng->SetCustomDesign(No);
}

}  // namespace talvorine
