#include "game/match/gm_mng.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/cpu_ai.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

const std::array<std::array<int, 4>, GmMng::kLines>& GmMng::BuildLines() {
  static const auto lines = [] {
    std::array<std::array<int, 4>, kLines> l{};
    int n = 0;
    auto add = [&](auto cell) {
      for (int k = 0; k < 4; ++k) l[static_cast<size_t>(n)][static_cast<size_t>(k)] = cell(k);
      ++n;
    };
    for (int p = 0; p < 16; ++p) add([=](int k) { return 4 * p + k; });  // vertical
    for (int r = 0; r < 4; ++r)                                          // along a row
      for (int lv = 0; lv < 4; ++lv) add([=](int k) { return 16 * r + lv + 4 * k; });
    for (int s = 0; s < 16; ++s) add([=](int k) { return s + 16 * k; });  // along a column
    for (int r = 0; r < 4; ++r) add([=](int k) { return 16 * r + 5 * k; });
    for (int r = 0; r < 4; ++r) add([=](int k) { return 16 * r + 3 + 3 * k; });
    for (int c = 0; c < 4; ++c) add([=](int k) { return 4 * c + 17 * k; });
    for (int c = 0; c < 4; ++c) add([=](int k) { return 4 * c + 3 + 15 * k; });
    for (int lv = 0; lv < 4; ++lv) add([=](int k) { return lv + 20 * k; });
    for (int lv = 0; lv < 4; ++lv) add([=](int k) { return 12 + lv + 12 * k; });
    add([](int k) { return 21 * k; });
    add([](int k) { return 3 + 19 * k; });
    add([](int k) { return 12 + 13 * k; });
    add([](int k) { return 15 + 11 * k; });
    return l;
  }();
  return lines;
}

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
  DataMng::gmMng = this;
  const auto& l = BuildLines();
  Lines.assign(l.begin(), l.end());
}

GmMng::~GmMng() {
  if (mng == this) mng = nullptr;
  if (DataMng::gmMng == this) DataMng::gmMng = nullptr;
}

bool GmMng::BallFalling() const {
  return falling_ > 0;
}

void GmMng::ClearBoard() {
  PutNo.assign(BallPosiObj.empty() ? kCells : BallPosiObj.size(), 0);
  PoleCnt.assign(kPoles, 0);
  PutHistory.clear();
  for (auto& b : balls)
    if (auto* obj = b.get()) obj->destroy();
  balls.clear();
  falling_ = 0;
  if (auto* cube = GameCube.get()) cube->scale = {1, 1, 1};
}

namespace {

bool japanese() {
  return tv::App::current().device().isJapanese();
}
void click() {
  DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}
void show(tv::Handle<tv::UiNode> h, bool on) {
  if (auto* n = h.get()) n->setActive(on);
}
template <class T>
void showBtn(tv::Handle<T> h, bool on) {
  if (auto* n = h.get()) n->setActive(on);
}
template <class T>
void interact(tv::Handle<T> h, bool on) {
  if (auto* b = h.get()) b->interactable = on;
}
// A side's level as the header shows it; no level shows nothing.
std::string RankText(const std::string& rank) {
  return rank.empty() ? "" : "Lv " + rank;
}
std::string nowText() {
  return date_time::format(date_time::now());
}

}  // namespace

void GmMng::startMatchRoutine(tv::Routine r) {
  std::erase_if(matchRoutines_,
                [](tv::RoutineHandle h) { return !tv::App::current().routines().running(h); });
  matchRoutines_.push_back(tv::App::current().routines().start(std::move(r), this));
}

// --- Board ----------------------------------------------------------------

