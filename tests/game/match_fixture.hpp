#pragma once
// A headless game on the match screen, driven through the real input path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/app/app.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/gm_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/talvorine_game.hpp"

namespace talvorine::testing {

class MatchFixture : public ::testing::Test {
 public:
  void SetUp() override { start("pvp"); }

  // Starts a game straight into a match of `mode` (after the start-up chain
  // and the title, as --start-mode does); `setup` runs once the statics are
  // fresh, before the first frame (as the online layer would choose the
  // sides before set-up).
  void start(const std::string& mode, const std::function<void()>& setup = {},
             tv::AppConfig config = tv::AppConfig::testing()) {
    game = nullptr;
    app.reset();
    app = std::make_unique<tv::App>(config);
    GameOptions opt = options;
    opt.startMode = mode;
    auto g = std::make_unique<TalvorineGame>(opt);
    game = g.get();
    if (setup) setup();
    app->setGame(std::move(g));
    app->frame();
    // Through start-up and the cover into the match.
    for (int i = 0; i < 600 && !(GmMng::playFlag && !CmnMng::processFlag); ++i) app->frame();
    ASSERT_TRUE(GmMng::playFlag) << "the match did not start";
  }

  GmMng& gm() { return game->gm(); }
  tv::NullAudio& audio() { return dynamic_cast<tv::NullAudio&>(app->audio()); }

  void touch(tv::InputEvent::Type type, tv::Vec2 p) {
    app->input().pushTouch(type, p);
    app->frame();
  }
  tv::Vec2 at(int pole) {
    tv::Vec2 p = game->PoleScreenPoint(pole);
    EXPECT_GE(p.x, 0) << "pole " << pole << " cannot be reached";
    return p;
  }
  void press(int pole) { touch(tv::InputEvent::Type::TouchDown, at(pole)); }
  void slide(int pole) { touch(tv::InputEvent::Type::TouchMove, at(pole)); }
  void release(int pole) { touch(tv::InputEvent::Type::TouchUp, at(pole)); }
  void tap(int pole) {
    press(pole);
    release(pole);
  }
  // Runs frames until no ball is falling (at most two seconds).
  void land() {
    for (int i = 0; i < 120 && gm().BallFalling(); ++i) app->frame();
  }
  void play(int pole) {
    tap(pole);
    land();
  }
  // The app goes to the background, comes back or quits (one frame).
  void appEvent(tv::InputEvent::Type type) {
    tv::InputEvent e;
    e.type = type;
    app->input().push(e);
    app->frame();
  }
  // Runs frames until `done` holds (at most `seconds` of frame time).
  template <class Pred>
  bool runUntil(Pred done, float seconds = 30.0f) {
    for (int i = 0; i < static_cast<int>(seconds * 60.0f) && !done(); ++i) app->frame();
    return done();
  }
  // Runs frames for a number of seconds of frame time.
  void run(float seconds) { app->frames(static_cast<int>(seconds * 60.0f + 0.5f)); }
  UserDataClass& record() { return DataMng::UserData; }

  std::unique_ptr<tv::App> app;
  TalvorineGame* game = nullptr;
  GameOptions options;  // what start() builds the game with, its mode aside
};

}  // namespace talvorine::testing
