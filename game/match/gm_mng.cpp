// The match flow: set-up, start, each ball and its judgement, the clocks, the
// end sequence, take-back, the computer's routines, the buttons and the app
// focus handlers. Results live in match_result.cpp, the screen's dressing in
// match_screen.cpp.
#include "game/match/gm_mng.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/data/saturate.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/cpu_ai.hpp"
#include "game/match/look_back.hpp"
#include "game/match/match_screen.hpp"
#include "game/match/play_settings.hpp"
#include "game/match/solver_worker.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {

using match_screen::click;
using match_screen::interact;
using match_screen::japanese;
using match_screen::show;

// Needs no instance. It forgets the ball handles without destroying their objects, which is
// ClearBoard's work.
void GmMng::resetStatics() {
  mng = nullptr;
  playMode = mode::kPvp;
  turnNo = playerTurn = rivalTurn = 1;
  playFlag = overFlag = false;
  stgNo = backNo = 0;
  eventFlag = winFlag = giveUpFlag = timeOverFlag = false;
  giveUpTurn = 0;
  getCoins = getScore = 0;
  balls.clear();
}

GmMng::GmMng() {
  mng = this;
}

GmMng::~GmMng() {
  // If a newer instance has already taken the pointer, the older one must not clear it.
  if (mng == this) mng = nullptr;
}

// Empties the rules board and the scene's balls together, because BallReset and the blinking rely
// on both lists matching. The falling count is zeroed here since landings from an earlier match
// return before they lower it.
void GmMng::ClearBoard() {
  board_.clear();
  for (auto& b : balls)
    if (auto* obj = b.get()) obj->destroy();
  balls.clear();
  falling_ = 0;
  if (auto* cube = GameCube.get()) cube->scale = {1, 1, 1};
}

void GmMng::startMatchRoutine(tv::Routine r) {
  // Drops the handles of finished routines so the list does not grow through a match; the running
  // ones stay for Init to stop.
  std::erase_if(matchRoutines_,
                [](tv::RoutineHandle h) { return !tv::App::current().routines().running(h); });
  matchRoutines_.push_back(tv::App::current().routines().start(std::move(r), this));
}

// --- Board ----------------------------------------------------------------

void GmMng::BallSet(int poleNo) {
  // An unknown pole counts as full, so this also keeps a bad number away from the index arithmetic
  // below.
  if (board_.count(poleNo) >= Board::kLevels) {
    tv::log::warn("BallSet: pole {} is not playable", poleNo);
    return;
  }
  auto* tmpl = BallTemplate.get();
  auto* parent = BallsObj.get();
  // Top cell of the pole, for example 23 for pole 5. The ball starts kDropLift above that anchor,
  // whatever level it will rest on.
  const auto top = static_cast<size_t>(4 * poleNo + 3);
  if (!tmpl || !parent || top >= BallPosiObj.size() || !BallPosiObj[top].get()) return;
  // The scene objects are checked before this point: once put() succeeds a ball must follow, or
  // the board would hold one more entry than balls.
  const int cell = board_.put(poleNo, turnNo);
  if (cell < 0) {
    tv::log::warn("BallSet: side {} cannot move", turnNo);
    return;
  }
  if (mode::online(playMode)) countFlag = false;

  auto* ball = parent->add<tv::MeshObject>("Ball");
  ball->mesh = tmpl->mesh;
  ball->scale = tmpl->scale;
  ball->materials = {BallMaterials[static_cast<size_t>(turnNo)]};
  ball->setWorldPosition(BallPosiObj[top]->worldPosition() + tv::Vec3{0, kDropLift, 0});
  balls.emplace_back(ball);

  tv::Vec3 rest = ball->worldPosition();
  if (auto* anchor = BallPosiObj[static_cast<size_t>(cell)].get()) rest = anchor->worldPosition();
  ++falling_;
  // Captured by value, so the landing can tell whether Init has begun another match meanwhile.
  const int serial = matchSerial_;
  tv::App::current().tweens().moveTo(ball, rest, kDropDelay, kDropSpeed, tv::Ease::Linear,
                                     [this, cell, serial] {
                                       if (serial != matchSerial_) return;  // board was reset
                                       --falling_;
                                       BallSetEnd(cell);
                                     });
}

