#pragma once
// NetMng: the room-service side of online matches. It connects, publishes the
// player's properties, pairs two devices in a random or a friend room (or
// turns the attempt into the guest-offline fallback), starts the match after
// the one-second start wait, and keeps the two boards in step during the
// match through the "State" property and four remote calls. It runs on the
// main loop: every room-service callback arrives in the App's poll of
// tv::App::rooms(). The panel's views belong to OnlineMng, which it calls.
//
// What it adds to the bare exchange, so that the other device can never
// change this one's board or clocks outside the rules: a remote call counts
// only from a player of the room, on its own turn, one placement a turn, on
// the next free level of a pole that is not full, with clock values between
// 0 and what the side had when its turn began; the peer's "Data" numbers are
// held to the design tables and its name and the room's name are cleaned.
// Everything else is ignored and logged.
//
// Pieces: net_mng.cpp the connection and matching, net_sync.cpp the match.
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/random.hpp"
#include "engine/net/room_client.hpp"
#include "engine/routine/routine.hpp"

namespace talvorine {

// The rules of the exchange as pure functions (tested on their own).
namespace net_rules {
// A friend room number: the first digit of "fffssmmHHddMMyyyy" of `now`
// (UTC), then digits drawn without replacement from the other 16, cut to 12.
std::string FriendRoomNumber(std::chrono::system_clock::time_point now, tv::Random& random);
// What a friend types or a peer names: 1 to 12 decimal digits.
bool ValidRoomNumber(std::string_view number);
// A peer's "Data" ("rank,ball,stage,back"): rank at least 1, the design
// numbers held to their tables; what does not read as a number is 0 (rank 1).
struct PeerData {
  int rank = 1, ball = 0, stage = 0, back = 0;
};
PeerData ParsePeerData(std::string_view data);
// A peer's name as this device shows it: controls dropped, 16 characters.
std::string PeerName(std::string_view nickname);
// The room service's URL from an option: ws:// or wss://, a host and an
// optional port, the path "/rooms" when none is given.
std::optional<std::string> ParseRoomsUrl(std::string_view text, std::string* why = nullptr);
// The room service beside a backend origin: "https://H" → "wss://H/rooms",
// "http://H" → "ws://H/rooms"; "" for "".
std::string RoomsUrlBeside(std::string_view origin);
}  // namespace net_rules

class NetMng : public tv::RoutineOwner, public tv::RoomListener {
 public:
  // Connection kinds.
  static constexpr const char* kOnline = "Online";
  static constexpr const char* kFriendCreate = "FriendCreate";
  static constexpr const char* kFriendJoin = "FriendJoin";
  // Seconds of the start wait and of the watchdog.
  static constexpr float kStartWait = 1.0f;
  static constexpr float kWatchdog = 10.0f;

  static inline NetMng* mng = nullptr;
  // Seconds on each side's clock in the online-type modes.
  static inline float GmTimeLimit = 300;
  static inline std::string mode;
  static inline bool cancelFlag = false;
  static inline bool startWaitFlag = false;
  // The event entry under way was paid with a watched video (set by the
  // event-video dialog's payment, cleared when the entry is used or given back).
  static inline bool paidWithVideo = false;

  static void resetStatics() {
    mng = nullptr;
    GmTimeLimit = 300;
    mode.clear();
    cancelFlag = startWaitFlag = paidWithVideo = false;
  }

  NetMng() = default;
  ~NetMng() override;

  std::string MngVersion = "4";
  std::string myAttr;
  int guestOfflineRate = 20;
  int userid = 0;
  tv::RoutineHandle gotoGameScene, waitingTimeControl;
  // The room service, "wss://HOST[:PORT]/rooms"; "" when there is none.
  std::string roomsUrl;

  // Connection and matching.
  void Init(const std::string& str);
  // Connected, or connecting.
  bool ConnectCheck() const;
  void DisconnectServer();
  void CreateRoom();
  void GuestOfflineSetting();
  void ChangePlayerState(const std::string& state);
  void StartFailedControl();
  tv::Routine GotoGameScene();

