#include "game/talvorine_game.hpp"

#include "build_settings.hpp"
#include "engine/automation/automation.hpp"
#include "engine/core/log.hpp"
#include "game/ads/ads_mng.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/local_push_notification.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/gm_menu.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/look_back.hpp"
#include "game/match/match_screen.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/online/ranking_mng.hpp"
#include "game/scene/design_scene.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/scene/online_panel.hpp"
#include "game/scene/portal_scene.hpp"
#include "game/scene/ranking_panel.hpp"
#include "game/scene/service_scene.hpp"
#include "game/scene/shop_scene.hpp"
#include "game/scene/webview_panel.hpp"
#include "game/services/analytics.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/services/zorvane.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/cvs_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/present_timer.hpp"
#include "game/shell/start_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/custom_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/shop_mng.hpp"

namespace talvorine {

TalvorineGame::TalvorineGame(GameOptions options) : options_(std::move(options)) {
  ResetStatics();
}

TalvorineGame::~TalvorineGame() {
  managers_.clear();
  ResetStatics();
}

void TalvorineGame::start(tv::App& app) {
  app_ = &app;
  CmnMng::processFlag = true;
  // The record manager comes first: every later manager reads the record.
  data_ = &managers_.make<DataMng>();
  board_ = buildBoardScene(app.scene(), *data_);
  screen_ = buildMatchScreen(app.scene(), app.device().isJapanese());
  modalScene_ = buildModalScene(app.scene());
  buildBackend(app);
  buildShell(app);
  buildMatch();
  buildServices();
  wireButtons();
  loadRecord();
  registerCommands(app);
  enterFirstScreen();
}

void TalvorineGame::buildBackend(tv::App& /*app*/) {
  db_ = &managers_.make<DatabaseMng>();
  db_->SetServer(options_.server);
  db_->LoadingObj = modalScene_.loadingObj;
  NetMng::mng = &managers_.make<NetMng>();
  NetMng::mng->roomsUrl =
      options_.rooms.empty() ? net_rules::RoomsUrlBeside(options_.server) : options_.rooms;
}

void TalvorineGame::buildShell(tv::App& app) {
  // The app-wide chores come first: the back key, the rewards, the end of
  // start-up; the advertising wrapper starts with the first screen.
  cmn_ = &managers_.make<CmnMng>();
  cmn_->Quit = [this] { quit(); };
  managers_.onStep([c = cmn_, a = app_](float) { c->Update(a->input()); });
  ads_ = &managers_.make<AdsMng>();

  ui_ = &managers_.make<UiMng>();
  ui_->GmCube = board_.gameCube;
  ui_->SubCamera = board_.camera;
  ui_->CvrImage = screen_.cover;
  ui_->Background = board_.background;
  ui_->StartTop = screen_.startTop;
  ui_->GmTop = screen_.gmTop;
  ui_->StartMenus = screen_.startMenus;
  ui_->GmMenus = screen_.gmMenus;
  ui_->ResultMenus = screen_.resultMenus;
  ui_->GmInfo = screen_.gmInfo;
  ui_->LogoImage = screen_.logoImage;
  ui_->TopObj = {screen_.startTop, screen_.gmTop};
  ui_->BotObj = {screen_.gmMenus, screen_.resultMenus, screen_.gmInfo};
  ui_->HoldCoinTexts = {screen_.holdCoinTexts[0]};
  ui_->UserRankMeter = screen_.userRankMeter;
  ui_->NoteText = screen_.noteText;
  ui_->Start(app.screenWidth(), app.screenHeight());

  managers_.make<CustomMng>(buildDesignScene(modalScene_, app.device().isJapanese()));
  // The shop's card joins the dialog host; its close control is the host's.
  ShopScene shop = buildShopScene(modalScene_, app.device().isJapanese());
  auto* shopMng = &managers_.make<ShopMng>(shop);
  managers_.onStep([shopMng](float) { shopMng->Update(); });
  shop.closeBtn->onClick = [] {
    if (ModalMng::mng) ModalMng::mng->CloseBtnControl();
  };
  buildShopButton(*screen_.startTop, app.device().isJapanese())->onClick = CmnMng::Guard([] {
    if (ModalMng::mng) ModalMng::mng->Init(dialog::kShop);
  });
  modal_ = &managers_.make<ModalMng>(modalScene_);
  managers_.onStep([m = modal_](float) { m->Update(); });
  auto& start = managers_.make<StartMng>();
  start.StartTop = screen_.startTop;
  start.StartMenus = screen_.startMenus;
  start.LogoImage = screen_.logoImage;
  start.EventButton = screen_.eventBtn;
  data_->FreeCoinBtn = screen_.presentBtn;
  // The present's countdown and the local reminders due, once a frame.
  auto& present = managers_.make<PresentTimer>();
  present.PresentBtn = screen_.presentBtn;
  present.PresentImage = screen_.presentImage;
  present.ClockObj = screen_.clockObj;
  present.PresentMinText = screen_.presentMinText;
  present.PresentSecText = screen_.presentSecText;
  screen_.presentBtn->onClick = CmnMng::Guard([p = &present] { p->OnPresentButton(); });
  managers_.onStep([p = &present](float) {
    p->Update();
    LocalPushNotification::Update();
  });
  // The online panel lies over the start menu, under the dialogs.
  online_ = &managers_.make<OnlineMng>(buildOnlinePanel(app.scene(), app.device().isJapanese()));
  managers_.onStep([o = online_](float) { o->Update(); });
  // The ranking panel lies over the online panel, under the dialogs.
  RankingPanel rankingPanel = buildRankingPanel(app.scene(), app.device().isJapanese());
  ranking_ = &managers_.make<RankingMng>(rankingPanel);
  ui_->RankingSafeArea = rankingPanel.safeArea;
  auto& cvs = managers_.make<CvsMng>();
  cvs.startMng = &start;
  cvs.StartTop = screen_.startTop;
  cvs.GmTop = screen_.gmTop;
  cvs.StartBot = screen_.startMenus;
  cvs.GmBot = screen_.gmMenus;
  cvs.LogoImage = screen_.logoImage;

  // The title lies over the start menu and is shown from the first frame,
  // under the closed cover.
  title_ = buildTitleScreen(*screen_.canvas, app.device().isJapanese());
  load_ = &managers_.make<LoadMng>();
  load_->LoadSceneObj = title_.loadSceneObj;
  load_->StartButton = title_.startButton;
  load_->StartButtonTextObj = title_.startButtonTextObj;
  load_->StartButtonText = title_.startButtonText;
  load_->StartLoadingObj = title_.loadingDots;
  load_->VersionText = title_.versionText;
  load_->BottomMenus = title_.bottomMenus;
  if (options_.startMode != mode::kOnline) load_->directMode = options_.startMode;
  load_->Enable();
  if (options_.startMode == mode::kOnline) startOnline();
}

void TalvorineGame::buildMatch() {
  gm_ = &managers_.make<GmMng>();
  gm_->GameCube = board_.gameCube;
  gm_->BallTemplate = board_.ballTemplate;
  gm_->BallsObj = board_.balls;
  gm_->InfoText = screen_.infoText;
  for (auto* a : board_.anchors) gm_->BallPosiObj.emplace_back(a);
  for (int side = 1; side <= 2; ++side) {
    gm_->TopNames[side] = screen_.topNames[side];
    gm_->TopRanks[side] = screen_.topRanks[side];
    gm_->TopBalls[side] = screen_.topBalls[side];
    gm_->TimeBars[side] = screen_.timeBars[side];
  }
  gm_->TimeBarObj = screen_.timeBarObj;
  gm_->RetryBtn = screen_.retryBtn;
  gm_->GiveUpBtn = screen_.giveUpBtn;
  gm_->ExitBtn = screen_.exitBtn;
  gm_->ReturnBtns[0] = screen_.returnBtn;
  gm_->ReturnBtns[1] = modalScene_.retryReturnBtn;
  gm_->thinkNodes = options_.cpuNodes;
  gm_->Hints().Build(board_, *screen_.canvas);
  managers_.onStep([gm = gm_](float dt) { gm->Update(dt); });
  // After the tweens and routines, so the hints match the turn the frame ends on.
  managers_.onLateStep([gm = gm_](float) { gm->Hints().Update(*gm, match_screen::japanese()); });
  lookBack_ = &managers_.make<LookBack>(screen_);
  managers_.onStep([lb = lookBack_](float) { lb->Update(); });
  for (auto* p : board_.poles) managers_.make<GmMenu>(p, gm_);

  camera_ = &managers_.make<CameraRotater>(board_.camera);
  camera_->target = board_.gameCube;
  camera_->offset = BoardLayout::kLookOffset;
  camera_->distance = BoardLayout::kCameraDistance;
  camera_->minPolarAngle = BoardLayout::kCameraMinPolar;
  gm_->cameraRotater = camera_;
  ui_->cameraRotater = camera_;
  managers_.onLateStep([cam = camera_, app = app_](float) { cam->LateUpdate(app->input()); });
}

void TalvorineGame::buildServices() {
  // The app service sits beside the backend unless the build or the options
  // name another origin; with the backend off it is off too, so runs without
  // a server start at once.
  std::string origin = options_.appService;
  if (origin.empty() && !options_.server.empty())
    origin =
        *build_settings::kAppServiceOrigin ? build_settings::kAppServiceOrigin : options_.server;
  ServiceScene service = buildServiceScene(app_->scene());
  zorvane_ = &managers_.make<Zorvane>(service);
  zorvane_->SetServer(origin);
  // The in-app web pages lie on the app service's overlay; the maker's site is the app service's.
  managers_.make<ZVWebViewMng>(buildWebViewPanel(*service.canvas), origin);
  managers_.onLateStep([z = zorvane_](float) { z->LateUpdate(); });
  managers_.make<Analytics>().SetServer(origin);
  // The reward-point portal, over the dialogs; it starts for players in Japan
  // once the start-up checks pass (DataMng::AdSetting).
  managers_.make<MarvoltSDK>(buildPortalScene(app_->scene())).SetServer(options_.server);
}

void TalvorineGame::wireButtons() {
  // Every screen and match button waits while the input lock is held; the
  // dialogs' controls do not (docs/input-lock.md).
  const auto guard = &CmnMng::Guard;
  GmMng* gm = gm_;
  screen_.retryBtn->onClick = guard([gm] { gm->RetryBtnControl(); });
  screen_.resultRetryBtn->onClick = guard([gm] { gm->RetryBtnControl(); });
  screen_.resultBackBtn->onClick = guard([gm] { gm->BackBtnControl(); });
  screen_.exitBtn->onClick = guard([gm] { gm->ExitBtnControl(); });
  screen_.giveUpBtn->onClick = guard([gm] { gm->GiveUpBtnControl(false); });
  screen_.returnBtn->onClick = guard([gm] { gm->BallReset(); });
  screen_.shareBtn->onClick = guard([gm] { gm->ShareBtnControl(); });
  screen_.lookBackBtn->onClick = guard([lb = lookBack_, nodes = options_.cpuNodes] {
    lb->Open(LookBack::PositionLimits(nodes), LookBack::PositionSeconds(nodes));
  });

  StartMng* start = StartMng::mng;
  screen_.cpuBtn->onClick = guard([start] { start->GmStartBtnControl(mode::kPvc); });
  screen_.pvpBtn->onClick = guard([start] { start->GmStartBtnControl(mode::kPvp); });
  screen_.onlineBtn->onClick = guard([start] { start->OnlineBtnControl(StartMng::kMatchingPage); });
  screen_.friendBtn->onClick = guard([start] { start->OnlineBtnControl(StartMng::kFriendPage); });
  screen_.eventBtn->onClick = guard([start] { start->OnlineBtnControl(StartMng::kEventPage); });
  ModalMng* modal = modal_;
  screen_.settingBtn->onClick = guard([modal] { modal->Init(dialog::kSetting); });
  screen_.howtoBtn->onClick = guard([modal] { modal->Init(dialog::kHowto); });
  screen_.designBtn->onClick = guard([modal] { modal->Init(dialog::kDesign); });
  RankingMng* ranking = ranking_;
  screen_.rankingBtn->onClick = guard([ranking] { ranking->Init(); });

  LoadMng* load = load_;
  title_.startButton->onClick = guard([load] { load->OnMenuButton(LoadMng::kStart); });
  title_.contactBtn->onClick = guard([load] { load->OnMenuButton(LoadMng::kContact); });
  title_.privacyBtn->onClick = guard([load] { load->OnMenuButton(LoadMng::kPrivacy); });
  // The privacy pages are the app service's.
  load_->privacyOrigin = zorvane_->Origin();
}

void TalvorineGame::loadRecord() {
  // The player record: loaded, migrated, prepared and saved.
  data_->HoldCoinTexts = {screen_.holdCoinTexts[0], screen_.holdCoinTexts[1]};
  data_->UserNameText = screen_.userNameText;
  data_->UserRankText = screen_.userRankText;
  data_->UserRankMeter = screen_.userRankMeter;
  data_->UserBallImage = screen_.userBallImage;
  data_->BackgroundImage = board_.background;
  data_->Start();
  // The layout manager's start hands over to the app-service checks: they
  // run the layout pass and, once they pass, the rest of start-up.
  zorvane_->Init();
}

void TalvorineGame::enterFirstScreen() {
  // The title is on screen under the cover until the start-up chain ends;
  // the advertising service starts beside it.
  ads_->Start();
}

void TalvorineGame::startOnline() {
  LoadMng* load = load_;
  tv::Button* online = screen_.onlineBtn;
  tv::UiNode* menus = screen_.startMenus;
  managers_.onStep([load, online, menus, step = 0](float) mutable {
    if (step > 1 || CmnMng::processFlag) return;
    auto* start = load->StartButton.get();
    if (step == 0 && start && start->interactable && start->activeInHierarchy()) {
      load->OnMenuButton(LoadMng::kStart);
      step = 1;
    } else if (step == 1 && menus->activeInHierarchy() && online->onClick) {
      online->onClick();
      step = 2;
    }
  });
}

void TalvorineGame::update(float dt) {
  managers_.step(dt);
}

void TalvorineGame::lateUpdate(float dt) {
  managers_.lateStep(dt);
}

void TalvorineGame::onAppEvent(const tv::InputEvent& e) {
  using T = tv::InputEvent::Type;
  switch (e.type) {
    case T::Pause:
    case T::Resume: {
      const bool paused = e.type == T::Pause;
      gm_->OnApplicationPause(paused);
      online_->OnApplicationPause(paused);
      ads_->OnApplicationPause(paused);
      cmn_->OnApplicationPause(paused);
      break;
    }
    case T::Quit:
      quit();
      break;
    default:
      break;
  }
}

void TalvorineGame::quit() {
  gm_->OnApplicationQuit();
  online_->OnApplicationQuit();
  app_->requestQuit();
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
  j["cpuLevel"] = solver::StrengthKey(gm_->cpuLevel());
  j["hints"] = gm_->Hints().state();
  j["lookBack"] = lookBack_->state();
  j["thinking"] = gm_->Thinking();
  j["processFlag"] = CmnMng::processFlag;
  j["clickFlag"] = UiMng::clickFlag;
  j["ballFalling"] = gm_->BallFalling();
  j["resultFlag"] = gm_->resultFlag;
  j["winFlag"] = GmMng::winFlag;
  j["getCoins"] = GmMng::getCoins;
  j["getScore"] = GmMng::getScore;
  j["countFlag"] = gm_->countFlag;
  j["limitTimes"] = {gm_->LimitTimes[1], gm_->LimitTimes[2]};
  j["infoText"] = gm_->InfoText ? gm_->InfoText->text : "";
  j["dialog"] = modal_->IsShown() ? nlohmann::json(modal_->contType) : nlohmann::json(nullptr);
  j["alertType"] = ModalMng::AlertType;
  // The "Result" reward's payments since the result dialog last opened.
  j["resultVideoCount"] = modal_->ResultVideoCount;
  j["backendBusy"] = db_->Busy();
  // Transfers still in flight: they end in real time, not in frames.
  j["httpPending"] = app_->http().pending();
  j["eventDataDone"] = data_->EventDataDone();
  j["rivalName"] = DataMng::RivalName;
  // The room service: the connection, the pairing's step, the room and the
  // other player as the room names them.
  j["connection"] = NetMng::mng->connectionState();
  j["netPhase"] = NetMng::mng->phaseName();
  j["roomName"] = NetMng::mng->roomName();
  j["opponentName"] = NetMng::mng->opponentName();
  j["record"] = nlohmann::json(DataMng::RecordJson());
  j["marvolt"] = MarvoltSDK::State();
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
  tv::layoutUi(a.scene().root(), w, h);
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
  AddPanelCommand(*automation, *online_);
  AddRankingCommand(*automation, *ranking_);
  // "pole": a pointer event at a pole's projected position, picked for real.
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
    using T = tv::InputEvent::Type;
    // Each event is applied by one frame of its own, as a finger would.
    auto event = [&](T type, tv::Vec2 p) {
      a.input().pushTouch(type, p);
      a.frame();
    };
    if (action == "tap") {
      event(T::TouchDown, at);
      event(T::TouchUp, at);
    } else if (action == "press") {
      event(T::TouchDown, at);
    } else if (action == "release") {
      event(T::TouchUp, at);
    } else if (action == "enter") {
      event(T::TouchMove, at);
    } else if (action == "exit") {
      event(T::TouchMove, {2, 2});  // a corner: no pole there
    } else {
      throw tv::AutomationError("\"action\" must be tap, press, release, enter or exit");
    }
    return nlohmann::json{{"x", at.x}, {"y", at.y}, {"frame", a.clock().frame()}};
  });
  // "dialog": opens a dialog as the game would (with "notice" or "alert" for
  // those two), for looks and scripts.
  automation->registerCommand("dialog", [this](const nlohmann::json& req, tv::App&) {
    if (!req.contains("type") || !req["type"].is_string())
      throw tv::AutomationError("\"type\" must be a dialog key");
    ModalMng::NoticeType = req.value("notice", ModalMng::NoticeType);
    ModalMng::AlertType = req.value("alert", ModalMng::AlertType);
    modal_->Init(req["type"].get<std::string>());
    return nlohmann::json{{"dialog", modal_->IsShown() ? modal_->contType : ""}};
  });
  // "reward": what a screen that offers a video does: it names the reward
  // and asks for a video; "ads" then ends the showing.
  automation->registerCommand("reward", [this](const nlohmann::json& req, tv::App& a) {
    if (!req.contains("type") || !req["type"].is_string())
      throw tv::AutomationError("\"type\" must be the name of a reward");
    CmnMng::RewardType = req["type"].get<std::string>();
    cmn_->RewardVideoPlay();
    return nlohmann::json{{"showing", a.ads().showing()}};
  });
}

}  // namespace talvorine
