// The App: builds the engine services, opens the platform, and runs the
// frame in its fixed order (see app.hpp).
#include "engine/app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "engine/automation/automation.hpp"
#include "engine/core/log.hpp"
#include "engine/net/beast_room_client.hpp"
#include "engine/platform/external_url.hpp"
#include "engine/scene/ui.hpp"
#include "engine/share/share.hpp"
#include "engine/webview/process_web_view.hpp"
#include "engine/webview/scripted_web_view.hpp"
#include "engine/webview/snapshot_overlay.hpp"

namespace tv {
namespace {
App* g_current = nullptr;

// The wall time that frame n adds: whole 1/60 s steps, cut to the clock's
// resolution so that n frames add up to exactly n/60 s.
std::chrono::system_clock::duration frameStep(uint64_t n) {
  using Frames = std::chrono::duration<int64_t, std::ratio<1, 60>>;
  using std::chrono::duration_cast;
  using Sys = std::chrono::system_clock::duration;
  const auto i = static_cast<int64_t>(n);
  return duration_cast<Sys>(Frames(i)) - duration_cast<Sys>(Frames(i - 1));
}
}  // namespace

AppConfig AppConfig::testing() {
  AppConfig c;
  c.headless = true;
  c.render = RenderMode::None;
  c.seed = 1;
  c.wallTime = WallTime::Frozen;
  c.utcOffsetMinutes = 0;
  c.webViews = WebViewHostKind::Scripted;
  return c;
}

App::App(AppConfig config)
    : config_(std::move(config)),
      platform_(createHeadlessPlatform(config_.width, config_.height)),
      scene_(std::make_unique<Scene>()),
      scheduler_(std::make_unique<Scheduler>()),
      tweens_(std::make_unique<Tweens>()),
      audio_(std::make_unique<NullAudio>()),
      settings_(std::make_unique<MemorySettingsStore>()),
      notifier_(std::make_unique<RecordingNotifier>()),
      wallClock_(config_.wallTime == WallTime::System ? WallClock::Mode::Running
                                                      : WallClock::Mode::Frozen),
      random_(config_.seed ? *config_.seed : std::random_device{}()) {
  g_current = this;
  Scheduler::setCurrent(scheduler_.get());
  device_ =
      detectDevice(platform_->width(), platform_->height(), config_.lang, config_.utcOffsetMinutes);
  setAds(nullptr);
}

App::~App() {
  // The game's managers go first: their routines and tweens refer to the scene.
  game_.reset();
  webViews_.reset();  // after the game, whose views it outlives
  ads_.reset();       // its clip's canvas is in the scene
  tweens_->killAll();
  scheduler_.reset();
  Scheduler::setCurrent(nullptr);
  scene_.reset();
  if (g_current == this) g_current = nullptr;
}

App& App::current() {
  return *g_current;
}
NoticeSchedule& App::notices() {
  if (!notices_) notices_ = std::make_unique<NoticeSchedule>(*settings_);
  return *notices_;
}

bool App::hasCurrent() {
  return g_current != nullptr;
}

bool App::init(std::string& error) {
  if (!config_.headless || config_.render == RenderMode::Offscreen) {
    PlatformOptions opt;
    opt.width = config_.width;
    opt.height = config_.height;
    opt.offscreen = config_.headless || config_.render == RenderMode::Offscreen;
    auto sdl = createSdlPlatform(opt, error);
    if (!sdl) return false;
    platform_ = std::move(sdl);
  }
  device_ =
      detectDevice(platform_->width(), platform_->height(), config_.lang, config_.utcOffsetMinutes);

  if (!config_.headless) {
    std::string audioError;
    if (auto a = createSdlAudio(audioError))
      audio_ = std::move(a);
    else
      log::warn("no sound: {}", audioError);
  }

  if (!config_.dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(config_.dataDir, ec);
    std::string notice;
    auto store = openSqliteSettings(config_.dataDir + "/settings.db", error, &notice);
    if (!store) return false;
    if (!notice.empty()) log::warn("{}", notice);
    settings_ = std::move(store);
    notices_.reset();
  }

  if (!config_.headless) {
    // The notice icon is drawn into the data folder; without one, a themed name.
    std::string icon;
    if (!config_.dataDir.empty() && writeNoticeIcon(config_.dataDir + "/notice_icon.png"))
      icon = std::filesystem::absolute(config_.dataDir + "/notice_icon.png").string();
    notifier_ = makeDesktopNotifier("TALVORINE", icon);
  }

  if (!config_.automation.empty()) {
    automation_ = Automation::open(config_.automation, error);
    if (!automation_) return false;
  }
  return true;
}

void App::setGame(std::unique_ptr<Game> game) {
  game_ = std::move(game);
  started_ = false;
}

void App::frame() {
  auto began = std::chrono::steady_clock::now();
  if (game_ && !started_) {
    started_ = true;
    game_->start(*this);
  }
  // 1. clock
  float dt = FrameClock::kHeadlessStep;
  if (!config_.headless) {
    double now = platform_->seconds();
    dt = lastRealTime_ < 0 ? 1.0f / 60.0f : static_cast<float>(now - lastRealTime_);
    dt = std::clamp(dt, 0.0f, 0.1f);  // a stall must not teleport balls
    lastRealTime_ = now;
  }
  clock_.advance(dt);
  scheduler_->setFrameTime(clock_.time());
  if (config_.wallTime == WallTime::Frames) wallClock_.shift(frameStep(clock_.frame()));

  // 2. events and input routing
  platform_->pollEvents(input_);
  for (const InputEvent& e : input_.beginFrame(*scene_, screenWidth(), screenHeight())) {
    if (e.type == InputEvent::Type::Quit) quit_ = true;
    if (game_) game_->onAppEvent(e);
  }
  if (http_) http_->poll();
  if (rooms_) rooms_->poll();
  if (webViews_) webViews_->poll();
  ads_->update(dt);
  input_.setCovered(ads_->showing());  // the game's own touch reading stops under a video
  // 3..8
  if (game_) game_->update(dt);
  scheduler_->update(clock_.time());
  tweens_->step(dt);
  if (game_) game_->lateUpdate(dt);
  scheduler_->endOfFrame();
  scene_->flushDestroyed();

  // 9. draw
  layoutUi(scene_->root(), screenWidth(), screenHeight());
  renderer().render(*scene_, screenWidth(), screenHeight());
  platform_->present();
  if (frameDurations_.size() >= 4096)
    frameDurations_.erase(frameDurations_.begin(), frameDurations_.begin() + 2048);
  frameDurations_.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

void App::setAds(std::unique_ptr<RewardedVideo> ads) {
  if (ads) {
    ads_ = std::move(ads);
    return;
  }
  // The fill-rate draws its own numbers from the app's seed, so ads never
  // shift the sequence the game draws from random().
  const uint64_t seed =
      config_.seed ? *config_.seed ^ 0x9E3779B97F4A7C15ull : std::random_device{}();
  ads_.reset();  // one clip at a time in the scene
  ads_ = std::make_unique<PromoVideo>(*scene_, config_.ads, device_.isJapanese(), seed);
}

bool App::openUrl(const std::string& url, std::string& error) {
  auto checked = checkExternalUrl(url, error);
  if (!checked) {
    log::warn("open: {}", error);
    return false;
  }
  if (!platform_->openUrl(*checked, error)) {
    log::warn("open: {}", error);
    return false;
  }
  log::info("open: {}", *checked);
  if (openedUrls_.size() >= 100) openedUrls_.erase(openedUrls_.begin());
  openedUrls_.push_back(*checked);
  return true;
}

HttpClient& App::http() {
  // Made on first use, so apps that never talk HTTP never start libcurl.
  if (!http_) http_ = createCurlHttpClient({.caFile = config_.caFile});
  return *http_;
}

WebViewHost& App::webViews() {
  // Made on first use: a run that never opens a page starts no helper.
  if (webViews_) return *webViews_;
  auto kind = config_.webViews;
  if (kind == WebViewHostKind::Auto) {
    auto named = [](const char* var) {
      const char* v = std::getenv(var);
      return v && *v;
    };
    kind = named("DISPLAY") || named("WAYLAND_DISPLAY") ? WebViewHostKind::Helper
                                                        : WebViewHostKind::Scripted;
  }
  if (kind == WebViewHostKind::Scripted) {
    webViews_ = std::make_unique<ScriptedWebViewHost>();
    return *webViews_;
  }
  ProcessWebViewSettings s;
  s.helper = config_.webViewHelper;
  s.caFile = config_.caFile;
  if (!config_.dataDir.empty()) s.dataDir = config_.dataDir + "/webview";
  s.windowOrigin = [this]() -> std::optional<std::pair<int, int>> {
    int x = 0, y = 0;
    if (!platform_->windowOrigin(x, y)) return std::nullopt;
    return std::pair{x, y};
  };
  webViews_ = createProcessWebViewHost(std::move(s));
  return *webViews_;
}

RoomClient& App::rooms() {
  // Made on first use, like the HTTP client.
  if (!rooms_) rooms_ = createBeastRoomClient({.caFile = config_.caFile});
  return *rooms_;
}

bool App::screenshot(const std::string& file, std::string& error) {
  layoutUi(scene_->root(), screenWidth(), screenHeight());
  renderer().render(*scene_, screenWidth(), screenHeight());
  if (!renderer().capturePng(file, error)) return false;
  // The pages are other processes' windows: their pictures go over the frame,
  // by way of a folder of our own (a name in /tmp others cannot point elsewhere).
  auto* helpers = dynamic_cast<ProcessWebViewHost*>(webViews_.get());
  if (!helpers) return true;
  std::string folder = (std::filesystem::temp_directory_path() / "talvorine-shot-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    log::warn("screenshot: no folder for the pages' pictures");
    return true;
  }
  bool ok = overlaySnapshots(file, helpers->snapshots(folder, 5000), error);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ok;
}

bool App::share(const std::string& text, const std::string& imagePath, std::string& note) {
  return shareOnDesktop(*platform_, text, imagePath, note);
}

int App::run() {
  if (config_.headless && !automation_) {
    log::error("--headless needs --automation=stdio or --automation=unix:PATH to drive it");
    return 2;
  }
  if (game_ && !started_) {
    started_ = true;
    game_->start(*this);
  }
  while (!quit_) {
    if (automation_ && !automation_->busy()) {
      if (!automation_->poll(*this, config_.headless)) {
        if (config_.headless) break;  // input closed: nothing will drive us again
      }
      if (quit_) break;
      if (config_.headless && !automation_->busy()) continue;
    }
    frame();
    if (automation_) automation_->afterFrame(*this);
  }
  return 0;
}

}  // namespace tv
