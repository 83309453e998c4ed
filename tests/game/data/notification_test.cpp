// The timers of the player data: the present countdown in the start header
// and the three local reminders (channels, which are scheduled when, one of
// each kind, a reminder due while the game was closed shown once).
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <string>

#include "engine/notify/notifier.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/local_push_notification.hpp"
#include "game/shell/present_timer.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;

// Checks the present countdown and the local reminders against a wall clock that the tests move by
// hand, so no test waits for real time. After the pure text check, each test starts an App through
// the fixture, writes the static event, ticket or present data, and then calls the scheduling or
// update code. Results are read from the pending list, the recording notifier or the UI nodes. An
// App must be running before the data is set, because the times are computed from the current
// clock.
TEST(PresentClock, HoursAndMinutesOrMinutesAndSeconds) {
  struct Case {
    seconds left;
    const char* first;
    const char* second;
  } cases[] = {
      {2h + 5min + 30s, "02", "05"},
      {4min + 7s, "04", "07"},
      {59min + 59s, "59", "59"},
      {1h, "01", "00"},
      {3s, "00", "03"},
  };
  // Exactly one hour already takes the hours form ("01", "00"), while 59 min 59 s still shows
  // minutes and seconds. In the hours form the seconds are dropped, so 2 h 5 min 30 s gives "02"
  // and "05".
  for (const auto& c : cases) {
    auto [a, b] = PresentTimer::ClockTexts(c.left);
    EXPECT_EQ(a, c.first) << c.left.count();
    EXPECT_EQ(b, c.second) << c.left.count();
  }
}

class Timers : public testing::GameTest<testing::DialogGame> {
 protected:
  // A second call within one test replaces the running App, since fresh() closes the old one and
  // resets the game's statics. App::init runs only when a data directory is configured, and it
  // must come before launch(), which runs the first frame.
  void start(tv::AppConfig config = tv::AppConfig::testing()) {
    fresh(config);
    if (!config.dataDir.empty()) {
      std::string error;
      ASSERT_TRUE(app->init(error)) << error;
    }
    launch(std::make_unique<testing::DialogGame>());
  }
  DateTime now() const { return date_time::now(); }
  // An event from `start` to `end` from now, with a daily allowance of 3.
  void event(seconds start, seconds end, int tickets) {
    DataMng::EventData.StartTime = now() + start;
    DataMng::EventData.EndTime = now() + end;
    DataMng::EventData.PlayCount = 3;
    DataMng::UserData.Ticket = tickets;
  }
  const std::vector<tv::NoticeSchedule::Pending>& pending() { return app->notices().pending(); }
  // The reference cast throws std::bad_cast if the App was built with another kind of notifier.
  tv::RecordingNotifier& shown() { return dynamic_cast<tv::RecordingNotifier&>(app->notifier()); }
};

TEST_F(Timers, TheCountdownShowsTheClockThenThePresent) {
  start();
  auto& root = app->scene().root();
  PresentTimer t;
  t.PresentBtn = root.add<tv::Button>("Present");
  t.PresentImage = root.add<tv::UiNode>("Gift");
  t.ClockObj = root.add<tv::UiNode>("Clock");
  t.PresentMinText = root.add<tv::Text>("Min");
  t.PresentSecText = root.add<tv::Text>("Sec");
  // Taken 175 min 53 s ago: 4 min 7 s to go.
  DataMng::FreeCoinGetTime = now() - (175min + 53s);
  // Update counts down while this flag is set and clears it itself once the wait is over. The wait
  // is 180 minutes, which is how 175 min 53 s of elapsed time leaves 04 and 07.
  DataMng::PresentWaitFlag = true;
  t.Update();
  EXPECT_EQ(t.PresentMinText->text, "04");
  EXPECT_EQ(t.PresentSecText->text, "07");
  EXPECT_FALSE(t.PresentBtn->interactable);
  EXPECT_TRUE(t.ClockObj->activeSelf());
  EXPECT_FALSE(t.PresentImage->activeSelf());

  // The shift lands exactly on the end of the wait, so zero time left must count as ready.
  app->wallClock().shift(4min + 7s);
  t.Update();
  EXPECT_FALSE(DataMng::PresentWaitFlag);
  EXPECT_TRUE(t.PresentBtn->interactable);
  EXPECT_FALSE(t.ClockObj->activeSelf());
  EXPECT_TRUE(t.PresentImage->activeSelf());
}

