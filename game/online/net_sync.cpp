// NetMng during a match: the "State" hand-shake, the four remote calls and
// their handlers, the watchdog and the give-up paths. Every call the room
// relays, this device's own included, passes CheckCall before it touches the
// board or a clock, so both devices act on the same calls in the server's
// order and a call that breaks the rules is dropped on both.
#include <cmath>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"

namespace talvorine {

namespace {

tv::RoomClient& rooms() {
  return tv::App::current().rooms();
}

template <class T>
const T* Arg(const std::vector<tv::RpcArg>& args, size_t i) {
  return i < args.size() ? std::get_if<T>(&args[i]) : nullptr;
}

bool IsSide(int turn) {
  return turn == 1 || turn == 2;
}

}  // namespace

// --- State ------------------------------------------------------------------

void NetMng::ChangePlayerState(const std::string& state) {
  auto& r = rooms();
  r.setLocalProperties(PlayerProps(state));
  if (state != room::kGiveUp && state != room::kCancel) return;
  if (pairing()) phase_ = Phase::Leaving;
  // Outside a room no echo comes back to leave on.
  if (!r.room()) DisconnectServer();
}

int NetMng::SideOf(int actor) const {
  const auto& r = rooms();
  if (actor != 0 && actor == r.localPlayer().actor) return GmMng::playerTurn;
  for (const auto& p : r.others())
    if (p.actor == actor) return GmMng::rivalTurn;
  return 0;
}

bool NetMng::BothAre(const std::string& v) const {
  if (states_.size() != 2 || rooms().players().size() != 2) return false;
  for (const auto& [actor, s] : states_)
    if (s != v) return false;
  return true;
}

void NetMng::OnPlayerPropertiesUpdate(const tv::RoomPlayer& player, const tv::RoomProps& changed) {
  const auto* value = tv::findRoomProp(changed, room::kState);
  const auto* state = value ? std::get_if<std::string>(value) : nullptr;
  if (!state) return;
  const std::string v = *state;
  // The states as the server ordered them, the same on both devices.
  states_[player.actor] = v;
  const bool local = player.isLocal;
  if (v == room::kPlay && BothAre(room::kPlay) &&
      (phase_ == Phase::Ready || phase_ == Phase::StartWait))
    StartRoutine(gotoGameScene, GotoGameScene());
  if (v == room::kProc && !local) StartRoutine(waitingTimeControl, WaitingTimeControl());
  if (v == room::kCont && BothAre(room::kCont)) {
    StopRoutine(waitingTimeControl);
    // Only the mover sends the turn change, and once a turn.
    if (GmMng::turnNo == GmMng::playerTurn && phase_ == Phase::InMatch && placed_ && !turnSent_)
      ChangeTurn();
    // The opponent moved: its turn change is awaited under the watchdog too,
    // or a peer that never sends it would hold the match for ever.
    else if (GmMng::turnNo == GmMng::rivalTurn && phase_ == Phase::InMatch)
      StartRoutine(waitingTimeControl, WaitingTimeControl());
  }
  if (local) {
    if (v == room::kGiveUp || v == room::kCancel) DisconnectServer();
  } else if (v == room::kGiveUp) {
    // A give-up before this device's match began counts as a cancel.
    if (phase_ == Phase::InMatch)
      GivenUpControl();
    else
      cancelFlag = true;
  } else if (v == room::kCancel) {
    cancelFlag = true;
  }
}

// --- Sending ------------------------------------------------------------------

void NetMng::PutBall(int putNo) {
  CmnMng::processFlag = true;  // no second tap until the turn changes
  rooms().rpc(room::kPutBallRPC, {static_cast<std::int32_t>(putNo)});
}

void NetMng::SetLimitTime() {
  if (!GmMng::mng) return;
  const int side = GmMng::playerTurn;
  rooms().rpc(room::kSetLimitTimeRPC,
              {GmMng::mng->LimitTimes[side], static_cast<std::int32_t>(side)});
}

void NetMng::ChangeTurn() {
  turnSent_ = true;
  rooms().rpc(room::kChangeTurnRPC, {static_cast<std::int32_t>(GmMng::turnNo == 1 ? 2 : 1)});
}

void NetMng::TimeOver() {
  rooms().rpc(room::kTimeOverPRC, {static_cast<std::int32_t>(GmMng::playerTurn)});
}

// --- Receiving ----------------------------------------------------------------

const char* NetMng::CheckCall(int side, const std::string& name,
                              const std::vector<tv::RpcArg>& args) {
  if (side == 0) return "the sender is not a player of the room";
  if (phase_ != Phase::InMatch || !GmMng::mng) return "no match is being played";
  const GmMng& gm = *GmMng::mng;
  const int* i0 = Arg<std::int32_t>(args, 0);
  if (name == room::kPutBallRPC) {
    if (args.size() != 1 || !i0) return "the arguments are not one cell number";
    if (side != GmMng::turnNo) return "not the sender's turn";
    if (placed_) return "this turn's ball is already placed";
    if (GmMng::overFlag) return "the match is decided";
    if (*i0 < 0 || *i0 >= GmMng::kCells) return "the cell is out of range";
    const int pole = *i0 / 4, level = *i0 % 4;
    if (gm.PoleCnt[static_cast<size_t>(pole)] >= 4) return "the pole is full";
    if (gm.PoleCnt[static_cast<size_t>(pole)] != level) return "not the pole's next free level";
    return nullptr;
  }
  if (name == room::kSetLimitTimeRPC) {
    const float* t = Arg<float>(args, 0);
    const int* turn = Arg<std::int32_t>(args, 1);
    if (args.size() != 2 || !t || !turn) return "the arguments are not a clock and a side";
    if (!IsSide(*turn) || *turn != side) return "not the sender's own clock";
    if (side != GmMng::turnNo || placed_) return "not before the sender's placement";
    if (!std::isfinite(*t) || *t < 0 || *t > clockCap_[static_cast<size_t>(*turn)])
      return "the clock is outside 0 and what the side had";
    return nullptr;
  }
  if (name == room::kChangeTurnRPC) {
    if (args.size() != 1 || !i0) return "the arguments are not one side";
    if (!IsSide(*i0) || *i0 == GmMng::turnNo) return "not the other side";
    if (side != GmMng::turnNo) return "not from the mover";
    if (!placed_ || gm.BallFalling()) return "the turn's ball has not landed";
    if (!GmMng::playFlag) return "the match is over";
    return nullptr;
  }
  if (name == room::kTimeOverPRC) {
    if (args.size() != 1 || !i0) return "the arguments are not one side";
    if (!IsSide(*i0) || *i0 != side || side != GmMng::turnNo) return "not the mover's own clock";
    if (!GmMng::playFlag && !GmMng::timeOverFlag) return "the match is over";
    return nullptr;
  }
  return "not a call of the match";
}

void NetMng::OnRpc(int sender, const std::string& name, const std::vector<tv::RpcArg>& args) {
  if (const char* why = CheckCall(SideOf(sender), name, args)) {
    tv::log::warn("room service: {:.32} from player {} ignored: {}", name, sender, why);
    return;
  }
  if (name == room::kPutBallRPC)
    PutBallRPC(std::get<std::int32_t>(args[0]));
  else if (name == room::kSetLimitTimeRPC)
    SetLimitTimeRPC(std::get<float>(args[0]), std::get<std::int32_t>(args[1]));
  else if (name == room::kChangeTurnRPC)
    ChangeTurnRPC(std::get<std::int32_t>(args[0]));
  else
    TimeOverPRC(std::get<std::int32_t>(args[0]));
}

void NetMng::PutBallRPC(int putNo) {
  placed_ = true;
  // The opponent's placement starts the watchdog as its "proc" would: a peer
  // that never publishes "proc" must not stop the match.
  if (GmMng::turnNo == GmMng::rivalTurn) StartRoutine(waitingTimeControl, WaitingTimeControl());
  ChangePlayerState(room::kProc);
  if (GmMng::mng) GmMng::mng->BallSet(putNo / 4);
}

void NetMng::SetLimitTimeRPC(float remTime, int turn) {
  if (!GmMng::mng) return;
  GmMng::mng->LimitTimes[turn] = remTime;
  clockCap_[static_cast<size_t>(turn)] = remTime;
}

void NetMng::ChangeTurnRPC(int turn) {
  auto* gm = GmMng::mng;
  if (!gm) return;
  placed_ = turnSent_ = false;
  StopRoutine(waitingTimeControl);
  GmMng::turnNo = turn;
  gm->ChangeData();
  gm->countFlag = true;
  clockCap_[static_cast<size_t>(turn)] = gm->LimitTimes[turn];
  ChangePlayerState(room::kStay);
}

void NetMng::TimeOverPRC(int turn) {
  auto* gm = GmMng::mng;
  if (!gm) return;
  GmMng::turnNo = turn;
  if (GmMng::timeOverFlag) return;  // this device saw the clock run out itself
  GmMng::playFlag = false;
  gm->countFlag = false;
  GmMng::timeOverFlag = true;
  gm->ResultManage(false);
}

// --- Ends ---------------------------------------------------------------------

void NetMng::GivenUpControl() {
  auto* gm = GmMng::mng;
  if (!gm) return;
  gm->countFlag = false;
  GmMng::playFlag = false;
  GmMng::giveUpFlag = true;
  GmMng::giveUpTurn = GmMng::rivalTurn;
  gm->ResultManage(false);
}

void NetMng::CancelEnd() {
  if (GmMng::playFlag) GivenUpControl();
}

void NetMng::GiveUpControl() {
  if (GmMng::mng) GmMng::mng->ResultManage(false);
  DisconnectServer();
}

tv::Routine NetMng::WaitingTimeControl() {
  co_await tv::WaitSeconds{kWatchdog};
  CancelEnd();
}

}  // namespace talvorine
