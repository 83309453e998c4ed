#pragma once
// The App owns the engine services and the game, and runs the frame loop.
//
// One frame, in this fixed order:
//   1. frame clock advances (real dt in a window, 1/60 s when headless)
//   2. platform events and automation input are applied; pointer events are
//      routed to UI controls or picked 3D objects; ended HTTP transfers run
//      their callbacks; the room client delivers its events; the
//      rewarded-video service runs its clock and delivers its events (after
//      the input, so a tap on the clip's close control is answered in its
//      own frame; before the game's step, which sees their effects); the web
//      views deliver their pages' events; while a video shows, the game
//      reads no touches
//   3. the game's per-frame step (its managers, in the game's own order)
//   4. due routines (seconds, next frame, conditions, awaited routines)
//   5. tweens
//   6. the game's late step (the camera)
//   7. end-of-frame routines
//   8. destroyed objects are removed
//   9. layout of the canvases, drawing, presenting (headless: through the
//      null renderer, which draws nothing)
//
// One App at a time: building one makes it current; the game resets its
// statics when it starts.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ads/promo_video.hpp"
#include "engine/ads/rewarded_video.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/clock.hpp"
#include "engine/core/random.hpp"
#include "engine/device/device.hpp"
#include "engine/http/http_client.hpp"
#include "engine/input/input.hpp"
#include "engine/net/room_client.hpp"
#include "engine/notify/notifier.hpp"
#include "engine/platform/platform.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/settings/settings_store.hpp"
#include "engine/tween/tween.hpp"
#include "engine/webview/web_view.hpp"

namespace tv {

class App;
class Automation;

enum class RenderMode { None, Offscreen, Window };

// What the wall clock follows besides "set" and "shift": the system's time;
// nothing at all (tests); or the frames, 1/60 s each like the headless frame
// clock, so a headless run's stamps never depend on how fast it ran yet still
// differ from frame to frame.
enum class WallTime { System, Frozen, Frames };

// Which web view host the App makes: a talvorine-webview process per view,
// or the scripted one (tests); Auto: the helper when a display is named
// ($DISPLAY or $WAYLAND_DISPLAY), else the scripted one.
enum class WebViewHostKind { Auto, Helper, Scripted };

struct AppConfig {
  bool headless = false;
  RenderMode render = RenderMode::Window;
  std::string automation;  // "", "stdio" or "unix:PATH"
  std::string dataDir;     // empty: in-memory settings (tests)
  std::string lang;        // "", "en" or "ja"
  std::optional<uint64_t> seed;
  int width = 640;
  int height = 1136;
  bool verbose = false;
  std::string caFile;  // certificates the HTTP client trusts ("" : the system's)
  WallTime wallTime = WallTime::System;
  // Local time minus UTC in minutes for DeviceInfo; none: the system's zone.
  std::optional<int> utcOffsetMinutes;
  // The promotional video provider: clip length, fill-rate, cool-down,
  // initialisation delay.
  PromoVideoSettings ads;
  WebViewHostKind webViews = WebViewHostKind::Auto;
  std::string webViewHelper;  // the helper program ("": $TALVORINE_WEBVIEW, else beside the game)

  // A headless app without rendering, settings file or sound device, with a
  // frozen wall clock, a device on UTC and scripted web views.
  static AppConfig testing();
};

// What the game gives the App.
class Game {
 public:
  virtual ~Game() = default;
  virtual void start(App& app) = 0;
  virtual void update(float dt) = 0;
  virtual void lateUpdate(float dt) = 0;
  // Pause, resume, quit and the back key.
  virtual void onAppEvent(const InputEvent&) {}
  // The automation channel's "state" snapshot.
  virtual nlohmann::json state() const { return nlohmann::json::object(); }
};

class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  static App& current();
  static bool hasCurrent();

