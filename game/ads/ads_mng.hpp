#pragma once
// AdsMng: the thin wrapper around the rewarded-video advertising service
// (tv::RewardedVideo, owned by the App). At its start it sets the service's
// meta-data, registers its six handlers and initialises the service with the
// build's application key; it shows every video at one placement and passes
// the app's pause state on. Each handler writes its line to the log first.
//
// A video pays only when its rewarded event arrives before its closed event:
// rewardGetFlag remembers the first, the second pays through CmnMng and then
// clears CmnMng::RewardType whether or not anything was paid.
//
// The handlers reach the wrapper through `mng`, so an event delivered after
// the wrapper is gone does nothing.
#include <string>

#include "build_settings.hpp"

namespace tv {
class RewardedVideo;
}

namespace talvorine {

class AdsMng {
 public:
  static constexpr const char* kPlacement = "DefaultRewardedVideo";

  static inline AdsMng* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  AdsMng();
  ~AdsMng();
  AdsMng(const AdsMng&) = delete;
  AdsMng& operator=(const AdsMng&) = delete;

  // The advertising service's application key: 9 lower-case hex characters.
  std::string appKey = build_settings::kAdsAppKey;
  std::string rewardedVideoPlacementName = kPlacement;
  // The video on screen has reached its reward point.
  bool rewardGetFlag = false;

  // Start with the scene: mng, the meta-data "do_not_sell" then
  // "is_child_directed", then Init().
  void Start();
  // Registers the handlers, then initialises the service with appKey.
  void Init();
  // A new video: the reward point not yet reached; shown at the placement.
  void ShowRewardedVideo();
  // The app's pause state, for the service's pause notification.
  void OnApplicationPause(bool paused);

  // The service's events.
  void SdkInitializationCompletedEvent();
  void RewardedVideoAvailabilityChangedEvent(bool available);
  void RewardedVideoAdOpenedEvent();
  void RewardedVideoAdRewardedEvent(const std::string& placement);
  void RewardedVideoAdClosedEvent();
  void RewardedVideoAdShowFailedEvent(const std::string& error);

 private:
  static tv::RewardedVideo& Sdk();
};

}  // namespace talvorine
