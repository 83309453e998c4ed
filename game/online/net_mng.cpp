// NetMng's connection and matching: Init, the connection's callbacks, random
// and friend rooms, the repeat-opponent rule, the start wait, the guest
// fallback and every failure before a match (which ends in the fallback, the
// friend alert or the entry's caution, never in a panel left waiting). The
// rules of the exchange that need no room sit in net_rules at the top.
#include "game/online/net_mng.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/data/saturate.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/online_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "protocol/rooms.hpp"
#include "protocol/text.hpp"

namespace talvorine {

// --- Rules ------------------------------------------------------------------

namespace net_rules {

// Builds the number from the digits of the current time. 7 March 2025, 14:05:09.123 gives the
// stamp "12309051407032025"; its first digit stays first and the other 16 are drawn in random
// order.
std::string FriendRoomNumber(std::chrono::system_clock::time_point now, tv::Random& random) {
  using namespace std::chrono;
  // Cut to milliseconds so that the subseconds run from 0 to 999 and fill exactly the three padded
  // digits of the stamp.
  const auto ms = floor<milliseconds>(now);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%03d%02d%02d%02d%02u%02u%04d",
                static_cast<int>(hms.subseconds().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.hours().count()),
                static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                static_cast<int>(ymd.year()));
  std::string number(1, stamp[0]);
  std::string pool(stamp + 1);
  while (!pool.empty()) {
    // Both ends of the range can be drawn, hence the minus one. Each pass removes the drawn digit,
    // so the loop ends and no digit is used twice.
    const auto at = static_cast<size_t>(random.range(0, static_cast<int>(pool.size()) - 1));
    number += pool[at];
    pool.erase(at, 1);
  }
  // The 17 digits are cut to 12, the longest number ValidRoomNumber accepts.
  return number.substr(0, 12);
}

// The number stays text, so leading zeros count: "007" and "7" are both valid and name different
// rooms.
bool ValidRoomNumber(std::string_view number) {
  return !number.empty() && number.size() <= 12 &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

namespace {
// A decimal field; `fallback` when it is not one (or does not fit an int).
int Field(std::string_view text, int fallback) {
  const bool minus = text.starts_with('-');
  const std::string_view digits = text.substr(minus ? 1 : 0);
  // The length check keeps std::stoll from throwing. A plus sign, a space or an eleventh digit
  // gives the fallback, while ten digits beyond the range of int, such as 9999999999, are clamped
  // below.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return fallback;
  const long long v = std::stoll(std::string(digits));
  return sat::clampInt(minus ? -v : v);
}
// The value comes from another device and will pick an entry of a local table, so it is forced
// into 0 to tableSize - 1. The table needs at least one entry.
int Held(int v, int tableSize) {
  return std::clamp(v, 0, tableSize - 1);
}
}  // namespace

// Reads "rank,ball,stage,back" and accepts any text: "-4,x" gives rank 1 and zeros for the rest,
// and anything after a fourth comma is ignored.
PeerData ParsePeerData(std::string_view data) {
  std::vector<std::string_view> f;
  while (f.size() < 4) {
    const auto comma = data.find(',');
    f.push_back(data.substr(0, comma));
    if (comma == std::string_view::npos) break;
    data.remove_prefix(comma + 1);
  }
  // Missing fields become empty views, which Field turns into the fallback.
  f.resize(4);
  PeerData d;
  d.rank = std::max(1, Field(f[0], 1));
  d.ball = Held(Field(f[1], 0), DesignAssets::kBallDesigns);
  d.stage = Held(Field(f[2], 0), DesignAssets::kStageDesigns);
  d.back = Held(Field(f[3], 0), DesignAssets::kBackgrounds);
  return d;
}

// Emptiness is tested after cleaning, so a nickname that cleaning reduces to nothing also gets the
// guest name.
std::string PeerName(std::string_view nickname) {
  std::string name = tvp::text::cleanName(nickname);
  return name.empty() ? std::string(kGuestName) : name;
}

std::optional<std::string> ParseRoomsUrl(std::string_view text, std::string* why) {
  auto url = tvp::rooms::parseUrl(text);
  if (!url) {
    if (why) *why = "give ws:// or wss:// with a host and an optional port and path";
    return std::nullopt;
  }
  std::string out(text);
  // The search must start behind "://", or its slashes would be taken for a path. The successful
  // parse above guarantees that the separator is there.
  const auto scheme = out.find("://") + 3;
  if (out.find_first_of("/?#", scheme) == std::string::npos) out += tvp::rooms::kPath;
  return out;
}

// The page's security carries over: https leads to wss and http to ws. Any other scheme gives an
// empty string.
std::string RoomsUrlBeside(std::string_view origin) {
  if (origin.starts_with("https://"))
    return "wss://" + std::string(origin.substr(8)) + tvp::rooms::kPath;
  if (origin.starts_with("http://"))
    return "ws://" + std::string(origin.substr(7)) + tvp::rooms::kPath;
  return "";
}

}  // namespace net_rules

// --- Helpers ------------------------------------------------------------------

namespace {

// Needs a current app, which is why code that can run during shutdown asks App::hasCurrent first.
tv::RoomClient& rooms() {
  return tv::App::current().rooms();
}

OnlineMng* panel(const char* step) {
  if (!OnlineMng::mng) tv::log::warn("room service: no online panel for {}", step);
  return OnlineMng::mng;
}

// std::get_if matches the exact type, so an absent key and a value of another type, such as the
// text "7", both give the fallback.
int IntProp(const tv::RoomProps& props, const char* key, int fallback) {
  const auto* v = tv::findRoomProp(props, key);
  const auto* i = v ? std::get_if<std::int32_t>(v) : nullptr;
  return i ? *i : fallback;
}

std::string TextProp(const tv::RoomProps& props, const char* key) {
  const auto* v = tv::findRoomProp(props, key);
  const auto* s = v ? std::get_if<std::string>(v) : nullptr;
  return s ? *s : std::string();
}

// The first side: the list 1, 2 shuffled and its first element taken.
int DrawFirstSide(tv::Random& random) {
  // With two sides the loop makes one draw: 0 swaps them and side 2 moves first, 1 leaves them and
  // side 1 does.
  std::array<int, 2> sides{1, 2};
  for (int i = static_cast<int>(sides.size()) - 1; i > 0; --i)
    std::swap(sides[static_cast<size_t>(i)], sides[static_cast<size_t>(random.range(0, i))]);
  return sides[0];
}

}  // namespace

// Another NetMng may have taken over `mng` or the listener by now, so each is cleared only if it
// still points here. Left in place, the listener would be called after its destruction.
NetMng::~NetMng() {
  if (mng == this) mng = nullptr;
  if (tv::App::hasCurrent() && listening_ && rooms().listener() == this)
    rooms().setListener(nullptr);
}

void NetMng::StopRoutine(tv::RoutineHandle& h) {
  if (h.id != 0 && tv::App::hasCurrent()) tv::App::current().routines().stop(h);
  h = {};
}

// Each handle stands for one routine at a time: starting a new one stops the one it held.
void NetMng::StartRoutine(tv::RoutineHandle& h, tv::Routine r) {
  StopRoutine(h);
  h = tv::App::current().routines().start(std::move(r), this);
}

tv::RoomProps NetMng::PlayerProps(const std::string& state) const {
  const auto& u = DataMng::UserData;
  // The order is a contract with the other device, whose ParsePeerData reads the fields by
  // position.
  const std::string data = std::to_string(u.Rank) + "," + std::to_string(u.BallNo) + "," +
                           std::to_string(u.StageNo) + "," + std::to_string(u.BackNo);
  // The cast matters, because IntProp on the other side accepts nothing but a 32-bit integer.
  return {{room::kId, static_cast<std::int32_t>(u.ID)},
          {room::kState, state},
          {room::kData, data},
          {room::kLimit, GmTimeLimit}};
}

// --- Connecting -------------------------------------------------------------

void NetMng::Init(const std::string& str) {
  auto& r = rooms();
  r.setListener(this);
  listening_ = true;
  if (r.busy() && pairing()) {
    tv::log::info("room service: '{}' ignored, a connection is under way", str);
    return;
  }
  // A new number cancels a FailLater still waiting from an earlier attempt.
  ++session_;
  // Held while the devices pair; the panel's close or the match's cover releases it.
  CmnMng::processFlag = true;
  StopRoutine(gotoGameScene);
  StopRoutine(waitingTimeControl);
  mode = str;
  cancelFlag = startWaitFlag = false;
  // From here until MatchStarted or a refund, an event entry can be given back. Outside an event
  // the payment flag is reset, so that it does not linger from an earlier entry.
  entryOpen_ = GmMng::eventFlag;
  if (!GmMng::eventFlag) paidWithVideo = false;
  states_.clear();
  // Stored at once (also the number a friend typed): the reload that ends a
  // record upload would otherwise bring back the stored room id.
  KeepRoomId(str == kOnline ? std::string() : DataMng::UserData.NetRoomID);
  // What is left of an ended session (a cancel or a result on its way out)
  // makes way for this one.
  if (r.busy()) r.disconnect();
  // Set before connecting, because OnConnectedToMaster and FailLater act only in this phase.
  phase_ = Phase::Connecting;
  const char* refused = nullptr;
  // Only joining a friend's room makes use of this reason; the other modes handle a failure
  // without it.
  const char* reason = "MaxCCU";
  if (!tv::App::current().device().networkReachable) {
    refused = "no network";
  } else if (str == kFriendJoin && !net_rules::ValidRoomNumber(DataMng::UserData.NetRoomID)) {
    refused = "not a room number";
    reason = "NotFound";
  } else if (roomsUrl.empty()) {
    refused = "no room service is set";
  }
  if (refused) {
    // The panel that called is still opening; it hears of the failure next frame.
    tv::App::current().routines().start(FailLater(session_, refused, reason), this);
    return;
  }
  if (auto* p = panel("the connecting text")) p->WaitingRoomConnect();
  const tv::RoomConnectOptions options{
      .url = roomsUrl,
      .appVersion = MngVersion,
      .region = DataMng::Area == "JP" ? room::kRegionJp : "",
  };
  if (!r.connect(options)) PairingFailed("the connection was refused");
}

// The routine keeps the pointers, not copies of the text, so callers must pass strings that
// outlive the frame; Init passes literals.
tv::Routine NetMng::FailLater(int session, const char* why, const char* reason) {
  co_await tv::NextFrame{};
  // Both tests are needed: a newer Init changes the session, while closing the connection changes
  // only the phase.
  if (session == session_ && phase_ == Phase::Connecting) PairingFailed(why, reason);
}

bool NetMng::ConnectCheck() const {
  // A connection on its way counts: whoever leaves on this must end it too,
  // or it would join a room after the panel closed.
  return rooms().busy();
}

void NetMng::DisconnectServer() {
  StopRoutine(gotoGameScene);
  StopRoutine(waitingTimeControl);
  startWaitFlag = false;
  // The phase turns idle before the disconnect, so late room callbacks fail their phase checks.
  // Callers that want another phase must set it after this call.
  phase_ = Phase::Idle;
  states_.clear();
  // A connection still under way ends too: it would join a room nobody waits in.
  auto& r = rooms();
  if (r.busy()) r.disconnect();
}

void NetMng::OnConnectedToMaster() {
  if (phase_ != Phase::Connecting) return;
  auto& r = rooms();
  // Name and properties are set before any room is entered, so that the opponent's TakeRival finds
  // them as soon as the two meet.
  r.setNickname(DataMng::UserData.Name);
  r.setLocalProperties(PlayerProps(room::kWait));
  // Guest is the starting assumption; CreateRoom changes it to host, also when a random search
  // ends in a room of our own.
  myAttr = room::kGuest;
  if (mode == kFriendCreate) {
    CreateRoom();
    return;
  }
  if (auto* p = panel("the searching text")) p->WaitingRoomSearch();
  phase_ = Phase::Searching;
  if (mode == kOnline)
    r.joinRandomRoom();
  else
    r.joinRoom(DataMng::UserData.NetRoomID);
}

void NetMng::OnDisconnected(tv::DisconnectCause cause) {
  if (cause == tv::DisconnectCause::ClientLeft) return;  // our own leaving
  tv::log::info("room service: disconnected ({}) while {}", tv::toString(cause), phaseName());
  // Kept aside because the tests below concern the phase in which the connection broke, while
  // phase_ may already be reset.
  const Phase was = phase_;
  // During a match nothing reacts: it goes on here until a clock runs out.
  if (was == Phase::InMatch) return;
  states_.clear();
  StopRoutine(waitingTimeControl);
  if (!pairing()) {
    phase_ = Phase::Idle;
    return;
  }
  // The start wait ends as it would for an opponent that left; the match
  // set-up finds no connection and shows its notice.
  if (was == Phase::StartWait) {
    // GotoGameScene is still in its wait and reads this flag at the end of it, so the cleanup
    // happens there.
    cancelFlag = true;
    return;
  }
  if (was == Phase::Starting) return;
  // The limit of concurrent users, and every other end before a match.
  phase_ = Phase::Idle;
  PairingFailed(tv::toString(cause));
}

// A random match turns into the guest fallback, which needs no connection. The friend modes have
// no substitute, so they disconnect first and then tell the panel. `why` goes only to the log.
void NetMng::PairingFailed(const char* why, const char* reason) {
  tv::log::warn("room service: {} ({}); the attempt ends", why, mode);
  if (mode == kOnline) {
    GuestOfflineSetting();
    return;
  }
  DisconnectServer();
  if (mode == kFriendCreate) {
    if (auto* p = panel("the friend room alert")) p->CreateRoomFailed();
  } else if (auto* p = panel("the entry caution")) {
    p->EnterFriendRoomFailed(reason);
  }
}

// --- Rooms ------------------------------------------------------------------

void NetMng::CreateRoom() {
  // The role splits the two callbacks: the host meets its opponent in OnPlayerEnteredRoom, the
  // guest in OnJoinedRoom.
  myAttr = room::kHost;
  auto& app = tv::App::current();
  // The host alone draws the first side. It travels as the room's turn property, so both devices
  // start with the same side.
  GmMng::turnNo = DrawFirstSide(app.random());
  if (auto* p = panel("the creating text")) p->WaitingRoomCreate();
  tv::RoomOptions options{.maxPlayers = tvp::rooms::kMaxPlayers,
                          .visible = mode != kFriendCreate,
                          .props = {{room::kTurn, static_cast<std::int32_t>(GmMng::turnNo)}}};
  std::string name;
  if (mode == kFriendCreate) {
    // One instant serves the room number, the local lifetime and the published property; the
    // property keeps whole seconds only.
    const auto now = app.wallClock().now();
    OnlineMng::roomLimitTime = now;
    name = net_rules::FriendRoomNumber(now, app.random());
    KeepRoomId(name);
    options.props.emplace_back(room::kRoomLimit,
                               date_time::format(std::chrono::floor<std::chrono::seconds>(now)));
  }
  GmMng::playerTurn = 1;
  GmMng::rivalTurn = 2;
  GmMng::stgNo = DataMng::UserData.StageNo;
  GmMng::backNo = DataMng::UserData.BackNo;
  // Set before the request, since both answers, created and failed, are ignored in any other
  // phase.
  phase_ = Phase::Creating;
  rooms().createRoom(name, options);
}

void NetMng::OnCreatedRoom() {
  if (phase_ != Phase::Creating) return;
  phase_ = Phase::Waiting;
  if (auto* p = panel("the room's wait")) {
    if (mode == kOnline)
      p->WaitingRoomComplete();
    else
      p->CreateRoomComplete();
  }
}

void NetMng::OnCreateRoomFailed(const std::string& cause) {
  if (phase_ != Phase::Creating) return;
  if (mode != kOnline) {
    // The temporary string lives until the call returns, which is long enough because
    // PairingFailed only logs it.
    PairingFailed(("the room was not created: " + cause.substr(0, 32)).c_str());
    return;
  }
  // The fallback keeps the sides, first turn and stage that CreateRoom has just chosen.
  phase_ = Phase::Fallback;
  if (auto* p = panel("the fallback")) p->OfflineStart();
}

void NetMng::OnJoinRandomFailed(const std::string& /*cause*/) {
  if (phase_ != Phase::Searching) return;
  // The draw has 100 values, so guestOfflineRate is a percentage: at 30 the draws 0 to 29 lead to
  // the fallback and 30 to 99 to a room of our own.
  if (tv::App::current().random().range(0, 99) < guestOfflineRate)
    GuestOfflineSetting();
  else
    CreateRoom();
}

void NetMng::OnJoinRoomFailed(const std::string& cause) {
  if (phase_ != Phase::Searching) return;
  tv::log::info("room service: the room was not joined ({:.32})", cause);
  if (mode != kFriendJoin) {
    StartFailedControl();
    return;
  }
  DisconnectServer();
  if (auto* p = panel("the entry caution")) p->EnterFriendRoomFailed("NotFound");
}

// Fills the rival's fields from the published properties and returns the ID for the
// repeat-opponent check. A missing ID gives 0, which that check treats as unknown.
int NetMng::TakeRival(const tv::RoomPlayer& other) {
  const net_rules::PeerData d = net_rules::ParsePeerData(TextProp(other.props, room::kData));
  DataMng::RivalName = net_rules::PeerName(other.nickname);
  DataMng::RivalID = IntProp(other.props, room::kId, 0);
  DataMng::RivalRank = std::to_string(d.rank);
  DataMng::RivalBall = std::to_string(d.ball);
  states_[other.actor] = TextProp(other.props, room::kState);
  return DataMng::RivalID;
}

// The host comes through here as well, after creating its room. It stops at the player count while
// alone, and at the role check otherwise; the rest is the guest's set-up.
void NetMng::OnJoinedRoom() {
  if (phase_ != Phase::Searching && phase_ != Phase::Creating && phase_ != Phase::Waiting) return;
  auto& r = rooms();
  const auto info = r.room();
  if (!info) return;
  KeepRoomId(tvp::text::cleanText(info->name, tvp::rooms::kMaxRoomName));
  states_.clear();
  for (const auto& p : r.players()) states_[p.actor] = TextProp(p.props, room::kState);
  if (info->playerCount != info->maxPlayers) return;  // the host waits
  // A full room is closed at once, so that nobody else can enter if a player leaves.
  r.setRoomOpen(false);
  if (myAttr != room::kGuest) return;
  const auto others = r.others();
  if (others.empty()) return;
  GmMng::playerTurn = 2;
  GmMng::rivalTurn = 1;
  const tv::RoomPlayer& host = others.front();
  const int id = TakeRival(host);
  // The guest plays on the host's stage and background.
  const net_rules::PeerData d = net_rules::ParsePeerData(TextProp(host.props, room::kData));
  // ParsePeerData has already brought both numbers into the range of this device's tables.
  GmMng::stgNo = d.stage;
  GmMng::backNo = d.back;
  const int turn = IntProp(info->props, room::kTurn, 0);
  if (turn != 1 && turn != 2)
    tv::log::warn("room service: the room's first side {} is not 1 or 2", turn);
  // Everything except 2 counts as 1, so turnNo holds a valid side even when the property is
  // missing.
  GmMng::turnNo = turn == 2 ? 2 : 1;
  if (mode == kFriendJoin) {
    // Never later than now: a room's lifetime cannot grow on its way here.
    const auto now = tv::App::current().wallClock().now();
    // If the host's clock says 12:00:30 and this one 12:00:10, then 12:00:10 is used. A missing or
    // unreadable time also counts as now.
    const auto made = date_time::parse(TextProp(info->props, room::kRoomLimit));
    OnlineMng::roomLimitTime = made ? std::min<tv::WallClock::TimePoint>(*made, now) : now;
    if (auto* p = panel("the friend's wait")) p->EnterRoomWait();
  }
  if (mode == kOnline && userid != 0 && id == userid) {
    GuestOfflineSetting();  // the opponent of the previous random match
    return;
  }
  // Remembered only once the opponent is accepted; 0 stands for no previous opponent.
  userid = id;
  phase_ = Phase::Ready;
  ChangePlayerState(room::kPlay);
}

void NetMng::OnPlayerEnteredRoom(const tv::RoomPlayer& player) {
  // The host's counterpart to the guest half of OnJoinedRoom, with the same repeat check made
  // before the panel shows that someone arrived.
  if (phase_ != Phase::Waiting || myAttr != room::kHost) return;
  const int id = TakeRival(player);
  if (mode == kOnline && userid != 0 && id == userid) {
    GuestOfflineSetting();  // the opponent of the previous random match
    return;
  }
  userid = id;
  if (auto* p = panel("the waiting fade")) p->StopWaitingFade();
  phase_ = Phase::Ready;
  ChangePlayerState(room::kPlay);
}

void NetMng::OnPlayerLeftRoom(const tv::RoomPlayer& player) {
  states_.erase(player.actor);
  StopRoutine(waitingTimeControl);
  // What a departure means depends on the moment: in a running match the opponent gave up, during
  // the start it only raises cancelFlag, and earlier in the pairing it leads to the fallback.
  if (GmMng::playFlag && phase_ == Phase::InMatch) {
    GivenUpControl();
  } else if (startWaitFlag || phase_ == Phase::Starting) {
    // Gone during the start wait or the cover's turn: the start acts on it.
    cancelFlag = true;
  } else if (OnlineMng::waitingFlag && pairing()) {
    // The opponent left before the start: the fallback.
    if (auto* p = panel("the fallback")) p->OfflineStart();
  }
}

bool NetMng::WaitingAlone() const {
  if (phase_ != Phase::Waiting || mode != kOnline) return false;
  const auto info = rooms().room();
  // Without room information the answer is false, so an unknown state does not count as waiting
  // alone.
  return info && info->playerCount < 2;
}

// --- Start wait, fallback, failed start ---------------------------------------

tv::Routine NetMng::GotoGameScene() {
  startWaitFlag = true;
  phase_ = Phase::StartWait;
  co_await tv::WaitSeconds{kStartWait};
  // The flag is read only after the full wait, so an opponent leaving at any point of it has the
  // same effect.
  if (!cancelFlag) {
    // Must precede the start, because MatchStarted enters the match phase only from here.
    phase_ = Phase::Starting;
    if (auto* p = panel("the match start")) p->StartGmControl();
  } else if (mode == kOnline) {
    StartFailedControl();
  } else {
    phase_ = Phase::Idle;
    if (auto* p = panel("the friend's cancel")) p->CancelFriendRoom();
  }
  startWaitFlag = false;
}

void NetMng::KeepRoomId(const std::string& id) {
  DataMng::UserData.NetRoomID = id;
  if (DataMng::mng) DataMng::mng->Save(false);
}

void NetMng::GuestOfflineSetting() {
  // Forgetting the last opponent means that a repeat is refused once: meeting the same player in
  // the next search is accepted.
  userid = 0;
  auto& u = DataMng::UserData;
  // Init clears the id for a random match, so it is empty here if no room was joined, and a
  // made-up one is stored. The name of a room that was joined stays.
  if (u.NetRoomID.empty()) KeepRoomId(DatabaseMng::TimeRoomID() + "_dummy");
  DisconnectServer();
  auto& random = tv::App::current().random();
  GmMng::turnNo = DrawFirstSide(random);
  GmMng::playerTurn = 2;  // presented as the side that joined
  GmMng::rivalTurn = 1;
  GmMng::stgNo = random.range(0, DesignAssets::kStageDesigns - 1);
  GmMng::backNo = random.range(0, DesignAssets::kBackgrounds - 1);
  // Comes after DisconnectServer, which resets the phase to idle.
  phase_ = Phase::Fallback;
  if (auto* p = panel("the fallback")) p->OfflineStart();
}

void NetMng::StartFailedControl() {
  userid = 0;
  ModalMng::AlertType = alert::kOnlineRoomFailed;
  if (ModalMng::mng) ModalMng::mng->Init(dialog::kAlert);
  // The refund needs the event flag still set, so it comes before the panel is closed.
  RefundEntry();
  if (auto* p = panel("closing the panel")) p->CloseControl();
  DisconnectServer();
}

void NetMng::RefundEntry() {
  if (!entryOpen_ || !GmMng::eventFlag) return;
  // Cleared before anything is credited, so one entry is given back at most once, however many
  // failure paths lead here.
  entryOpen_ = false;
  auto& u = DataMng::UserData;
  // The additions saturate, so a count already at its limit stays there instead of overflowing.
  if (paidWithVideo)
    sat::addTo(u.EventAdPlay, 1);
  else
    sat::addTo(u.Ticket, 1);
  tv::log::info("room service: the event entry is given back ({})",
                paidWithVideo ? "a video entry" : "a ticket");
  // Reset only after the log line above has read it.
  paidWithVideo = false;
  if (DataMng::mng) DataMng::mng->Save(false);
}

void NetMng::MatchStarted() {
  if (GmMng::eventFlag) {
    // Done before the room check below, so a match against the guest fallback uses up the event
    // entry too.
    entryOpen_ = false;  // the entry is used
    paidWithVideo = false;
  }
  if (!mode::inRoom(GmMng::playMode) || phase_ != Phase::Starting) return;
  phase_ = Phase::InMatch;
  placed_ = turnSent_ = false;
  // Indexed by side, 1 and 2; slot 0 is a filler.
  if (auto* gm = GmMng::mng) clockCap_ = {0, gm->LimitTimes[1], gm->LimitTimes[2]};
}

// --- State ------------------------------------------------------------------

const char* NetMng::phaseName() const {
  // The names follow the order of the Phase values and are picked by index without a range check,
  // so the two must change together.
  static constexpr const char* kNames[] = {"idle",    "connecting", "searching", "creating",
                                           "waiting", "ready",      "startWait", "starting",
                                           "inMatch", "fallback",   "leaving"};
  return kNames[static_cast<int>(phase_)];
}

std::string NetMng::roomName() const {
  const auto info = rooms().room();
  return info ? tvp::text::cleanText(info->name, tvp::rooms::kMaxRoomName) : "";
}

std::string NetMng::opponentName() const {
  const auto others = rooms().others();
  return others.empty() ? "" : net_rules::PeerName(others.front().nickname);
}

const char* NetMng::connectionState() const {
  const auto& r = rooms();
  // `connected` is asked first because a finished connection counts as busy too.
  return r.connected() ? "connected" : r.busy() ? "connecting" : "disconnected";
}

}  // namespace talvorine