void GmMng::BallSet(int poleNo) {
  if (poleNo < 0 || poleNo >= kPoles || PoleCnt[static_cast<size_t>(poleNo)] >= 4) {
    tv::log::warn("BallSet: pole {} is not playable", poleNo);
    return;
  }
  if (mode::online(playMode)) countFlag = false;
  auto* tmpl = BallTemplate.get();
  auto* parent = BallsObj.get();
  auto* top = BallPosiObj[static_cast<size_t>(4 * poleNo + 3)].get();
  if (!tmpl || !parent || !top) return;

  auto* ball = parent->add<tv::MeshObject>("Ball");
  ball->mesh = tmpl->mesh;
  ball->scale = tmpl->scale;
  ball->materials = {BallMaterials[static_cast<size_t>(turnNo == 2 ? 2 : 1)]};
  ball->setWorldPosition(top->worldPosition() + tv::Vec3{0, kDropLift, 0});
  balls.emplace_back(ball);

  int cell = -1;
  for (int level = 0; level < 4; ++level) {
    int c = 4 * poleNo + level;
    if (PutNo[static_cast<size_t>(c)] == 0) {
      PutNo[static_cast<size_t>(c)] = turnNo;
      ++PoleCnt[static_cast<size_t>(poleNo)];
      PutHistory.push_back(c);
      cell = c;
      break;
    }
  }
  auto* anchor = BallPosiObj[static_cast<size_t>(cell)].get();
  ++falling_;
  int serial = matchSerial_;
  tv::App::current().tweens().moveTo(ball, anchor->worldPosition(), kDropDelay, kDropSpeed,
                                     tv::Ease::Linear, [this, cell, serial] {
                                       if (serial != matchSerial_) return;  // board was reset
                                       --falling_;
                                       BallSetEnd(cell);
                                     });
}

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

void GmMng::afterBall() {
  if (playMode == mode::kPvc) {
    ChangeTurn();
    if (turnNo == playerTurn) {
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
      NetMng::mng->ChangePlayerState("cont");
  } else if (playMode == mode::kOffline) {
    ChangeTurn();
    countFlag = true;
    if (turnNo != playerTurn) startMatchRoutine(CpuWait());
  }
}

void GmMng::JudgmentCheck(int /*putNo*/) {
  overFlag = false;
  if (PutHistory.size() >= static_cast<size_t>(kCells)) {
    overFlag = true;  // a full board is a draw even if the last ball made a line
    return;
  }
  for (int i = 0; i < kLines; ++i) {
    const auto& line = Lines[static_cast<size_t>(i)];
    bool all = true;
    for (int c : line)
      if (PutNo[static_cast<size_t>(c)] != turnNo) {
        all = false;
        break;
      }
    if (all) {
      overFlag = true;
      overNo = i;
      return;
    }
  }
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

void GmMng::highlightTurn() {
  for (int side = 1; side <= 2; ++side) {
    float a = side == turnNo ? 1.0f : 0.4f;
    if (auto* t = TopNames[side].get()) t->color = {1, 1, 1, a};
    if (auto* b = TopBalls[side].get()) b->color.a = a;
  }
}

void GmMng::ChangeData() {
  highlightTurn();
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
  for (auto h : matchRoutines_) tv::App::current().routines().stop(h);
  matchRoutines_.clear();
  pauseNote_ = {};

  playFlag = overFlag = winFlag = giveUpFlag = timeOverFlag = false;
  exitFlag = resultFlag = destroyFlag = false;
  countFlag = false;
  if (auto* t = InfoText.get()) {
    t->text = "";
    t->setActive(true);
  }
  getCoins = getScore = 0;
  if (!DataMng::imagePath.empty()) {
    std::error_code ec;
    std::filesystem::remove(DataMng::imagePath, ec);
  }

  if (auto* ui = UiMng::mng) {
    show(ui->StartTop, false);
    show(ui->GmTop, true);
    show(ui->StartMenus, false);
    show(ui->GmMenus, true);
    show(ui->ResultMenus, false);
    show(ui->LogoImage, false);
    show(ui->GmInfo, true);
  }
  DataMng::DesignNotChangeFlag = true;

  showBtn(ReturnBtns[0], playMode == mode::kPvc);
  interact(ReturnBtns[0], false);
  show(TimeBarObj, false);
  showBtn(RetryBtn, playMode == mode::kPvc || playMode == mode::kPvp);
  showBtn(ExitBtn, playMode == mode::kPvp);
  showBtn(GiveUpBtn, mode::online(playMode));
  if (auto* ui = UiMng::mng)
    if (auto* menus = ui->GmMenus.get()) style::arrangeRow(*menus);

  ClearBoard();
  if (playMode == mode::kPvc || playMode == mode::kPvp) turnNo = 1;

  if (auto* cam = UiMng::subCameraObj.get()) {
    cam->position = UiMng::SubCamDefPosition;
    cam->rotation = UiMng::SubCamDefRotation;
  }
  if (cameraRotater) cameraRotater->init();

  auto& d = *DataMng::mng;
  auto& u = DataMng::UserData;
  auto& rnd = tv::App::current().random();
  auto idx = [](int v, size_t n) {
    return static_cast<size_t>(std::clamp<int>(v, 0, static_cast<int>(n) - 1));
  };
  if (playMode == mode::kPvc || playMode == mode::kPvp) {
    playerTurn = rnd.range(1, 2);
    rivalTurn = playerTurn == 1 ? 2 : 1;
    size_t m = idx(u.BallNo, d.BallSprite.size());
    for (int side = 1; side <= 2; ++side)
      if (auto* icon = TopBalls[side].get()) {
        icon->sprite = d.BallSprite[m];
        icon->color = side == 1 ? d.BallClrHome[m] : d.BallClrAway[m];
      }
    d.DressBalls(m, m);
    DataMng::RivalName = playMode == mode::kPvc ? "CPU" : "GUEST";
    if (auto* t = TopNames[playerTurn].get()) t->text = u.Name;
    if (auto* t = TopRanks[playerTurn].get()) t->text = RankText(std::to_string(u.Rank));
    if (auto* t = TopNames[rivalTurn].get()) t->text = DataMng::RivalName;
    if (auto* t = TopRanks[rivalTurn].get()) t->text = "";
  }
  if (playMode == mode::kOffline) {
    DataMng::RivalName = "GUEST USER";
    int n = static_cast<int>(DataMng::dummyRivals.size());
    int r = rnd.range(0, 4 * n - 1);
    if (r < n) DataMng::RivalName = std::string(DataMng::dummyRivals[static_cast<size_t>(r)]);
    DataMng::RivalRank = std::to_string(u.Rank < 90 ? rnd.range(1, u.Rank + 9) : rnd.range(1, 98));
    DataMng::RivalBall = std::to_string(rnd.range(0, static_cast<int>(d.BallSprite.size()) - 1));
  }
  if (mode::online(playMode)) {
    if (auto* t = TopNames[playerTurn].get()) t->text = u.Name;
    if (auto* t = TopRanks[playerTurn].get()) t->text = RankText(std::to_string(u.Rank));
    if (auto* t = TopNames[rivalTurn].get()) t->text = DataMng::RivalName;
    if (auto* t = TopRanks[rivalTurn].get()) t->text = RankText(DataMng::RivalRank);
    LimitTimes[1] = LimitTimes[2] = NetMng::GmTimeLimit;
    for (int side = 1; side <= 2; ++side)
      if (auto* bar = TimeBars[side].get()) bar->fillAmount = 1;
    d.StgBottom->color = d.StgBottomClr[idx(stgNo, d.StgBottomClr.size())];
    d.StgPole->color = d.StgPoleClr[idx(stgNo, d.StgPoleClr.size())];
    if (auto* bg = UiMng::mng ? UiMng::mng->Background.get() : nullptr)
      bg->sprite = d.Backgrounds[idx(backNo, d.Backgrounds.size())];
    size_t m = idx(u.BallNo, d.BallSprite.size());
    size_t r = idx(std::atoi(DataMng::RivalBall.c_str()), d.BallSprite.size());
    size_t home = playerTurn == 1 ? m : r, away = playerTurn == 1 ? r : m;
    if (auto* icon = TopBalls[1].get()) {
      icon->sprite = d.BallSprite[home];
      icon->color = d.BallClrHome[home];
    }
    if (auto* icon = TopBalls[2].get()) {
      icon->sprite = d.BallSprite[away];
      icon->color = d.BallClrAway[away];
    }
    if (auto* bar = TimeBars[1].get()) bar->color = d.BallClrHome[home];
    if (auto* bar = TimeBars[2].get()) bar->color = d.BallClrAway[away];
    d.DressBalls(home, away);
    show(TimeBarObj, true);
  }
  BallMaterials[1] = d.BallGmHome;
  BallMaterials[2] = d.BallGmAway;
  highlightTurn();

  if (mode::inRoom(playMode) && !NetMng::mng->ConnectCheck()) {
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

void GmMng::StartGame() {
  if (auto* t = InfoText.get()) t->text = TurnText();
  playFlag = true;
  ++DataMng::UserData.PlayCnt;
  DataMng::LastPlayTime = date_time::now();
  if (eventFlag) DataMng::EventPlayTime = DataMng::LastPlayTime;
  DataMng::mng->Save(false);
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
    float fill = bar ? bar->fillAmount : LimitTimes[side] / NetMng::GmTimeLimit;
    if (fill <= 0) empty = true;
  }
  if (empty) {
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
  bool full = PutHistory.size() >= static_cast<size_t>(kCells);
  for (int i = 0; i < 6; ++i) {
    if (!full) {
      for (int cell : Lines[static_cast<size_t>(overNo)]) {
        for (size_t k = 0; k < PutHistory.size() && k < balls.size(); ++k)
          if (PutHistory[k] == cell)
            if (auto* b = balls[k].get()) b->rendererEnabled = !b->rendererEnabled;
      }
    }
    co_await tv::WaitSeconds{kBlinkWait};
  }
  if (playMode == mode::kPvc && turnNo != playerTurn && !full)
    RetryCheck();
  else
    ResultManage(false);
}

void GmMng::RetryCheck() {
  showBtn(ReturnBtns[1], true);
  interact(ReturnBtns[1], true);
  if (ModalMng::mng)
    ModalMng::mng->Init(dialog::kRetry);
  else
    ResultManage(false);
}

void GmMng::BallReset() {
  click();
  if (ballsOnBoard() < 2 || BallFalling()) return;
  for (int k = 0; k < 2; ++k) {
    size_t i = balls.size() - 1;
    int cell = PutHistory[i];
    PutNo[static_cast<size_t>(cell)] = 0;
    --PoleCnt[static_cast<size_t>(cell / 4)];
    if (auto* b = balls[i].get()) b->destroy();
    balls.pop_back();
    PutHistory.pop_back();
  }
  if (playFlag) {
    if (ballsOnBoard() < 3) interact(ReturnBtns[0], false);
    return;  // take-back during play: the player keeps the turn
  }
  playFlag = true;
  overFlag = false;
  turnNo = playerTurn;
  if (auto* t = InfoText.get()) t->text = TurnText();
  highlightTurn();
  if (ModalMng::mng) ModalMng::mng->RetryCloseControl(false);
}

tv::Routine GmMng::DisconnectNet() {
  co_await tv::WaitSeconds{1.0f};
  if (NetMng::mng->ConnectCheck()) NetMng::mng->DisconnectServer();
}

// --- Computer opponent ------------------------------------------------------

tv::Routine GmMng::CpuWait() {
  int serial = matchSerial_;
  co_await tv::WaitSeconds{CpuWaitSeconds(playMode, ballsOnBoard(), tv::App::current().random())};
  if (playFlag && serial == matchSerial_) CpuAI();
}

void GmMng::CpuAI() {
  CpuChoice choice = talvorine::CpuAI(PutNo, PoleCnt, Lines, turnNo, tv::App::current().random());
  if (choice.pole < 0) return;
  startMatchRoutine(CpuWaitTime(choice.pole, choice.thinkingFlag));
}

tv::Routine GmMng::CpuWaitTime(int putPole, bool thinkingFlag) {
  int serial = matchSerial_;
  co_await tv::WaitSeconds{
      CpuWaitTimeSeconds(playMode, ballsOnBoard(), thinkingFlag, tv::App::current().random())};
  if (playFlag && serial == matchSerial_ && PoleCnt[static_cast<size_t>(putPole)] < 4)
    BallSet(putPole);
}

// --- Buttons ----------------------------------------------------------------

void GmMng::GiveUpBtnControl(bool destroy) {
  countFlag = false;
  playFlag = false;
  giveUpFlag = true;
  giveUpTurn = playerTurn;
  click();
  if (mode::inRoom(playMode)) NetMng::mng->ChangePlayerState("giveup");
  ResultManage(destroy);
}

void GmMng::ExitBtnControl() {
  playFlag = false;
  exitFlag = true;
  click();
  ResultManage(false);
}

void GmMng::RetryBtnControl() {
  click();
  playFlag = false;  // the running match is dropped at once, without a result
  countFlag = false;
  CmnMng::processFlag = true;
  if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToGame);
}

void GmMng::BackBtnControl() {
  click();
  playFlag = false;
  countFlag = false;
  DataMng::DesignNotChangeFlag = false;
  CmnMng::processFlag = true;
  if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToStart);
}

// --- Results ------------------------------------------------------------------

void GmMng::ResultManage(bool destroy) {
  if (resultFlag) return;
  resultFlag = true;
  auto& u = DataMng::UserData;
  const bool ja = japanese();
  int n = ballsOnBoard();
  getCoins = 64 - n;
  if (eventFlag) getScore = DataMng::EventData.RefScore - n;

  if (mode::inRoom(playMode)) {
    if (timeOverFlag && turnNo == playerTurn) NetMng::mng->TimeOver();
    startMatchRoutine(DisconnectNet());
  }
  destroyFlag = destroy;
  if (auto* ui = UiMng::mng) {
    show(ui->GmTop, false);
    show(ui->GmMenus, false);
    show(ui->StartTop, true);
  }

  std::string prefix;
  bool lineWin = !giveUpFlag && turnNo == playerTurn && n < 64;
  if (playMode == mode::kPvc || playMode == mode::kPvp) {
    winFlag = lineWin;
  } else if (timeOverFlag) {
    winFlag = turnNo != playerTurn;
    prefix = ja ? "時間切れ!! " : "TIME OVER!! ";
  } else if (giveUpFlag) {
    winFlag = giveUpTurn != playerTurn;
    prefix = ja ? "ギブアップ!! " : "GIVE UP!! ";
  } else {
    winFlag = lineWin;
  }

  std::string line;
  if (playMode == mode::kPvp) {
    if (exitFlag)
      line = ja ? "終了ボタンが押されました" : "EXIT BUTTON PRESSED";
    else if (winFlag)
      line = u.Name + (ja ? " の 勝利 !!" : " WIN !!");
    else if (n >= 64)
      line = ja ? "引き分け !!" : "DRAW !!";
    else
      line = DataMng::RivalName + (ja ? " の 勝利 !!" : " WIN !!");
  } else if (winFlag) {
    line = prefix + (ja ? "勝利 !!" : "YOU WIN !!");
  } else if (n < 64) {
    line = prefix + (ja ? "敗北..." : "YOU LOSE...");
  } else {
    line = ja ? "引き分け !!" : "DRAW !!";
  }
  if (auto* t = InfoText.get()) {
    t->setActive(false);
    t->text = line;
  }

  if (playMode == mode::kPvp || playMode == mode::kFriend) {
    ResultContinue();
    return;
  }
  // "pvc", "online", "offline": the result counts. Everything pending is
  // written and saved before any dialog or animation.
  u.RankingPlayTimeStr = nowText();
  if (winFlag) {
    ++u.WinCnt;
    u.RankingKeepScore += getCoins;
    if (UiMng::mng)
      UiMng::mng->ExpCount(getCoins);
    else
      u.Exp += getCoins;
  } else {
    u.RankingKeepScore -= getCoins;
    if (u.Coin < getCoins) getCoins = u.Coin;
    if (u.EventScore < getScore) getScore = u.EventScore;
    getCoins = -getCoins;
    getScore = -getScore;
  }
  if (u.KeepCoin == 0) u.KeepCoin = getCoins;
  u.KeepScore += getScore;
  DataMng::mng->Save(true);
  startMatchRoutine(ResultModalCheck());
}

tv::Routine GmMng::ResultModalCheck() {
  auto& u = DataMng::UserData;
  if (eventFlag && DatabaseMng::mng)
    co_await DatabaseMng::mng->SendEventScoreData(u.ID, u.KeepScore, u.NetRoomID, "RESULT");
  // The result screen comes a frame after the result was stored, never in
  // the frame that stored it.
  co_await tv::NextFrame{};
  if (eventFlag && CmnMng::RewardVideoIsReady() && (winFlag || u.Coin > 0 || u.EventScore > 0) &&
      ModalMng::mng)
    ModalMng::mng->Init(dialog::kResult);
  else
    ResultContinue();
}

void GmMng::ResultContinue() {
  if (auto* t = InfoText.get()) t->setActive(true);
  if (!DataMng::imagePath.empty()) {
    std::string err;
    if (!tv::App::current().screenshot(DataMng::imagePath, err))
      tv::log::debug("no share picture: {}", err);
  }
  // The reward-point missions join here with the reward-point portal.
  auto& u = DataMng::UserData;
  if (u.KeepCoin != 0) u.KeepCoin = 0;
  DataMng::mng->Save(false);
  if (auto* ui = UiMng::mng) show(ui->ResultMenus, true);
}

std::string GmMng::ShareText() const {
  const bool ja = japanese();
  std::string part;
  if (playMode == mode::kPvc)
    part = ja ? "CPU対戦で" : "CPU Match.";
  else if (playMode == mode::kPvp)
    part = ja ? "プレイヤー対戦で" : "Player Match.";
  else if ((playMode == mode::kOnline || playMode == mode::kOffline) && eventFlag)
    part = ja ? "イベント対戦で" : "Event Match.";
  else if (playMode == mode::kOnline || playMode == mode::kOffline)
    part = ja ? "オンライン対戦で" : "Online Match.";
  else
    part = ja ? "フレンド対戦で" : "Friend Match.";
  std::string text = ja ? part + (winFlag ? "勝利!!" : "敗北...")
                        : std::string(winFlag ? "WIN" : "LOSE") + " in the " + part;
  auto now = date_time::now();
  const auto& ev = DataMng::EventData;
  if (now > ev.StartTime && now < ev.EndTime)
    text += ja ? "\nオンラインイベント開催中！今スグ参加しよう！"
               : "\nCurrently holding Online Event! Join Now!";
  text += "\n#TALVORINE #boardgame #puzzle\nhttps://talvorine.invalid/get";
  return text;
}

void GmMng::ShareBtnControl() {
  click();
  std::string note;
  tv::App::current().share(ShareText(), DataMng::imagePath, note);
  if (UiMng::mng) UiMng::mng->ShowNote(note);
}

// --- App focus ------------------------------------------------------------------

void GmMng::OnApplicationPause(bool paused) {
  if (!playFlag) return;
  auto& u = DataMng::UserData;
  const bool counted = mode::counted(playMode);
  if (paused) {
    if (counted && !pauseNote_.active) {
      // Placeholders for a match that may never be finished; the note keeps
      // exactly what was applied so the resume can take back just that.
      pauseNote_ = {};
      pauseNote_.active = true;
      if (u.KeepCoin == 0) {
        u.KeepCoin = -64;
        pauseNote_.keepCoinSet = true;
      }
      if (eventFlag) {
        pauseNote_.eventScore = true;
        pauseNote_.eventAmount = DataMng::EventData.RefScore;
        u.KeepScore -= pauseNote_.eventAmount;
      }
      pauseNote_.previousPlayTime = u.RankingPlayTimeStr;
      pauseNote_.ranking = true;
      u.RankingPlayTimeStr = nowText();
      u.RankingKeepScore -= 64;
      DataMng::mng->Save(false);
    }
    if (mode::inRoom(playMode) && NetMng::mng->ConnectCheck()) NetMng::mng->DisconnectServer();
    return;
  }
  if (counted) undoPause();
  if (mode::online(playMode)) {
    GiveUpBtnControl(true);
    return;
  }
  if (playMode == mode::kPvc) DataMng::mng->Save(false);
}

void GmMng::undoPause() {
  if (!pauseNote_.active) return;
  auto& u = DataMng::UserData;
  if (pauseNote_.ranking) {
    u.RankingKeepScore += 64;
    u.RankingPlayTimeStr = pauseNote_.previousPlayTime;
  }
  if (pauseNote_.keepCoinSet) u.KeepCoin = 0;
  if (pauseNote_.eventScore) u.KeepScore += pauseNote_.eventAmount;
  pauseNote_ = {};
}

void GmMng::OnApplicationQuit() {
  if (!playFlag) return;
  if (playMode != mode::kPvc && playMode != mode::kOnline && playMode != mode::kOffline) return;
  auto& u = DataMng::UserData;
  // A pause already recorded its placeholders: charge the quit on top of the
  // match as it was before the pause, never twice.
  undoPause();
  getCoins = 64 - ballsOnBoard();
  if (u.KeepCoin == 0) u.KeepCoin = -getCoins;
  if (u.RankingPlayTimeStr.empty()) {
    u.RankingPlayTimeStr = nowText();
    u.RankingKeepScore -= 64;
  }
  if (eventFlag) {
    getScore = DataMng::EventData.RefScore - ballsOnBoard();
    u.KeepScore -= getScore;
  }
  DataMng::mng->Save(false);
}

}  // namespace talvorine
