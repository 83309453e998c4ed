// The wall clock: a frozen one shows exactly what it was set or shifted to,
// whatever the machine does meanwhile; a running one follows the system's
// time from where it was set. Test apps get a frozen clock; one that follows
// the frames moves exactly 1/60 s a frame.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/app/app.hpp"
#include "engine/core/clock.hpp"

namespace tv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const WallClock::TimePoint kMarch4 = sys_days{2024y / March / 4d} + 10h;

TEST(WallClockTest, FrozenClockMovesOnlyWhenSetOrShifted) {
  WallClock clock(WallClock::Mode::Frozen);
  EXPECT_TRUE(clock.frozen());
  clock.set(kMarch4);
  EXPECT_EQ(clock.now(), kMarch4);
  EXPECT_EQ(clock.now(), kMarch4);
  clock.shift(25h);
  EXPECT_EQ(clock.now(), kMarch4 + 25h);
  clock.shift(-1s);
  EXPECT_EQ(clock.now(), kMarch4 + 25h - 1s);

  // Back to the system's time, and frozen there.
  clock.reset();
  const auto a = clock.now();
  EXPECT_GT(a, kMarch4 + 26h);
  EXPECT_EQ(clock.now(), a);
}

TEST(WallClockTest, RunningClockGoesOnFromWhereItWasSet) {
  WallClock clock;
  EXPECT_FALSE(clock.frozen());
  clock.set(kMarch4);
  const auto shown = clock.now();
  EXPECT_GE(shown, kMarch4);
  EXPECT_LT(shown, kMarch4 + 1h);
  EXPECT_GE(clock.now(), shown);

  // Freezing keeps the time it shows.
  clock.freeze();
  const auto held = clock.now();
  EXPECT_GE(held, shown);
  EXPECT_LT(held, kMarch4 + 1h);
  clock.set(kMarch4);
  EXPECT_EQ(clock.now(), kMarch4);
}

TEST(WallClockTest, AppsHoldOrStepTheirTimeAsConfigured) {
  App test(AppConfig::testing());
  ASSERT_TRUE(test.wallClock().frozen());
  test.wallClock().set(kMarch4);
  test.frames(600);
  EXPECT_EQ(test.wallClock().now(), kMarch4);

  AppConfig headless = AppConfig::testing();
  headless.wallTime = WallTime::Frames;
  App run(headless);
  run.wallClock().set(kMarch4);
  run.frame();
  EXPECT_GT(run.wallClock().now(), kMarch4);
  run.frames(59);
  EXPECT_EQ(run.wallClock().now(), kMarch4 + 1s);
  run.frames(3600);
  EXPECT_EQ(run.wallClock().now(), kMarch4 + 61s);
  run.wallClock().shift(1h);
  run.frames(60);
  EXPECT_EQ(run.wallClock().now(), kMarch4 + 1h + 62s);

  AppConfig windowed;
  EXPECT_FALSE(App(windowed).wallClock().frozen());
}

}  // namespace
}  // namespace tv