  // The match.
  void PutBall(int putNo);
  void SetLimitTime();
  void ChangeTurn();
  void TimeOver();
  void PutBallRPC(int putNo);
  void SetLimitTimeRPC(float remTime, int turn);
  void ChangeTurnRPC(int turn);
  void TimeOverPRC(int turn);
  void GivenUpControl();
  void CancelEnd();
  void GiveUpControl();
  tv::Routine WaitingTimeControl();

  // Joins with the panel and the match flow.
  // A random room of this device's is open and nobody has entered it: only
  // then may the panel's delayed fallback start.
  bool WaitingAlone() const;
  // The start wait handed this room match to the match set-up.
  bool RoomMatchReady() const { return phase_ == Phase::Starting; }
  // The match set-up started play; an event entry is used from here on.
  void MatchStarted();
  // Gives back an event entry that was paid and never played (in kind); once.
  void RefundEntry();
  // Bumped by every Init; a wait of an older connection must not end a newer one.
  int session() const { return session_; }

  // For the automation channel's "state".
  const char* phaseName() const;
  std::string roomName() const;
  std::string opponentName() const;
  const char* connectionState() const;

  // Room-service callbacks.
  void OnConnectedToMaster() override;
  void OnDisconnected(tv::DisconnectCause cause) override;
  void OnCreatedRoom() override;
  void OnCreateRoomFailed(const std::string& cause) override;
  void OnJoinedRoom() override;
  void OnJoinRandomFailed(const std::string& cause) override;
  void OnJoinRoomFailed(const std::string& cause) override;
  void OnPlayerEnteredRoom(const tv::RoomPlayer& player) override;
  void OnPlayerPropertiesUpdate(const tv::RoomPlayer& player,
                                const tv::RoomProps& changed) override;
  void OnPlayerLeftRoom(const tv::RoomPlayer& player) override;
  void OnRpc(int sender, const std::string& name, const std::vector<tv::RpcArg>& args) override;

 private:
  enum class Phase {
    Idle,
    Connecting,
    Searching,
    Creating,
    Waiting,
    Ready,
    StartWait,
    Starting,
    InMatch,
    Fallback,
    Leaving
  };
  // Between Init and the match start.
  bool pairing() const { return phase_ >= Phase::Connecting && phase_ <= Phase::Starting; }
  // A failure before the match: the fallback, the friend alert or the
  // entry's notice, never a panel left waiting.
  void PairingFailed(const char* why, const char* reason = "MaxCCU");
  // A failure found by Init, reported a frame later to the panel that called.
  tv::Routine FailLater(int session, const char* why, const char* reason);
  // Sets the record's room id and stores the record, so that the reload
  // after a record upload keeps it.
  static void KeepRoomId(const std::string& id);
  void StopRoutine(tv::RoutineHandle& h);
  void StartRoutine(tv::RoutineHandle& h, tv::Routine r);
  tv::RoomProps PlayerProps(const std::string& state) const;
  // The opponent's name, id, rank and ball from its nickname and properties.
  int TakeRival(const tv::RoomPlayer& other);
  // True when the room holds two players whose confirmed "State" is `v`.
  bool BothAre(const std::string& v) const;
  // The side (turn number) of a player of the room, 0 for anyone else.
  int SideOf(int actor) const;
  // Why a remote call is refused, or null when it stands.
  const char* CheckCall(int side, const std::string& name, const std::vector<tv::RpcArg>& args);

  Phase phase_ = Phase::Idle;
  int session_ = 0;
  // "State" of each player of the room as the server ordered it.
  std::map<int, std::string> states_;
  // This turn's placement was taken / the turn change was sent.
  bool placed_ = false, turnSent_ = false;
  // Each side's clock when its turn began (the most a mover may report).
  std::array<float, 3> clockCap_{};
  // An event entry was paid for the connection under way.
  bool entryOpen_ = false;
  // This manager is the room client's listener.
  bool listening_ = false;
};

}  // namespace talvorine
