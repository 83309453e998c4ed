#pragma once
// NetMng: the room-service side of online matches. The room-service client
// is not wired in yet, so the manager reports that it is not connected and
// every operation is a logged no-op; the match flow already calls it where
// an online match needs it.
#include <string>

namespace talvorine {

class NetMng {
 public:
  static inline NetMng* mng = nullptr;
  // Seconds on each side's clock in the online-type modes.
  static inline float GmTimeLimit = 300;
  static inline bool cancelFlag = false;

  static void resetStatics() {
    mng = nullptr;
    GmTimeLimit = 300;
    cancelFlag = false;
  }

  bool ConnectCheck() const { return false; }
  void CancelEnd();
  void ChangePlayerState(const std::string& state);
  void DisconnectServer();
  void TimeOver();
  void SetLimitTime();
  void PutBall(int putNo);
};

}  // namespace talvorine
