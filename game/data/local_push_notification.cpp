// Local notices through the App's notifier and schedule, and the three
// reminders of DataMng: an event's start, its last hour, the ticket refill.
#include "game/data/local_push_notification.hpp"

#include <chrono>
#include <cmath>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"

namespace talvorine {
namespace {

// Turns reminder times into notices held by the running App's schedule, which delivers them later.
// DataMng registers one channel per reminder, and SetPushNotifications wipes what is pending and
// schedules afresh from the event's times and the player's tickets. Update then passes the current
// time to the schedule, together with the notifier that shows what is due. A delay becomes an
// absolute moment by adding it to the same clock that Update reads.
int64_t unixNow() {
  return date_time::now().time_since_epoch().count();
}

// False without an App, so the texts then fall back to English.
bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

// Guards the calls that need App::current(); `what` names the skipped call in the log.
bool running(const char* what) {
  if (tv::App::hasCurrent()) return true;
  tv::log::warn("LocalPushNotification::{}: no app runs", what);
  return false;
}

// Name and description go to the channel's registration, title and text to the notice itself.
struct Reminder {
  const char* channel;
  const char* nameJa;
  const char* nameEn;
  const char* descJa;
  const char* descEn;
  const char* titleJa;
  const char* titleEn;
  const char* textJa;
  const char* textEn;
};

// SetPushNotifications picks entries by position (0 start, 1 last hour, 2 tickets), so reordering
// them would send the wrong text.
constexpr Reminder kReminders[] = {
    {channel::kEventStart, "イベント開始", "Event started", "イベントが始まった際の通知",
     "Notification when an event starts", "イベントスタート！", "Event Started!",
     "イベントが始まりました！さっそく参加しよう！", "The event has started! Join now!"},
    {channel::kEventOver, "イベント終了", "Event almost over", "イベント終了間際の通知",
     "Near the end of the event", "まもなく終了！", "Almost Over!",
     "イベントがまもなく終了します。スコアを伸ばして順位をあげよう！",
     "The event will over soon. Increase your score and rank up!"},
    {channel::kRecoveryTicket, "チケット回復", "Recovery Tickets",
     "イベント参加チケットが回復した際の通知", "Notification when event ticket is recovered",
     "チケット回復！", "Recovery Tickets!",
     "イベントチケットが回復しました！今日もイベントに参加しよう！",
     "Event tickets has been recovered! Join event also today!"},
};

// Seconds from now to `at`, through single precision and rounded to the
// nearest whole number, halves to even, as the reminders have always been.
int SecondsUntil(DateTime at) {
  // A float holds whole seconds exactly up to 16,777,216, about 194 days; a longer delay may come
  // out slightly off.
  const auto secs = (at - date_time::now()).count();
  return static_cast<int>(std::nearbyint(static_cast<float>(secs)));
}

// The language is fixed here, when scheduling, and not when the notice is shown.
void Schedule(const Reminder& r, int seconds) {
  const bool ja = japanese();
  LocalPushNotification::AddSchedule(ja ? r.titleJa : r.titleEn, ja ? r.textJa : r.textEn, 1,
                                     seconds, r.channel);
}

}  // namespace

void LocalPushNotification::RegisterChannel(const std::string& cannelId, const std::string& title,
                                            const std::string& description) {
  if (!running("RegisterChannel")) return;
  tv::App::current().notifier().registerChannel({cannelId, title, description, 4});
}

void LocalPushNotification::AllClear() {
  if (!running("AllClear")) return;
  tv::App::current().notices().cancelAll();
  tv::App::current().notifier().clearShown();
}

void LocalPushNotification::AddSchedule(const std::string& title, const std::string& message,
                                        int badgeCount, int elapsedTime,
                                        const std::string& cannelId) {
  SetAndroidNotification(title, message, badgeCount, elapsedTime, cannelId);
}

void LocalPushNotification::SetAndroidNotification(const std::string& title,
                                                   const std::string& message, int badgeCount,
                                                   int elapsedTime, const std::string& cannelId) {
  if (!running("AddSchedule")) return;
  tv::Notice n{cannelId, title, message, badgeCount, "test"};
  // With the clock at 1000, an elapsedTime of 60 makes the notice due at 1060.
  tv::App::current().notices().add(n, unixNow() + elapsedTime);
}

int LocalPushNotification::Update() {
  // Tested directly rather than through running(), which would log a warning every frame.
  if (!tv::App::hasCurrent()) return 0;
  tv::App& app = tv::App::current();
  return app.notices().fireDue(app.notifier(), unixNow());
}

// --- DataMng's reminders ---------------------------------------------------------

void DataMng::PushNotificationInit() {
  const bool ja = japanese();
  for (const Reminder& r : kReminders)
    LocalPushNotification::RegisterChannel(r.channel, ja ? r.nameJa : r.nameEn,
                                           ja ? r.descJa : r.descEn);
  LocalPushNotification::ClearBadges();
}

void DataMng::SetPushNotifications() {
  // The steps below only add, so clearing first is what drops reminders whose condition no longer
  // holds.
  LocalPushNotification::AllClear();
  const EventDataClass& e = EventData;
  // A moment that is past, or exactly now, schedules nothing.
  if (int s = SecondsUntil(e.StartTime); s > 0) Schedule(kReminders[0], s);
  // An event ending at 20:00 is announced at 19:00; inside the last hour nothing is scheduled.
  if (int s = SecondsUntil(e.EndTime - std::chrono::hours{1}); s > 0) Schedule(kReminders[1], s);
  // The refill notice is set for the next midnight, and only while the player has fewer tickets
  // than the event's PlayCount.
  if (UserData.Ticket < e.PlayCount) {
    const DateTime tomorrow = date_time::midnight(date_time::now()) + std::chrono::days{1};
    if (int s = SecondsUntil(tomorrow); s > 0) Schedule(kReminders[2], s);
  }
}

}  // namespace talvorine
