#include "game/ads/cmn_mng.hpp"

#include <utility>

#include "engine/core/log.hpp"
#include "engine/input/input.hpp"
#include "game/ads/ads_mng.hpp"
#include "game/names.hpp"
#include "game/services/analytics.hpp"
#include "game/shell/load_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/shop_mng.hpp"

namespace talvorine {
namespace {

// The paying screens that are not built yet: the reward is named and dropped.
void NotPaid(const char* who) {
  tv::log::info("reward '{}': {} is not built yet; nothing paid", CmnMng::RewardType, who);
}

}  // namespace

void CmnMng::resetStatics() {
  mng = nullptr;
  processFlag = true;
  RewardVideoIsReady = false;
  RewardType.clear();
}

CmnMng::CmnMng() {
  mng = this;
  processFlag = true;
}

CmnMng::~CmnMng() {
  if (mng == this) mng = nullptr;
}

std::function<void()> CmnMng::Guard(std::function<void()> handler) {
  return [h = std::move(handler)] {
    if (!processFlag && h) h();
  };
}

// --- rewarded videos ------------------------------------------------------------

void CmnMng::RewardVideoPlay() {
  if (AdsMng::mng)
    AdsMng::mng->ShowRewardedVideo();
  else
    tv::log::warn("rewarded video for '{}' asked for, but no advertising wrapper runs", RewardType);
}

void CmnMng::GetReward() {
  const std::string& type = RewardType;
  if (type == reward::kMarvoltVideo) {
    NotPaid("the reward-point portal's video mission");
  } else if (type == reward::kMarvoltDouble) {
    NotPaid("the reward-point portal's video result");
  } else if (type == reward::kResult) {
    if (ModalMng::mng)
      ModalMng::mng->ResultVideoAdEnd();
    else
      NotPaid("the result dialog");
  } else if (type == reward::kFreeStone) {
    if (ShopMng::mng)
      ShopMng::mng->ResultVideoAdEnd();
    else
      NotPaid("the shop");
  } else if (type == reward::kEventPlay) {
    if (ModalMng::mng)
      ModalMng::mng->EventAdVideoAdEnd();
    else
      NotPaid("the event-video dialog");
  } else {
    tv::log::info("reward '{}' is not a reward; nothing paid", type);
  }
}

void CmnMng::FailedRewardVideo() {
  // Nothing is paid; a shop waiting under its cover gets its panel back.
  if (RewardType == reward::kFreeStone && ShopMng::mng) ShopMng::mng->VideoAdReleased();
}

// --- end of start-up ------------------------------------------------------------

void CmnMng::InitializedAds() {
  if (LoadMng::mng) LoadMng::mng->ChangeStart();
}

void CmnMng::AdInit() {
  // Sent in the background; the start button never waits for it.
  Analytics::ReportStart();
  if (LoadMng::mng) LoadMng::mng->ChangeStart();
}

// --- app ------------------------------------------------------------------------

void CmnMng::Update(const tv::Input& input) {
  if (!input.keyPressedThisFrame(tv::Key::Back)) return;
  tv::log::info("back key: the app quits");
  if (Quit) Quit();
}

void CmnMng::OnApplicationPause(bool paused) {
  if (!paused) tv::log::debug("resumed: the window keeps its mode");
}

}  // namespace talvorine
