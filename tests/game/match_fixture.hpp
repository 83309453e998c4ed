#pragma once
// A headless game on the match screen, driven through the real input path.
#include <gtest/gtest.h>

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
 protected:
  void SetUp() override { start("pvp"); }

  void start(const std::string& mode) {
    game = nullptr;
    app.reset();
    app = std::make_unique<tv::App>(tv::AppConfig::testing());
    GameOptions opt;
    opt.startMode = mode;
    auto g = std::make_unique<TalvorineGame>(opt);
    game = g.get();
    app->setGame(std::move(g));
    app->frame();
    // Through the cover into the match.
    for (int i = 0; i < 240 && !(GmMng::playFlag && !CmnMng::processFlag); ++i) app->frame();
    ASSERT_TRUE(GmMng::playFlag) << "the match did not start";
  }

  GmMng& gm() { return game->gm(); }
  tv::NullAudio& audio() { return dynamic_cast<tv::NullAudio&>(app->audio()); }

  void touch(tv::InputEvent::Type type, tv::Vec2 p) {
    tv::InputEvent e;
    e.type = type;
    e.pos = p;
    app->input().push(e);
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

  std::unique_ptr<tv::App> app;
  TalvorineGame* game = nullptr;
};

}  // namespace talvorine::testing