// Runs when the ball has landed. The judgement comes before any change of turn, so turnNo still
// names the side that dropped it, and it stays so through the end sequence.
void GmMng::BallSetEnd(int putNo) {
  DataMng::mng->PlayEffect(DataMng::mng->PutSound);
  JudgmentCheck(putNo);
  if (overFlag) {
    countFlag = false;
    playFlag = false;
    interact(ReturnBtns[0], false);
    startMatchRoutine(GameOverControl());
    return;
  }
  // A match left by give-up or time-over while the ball fell goes no further.
  if (!playFlag) return;
  afterBall();
}

// Passes the turn on. The local modes switch sides here, while a room match reports its state to
// NetMng instead.
void GmMng::afterBall() {
  if (playMode == mode::kPvc) {
    ChangeTurn();
    if (turnNo == playerTurn) {
      // Taking back removes two balls, so from three on at least one stays and it is still the
      // player's turn.
      if (ballsOnBoard() >= 3) interact(ReturnBtns[0], true);
    } else {
      interact(ReturnBtns[0], false);
      startMatchRoutine(CpuWait());
    }
  } else if (playMode == mode::kPvp) {
    ChangeTurn();
  } else if (mode::inRoom(playMode)) {
    if (NetMng::cancelFlag)
      NetMng::mng->CancelEnd();
    else
      NetMng::mng->ChangePlayerState(room::kCont);
  } else if (playMode == mode::kOffline) {
    ChangeTurn();
    countFlag = true;
    if (turnNo != playerTurn) startMatchRoutine(CpuWait());
  }
}

void GmMng::JudgmentCheck(int /*putNo*/) {
  // A full board reports no line even if its last ball completed one; GameOverControl skips the
  // blinking in that case, so the kept overNo is not used there.
  const Board::Judgement j = board_.judge(turnNo);
  overFlag = j.over;
  if (j.line >= 0) overNo = j.line;  // a full board leaves overNo as it was
}

void GmMng::ChangeTurn() {
  turnNo = turnNo == 1 ? 2 : 1;
  ChangeData();
}

std::string GmMng::TurnText() const {
  const std::string& name = turnNo == playerTurn ? DataMng::UserData.Name : DataMng::RivalName;
  if (japanese()) return name + " のターン";
  return "TURN OF " + name;
}

// Shows the new turn and lifts the input block that GmMenu::OnPointerUp raised; without this the
// next press on a pole would be ignored.
void GmMng::ChangeData() {
  match_screen::HighlightTurn(*this);
  if (auto* t = InfoText.get()) t->text = TurnText();
  CmnMng::processFlag = false;
  UiMng::clickFlag = false;
  UiMng::tapObj = {};
}

// --- Match flow -----------------------------------------------------------

void GmMng::Init() {
  // Whatever the last match left running ends here: a computer move or an
  // end sequence must never act on the new board.
  ++matchSerial_;
  // Falling balls are tweens and not in this list; the serial raised above makes their landings
  // return early.
  for (auto h : matchRoutines_) tv::App::current().routines().stop(h);
  matchRoutines_.clear();
  dropThinking();
  if (LookBack::mng) LookBack::mng->Reset();
  settlePause();
  // The level and the hints hold for the whole match; only "pvc" has levels.
  cpuLevel_ = playMode == mode::kPvc ? play_settings::strength() : solver::Strength::kCasual;
  hints_.Reset(play_settings::hints());

  playFlag = overFlag = winFlag = giveUpFlag = timeOverFlag = false;
  exitFlag = resultFlag = destroyFlag = false;
  countFlag = false;
  if (auto* t = InfoText.get()) {
    t->text = "";
    t->setActive(true);
  }
  getCoins = getScore = 0;
  if (!DataMng::imagePath.empty()) {
    // The error_code form does not throw, so a file that is already gone does not stop the set-up.
    std::error_code ec;
    std::filesystem::remove(DataMng::imagePath, ec);
  }
  match_screen::ShowMatch(*this);
  DataMng::DesignNotChangeFlag = true;

  ClearBoard();
  const bool local = !mode::online(playMode);
  // Side 1 opens every local match. The draw of playerTurn below decides who that is: with 2 the
  // rival is side 1 and moves first.
  if (local) turnNo = 1;
  if (auto* cam = UiMng::subCameraObj.get()) {
    cam->position = UiMng::SubCamDefPosition;
    cam->rotation = UiMng::SubCamDefRotation;
  }
  // Brings the angles back to their start, or the first drag would continue from the last match's
  // view.
  if (cameraRotater) cameraRotater->init();

  // The sides: drawn here in the local modes, chosen by the online layer
  // otherwise.
  auto& random = tv::App::current().random();
  if (local) {
    playerTurn = random.range(1, 2);
    rivalTurn = playerTurn == 1 ? 2 : 1;
  }
  if (playMode == mode::kOffline) match_screen::DrawGuest(random);
  match_screen::DressSides(*this);
  match_screen::HighlightTurn(*this);

  // A room match is set up only when its start wait handed it over; a retry
  // of an ended one finds its room gone (or going) and starts nothing.
  if (mode::inRoom(playMode) && !(NetMng::mng->ConnectCheck() && NetMng::mng->RoomMatchReady())) {
    NetMng::mng->DisconnectServer();
    if (UiMng::mng) UiMng::mng->CoverEnableComplete(cover::kToStart);
    ModalMng::NoticeType = notice::kErrorEnd;
    if (ModalMng::mng) ModalMng::mng->Init(dialog::kNotice);
    return;
  }
  if (UiMng::mng)
    UiMng::mng->CoverDisable(cover::kFromGame);
  else
    StartGame();
}

