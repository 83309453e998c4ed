#pragma once
// OnlineMng: the online panel, an overlay above the start menu. It shows the
// waiting view of a random match and counts down to the guest-offline
// fallback, runs the friend-room views (choose, create and share a room,
// enter a room number) and the event views (the current event with its
// leaderboard and entry, the past events; event_view.cpp). It drives NetMng
// and is called back by it; it starts the match through the cover "toGame".
//
// The waiting text fades in cycles of 3 s (0.5 s pause, 1 s opaque, 1.5 s
// fade); a random wait counts 1 to 9 cycles, then falls back to the guest
// match, and offers its cancel control from the end of the first cycle
// (never in an event match). A friend room counts its lifetime down while
// its remaining time is on screen, and is left when that reaches zero or
// less (a device back from the background expires it at once).
//
// The event view loads the event and its leaderboard through DatabaseMng
// (the leaderboard at most once per clock hour), shows the time to the
// start or the time left, and enters an event match with a ticket, or with
// a watched video through the "EventAd" dialog when no ticket is left.
//
// Depends on NetMng (through RoomLink, which tests replace), UiMng (the
// cover), ModalMng (alert and notice), DataMng (the record, the click
// sound, the screenshot file), DatabaseMng (the event requests) and GmMng
// (play mode, event flag); any of them may be missing (tests): that is
// logged or skipped.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/clock.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "engine/tween/tween.hpp"
#include "game/data/date_time.hpp"
#include "game/online/ranking_node_mng.hpp"

namespace tv {
class Automation;
}

namespace talvorine {

struct OnlinePanel;

// What the panel asks of the room connection: NetMng's by default; tests put
// a recording double in its place.
class RoomLink {
 public:
  virtual ~RoomLink() = default;
  virtual void Init(const std::string& kind);
  virtual bool ConnectCheck();
  virtual void DisconnectServer();
  virtual void ChangePlayerState(const std::string& state);
  // This device's random room is open and nobody has entered it.
  virtual bool WaitingAlone();
  // Gives back an event entry that was paid and never started.
  virtual void RefundEntry();
};

class OnlineMng : public tv::RoutineOwner {
 public:
  // Timing of the waiting text's cycle, in seconds.
  static constexpr float kCyclePause = 0.5f, kOpaqueHold = 1.0f, kFadeSeconds = 1.5f;
  // Fade cycles of a random wait before the guest fallback.
  static constexpr int kMinCycles = 1, kMaxCycles = 9;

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

  OnlineMng() { mng = this; }
  // Takes the panel's references, wires its controls and hides it.
  explicit OnlineMng(const OnlinePanel& panel);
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

  // The friend views' steps.
  void CreateRoomContorl();
  void ShareRoomContorl();
  void EnterEnable();
  void EnterRoomControl();
  // The waiting text's cycle.
  void WaitingControl();
  void WaitingOver();
  void FriendDisconnect();
  void DisableContentsControl();
  // The event view (event_view.cpp). EventInit opens it (Init("Event")
  // calls it); EventGetData is its loading routine.
  void EventInit();
  tv::Routine EventGetData();
  void CreateNode(int userId, int rank, int ballNo, int userRank, const std::string& userName,
                  int score);
  void OnEventStartButton();
  void EventGameStart();
  void EventClosed();
  void PastInit();
  void OnPastCloseButton();
  // EventGetData has not ended yet.
  bool EventLoading() const { return eventLoading_; }

  // App events while the panel is open.
  void OnApplicationPause(bool paused);
  void OnApplicationQuit();
  bool IsShown() const;

