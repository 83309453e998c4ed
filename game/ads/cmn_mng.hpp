#pragma once
// CmnMng: app-wide state shared by every screen. For now it holds the input
// lock; rewarded videos and the back key join it later.
namespace talvorine {

class CmnMng {
 public:
  static inline CmnMng* mng = nullptr;
  // Set while a move, a dialog, a panel or a screen change is in progress;
  // whoever set it releases it. Set when the app starts.
  static inline bool processFlag = true;

  static void resetStatics() {
    mng = nullptr;
    processFlag = true;
  }
};

}  // namespace talvorine
