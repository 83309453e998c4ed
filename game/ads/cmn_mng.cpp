/*
 * Carries a rewarded video from the screen that asks for it to the screen that pays, and holds the
 * app-wide button lock, the quit key and the reward-point callbacks. RewardType links the two
 * halves of a video: RewardVideoPlay hands over to AdsMng, whose closed event comes back through
 * GetReward, where the name picks the payer. The other managers are reached through their static
 * mng pointers, tested before use.
 */
#include "game/ads/cmn_mng.hpp"

#include <utility>
#include <vector>

#include "build_secrets.hpp"
#include "engine/core/log.hpp"
#include "engine/input/input.hpp"
#include "game/ads/ads_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/prefs_codec.hpp"
#include "game/data/saturate.hpp"
#include "game/names.hpp"
#include "game/services/analytics.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/shop_mng.hpp"

namespace talvorine {
namespace {

// The paying screens that are not built yet: the reward is named and dropped.
void NotPaid(const char* who) {
  tv::log::info("reward '{}': {} is not built yet; nothing paid", CmnMng::RewardType, who);
}

}  // namespace

// The lock goes back to held, as the constructor also leaves it, so guarded buttons stay dead
// until something releases it.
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
  // MarvoltInit registers this object with the portal; it is withdrawn here so that no callback
  // reaches a destroyed object.
  if (MarvoltSDK::CallbackScript == this) MarvoltSDK::CallbackScript = nullptr;
}

std::function<void()> CmnMng::Guard(std::function<void()> handler) {
  return [h = std::move(handler)] {
    // The lock is read at the press, not when the handler is wrapped, so one wrapped handler
    // follows later changes of processFlag. An empty handler is accepted and does nothing.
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
    // MarvoltInit fills the mission list; the size test keeps the index in range when it has not
    // run.
    if (MarvoltSDK::mng && MarvoltSDK::MissionSecret.size() > MarvoltSDK::kVideoMission)
      MarvoltSDK::mng->postActionData(MarvoltSDK::MissionSecret[MarvoltSDK::kVideoMission], 1);
    else
      NotPaid("the reward-point portal's video mission");
  } else if (type == reward::kMarvoltDouble) {
    if (MarvoltSDK::mng)
      MarvoltSDK::mng->videoResult(true);
    else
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
  // InitializedAds makes the same call, so ChangeStart can be reached twice in one start-up.
  if (LoadMng::mng) LoadMng::mng->ChangeStart();
}

// --- app ------------------------------------------------------------------------

void CmnMng::Update(const tv::Input& input) {
  if (!input.keyPressedThisFrame(tv::Key::Back)) return;
  tv::log::info("back key: the app quits");
  // Calling an empty std::function throws, so a game that has set no Quit just logs the key.
  if (Quit) Quit();
}

void CmnMng::OnApplicationPause(bool paused) {
  if (!paused) tv::log::debug("resumed: the window keeps its mode");
}

// --- the reward-point portal ------------------------------------------------------

void CmnMng::MarvoltInit() {
  MarvoltSDK::AppSecret = build_secrets::kMvAppSecret;
  // In mission order; a second start finds the same three, not six.
  MarvoltSDK::MissionSecret = {build_secrets::kMvMissionSecretPlay,
                               build_secrets::kMvMissionSecretVideo,
                               build_secrets::kMvMissionSecretWin};
  // The secrets and the callback are in place before Initialize, so the portal can use them from
  // its first step.
  MarvoltSDK::CallbackScript = this;
  if (MarvoltSDK::mng)
    MarvoltSDK::mng->Initialize();
  else
    tv::log::warn("reward points: no portal in this game");
}

void CmnMng::MVPortalOpen() {}

void CmnMng::MVPlayVideo() {
  // Named before the video is asked for, so that its close leads GetReward to videoResult(true).
  RewardType = reward::kMarvoltDouble;
  RewardVideoPlay();
}

void CmnMng::MVExchangeItem(const std::string& data) {
  std::vector<std::string> parts;
  // Splits at each comma and keeps empty parts: "7,Currency,50" gives "7", "Currency" and "50".
  // For the last part comma is npos, so the count runs past the end and substr cuts it to what is
  // left.
  for (std::size_t from = 0;;) {
    const std::size_t comma = data.find(',', from);
    parts.push_back(data.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  const auto id = parts.empty() ? std::nullopt : prefs_text::parseInt(parts[0]);
  // A bad id or fewer than three parts ends here, with no coins added and nothing confirmed. An
  // empty string gives one empty part and fails too; parts after the third are ignored.
  if (!id || parts.size() < 3) {
    tv::log::warn("reward points: an exchange \"{}\" that cannot be read", data);
    return;
  }
  if (parts[1] == "Currency") {
    const auto amount = prefs_text::parseInt(parts[2]);
    UserDataClass& u = DataMng::UserData;
    sat::addTo(u.Coin, amount.value_or(0));
    const std::string shown = std::to_string(u.Coin);
    if (UiMng::mng)
      for (auto& h : UiMng::mng->HoldCoinTexts)
        if (tv::Text* t = h.get()) t->text = shown;
    if (DataMng::mng) {
      for (auto& h : DataMng::mng->HoldCoinTexts)
        if (tv::Text* t = h.get()) t->text = shown;
      DataMng::mng->Save(true);
    }
  }
  // Confirmed last, after any coins have been added and handed to Save.
  if (MarvoltSDK::mng) MarvoltSDK::mng->changeItemResult(*id);
}

void CmnMng::MVMissionComplete(const std::string& missionSecret) {
  const auto& ms = MarvoltSDK::MissionSecret;
  // Only the video mission refreshes the box; the size test comes first so that the index is
  // valid.
  if (ms.size() > MarvoltSDK::kVideoMission && missionSecret == ms[MarvoltSDK::kVideoMission] &&
      ModalMng::mng)
    ModalMng::mng->SetMarvoltObjControl();
}

void CmnMng::MVCloseComplete() {
  if (ModalMng::mng) ModalMng::mng->SetMarvoltObjControl();
}

void CmnMng::MVLoginComplete() {}
void CmnMng::MVInfoShowComplete() {}
void CmnMng::MVInfoCloseComplete() {}

}  // namespace talvorine
