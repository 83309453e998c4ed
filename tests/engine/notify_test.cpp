// The notice schedule kept in the settings store: one pending per channel,
// what falls due shown once and dropped, the schedule read back by a later
// run, a damaged schedule; and the notice icon drawn by code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/notify/notifier.hpp"
#include "engine/settings/settings_store.hpp"

namespace tv {
namespace {

// Only channel and title vary. The badge of 1 and the data "test" are fixed, and tests below
// assert on both.
Notice notice(const std::string& channel, const std::string& title = "t") {
  return {channel, title, "body", 1, "test"};
}

TEST(NoticeSchedule, SchedulingTwiceLeavesOneOfEachKind) {
  MemorySettingsStore store;
  NoticeSchedule s(store);
  // The second round adds the same channels one unit later, so 101, 201 and 301 must replace 100,
  // 200 and 300. The due % 100 check fails if an old entry was kept.
  for (int round = 0; round < 2; ++round) {
    s.add(notice("EventStart"), 100 + round);
    s.add(notice("EventOver"), 200 + round);
    s.add(notice("RecoveryTicket"), 300 + round);
  }
  ASSERT_EQ(s.pending().size(), 3u);
  for (const auto& p : s.pending()) EXPECT_EQ(p.due % 100, 1) << p.notice.channel;
  s.cancelAll();
  EXPECT_TRUE(s.pending().empty());
  // A new schedule on the same store shows that cancelAll cleared the stored copy too.
  EXPECT_TRUE(NoticeSchedule(store).pending().empty());
}

TEST(NoticeSchedule, DueNoticesShowOnceInDueOrder) {
  MemorySettingsStore store;
  RecordingNotifier shown;
  NoticeSchedule s(store);
  // Added out of due order, so the order of showing cannot come from the order of adding.
  s.add(notice("B", "second"), 20);
  s.add(notice("A", "first"), 10);
  s.add(notice("C", "later"), 99);
  // At 9 nothing is due. At 20 the notices due at 10 and at exactly 20 both show, and asking again
  // at 20 gives 0 because they were dropped.
  EXPECT_EQ(s.fireDue(shown, 9), 0);
  EXPECT_EQ(s.fireDue(shown, 20), 2);
  EXPECT_EQ(s.fireDue(shown, 20), 0);
  ASSERT_EQ(shown.shown.size(), 2u);
  EXPECT_EQ(shown.shown[0].title, "first");
  EXPECT_EQ(shown.shown[1].title, "second");
  EXPECT_EQ(shown.shown[0].data, "test");
  ASSERT_EQ(s.pending().size(), 1u);
  EXPECT_EQ(s.pending()[0].notice.channel, "C");
}

// A later run reads the schedule back; what fell due in between shows once.
TEST(NoticeSchedule, ANoticeDueWhileClosedShowsOnceAtTheNextRun) {
  MemorySettingsStore store;
  // This schedule is a temporary that is gone after the statement, so only the store carries the
  // notice over.
  NoticeSchedule(store).add(notice("EventStart", "Event Started!"), 1000);

  RecordingNotifier shown;
  {
    NoticeSchedule next(store);
    ASSERT_EQ(next.pending().size(), 1u);
    EXPECT_EQ(next.pending()[0].notice.title, "Event Started!");
    EXPECT_EQ(next.pending()[0].notice.badge, 1);
    EXPECT_EQ(next.fireDue(shown, 5000), 1);
  }
  NoticeSchedule third(store);
  EXPECT_EQ(third.fireDue(shown, 6000), 0);
  EXPECT_EQ(shown.shown.size(), 1u);
}

TEST(NoticeSchedule, ADamagedScheduleStartsEmpty) {
  // Text that does not parse, JSON that is no list, and a list with an incomplete entry and a
  // number.
  for (const char* text : {"{not json", "{\"a\":1}", "[{\"channel\":\"A\"}, 7]"}) {
    MemorySettingsStore store;
    store.setString(NoticeSchedule::kKey, text);
    NoticeSchedule s(store);
    EXPECT_TRUE(s.pending().empty()) << text;
    s.add(notice("A"), 1);
    EXPECT_EQ(NoticeSchedule(store).pending().size(), 1u) << text;
  }
}

TEST(NoticeIcon, IsAPngFile) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tv_notice_icon_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(writeNoticeIcon(file.string()));
  std::ifstream in(file, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // The first byte of a PNG signature is not a letter, so the name is in bytes 1 to 3.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tv