  // Opens the platform, renderer, audio and settings. False with a message
  // for the user when something needed is missing. Until then (and in tests
  // that never call it) the app runs on the headless platform.
  bool init(std::string& error);
  void setGame(std::unique_ptr<Game> game);
  Game* game() const { return game_.get(); }

  // Runs until quit; returns the exit code.
  int run();
  // One frame. Headless frames advance by the fixed step.
  void frame();
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void requestQuit() { quit_ = true; }
  bool quitRequested() const { return quit_; }

  const AppConfig& config() const { return config_; }
  Scene& scene() { return *scene_; }
  FrameClock& clock() { return clock_; }
  WallClock& wallClock() { return wallClock_; }
  Scheduler& routines() { return *scheduler_; }
  Tweens& tweens() { return *tweens_; }
  Input& input() { return input_; }
  Audio& audio() { return *audio_; }
  SettingsStore& settings() { return *settings_; }
  // The HTTP client, polled each frame; libcurl unless a test sets another.
  HttpClient& http();
  void setHttp(std::unique_ptr<HttpClient> client) { http_ = std::move(client); }
  // The room service client, polled each frame right after the HTTP client;
  // the WebSocket client unless a test sets another.
  RoomClient& rooms();
  void setRooms(std::unique_ptr<RoomClient> client) { rooms_ = std::move(client); }
  const DeviceInfo& device() const { return device_; }
  // The rewarded-video service, updated each frame; never null. The
  // promotional clip provider unless a test sets another (none: back to it).
  RewardedVideo& ads() { return *ads_; }
  void setAds(std::unique_ptr<RewardedVideo> ads);
  // Desktop notifications: the desktop's service in a window, a recording
  // one headless or until a test sets another; never null.
  Notifier& notifier() { return *notifier_; }
  void setNotifier(std::unique_ptr<Notifier> n) { notifier_ = std::move(n); }
  // The notices scheduled for later, kept in settings(); made on first use.
  NoticeSchedule& notices();
  // The web view host, polled each frame right after the rooms client; made
  // on first use as AppConfig::webViews says, unless a test sets another.
  WebViewHost& webViews();
  void setWebViews(std::unique_ptr<WebViewHost> host) { webViews_ = std::move(host); }
  // Hands a web, store or mail address to the system. Only https:, http: and
  // mailto: are opened (external_url.hpp); false with a message otherwise.
  bool openUrl(const std::string& url, std::string& error);
  // The addresses opened so far, oldest first (the last 100).
  const std::vector<std::string>& openedUrls() const { return openedUrls_; }
  Random& random() { return random_; }
  Platform& platform() { return *platform_; }
  // The null renderer of the headless platform until init() opens another.
  Renderer& renderer() { return platform_->renderer(); }
  Automation* automation() { return automation_.get(); }
  int screenWidth() const { return platform_->width(); }
  int screenHeight() const { return platform_->height(); }
  // Renders the current frame and writes it as PNG, with a picture of each
  // shown web page where its view sits; the null renderer refuses.
  bool screenshot(const std::string& file, std::string& error);
  // The platform's share sheet: a text and a picture file.
  bool share(const std::string& text, const std::string& imagePath, std::string& note);
  // Wall time each of the last frames took to run, in seconds (for figures).
  const std::vector<double>& frameDurations() const { return frameDurations_; }

 private:
  AppConfig config_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<Tweens> tweens_;
  std::unique_ptr<Audio> audio_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<RoomClient> rooms_;
  std::unique_ptr<Automation> automation_;
  std::unique_ptr<RewardedVideo> ads_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<NoticeSchedule> notices_;
  std::unique_ptr<WebViewHost> webViews_;
  std::unique_ptr<Game> game_;
  FrameClock clock_;
  WallClock wallClock_;
  Input input_;
  DeviceInfo device_;
  Random random_;
  double lastRealTime_ = -1;
  std::vector<double> frameDurations_;
  std::vector<std::string> openedUrls_;
  bool quit_ = false;
  bool started_ = false;
};

}  // namespace tv