// The match is counted and saved before the first ball, so it stays counted however it ends. Then
// the opponent is started if it has the first move, and the clock where the mode uses one.
void GmMng::StartGame() {
  if (auto* t = InfoText.get()) t->text = TurnText();
  playFlag = true;
  sat::addTo(DataMng::UserData.PlayCnt, 1);
  DataMng::LastPlayTime = date_time::now();
  if (eventFlag) DataMng::EventPlayTime = DataMng::LastPlayTime;
  DataMng::mng->Save(false);
  if (NetMng::mng) NetMng::mng->MatchStarted();
  if (playMode == mode::kPvc) {
    if (turnNo != playerTurn) startMatchRoutine(CpuWait());
  } else if (playMode == mode::kOffline) {
    countFlag = true;
    if (turnNo != playerTurn) startMatchRoutine(CpuWait());
  } else if (mode::inRoom(playMode)) {
    countFlag = true;
    if (NetMng::cancelFlag) NetMng::mng->CancelEnd();
  }
}

// Runs the clock of the side to move and ends the match when either side's time is used up. The
// fill is the share of time left: a quarter of GmTimeLimit gives 0.25.
void GmMng::Update(float dt) {
  if (!countFlag) return;
  // Only the clock of the side to move runs.
  if (turnNo == playerTurn || turnNo == rivalTurn) {
    LimitTimes[turnNo] -= dt;
    if (auto* bar = TimeBars[turnNo].get())
      bar->fillAmount = std::clamp(LimitTimes[turnNo] / NetMng::GmTimeLimit, 0.0f, 1.0f);
  }
  bool empty = false;
  for (int side = 1; side <= 2; ++side) {
    auto* bar = TimeBars[side].get();
    // Without a bar in the scene the remaining time is read directly, so the limit still applies.
    float fill = bar ? bar->fillAmount : LimitTimes[side] / NetMng::GmTimeLimit;
    if (fill <= 0) empty = true;
  }
  if (empty) {
    // The flags fall before the result is handled, so the next frame cannot end the match again
    // and a ball still falling is not followed by another turn.
    playFlag = false;
    countFlag = false;
    timeOverFlag = true;
    ResultManage(false);
  }
}

tv::Routine GmMng::GameOverControl() {
  playFlag = false;
  show(UiMng::mng ? UiMng::mng->GmMenus : tv::Handle<tv::UiNode>{}, false);
  co_await tv::WaitSeconds{kBlinkWait};
  const bool full = board_.full();
  // Six toggles make three blinks, and the even number leaves the balls as visible as they were.
  for (int i = 0; i < 6; ++i) {
    if (!full) {
      for (int cell : Lines[static_cast<size_t>(overNo)]) {
        // Entry k of the history and balls[k] are the same ball, because BallSet appends to both.
        // Checking both sizes guards the index.
        for (size_t k = 0; k < PutHistory.size() && k < balls.size(); ++k)
          if (PutHistory[k] == cell)
            if (auto* b = balls[k].get()) b->rendererEnabled = !b->rendererEnabled;
      }
    }
    co_await tv::WaitSeconds{kBlinkWait};
  }
  // turnNo is still the side that moved last, so this is a line completed by the computer. The
  // player is offered a retry; every other end goes straight to the result.
  if (playMode == mode::kPvc && turnNo != playerTurn && !full)
    RetryCheck();
  else
    ResultManage(false);
}

