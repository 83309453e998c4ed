#pragma once
// LocalPushNotification: the small static wrapper over the app's local
// notices (the App's notifier and its schedule in the settings store). It
// registers channels, schedules a notice some seconds ahead (one pending per
// channel), cancels them all, and once a frame shows what has fallen due;
// the first frame of a run shows, once, what fell due while the app was
// closed. With no App running every call is logged and skipped.
//
// DataMng's reminders (PushNotificationInit, SetPushNotifications) are built
// on it in local_push_notification.cpp.
#include <string>

namespace talvorine {

namespace channel {
inline constexpr const char* kEventStart = "EventStart";
inline constexpr const char* kEventOver = "EventOver";
inline constexpr const char* kRecoveryTicket = "RecoveryTicket";
}  // namespace channel

class LocalPushNotification {
 public:
  static void RegisterChannel(const std::string& cannelId, const std::string& title,
                              const std::string& description);
  // Cancels every scheduled notice, then takes away those already shown.
  static void AllClear();
  // Desktops keep no badge count: nothing to clear.
  static void ClearBadges() {}
  static void AddSchedule(const std::string& title, const std::string& message, int badgeCount,
                          int elapsedTime, const std::string& cannelId);
  static void SetAndroidNotification(const std::string& title, const std::string& message,
                                     int badgeCount, int elapsedTime, const std::string& cannelId);
  // Once a frame: shows the notices that are due; how many.
  static int Update();
};

}  // namespace talvorine
