// The rewarded-video providers: the promotional clip's event order for a
// showing finished, closed early and failed; availability by fill-rate,
// retry, cool-down and hold; the paused clock; initialisation; the scripted
// double; and the App's own provider, its place in the frame and the clip
// taking every tap.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/ads/promo_video.hpp"
#include "engine/ads/scripted_video.hpp"
#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"

namespace tv {
namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr const char* kPlacement = "DefaultRewardedVideo";

// Every event as a word, in delivery order.
RewardedVideoEvents recordInto(std::vector<std::string>& log) {
  RewardedVideoEvents e;
  e.initializationCompleted = [&log] { log.push_back("init"); };
  e.availabilityChanged = [&log](bool a) { log.push_back(a ? "available" : "unavailable"); };
  e.opened = [&log] { log.push_back("opened"); };
  e.rewarded = [&log](const std::string& p) { log.push_back("rewarded " + p); };
  e.closed = [&log] { log.push_back("closed"); };
  e.showFailed = [&log](const std::string& why) { log.push_back("failed: " + why); };
  return e;
}

using Words = std::vector<std::string>;

class PromoVideoTest : public ::testing::Test {
 protected:
  void make(PromoVideoSettings s = {}, bool japanese = false) {
    video_ = std::make_unique<PromoVideo>(scene_, s, japanese, 7);
    video_->setEvents(recordInto(log_));
  }
  // Runs updates of one headless frame each; returns the events they delivered.
  Words run(int frames) {
    log_.clear();
    for (int i = 0; i < frames; ++i) {
      video_->update(kDt);
      scene_.flushDestroyed();
    }
    return log_;
  }
  Words runSeconds(float s) { return run(static_cast<int>(std::lround(s * 60))); }
  // Initialised and available, nothing delivered left over.
  void ready(PromoVideoSettings s = {}, bool japanese = false) {
    make(s, japanese);
    video_->init("0123456ab");
    runSeconds(1);
    ASSERT_TRUE(video_->available());
  }
  Canvas* clipCanvas() const {
    auto found = scene_.findAllNamed("PromoVideo");
    return found.empty() ? nullptr : dynamic_cast<Canvas*>(found.front());
  }

  Scene scene_;
  std::unique_ptr<PromoVideo> video_;
  Words log_;
};

TEST_F(PromoVideoTest, FinishedShowingOpensRewardsThenCloses) {
  ready();
  video_->show(kPlacement);
  EXPECT_TRUE(video_->showing());
  EXPECT_EQ(run(1), (Words{"opened", "unavailable"}));
  Canvas* canvas = clipCanvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->sortOrder, PromoVideo::kSortOrder);
  EXPECT_FLOAT_EQ(video_->remaining(), 15);
  EXPECT_EQ(video_->placement(), kPlacement);

  // 15 s are 900 frames: the reward point is the last of them.
  EXPECT_EQ(run(899), Words{});
  EXPECT_GT(video_->remaining(), 0);
  EXPECT_EQ(run(1), (Words{std::string("rewarded ") + kPlacement}));
  EXPECT_EQ(video_->phase(), PromoVideo::Phase::Ended);
  EXPECT_EQ(video_->remaining(), 0);
  EXPECT_EQ(run(120), Words{});  // the end card waits for the close control
  ASSERT_TRUE(video_->showing());

  ASSERT_TRUE(video_->requestClose());
  EXPECT_EQ(run(1), (Words{"closed", "available"}));  // no cool-down by default
  EXPECT_FALSE(video_->showing());
  EXPECT_EQ(clipCanvas(), nullptr);
  EXPECT_FALSE(video_->requestClose());
}

TEST_F(PromoVideoTest, TheClipCountsDownInTheDeviceLanguage) {
  struct Case {
    bool japanese;
    const char* start;
    const char* later;
    const char* earned;
  };
  const Case cases[] = {{false, "Reward in 15 s", "Reward in 3 s", "Reward earned"},
                        {true, "報酬まであと15秒", "報酬まであと3秒", "報酬獲得"}};
  for (const Case& c : cases) {
    ready({}, c.japanese);
    video_->show(kPlacement);
    run(1);
    auto timer = [&] {
      auto found = scene_.findAllNamed("PromoTimer");
      return found.size() == 1 ? dynamic_cast<Text*>(found.front())->text : std::string("?");
    };
    EXPECT_EQ(timer(), c.start);
    runSeconds(12.5f);
    EXPECT_EQ(timer(), c.later);
    runSeconds(2.5f);
    EXPECT_EQ(timer(), c.earned);
    video_->requestClose();
    run(1);
  }
}

TEST_F(PromoVideoTest, ClosedEarlyOrInTheRewardFrameDoesNotReward) {
  ready();
  video_->show(kPlacement);
  run(1);
  runSeconds(5);
  video_->requestClose();
  EXPECT_EQ(run(1), (Words{"closed", "available"}));

  // A close arriving with the frame that would reach the reward point wins.
  video_->show(kPlacement);
  run(900);
  video_->requestClose();
  EXPECT_EQ(run(1), (Words{"closed", "available"}));

  // Closed before it even opened: opened and closed in one update.
  video_->show(kPlacement);
  video_->requestClose();
  EXPECT_EQ(run(1), (Words{"opened", "unavailable", "closed", "available"}));
}