void GmMng::RetryCheck() {
  show(ReturnBtns[1], true);
  interact(ReturnBtns[1], true);
  if (ModalMng::mng)
    ModalMng::mng->Init(dialog::kRetry);
  else
    ResultManage(false);
}

// Takes back the last two balls, one of each side. It serves both the button during play and the
// retry after a loss. It refuses while a ball is falling, since the landing would then judge a
// cell already emptied.
void GmMng::BallReset() {
  click();
  if (ballsOnBoard() < 2 || BallFalling()) return;
  for (int k = 0; k < 2; ++k) {
    board_.takeBack();
    if (balls.empty()) continue;
    if (auto* b = balls.back().get()) b->destroy();
    balls.pop_back();
  }
  // Still set means a take-back during play. GameOverControl has cleared it when the call comes
  // from the retry offer, and then the match must be reopened below.
  if (playFlag) {
    // Same threshold as in afterBall: from five balls to three the button stays on, from four to
    // two it goes off.
    if (ballsOnBoard() < 3) interact(ReturnBtns[0], false);
    return;  // take-back during play: the player keeps the turn
  }
  playFlag = true;
  overFlag = false;
  // The computer made the winning move, so the turn has to be given back to the player.
  turnNo = playerTurn;
  if (auto* t = InfoText.get()) t->text = TurnText();
  match_screen::HighlightTurn(*this);
  if (ModalMng::mng) ModalMng::mng->RetryCloseControl(false);
}

tv::Routine GmMng::DisconnectNet() {
  // A connection started since (a new match's) is not this match's to end.
  const int session = NetMng::mng->session();
  co_await tv::WaitSeconds{1.0f};
  // The manager may have gone during the wait, so it is tested again before use.
  if (NetMng::mng && NetMng::mng->session() == session && NetMng::mng->ConnectCheck())
    NetMng::mng->DisconnectServer();
}

// --- Computer opponent ------------------------------------------------------

tv::Routine GmMng::CpuWait() {
  int serial = matchSerial_;
  const solver::Strength level = cpuLevel_;
  // The search starts before the wait, so both run at the same time and a strong level adds delay
  // only when its answer takes longer than the wait.
  if (level != solver::Strength::kCasual)
    Worker().think(board_, turnNo, level, ThinkLimits(solver::ThinkSeconds(level)));
  co_await tv::WaitSeconds{CpuWaitSeconds(playMode, ballsOnBoard(), tv::App::current().random())};
  if (!playFlag || serial != matchSerial_) co_return;
  // The casual level has no search and picks its pole by the rules in cpu_ai.cpp.
  if (level == solver::Strength::kCasual) {
    CpuAI();
    co_return;
  }
  // The rule player's wait has passed; the answer may still be coming.
  // Built before the co_await: GCC 12 destroys a capturing temporary there twice.
  std::optional<solver::MoveChoice> choice;
  // The lambda is moved into the awaiter, so it writes through a pointer to the optional, which
  // lives in this coroutine's frame until the routine ends.
  std::optional<solver::MoveChoice>* answer = &choice;
  tv::WaitUntil answered{[this, serial, answer] {
    // An ended or replaced match also finishes the wait, leaving choice empty; otherwise the
    // routine would poll for an answer that has been dropped.
    if (!playFlag || serial != matchSerial_) return true;
    *answer = Worker().takeMove();
    return answer->has_value();
  }};
  co_await std::move(answered);
  if (!choice || !playFlag || serial != matchSerial_ || choice->pole < 0) co_return;
  startMatchRoutine(CpuWaitTime(choice->pole, choice->thinkingFlag));
}

// Built on first use. Thinking and dropThinking test the pointer themselves, so asking or dropping
// does not create a worker.
SolverWorker& GmMng::Worker() {
  if (!worker_) worker_ = std::make_unique<SolverWorker>();
  return *worker_;
}

// A nonzero thinkNodes replaces the time limit with a node count, and seconds is then ignored.
solver::SearchLimits GmMng::ThinkLimits(double seconds) const {
  if (thinkNodes == 0) return solver::TimedLimits(seconds);
  solver::SearchLimits limits;
  limits.nodes = thinkNodes;
  return limits;
}

