#pragma once
// NetMng: the room-service side of online matches. The room-service client
// is not wired in yet, so the manager reports that it is not connected and
// the in-match operations are logged no-ops; the match flow already calls it
// where an online match needs it.
//
// A random match (Init("Online")) plays out as a room that nobody enters:
// this device takes side 1 on its own stage and background, shows the
// waiting text with its fade cycles, and after 1 to 9 cycles (3.5 s to
// 27.5 s) starts the guest-offline fallback, an "offline" match through the
// cover. The input lock is held from Init until the cover opens onto it.
#include <string>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class NetMng : public tv::RoutineOwner {
 public:
  // Connection kinds.
  static constexpr const char* kOnline = "Online";
  static constexpr const char* kFriendCreate = "FriendCreate";
  static constexpr const char* kFriendJoin = "FriendJoin";
  // The waiting text of a random room.
  static constexpr const char* kWaitingText = "Waiting for player...";
  // Timing of the waiting text's fade cycle, in seconds.
  static constexpr float kCycleDelay = 0.5f, kOpaqueHold = 1.0f, kFadeSeconds = 1.5f;

  static inline NetMng* mng = nullptr;
  // Seconds on each side's clock in the online-type modes.
  static inline float GmTimeLimit = 300;
  static inline bool cancelFlag = false;

  static void resetStatics() {
    mng = nullptr;
    GmTimeLimit = 300;
    cancelFlag = false;
  }

  NetMng() = default;
  ~NetMng() override;

  // The waiting view of a random match (scene references).
  tv::Handle<tv::UiNode> WaitingObj;
  tv::Handle<tv::Text> WaitText;
  // The connection kind of the last Init.
  std::string mode;

  // Starts a connection of kind `str`; without the room service a random
  // match ends in the guest-offline fallback, other kinds are logged.
  void Init(const std::string& str);
  // A random match is waiting for its fallback.
  bool Waiting() const { return waiting_; }

  bool ConnectCheck() const { return false; }
  void CancelEnd();
  void ChangePlayerState(const std::string& state);
  void DisconnectServer();
  void TimeOver();
  void SetLimitTime();
  void PutBall(int putNo);

 private:
  // The empty room's wait: `cycles` fade cycles, then the fallback.
  tv::Routine WaitForGuest(int cycles);
  // The guest-offline fallback: an "offline" match through the cover.
  void OfflineStart();
  bool waiting_ = false;
};

}  // namespace talvorine
