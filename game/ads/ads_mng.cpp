/*
 * Turns the advertising service's events into game actions and decides when a video pays. Start
 * sets the meta-data and calls Init, which registers the handlers and then starts the service;
 * ShowRewardedVideo begins a showing, and the opened, rewarded and closed events follow it. The
 * handlers capture nothing and look up mng at each call.
 */
#include "game/ads/ads_mng.hpp"

#include "engine/ads/rewarded_video.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/names.hpp"
#include "game/ui/shop_mng.hpp"

namespace talvorine {

AdsMng::AdsMng() {
  mng = this;
}

AdsMng::~AdsMng() {
  // A newer wrapper may have taken mng in its own constructor; only the object still registered
  // clears it.
  if (mng == this) mng = nullptr;
}

tv::RewardedVideo& AdsMng::Sdk() {
  return tv::App::current().ads();
}

void AdsMng::Start() {
  mng = this;
  // Both before the service starts, in this order.
  Sdk().setMetaData("do_not_sell", "true");
  Sdk().setMetaData("is_child_directed", "false");
  Init();
}

void AdsMng::Init() {
  tv::RewardedVideoEvents events;
  events.initializationCompleted = [] {
    if (mng) mng->SdkInitializationCompletedEvent();
  };
  events.availabilityChanged = [](bool available) {
    if (mng) mng->RewardedVideoAvailabilityChangedEvent(available);
  };
  events.opened = [] {
    if (mng) mng->RewardedVideoAdOpenedEvent();
  };
  events.rewarded = [](const std::string& placement) {
    if (mng) mng->RewardedVideoAdRewardedEvent(placement);
  };
  events.closed = [] {
    if (mng) mng->RewardedVideoAdClosedEvent();
  };
  events.showFailed = [](const std::string& error) {
    if (mng) mng->RewardedVideoAdShowFailedEvent(error);
  };
  // Registered before init, so an event raised during the service's start already finds its
  // handler.
  Sdk().setEvents(std::move(events));
  Sdk().init(appKey);
}

void AdsMng::ShowRewardedVideo() {
  // Drops a reward point left by a showing whose close was never reported; otherwise closing this
  // video early would pay.
  rewardGetFlag = false;
  Sdk().show(rewardedVideoPlacementName);
}

void AdsMng::OnApplicationPause(bool paused) {
  Sdk().onPause(paused);
}

// --- events -----------------------------------------------------------------------

void AdsMng::SdkInitializationCompletedEvent() {
  tv::log::info("SdkInitializationCompletedEvent");
  if (CmnMng::mng) CmnMng::mng->InitializedAds();
}

void AdsMng::RewardedVideoAvailabilityChangedEvent(bool available) {
  tv::log::info("RewardedVideoAvailabilityChangedEvent: {}", available ? "True" : "False");
  // A static, so the report is kept even while no CmnMng exists.
  CmnMng::RewardVideoIsReady = available;
}

void AdsMng::RewardedVideoAdOpenedEvent() {
  tv::log::info("RewardedVideoAdOpenedEvent");
}

void AdsMng::RewardedVideoAdRewardedEvent(const std::string& placement) {
  tv::log::info("RewardedVideoAdRewardedEvent: {}", placement);
  rewardGetFlag = true;
}

void AdsMng::RewardedVideoAdClosedEvent() {
  tv::log::info("RewardedVideoAdClosedEvent");
  if (rewardGetFlag) {
    // One payment a showing, even if the service reported the close twice.
    rewardGetFlag = false;
    if (CmnMng::mng) CmnMng::mng->GetReward();
  }
  // Paid or not, the shop's cover goes when its video closes.
  if (CmnMng::RewardType == reward::kFreeStone && ShopMng::mng) ShopMng::mng->VideoAdReleased();
  // Cleared last, because GetReward and the free-stone test above both read it.
  CmnMng::RewardType = "";
}

void AdsMng::RewardedVideoAdShowFailedEvent(const std::string& error) {
  tv::log::info("RewardedVideoAdShowFailedEvent: {}", error);
  if (CmnMng::mng) CmnMng::mng->FailedRewardVideo();
}

}  // namespace talvorine