bool GmMng::Thinking() const {
  return worker_ && worker_->busy();
}

void GmMng::dropThinking() {
  if (worker_) worker_->drop();
}

void GmMng::CpuAI() {
  CpuChoice choice = talvorine::CpuAI(board_, turnNo, tv::App::current().random());
  if (choice.pole < 0) return;
  startMatchRoutine(CpuWaitTime(choice.pole, choice.thinkingFlag));
}

// The second wait, between choosing and dropping. The match may have ended or been replaced during
// it, so flag, serial and pole are checked again before the ball is set.
tv::Routine GmMng::CpuWaitTime(int putPole, bool thinkingFlag) {
  int serial = matchSerial_;
  co_await tv::WaitSeconds{
      CpuWaitTimeSeconds(playMode, ballsOnBoard(), thinkingFlag, tv::App::current().random())};
  if (playFlag && serial == matchSerial_ && board_.count(putPole) < Board::kLevels)
    BallSet(putPole);
}

// --- Buttons ----------------------------------------------------------------

void GmMng::GiveUpBtnControl(bool destroy) {
  countFlag = false;
  playFlag = false;
  giveUpFlag = true;
  // Set together with giveUpFlag before ResultManage runs, so the result can see who gave up.
  giveUpTurn = playerTurn;
  click();
  if (mode::inRoom(playMode)) NetMng::mng->ChangePlayerState(room::kGiveUp);
  ResultManage(destroy);
}

void GmMng::ExitBtnControl() {
  playFlag = false;
  exitFlag = true;
  click();
  ResultManage(false);
}

void GmMng::RetryBtnControl() {
  leaveMatch(cover::kToGame);  // a new match of the same mode
}

// Lifts the design lock that Init set; a retry keeps it because the same screen is used again.
void GmMng::BackBtnControl() {
  DataMng::DesignNotChangeFlag = false;
  leaveMatch(cover::kToStart);
}

// Shared by retry and back. Clearing playFlag makes waiting computer routines return without a
// move, and processFlag keeps the poles from taking presses while the cover comes.
void GmMng::leaveMatch(const char* coverType) {
  click();
  playFlag = false;  // the running match is dropped at once, without a result
  countFlag = false;
  dropThinking();
  settlePause();
  CmnMng::processFlag = true;
  if (UiMng::mng) UiMng::mng->CoverEnable(coverType);
}

// --- App focus ------------------------------------------------------------------

void GmMng::settlePause() {
  // With no pause open there is nothing to settle, and the record is not written needlessly.
  if (!pause_.active()) return;
  pause_.settle(DataMng::UserData);
  DataMng::mng->Save(false);
}

void GmMng::OnApplicationPause(bool paused) {
  if (!playFlag) return;
  const bool counted = mode::counted(playMode);
  if (paused) {
    if (counted) {
      pause_.pause(DataMng::UserData, eventFlag, DataMng::EventData.RefScore,
                   date_time::format(date_time::now()));
      // Saved at once, because the system may end a paused app without any further call.
      DataMng::mng->Save(false);
    }
    if (mode::inRoom(playMode) && NetMng::mng->ConnectCheck()) NetMng::mng->DisconnectServer();
    return;
  }
  // Settled before the give-up below, so the pause is closed before the result changes the record.
  // In an online mode, coming back counts as giving up.
  if (counted) pause_.settle(DataMng::UserData);
  if (mode::online(playMode)) {
    GiveUpBtnControl(true);
    return;
  }
  if (playMode == mode::kPvc) DataMng::mng->Save(false);
}

// Closes a counted match when the app ends. During play the charge is worked out from the balls on
// the board and copied to getCoins, and to getScore in an event; the save comes last so that it
// holds the charge.
void GmMng::OnApplicationQuit() {
  if (!mode::counted(playMode)) return;
  if (!playFlag) {
    // A match whose end is decided (its line blinks, or the Retry offer is
    // open) is counted as declining the offer would: leaving is no way out.
    if (overFlag && !resultFlag) ResultManage(false);
    return;
  }
  const PauseNote::Charge c =
      pause_.quit(DataMng::UserData, ballsOnBoard(), eventFlag, DataMng::EventData.RefScore,
                  date_time::format(date_time::now()));
  getCoins = c.coins;
  if (eventFlag) getScore = c.score;
  DataMng::mng->Save(false);
}

}  // namespace talvorine