TEST_F(PromoVideoTest, FailedShowsReportAtTheNextUpdateOnly) {
  make();
  video_->show(kPlacement);  // before init
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(run(1), (Words{"failed: the advertising service is not initialised"}));

  video_->init("0123456ab");
  runSeconds(1);
  video_->holdAvailability(false);
  run(1);
  log_.clear();
  video_->show(kPlacement);
  EXPECT_TRUE(log_.empty());  // never from inside show()
  EXPECT_EQ(run(1), (Words{"failed: no video available"}));
  EXPECT_FALSE(video_->showing());

  video_->holdAvailability(true);
  run(1);
  video_->show(kPlacement);
  EXPECT_EQ(video_->failShow(), PromoVideo::Failure::PendingShow);
  EXPECT_EQ(run(1), (Words{std::string("failed: ") + PromoVideo::kInjectedFailure}));
  EXPECT_TRUE(video_->available());  // a failed show uses no video

  EXPECT_EQ(video_->failShow(), PromoVideo::Failure::NextShow);
  video_->show(kPlacement);
  EXPECT_EQ(run(1), (Words{std::string("failed: ") + PromoVideo::kInjectedFailure}));
  video_->show(kPlacement);
  EXPECT_EQ(run(1), (Words{"opened", "unavailable"}));  // only the next one failed
  EXPECT_EQ(video_->failShow(), PromoVideo::Failure::Refused);
  video_->show("Other");
  EXPECT_EQ(run(1), (Words{"failed: a video is already showing"}));
  EXPECT_EQ(video_->placement(), kPlacement);
}

TEST_F(PromoVideoTest, AvailabilityFollowsFillRateRetryAndCoolDown) {
  make({.fillRate = 0});
  video_->init("0123456ab");
  EXPECT_EQ(runSeconds(120), (Words{"init"}));
  EXPECT_FALSE(video_->available());

  // Half a chance: loads at init and then every retry (3 s) until one fills.
  make({.fillRate = 0.5f, .initDelaySeconds = 0});
  video_->init("0123456ab");
  int frame = 0;
  while (!video_->available() && frame < 60 * 600) {
    video_->update(kDt);
    ++frame;
  }
  ASSERT_TRUE(video_->available());
  const int sinceInit = frame - 2;  // initialised in the second update
  EXPECT_EQ(sinceInit % 180, 0) << sinceInit;

  make({.cooldownSeconds = 10});
  video_->init("0123456ab");
  EXPECT_EQ(runSeconds(1), (Words{"init", "available"}));
  video_->show(kPlacement);
  run(1);
  video_->requestClose();
  EXPECT_EQ(run(1), (Words{"closed"}));
  EXPECT_EQ(runSeconds(9.9f), Words{});
  EXPECT_EQ(runSeconds(0.2f), (Words{"available"}));

  // A hold beats fill-rate and cool-down until released.
  video_->holdAvailability(false);
  EXPECT_EQ(runSeconds(30), (Words{"unavailable"}));
  video_->holdAvailability(std::nullopt);
  EXPECT_EQ(run(1), (Words{"available"}));
  video_->holdAvailability(true);
  video_->show(kPlacement);
  run(1);
  video_->requestClose();
  EXPECT_EQ(run(1), (Words{"closed", "available"}));  // no cool-down while held
}

TEST_F(PromoVideoTest, PauseStopsTheClipClock) {
  ready();
  video_->show(kPlacement);
  run(1);
  runSeconds(5);
  video_->onPause(true);
  EXPECT_EQ(runSeconds(60), Words{});
  EXPECT_NEAR(video_->remaining(), 10, 1e-3);
  video_->onPause(false);
  EXPECT_EQ(runSeconds(9.9f), Words{});
  EXPECT_EQ(runSeconds(0.2f), (Words{std::string("rewarded ") + kPlacement}));
}

TEST_F(PromoVideoTest, InitCompletesAfterItsDelayOnceAndKeepsMetaData) {
  make({.initDelaySeconds = 0});
  video_->setMetaData("do_not_sell", "true");
  video_->setMetaData("is_child_directed", "false");
  video_->setMetaData("do_not_sell", "false");
  video_->setMetaData("", "x");
  EXPECT_EQ(video_->metaData(), (std::vector<std::pair<std::string, std::string>>{
                                    {"do_not_sell", "false"}, {"is_child_directed", "false"}}));
  video_->init("0123456ab");
  EXPECT_FALSE(video_->initialized());
  EXPECT_EQ(run(1), Words{});  // never in the frame that asked
  EXPECT_EQ(run(1), (Words{"init", "available"}));
  video_->init("0123456ab");
  EXPECT_EQ(runSeconds(5), Words{});

  make();  // 0.5 s
  video_->init("anything");
  EXPECT_EQ(run(30), Words{});
  EXPECT_EQ(run(1), (Words{"init", "available"}));
}

