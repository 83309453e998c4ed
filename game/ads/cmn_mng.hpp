#pragma once
// CmnMng: the app-wide chores every screen shares.
// - The input lock processFlag: set while a move, a dialog, a panel or a
//   screen change is in progress; whoever set it releases it. Every screen
//   and match button goes through Guard(); dialog controls do not
//   (docs/input-lock.md).
// - The dispatcher of rewarded videos: a screen names its reward in
//   RewardType and calls RewardVideoPlay(); once the advertising wrapper
//   reports the video watched and closed, GetReward() pays that screen.
// - The end of start-up: the title's start button becomes usable at
//   whichever of AdInit() (the game's own chain is done) and
//   InitializedAds() (the advertising service is ready) comes first.
// - The back key, watched every frame: it quits the app at once.
// - The reward-point portal's set-up (MarvoltInit) and its callbacks: the
//   portal's video, exchanged coins, and the settings dialog's reward-point
//   box refreshed when a mission completes or the portal closes.
//
// Depends on AdsMng (the video), LoadMng (the start button), MarvoltSDK and
// the paying screens; any of them may be missing (tests): that is logged and
// skipped.
#include <functional>
#include <string>

#include "game/services/marvolt_sdk.hpp"

namespace tv {
class Input;
}

namespace talvorine {

class CmnMng final : public MarvoltCallback {
 public:
  static inline CmnMng* mng = nullptr;
  // The app-wide input lock; set when the app starts, released by the first
  // cover opening.
  static inline bool processFlag = true;
  // The advertising service's last report: a rewarded video can be shown now.
  // Screens read it to enable or show their video buttons.
  static inline bool RewardVideoIsReady = false;
  // The reward the video being shown will pay (a name of reward::).
  static inline std::string RewardType;
  static void resetStatics();

  CmnMng();
  ~CmnMng() override;
  CmnMng(const CmnMng&) = delete;
  CmnMng& operator=(const CmnMng&) = delete;

  // A button handler that does nothing while the input lock is held.
  static std::function<void()> Guard(std::function<void()> handler);

  // Shows a rewarded video; the caller names the reward in RewardType first.
  void RewardVideoPlay();
  // Pays the reward RewardType names; the first equal name wins, any other
  // name (the empty one too) pays nothing.
  void GetReward();
  // A video could not be shown: nothing is paid and nothing is said; a
  // shop waiting on a free-stone video takes its cover away.
  void FailedRewardVideo();
  // The advertising service has finished its start: the start button.
  void InitializedAds();
  // The start-up chain has ended: analytics hears of the start, then the
  // start button.
  void AdInit();

  // Once a frame: the back key (Escape on a desktop) quits the app at once.
  void Update(const tv::Input& input);
  // What quitting does; the game sets it (the match's quit rule, then the
  // app's end).
  std::function<void()> Quit;
  // The app went to the background or came back. A phone switches back to
  // full screen on resume; a desktop window keeps the mode the player chose.
  void OnApplicationPause(bool paused);

  // The reward-point portal (Area "JP"): its identities from the build, this
  // object as its callback, then its start.
  void MarvoltInit();
  void MVPortalOpen() override;
  // The page asks for a video; once watched, the page hears of it.
  void MVPlayVideo() override;
  // "<id>,<kind>,<amount>": coins ("Currency") are added, shown and saved
  // with a backend update; then the service's page confirms the exchange.
  void MVExchangeItem(const std::string& data) override;
  void MVMissionComplete(const std::string& missionSecret) override;
  void MVCloseComplete() override;
  void MVLoginComplete();
  void MVInfoShowComplete() override;
  void MVInfoCloseComplete() override;
};

}  // namespace talvorine
