#pragma once
// CmnMng: app-wide state shared by every screen. For now it holds the input
// lock; rewarded videos and the back key join it later.
#include <string>

namespace talvorine {

class CmnMng {
 public:
  static inline CmnMng* mng = nullptr;
  // Set while a move, a dialog, a panel or a screen change is in progress;
  // whoever set it releases it. Set when the app starts.
  static inline bool processFlag = true;

  // Name of the screen whose reward a rewarded video pays.
  static inline std::string RewardType;
  // Whether a rewarded video can be shown now. No advertising service is
  // wired in yet, so none is ever ready.
  static bool RewardVideoIsReady() { return rewardVideoReady; }
  static inline bool rewardVideoReady = false;

  static void resetStatics() {
    mng = nullptr;
    processFlag = true;
    RewardType.clear();
    rewardVideoReady = false;
  }
};

}  // namespace talvorine