TEST(PromoVideoSettingsTest, OutOfRangeValuesAreClamped) {
  Scene scene;
  PromoVideo v(scene, {.seconds = 0, .fillRate = 3, .cooldownSeconds = -1, .initDelaySeconds = NAN},
               false, 1);
  EXPECT_EQ(v.settings().seconds, 1);
  EXPECT_EQ(v.settings().fillRate, 1);
  EXPECT_EQ(v.settings().cooldownSeconds, 0);
  EXPECT_EQ(v.settings().initDelaySeconds, 0);
}

TEST(ScriptedVideoTest, RecordsCallsAndDeliversWhatTheTestDecides) {
  ScriptedVideo v;
  Words log;
  v.setEvents(recordInto(log));
  v.setMetaData("do_not_sell", "true");
  v.init("key");
  v.onPause(true);
  v.completeInit();
  v.show(kPlacement);  // nothing available yet
  EXPECT_TRUE(log.empty());
  v.update(kDt);
  EXPECT_EQ(log, (Words{"init", "failed: no video available"}));

  log.clear();
  v.setAvailable(true);
  v.show(kPlacement);
  v.finish();
  v.failNextShow("no fill");
  v.show("Second");
  v.update(kDt);
  EXPECT_EQ(log, (Words{"available", "opened", std::string("rewarded ") + kPlacement, "closed",
                        "failed: no fill"}));
  EXPECT_EQ(v.appKey(), "key");
  EXPECT_EQ(v.initCalls(), 1);
  EXPECT_EQ(v.shown(), (Words{kPlacement, kPlacement, "Second"}));
  EXPECT_EQ(v.pauses(), std::vector<bool>{true});
  EXPECT_EQ(v.metaData().size(), 1u);
}

// A game whose step notes what the video service had delivered by then.
class NoteGame : public Game {
 public:
  explicit NoteGame(Words& log) : log_(log) {}
  void start(App&) override {}
  void update(float) override { log_.push_back("game step"); }
  void lateUpdate(float) override {}

 private:
  Words& log_;
};

TEST(AdsAppTest, TheAppRunsItsProviderEachFrameBeforeTheGame) {
  App app(AppConfig::testing());
  EXPECT_NE(dynamic_cast<PromoVideo*>(&app.ads()), nullptr);  // headless too
  Words log;
  auto scripted = std::make_unique<ScriptedVideo>();
  ScriptedVideo* v = scripted.get();
  app.setAds(std::move(scripted));
  app.setGame(std::make_unique<NoteGame>(log));
  app.ads().setEvents(recordInto(log));
  v->completeInit();
  app.frame();
  EXPECT_EQ(log, (Words{"init", "game step"}));
  app.setAds(nullptr);
  EXPECT_NE(dynamic_cast<PromoVideo*>(&app.ads()), nullptr);
}

TEST(AdsAppTest, TheClipCoversTheGameAndOnlyItsCloseControlAnswers) {
  AppConfig config = AppConfig::testing();
  config.ads.seconds = 3;
  App app(config);
  auto* canvas = app.scene().root().add<Canvas>("Game");
  canvas->rect = RectLayout::fill();
  canvas->sortOrder = 1000;  // above the game's dialogs and overlays, still below the clip
  auto* under = canvas->add<Button>("Under");
  under->rect = RectLayout::fill();
  int clicks = 0;
  under->onClick = [&] { ++clicks; };
  Words log;
  app.ads().setEvents(recordInto(log));
  app.ads().init("0123456ab");
  app.frames(60);
  app.ads().show(kPlacement);
  app.frames(2);

  auto tap = [&](Vec2 p) {
    app.input().pushTouch(InputEvent::Type::TouchDown, p);
    app.frame();
    app.input().pushTouch(InputEvent::Type::TouchUp, p);
    app.frame();
  };
  app.input().pushTouch(InputEvent::Type::TouchDown, {320, 600});
  app.frame();
  EXPECT_EQ(app.input().touchCount(), 0);  // the camera of a match would not turn either
  app.input().pushTouch(InputEvent::Type::TouchUp, {320, 600});
  app.frame();
  EXPECT_EQ(clicks, 0);
  app.frames(3 * 60);  // headless frame time: the 3 s clip has ended
  EXPECT_EQ(log, (Words{"init", "available", "opened", "unavailable",
                        "rewarded " + std::string(kPlacement)}));
  auto* close = dynamic_cast<Button*>(app.scene().findAllNamed("PromoClose").front());
  ASSERT_NE(close, nullptr);
  Rect r = close->screenRect();
  tap({r.x + r.w / 2, r.y + r.h / 2});
  EXPECT_EQ(log.back(), "available");
  EXPECT_EQ(log[log.size() - 2], "closed");
  EXPECT_TRUE(app.scene().findAllNamed("PromoVideo").empty());
  tap({320, 600});
  EXPECT_EQ(clicks, 1);  // the game has its taps back
}

}  // namespace
}  // namespace tv
