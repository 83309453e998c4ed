#pragma once
// OnlineMng: the online panel, an overlay above the start menu. It shows the
// waiting view of a random match and counts down to the guest-offline
// fallback, runs the friend-room views (choose, create and share a room,
// enter a room number) and will host the event views. It drives NetMng and
// is called back by it; it starts the match through the cover "toGame".
#include <map>
#include <string>

#include "engine/core/clock.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class OnlineMng : public tv::RoutineOwner {
 public:
  static inline OnlineMng* mng = nullptr;
  // A room wait is under way (read by NetMng).
  static inline bool waitingFlag = false;
  // Creation instant of the friend room, UTC (written by NetMng).
  static inline tv::WallClock::TimePoint roomLimitTime{};

  static void resetStatics() {
    mng = nullptr;
    waitingFlag = false;
    roomLimitTime = {};
  }

  OnlineMng() = default;
  ~OnlineMng() override;

  // Entry points from the screens.
  void Init(const std::string& type);
  void CloseBtnControl();
  void OnFriendMenuButton(const std::string& type);
  void EnterValueChanged();
  void OnCancelButton();

  // Callbacks from NetMng.
  void WaitingRoomConnect();
  void WaitingRoomSearch();
  void WaitingRoomCreate();
  void WaitingRoomComplete();
  void CreateRoomComplete();
  void CreateRoomFailed();
  void EnterRoomWait();
  void EnterFriendRoomFailed(const std::string& reason);
  void OfflineStart();
  void StartGmControl();
  void CancelFriendRoom();
  void CloseControl();
  // Stops the waiting text's fade (an opponent entered).
  void StopWaitingFade();

  // Per-frame: the friend room's remaining time.
  void Update();
};

}  // namespace talvorine
