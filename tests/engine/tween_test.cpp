// Tweens stepped frame by frame: move timing and end positions in world
// space, delays, targets that disappear, value and fade tweens, kill, and
// callbacks that start or kill tweens while a step is running.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/audio/audio.hpp"
#include "engine/scene/object.hpp"
#include "engine/tween/tween.hpp"

namespace tv {
namespace {

class TweenTest : public ::testing::Test {
 protected:
  // Steps until done() holds; returns the number of steps, or -1.
  template <class Done>
  int stepUntil(float dt, Done done, int limit = 1000) {
    for (int i = 1; i <= limit; ++i) {
      tweens.step(dt);
      if (done()) return i;
    }
    return -1;
  }

  Scene scene;
  Tweens tweens;
};

struct MoveCase {
  float dt;
  int completesAt;  // step in which the accumulated time reaches 0.38 s
};

TEST_F(TweenTest, MoveTakesDistanceOverSpeedAfterItsDelay) {
  for (MoveCase c : {MoveCase{1.0f / 60.0f, 23}, MoveCase{0.02f, 19}, MoveCase{0.1f, 4}}) {
    SCOPED_TRACE(c.dt);
    Object* ball = scene.root().add<Object>("Ball");
    ball->position = {0, 25, 0};
    int done = 0;
    tweens.moveTo(ball, {0, 1, 0}, 0.08f, 80.0f, Ease::InQuad, [&] { ++done; });
    EXPECT_TRUE(tweens.moving(ball));
    double t = 0;
    int steps = stepUntil(c.dt, [&] {
      t += c.dt;
      if (t < 0.079) {
        EXPECT_EQ(ball->position.y, 25.0f);  // nothing moves during the delay
      }
      return done > 0;
    });
    EXPECT_EQ(steps, c.completesAt);
    EXPECT_EQ(ball->position, (Vec3{0, 1, 0}));
    EXPECT_FALSE(tweens.moving(ball));
    EXPECT_EQ(tweens.count(), 0u);
    tweens.step(c.dt);
    EXPECT_EQ(done, 1);
  }
}

TEST_F(TweenTest, MoveDurationIsTakenFromWhereTheObjectIsWhenTheDelayEnds) {
  Object* ball = scene.root().add<Object>("Ball");
  ball->position = {0, 25, 0};
  bool done = false;
  tweens.moveTo(ball, {0, 1, 0}, 0.1f, 80.0f, Ease::Linear, [&] { done = true; });
  tweens.step(0.05f);
  ball->position = {0, 9, 0};  // 8 units: 0.1 s at 80 units/s
  EXPECT_EQ(stepUntil(0.05f, [&] { return done; }), 3);
}

TEST_F(TweenTest, MoveSetsTheWorldPositionUnderAMovedParent) {
  Object* pole = scene.root().add<Object>("Pole");
  pole->position = {10, 0, 0};
  pole->scale = {2, 2, 2};
  Object* ball = pole->add<Object>("Ball");
  TweenId id = tweens.moveToIn(ball, {10, 8, 0}, 1.0f, 0, Ease::Linear);
  tweens.step(0.5f);
  Vec3 half = ball->worldPosition();
  EXPECT_NEAR(half.x, 10, 1e-4);
  EXPECT_NEAR(half.y, 4, 1e-3);
  tweens.step(0.5f);
  EXPECT_FALSE(tweens.active(id));
  EXPECT_NEAR(ball->position.y, 4, 1e-5);  // local: the parent doubles it
  EXPECT_NEAR(ball->position.x, 0, 1e-5);
}

TEST_F(TweenTest, MoveOfAVanishedTargetIsDroppedWithoutCompletion) {
  auto owned = std::make_unique<Object>("Ball");
  Object* destroyed = scene.root().add<Object>("Doomed");
  bool completed = false;
  auto complete = [&] { completed = true; };
  tweens.moveTo(owned.get(), {0, 5, 0}, 0.2f, 10, Ease::Linear, complete);
  tweens.moveTo(destroyed, {0, 5, 0}, 0, 10, Ease::Linear, complete);
  tweens.moveTo(Handle<Object>{}, {0, 5, 0}, 0, 10, Ease::Linear, complete);
  tweens.step(0.1f);
  owned.reset();         // gone during its delay
  destroyed->destroy();  // marked: as good as gone
  EXPECT_EQ(stepUntil(0.1f, [&] { return tweens.count() == 0; }), 1);
  EXPECT_FALSE(completed);
  scene.flushDestroyed();
}

TEST_F(TweenTest, ValueStepsEndExactlyAtTargetThenComplete) {
  std::vector<float> values;
  int completedAfter = -1;
  tweens.value(
      0.1f, 0.7f, 0.25f, [&](float v) { values.push_back(v); },
      [&] { completedAfter = static_cast<int>(values.size()); }, Ease::Linear, 0.05f);
  stepUntil(0.05f, [&] { return completedAfter >= 0; });
  // The step where the delay runs out gives the start; then 0.05 s of 0.25 s a step.
  ASSERT_EQ(values.size(), 6u);
  for (size_t i = 0; i + 1 < values.size(); ++i)
    EXPECT_NEAR(values[i], 0.1f + 0.6f * static_cast<float>(i) / 5.0f, 1e-4) << i;
  EXPECT_EQ(values.back(), 0.7f);
  EXPECT_EQ(completedAfter, 6);
}

TEST_F(TweenTest, EasingShapesTheCurve) {
  float v = -1;
  tweens.value(
      0, 1, 1, [&](float x) { v = x; }, {}, Ease::InQuad);
  tweens.step(0.5f);
  EXPECT_NEAR(v, 0.25f, 1e-3);
  tweens.killAll();
  tweens.value(
      0, 1, 1, [&](float x) { v = x; }, {}, Ease::OutBack);
  tweens.step(0.8f);
  EXPECT_GT(v, 1.0f);  // overshoots before settling
}

TEST_F(TweenTest, ZeroDurationCompletesOnTheFirstStepAfterItsDelay) {
  int done = 0;
  float last = -1;
  tweens.value(
      0, 3, 0, [&](float v) { last = v; }, [&] { ++done; });
  EXPECT_EQ(done, 0);
  tweens.step(0.016f);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(last, 3);

  tweens.value(
      0, 3, 0, {}, [&] { ++done; }, Ease::Linear, 0.1f);
  EXPECT_EQ(stepUntil(0.05f, [&] { return done == 2; }), 2);
}

TEST_F(TweenTest, KillStopsWithOrWithoutCompleting) {
  Object* ball = scene.root().add<Object>("Ball");
  int steps = 0, done = 0;
  TweenId quiet = tweens.value(
      0, 1, 1, [&](float) { ++steps; }, [&] { ++done; });
  TweenId move = tweens.moveTo(ball, {0, 7, 0}, 0.5f, 1, Ease::Linear, [&] { ++done; });
  tweens.step(0.1f);
  tweens.kill(quiet);
  EXPECT_FALSE(tweens.active(quiet));
  tweens.kill(move, true);  // still in its delay: jumps to the end all the same
  EXPECT_EQ(ball->position, (Vec3{0, 7, 0}));
  EXPECT_EQ(done, 1);
  tweens.step(1.0f);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(tweens.count(), 0u);
  tweens.kill(move, true);  // no longer there: nothing
  tweens.kill(12345);
  EXPECT_EQ(done, 1);
}

TEST_F(TweenTest, CallbacksMayStartAndKillTweensDuringAStep) {
  std::vector<int> order;
  TweenId victim = 0, second = 0;
  TweenId self = 0;
  // Kills itself from its own first step: it never completes.
  self = tweens.value(
      0, 1, 1, [&](float) { tweens.kill(self); }, [&] { order.push_back(-1); });
  tweens.value(0, 1, 0, {}, [&] {
    order.push_back(1);
    tweens.kill(victim, true);  // completes the victim from inside this step
    second = tweens.value(0, 1, 0, {}, [&] { order.push_back(3); });
    tweens.kill(tweens.value(0, 1, 0, {}, [&] { order.push_back(-2); }));
  });
  victim = tweens.value(0, 1, 1, {}, [&] { order.push_back(2); });
  tweens.step(0.1f);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));  // the new one waits for the next step
  EXPECT_TRUE(tweens.active(second));
  EXPECT_EQ(tweens.count(), 1u);
  tweens.step(0.1f);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tweens.count(), 0u);
}

TEST_F(TweenTest, KillAllFromACallbackEndsEverything) {
  int done = 0;
  for (int i = 0; i < 3; ++i)
    tweens.value(0, 1, 0, {}, [&] {
      ++done;
      tweens.killAll();
    });
  tweens.step(0.1f);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(tweens.count(), 0u);
}

TEST_F(TweenTest, FadeMusicTweensTheVolume) {
  NullAudio audio;
  audio.setMusicVolume(0.8f);
  bool done = false;
  tweens.fadeMusic(audio, 0, 0.5f, [&] { done = true; });
  tweens.step(0.25f);
  EXPECT_NEAR(audio.musicVolume(), 0.4f, 1e-3);
  EXPECT_FALSE(done);
  tweens.step(0.25f);
  EXPECT_EQ(audio.musicVolume(), 0);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tv
