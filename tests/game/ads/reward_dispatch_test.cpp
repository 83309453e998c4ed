// The advertising wrapper and the reward dispatcher over the scripted
// rewarded-video service: the service's start (meta-data, key), how a
// showing's events decide the payment, readiness following every report,
// the pause notification, and the log line of each event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "build_settings.hpp"
#include "game/ads/ads_mng.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine {
namespace {

using MetaData = std::vector<std::pair<std::string, std::string>>;

class Rewards : public testing::ShellTest {
 protected:
  void SetUp() override {
    open();
    video->completeInit();
    video->setAvailable(true);
    app->frame();
  }
  // What a screen that offers a video does.
  void offer(const std::string& reward) {
    CmnMng::RewardType = reward;
    CmnMng::mng->RewardVideoPlay();
    app->frame();
  }
  // ModalMng::ResultVideoAdEnd, the payer of "Result", counts its calls.
  int paid() const { return ModalMng::mng->ResultVideoCount; }
};

TEST_F(Rewards, TheServiceStartsWithItsMetaDataAndKey) {
  EXPECT_EQ(video->metaData(), (MetaData{{"do_not_sell", "true"}, {"is_child_directed", "false"}}));
  EXPECT_EQ(video->appKey(), build_settings::kAdsAppKey);
  EXPECT_EQ(video->appKey().size(), 9u);
  EXPECT_EQ(video->appKey().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(video->initCalls(), 1);
}

// How one showing ends decides the payment; RewardType is cleared by every
// close and kept by a failure.
TEST_F(Rewards, AShowingPaysOnlyWhenRewardedBeforeClosed) {
  enum End { kFinish, kCloseEarly, kFail };
  struct Case {
    const char* name;
    const char* reward;
    End end;
    int paid;
    const char* rewardTypeAfter;
  } cases[] = {
      {"rewarded then closed", "Result", kFinish, 1, ""},
      {"closed before the reward point", "Result", kCloseEarly, 0, ""},
      {"no reward named", "", kFinish, 0, ""},
      {"a name not in the table", "Bonus", kFinish, 0, ""},
      {"a payer not built yet", "FreeStone", kFinish, 0, ""},
      {"show failed", "Result", kFail, 0, "Result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModalMng::mng->ResultVideoCount = 0;
    if (c.end == kFail) video->failNextShow("no fill");
    offer(c.reward);
    if (c.end == kFinish) video->finish();
    if (c.end == kCloseEarly) video->close();
    app->frames(3);
    // A second close of the same showing does nothing.
    video->close();
    app->frames(3);
    EXPECT_EQ(paid(), c.paid);
    EXPECT_EQ(CmnMng::RewardType, c.rewardTypeAfter);
    EXPECT_FALSE(video->showing());
  }
  EXPECT_EQ(video->shown(), std::vector<std::string>(6, "DefaultRewardedVideo"));
}

// A new request forgets the reward point of the showing before it.
TEST_F(Rewards, EachRequestStartsWithoutTheRewardPoint) {
  offer("Result");
  video->reward();
  app->frame();
  EXPECT_TRUE(AdsMng::mng->rewardGetFlag);
  video->close();
  app->frame();
  EXPECT_EQ(paid(), 1);
  offer("Result");
  EXPECT_FALSE(AdsMng::mng->rewardGetFlag);
  video->close();
  app->frame();
  EXPECT_EQ(paid(), 1);
}

TEST_F(Rewards, ReadinessFollowsEveryReport) {
  EXPECT_TRUE(CmnMng::RewardVideoIsReady);
  for (bool available : {false, true, false, true}) {
    video->setAvailable(available);
    app->frame();
    EXPECT_EQ(CmnMng::RewardVideoIsReady, available);
  }
}

TEST_F(Rewards, PauseAndResumeReachTheService) {
  for (auto type : {tv::InputEvent::Type::Pause, tv::InputEvent::Type::Resume}) {
    tv::InputEvent e;
    e.type = type;
    app->input().push(e);
    app->frame();
  }
  EXPECT_EQ(video->pauses(), (std::vector<bool>{true, false}));
}

TEST_F(Rewards, EveryEventWritesItsLogLine) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink->set_pattern("%v");
  auto logger = spdlog::default_logger();
  logger->sinks().push_back(sink);
  open();  // a new game, whose service has not started yet
  video->completeInit();
  app->frame();
  video->setAvailable(true);
  app->frame();
  video->setAvailable(false);
  app->frame();
  video->setAvailable(true);
  app->frame();
  offer("Result");
  video->finish();
  app->frame();
  video->failNextShow("no fill");
  offer("Result");
  app->frame();
  logger->sinks().pop_back();
  std::vector<std::string> lines;
  for (const auto& l : sink->last_formatted())
    if (l.find("Event") != std::string::npos)
      lines.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "SdkInitializationCompletedEvent", "RewardedVideoAvailabilityChangedEvent: True",
                "RewardedVideoAvailabilityChangedEvent: False",
                "RewardedVideoAvailabilityChangedEvent: True", "RewardedVideoAdOpenedEvent",
                "RewardedVideoAdRewardedEvent: DefaultRewardedVideo", "RewardedVideoAdClosedEvent",
                "RewardedVideoAdShowFailedEvent: no fill"}));
}

}  // namespace
}  // namespace talvorine