  // "123456789012" -> "1234 5678 9012".
  static std::string GroupRoomId(const std::string& id);
  // "Room Limit  09 : 05" for 545 s; whole seconds, never below zero.
  static std::string LimitText(std::chrono::seconds remaining);
  // The caution under the entry for a failure reason.
  static std::string EnterFailedText(const std::string& reason, bool japanese);
  // What the share sheet gets for a created room.
  static std::string ShareText(const std::string& roomId, bool japanese);
  // The room's lifetime left now, in whole seconds (negative once past).
  std::chrono::seconds RemainingTime() const;
  // The event view's caution before the start: "UNTIL EVENT START\n3D 4h5m",
  // days left out when 0, then hours too.
  static std::string StartCautionText(std::chrono::seconds untilStart, bool japanese);
  // The event's time left: "2D 5h", "3 : 5", "45min"; "CLOSED" at or past the end.
  static std::string TimeLeftText(std::chrono::seconds left, bool japanese);
  // A past event's period in local time: "2024/03/04 19:20 〜 2024/03/11 19:20".
  static std::string PastPeriodText(const std::string& startUtc, const std::string& endUtc,
                                    int utcOffsetMinutes);
  // The most leaderboard rows shown.
  static constexpr size_t kMaxEventRows = 100;

  std::string contType;
  std::map<std::string, tv::Handle<tv::UiNode>> contentsDict;
  tv::Handle<tv::UiNode> nowObject;
  tv::Handle<tv::Text> WaitText;
  std::array<tv::Handle<tv::Text>, 2> LimitTexts;
  tv::Handle<tv::Button> WaitCancelBtn, FriendWaitCancelBtn;
  int waitCnt = 0;
  int cancelCnt = 0;
  tv::Handle<tv::Text> RoomIdText;
  std::vector<tv::Handle<tv::Text>> Discripts;
  std::vector<std::string> DiscriptJp;
  tv::Handle<tv::TextEntry> inputField;
  tv::Handle<tv::Text> EnterCautionText;
  tv::Handle<tv::Button> StartBtn;
  float RoomLimitTime = 600;

  // The panel itself, and the line under the share control.
  tv::Handle<tv::Image> PanelObj;
  tv::Handle<tv::Text> ShareNoteText;
  // The room connection; never null.
  RoomLink* net = &netMngLink_;

  // The event view.
  tv::Handle<tv::Text> EventTitleText, EventUserRankingText, EventCautionText;
  tv::Handle<tv::UiNode> EventRankContent;
  tv::Handle<tv::Text> EventDiscriptionText, EventTicketCountText, EventScoreText, EventTimeText;
  tv::Handle<tv::Button> EventStartButton;
  std::vector<RankingNodeMng> NodeList;
  tv::Handle<tv::ScrollView> EventRankScroll;
  // The past events view.
  tv::Handle<tv::UiNode> PastScrollviewContent;
  std::vector<RankingNodeMng> PastNodeList;
  tv::Handle<tv::ScrollView> PastScroll;
  tv::Handle<tv::Text> PastEmptyText;

 private:
  void TakeEventViews(const OnlinePanel& panel);
  // Destroys the leaderboard rows shown.
  void ClearEventRows();
  // The leaderboard entries into rows; entries that do not read are skipped.
  void CreateNodes();
  // Steps 6 and 7 of the load: figures, time left or closed.
  void ShowRunningEvent(DateTime now);
  void Wire(tv::Button* b, std::function<void()> fn);
  void ShowView(const std::string& key, bool on);
  void SetWaitText(const std::string& text);
  // Runs `step` after `seconds` as the next part of the waiting text's cycle.
  void Later(float seconds, void (OnlineMng::*step)());
  // The end of a random wait's count: the fallback, unless an opponent
  // has entered meanwhile.
  void FallbackDue();
  tv::Routine After(float seconds, void (OnlineMng::*step)());
  void ShowLimit(int index);
  void HideLimits();
  void HideCancels();
  RoomLink netMngLink_;
  std::vector<tv::Handle<tv::Button>> wired_;
  tv::RoutineHandle cycle_;
  tv::TweenId fade_ = 0;
  // Bumped by each opening and closing: a load of an older opening stops at
  // its next step.
  int eventSession_ = 0;
  bool eventLoading_ = false;
};

// The automation command "panel": calls a panel step as NetMng or a control
// would, and answers the panel's state (for screenshots and scripts).
void AddPanelCommand(tv::Automation& automation, OnlineMng& panel);

}  // namespace talvorine
