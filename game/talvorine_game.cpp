#include "game/talvorine_game.hpp"

#include "engine/automation/automation.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/gm_menu.hpp"
#include "game/match/gm_mng.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {

void TalvorineGame::ResetStatics() {
  CmnMng::resetStatics();
  UiMng::resetStatics();
  DataMng::resetStatics();
  GmMng::resetStatics();
}

TalvorineGame::TalvorineGame(GameOptions options) : options_(std::move(options)) {
  ResetStatics();
}

TalvorineGame::~TalvorineGame() {
  menus_.clear();
  camera_.reset();
  gm_.reset();
  data_.reset();
  ResetStatics();
}

void TalvorineGame::start(tv::App& app) {
  app_ = &app;
  CmnMng::processFlag = true;
  data_ = std::make_unique<DataMng>();
  board_ = buildBoardScene(app.scene(), *data_);

  gm_ = std::make_unique<GmMng>();
  gm_->GameCube = board_.gameCube;
  gm_->BallTemplate = board_.ballTemplate;
  gm_->BallsObj = board_.balls;
  gm_->InfoText = board_.infoText;
  for (auto* a : board_.anchors) gm_->BallPosiObj.emplace_back(a);
  for (auto* p : board_.poles) menus_.push_back(std::make_unique<GmMenu>(p, gm_.get()));

  camera_ = std::make_unique<CameraRotater>(board_.camera);
  camera_->target = board_.gameCube;
  camera_->offset = BoardLayout::kLookOffset;
  camera_->distance = BoardLayout::kCameraDistance;
  camera_->minPolarAngle = BoardLayout::kCameraMinPolar;
  gm_->cameraRotater = camera_.get();

  if (DataMng::UserData.Music) app.audio().playMusic(data_->MainBgm, true);
  app.audio().setMusicVolume(0.3f);

  // Until the title and menus exist the game opens on a match.
  GmMng::playMode = options_.startMode;
  gm_->Init();
  gm_->StartGame();
  registerCommands(app);
}

void TalvorineGame::update(float /*dt*/) {}

void TalvorineGame::lateUpdate(float /*dt*/) {
  camera_->LateUpdate(app_->input());
}

void TalvorineGame::onAppEvent(const tv::InputEvent& e) {
  if (e.type == tv::InputEvent::Type::Quit) app_->requestQuit();
}

nlohmann::json TalvorineGame::state() const {
  nlohmann::json j;
  j["playMode"] = GmMng::playMode;
  j["turnNo"] = GmMng::turnNo;
  j["playerTurn"] = GmMng::playerTurn;
  j["rivalTurn"] = GmMng::rivalTurn;
  j["playFlag"] = GmMng::playFlag;
  j["overFlag"] = GmMng::overFlag;
  j["overNo"] = gm_->overNo;
  j["board"] = gm_->PutNo;
  j["poleCnt"] = gm_->PoleCnt;
  j["history"] = gm_->PutHistory;
  j["processFlag"] = CmnMng::processFlag;
  j["clickFlag"] = UiMng::clickFlag;
  j["ballFalling"] = gm_->BallFalling();
  j["camera"] = {{"polarAngle", camera_->polarAngle},
                 {"azimuthalAngle", camera_->azimuthalAngle},
                 {"tap", camera_->tap}};
  return j;
}

tv::Vec2 TalvorineGame::PoleScreenPoint(int n) const {
  if (n < 0 || n >= GmMng::kPoles || !app_) return {-1, -1};
  tv::App& a = *app_;
  tv::Object* pole = board_.poles[n];
  tv::Camera* cam = a.scene().mainCamera();
  int w = a.screenWidth(), h = a.screenHeight();
  for (int i = 0; i <= 16 && cam; ++i) {
    float f = 1.0f - static_cast<float>(i) / 16.0f;
    float y =
        pole->colliderMin.y + (pole->colliderMax.y - pole->colliderMin.y) * (0.02f + 0.95f * f);
    tv::Vec3 sp = cam->worldToScreen(pole->worldMatrix().transformPoint({0, y, 0}), w, h);
    if (sp.z <= 0 || sp.x < 0 || sp.y < 0 || sp.x >= static_cast<float>(w) ||
        sp.y >= static_cast<float>(h))
      continue;
    if (a.input().pick(a.scene(), {sp.x, sp.y}, w, h) == pole) return {sp.x, sp.y};
  }
  return {-1, -1};
}

void TalvorineGame::registerCommands(tv::App& app) {
  auto* automation = app.automation();
  if (!automation) return;
  // "pole": a pointer event at a pole's projected position, picked for real.
  // The point is the first one down the pole's axis that picking gives to
  // that pole, since nearer poles can hide parts of farther ones.
  automation->registerCommand("pole", [this](const nlohmann::json& req, tv::App& a) {
    if (!req.contains("n") || !req["n"].is_number_integer())
      throw tv::AutomationError("\"n\" must be a pole number 0..15");
    int n = req["n"].get<int>();
    if (n < 0 || n >= GmMng::kPoles)
      throw tv::AutomationError("pole number out of range: " + std::to_string(n));
    std::string action = req.value("action", "tap");
    tv::Vec2 at = PoleScreenPoint(n);
    if (at.x < 0)
      throw tv::AutomationError("pole " + std::to_string(n) + " cannot be reached on screen");
    auto push = [&](tv::InputEvent::Type t, tv::Vec2 p) {
      tv::InputEvent e;
      e.type = t;
      e.pos = p;
      a.input().push(e);
    };
    using T = tv::InputEvent::Type;
    if (action == "tap") {
      push(T::TouchDown, at);
      a.frame();
      push(T::TouchUp, at);
      a.frame();
    } else if (action == "press") {
      push(T::TouchDown, at);
      a.frame();
    } else if (action == "release") {
      push(T::TouchUp, at);
      a.frame();
    } else if (action == "enter") {
      push(T::TouchMove, at);
      a.frame();
    } else if (action == "exit") {
      push(T::TouchMove, {2, 2});  // a corner: no pole there
      a.frame();
    } else {
      throw tv::AutomationError("\"action\" must be tap, press, release, enter or exit");
    }
    return nlohmann::json{{"x", at.x}, {"y", at.y}, {"frame", a.clock().frame()}};
  });
}

}  // namespace talvorine