TEST_F(Timers, ChannelsAreRegisteredInBothLanguages) {
  for (const char* lang : {"en", "ja"}) {
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    start(config);
    game->data->PushNotificationInit();
    const auto& ch = app->notifier().channels();
    ASSERT_EQ(ch.size(), 3u) << lang;
    const bool ja = std::string(lang) == "ja";
    EXPECT_EQ(ch.at("EventStart").name, ja ? "イベント開始" : "Event started");
    EXPECT_EQ(ch.at("EventOver").description,
              ja ? "イベント終了間際の通知" : "Near the end of the event");
    EXPECT_EQ(ch.at("RecoveryTicket").name, ja ? "チケット回復" : "Recovery Tickets");
    EXPECT_EQ(ch.at("RecoveryTicket").importance, 4);
  }
}

TEST_F(Timers, RemindersLieAheadAndSchedulingTwiceLeavesOneOfEach) {
  start();
  // The exact differences below need the clock to stand still between this reading and the
  // scheduling.
  const int64_t t0 = now().time_since_epoch().count();
  event(2h, 10h, 0);
  game->data->SetPushNotifications();
  game->data->SetPushNotifications();
  ASSERT_EQ(pending().size(), 3u);
  std::map<std::string, tv::NoticeSchedule::Pending> by;
  // Keying by channel would hide a duplicate, so the count of three is asserted before this map is
  // filled.
  for (const auto& p : pending()) by[p.notice.channel] = p;
  EXPECT_EQ(by["EventStart"].due - t0, 2 * 3600);
  EXPECT_EQ(by["EventStart"].notice.title, "Event Started!");
  // The closing reminder comes one hour before the end: 10 h - 1 h = 9 h.
  EXPECT_EQ(by["EventOver"].due - t0, 9 * 3600);
  EXPECT_EQ(by["EventOver"].notice.body,
            "The event will over soon. Increase your score and rank up!");
  const auto midnight = date_time::midnight(now()) + days{1};
  EXPECT_EQ(by["RecoveryTicket"].due, midnight.time_since_epoch().count());
  EXPECT_EQ(by["RecoveryTicket"].notice.badge, 1);
  EXPECT_EQ(by["RecoveryTicket"].notice.data, "test");

  // Started, ending within the hour, tickets at the allowance: none.
  event(-1h, 30min, 3);
  game->data->SetPushNotifications();
  // An empty list also shows that the call withdrew the three reminders left pending above.
  EXPECT_TRUE(pending().empty());
}

TEST_F(Timers, AReminderDueWhileTheGameRunsShowsThen) {
  start();
  // Three tickets meet the allowance and the closing reminder lies 19 h ahead, so just the start
  // reminder can fall due here.
  event(10s, 20h, 3);
  game->data->SetPushNotifications();
  EXPECT_EQ(LocalPushNotification::Update(), 0);
  app->wallClock().shift(10s);
  // A reminder whose due time equals the current time is shown, and showing it takes it off the
  // list, so the next call returns 0.
  EXPECT_EQ(LocalPushNotification::Update(), 1);
  EXPECT_EQ(LocalPushNotification::Update(), 0);
  ASSERT_EQ(shown().shown.size(), 1u);
  EXPECT_EQ(shown().shown[0].channel, "EventStart");
}

TEST_F(Timers, AReminderDueWhileTheGameWasClosedShowsOnceAtTheNextStart) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tv_notices_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  tv::AppConfig config = tv::AppConfig::testing();
  config.dataDir = dir.string();
  config.lang = "ja";
  start(config);
  event(1min, 20h, 3);
  game->data->SetPushNotifications();
  // Read before close(), because the clock goes away with the App. The new App's clock is then set
  // 2 h on, past the start reminder at 1 min but short of the closing one at 19 h.
  const auto later = app->wallClock().now() + 2h;
  close();

  start(config);
  app->wallClock().set(later);
  EXPECT_EQ(LocalPushNotification::Update(), 1);
  ASSERT_EQ(shown().shown.size(), 1u);
  EXPECT_EQ(shown().shown[0].title, "イベントスタート！");
  EXPECT_EQ(LocalPushNotification::Update(), 0);
  close();

  // And never again.
  start(config);
  app->wallClock().set(later + 1h);
  EXPECT_EQ(LocalPushNotification::Update(), 0);
  EXPECT_TRUE(shown().shown.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvorine
