#include "game/match/gm_mng.hpp"

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/shell/ui_mng.hpp"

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
  playMode = "pvp";
  turnNo = playerTurn = rivalTurn = 1;
  playFlag = overFlag = false;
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

void GmMng::BallSet(int poleNo) {
  if (poleNo < 0 || poleNo >= kPoles || PoleCnt[static_cast<size_t>(poleNo)] >= 4) {
    tv::log::warn("BallSet: pole {} is not playable", poleNo);
    return;
  }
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
    playFlag = false;
    overRoutine_ = tv::App::current().routines().start(GameOverControl(), this);
    return;
  }
  // Local two-player flow; the other modes join with the match flow.
  ChangeTurn();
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
  if (tv::App::current().device().isJapanese()) return name + " のターン";
  return "TURN OF " + name;
}

void GmMng::ChangeData() {
  if (auto* t = InfoText.get()) t->text = TurnText();
  CmnMng::processFlag = false;
  UiMng::clickFlag = false;
  UiMng::tapObj = {};
}

void GmMng::Init() {
  ++matchSerial_;
  tv::App::current().routines().stop(overRoutine_);
  playFlag = false;
  overFlag = false;
  if (auto* t = InfoText.get()) t->text = "";
  ClearBoard();
  turnNo = 1;
  if (cameraRotater) cameraRotater->resetToDefault();
  playerTurn = tv::App::current().random().range(1, 2);
  rivalTurn = playerTurn == 1 ? 2 : 1;
  DataMng::RivalName = playMode == "pvc" ? "CPU" : "GUEST";
  DataMng::mng->ApplyDesigns();
  BallMaterials[1] = DataMng::mng->BallGmHome;
  BallMaterials[2] = DataMng::mng->BallGmAway;
}

void GmMng::StartGame() {
  if (auto* t = InfoText.get()) t->text = TurnText();
  playFlag = true;
  CmnMng::processFlag = false;
}

tv::Routine GmMng::GameOverControl() {
  playFlag = false;
  co_await tv::WaitSeconds{kBlinkWait};
  bool full = PutHistory.size() >= static_cast<size_t>(kCells);
  for (int i = 0; i < 6; ++i) {
    if (!full) {
      for (int cell : Lines[static_cast<size_t>(overNo)]) {
        for (size_t k = 0; k < PutHistory.size(); ++k)
          if (PutHistory[k] == cell)
            if (auto* b = balls[k].get()) b->rendererEnabled = !b->rendererEnabled;
      }
    }
    co_await tv::WaitSeconds{kBlinkWait};
  }
  tv::log::info("match over: {}", full ? "full board" : "line " + std::to_string(overNo));
}

}  // namespace talvorine
