#pragma once
// Desktop notifications: the service that shows one notice now, and the
// schedule of our own that keeps notices for later in the settings store.
//
// - Notifier: shows a notice at once on a channel registered before. The
//   libnotify notifier (libnotify_notifier.cpp) is the desktop's; the
//   recording notifier keeps what it was asked to show (headless runs, tests).
// - NoticeSchedule: at most one pending notice per channel, kept under one
//   settings key as JSON, so the schedule outlives the process. What falls
//   due while the app runs is shown by fireDue() then; what fell due while
//   it did not is shown once by the first fireDue() of the next run.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tv {

class SettingsStore;

struct NoticeChannel {
  std::string id, name, description;
  int importance = 4;  // 0..5; 4 is "high"
};

struct Notice {
  std::string channel, title, body;
  int badge = 0;
  std::string data;  // attached text, handed back by no desktop
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Registers or updates a channel; notices name it by id.
  virtual void registerChannel(const NoticeChannel& c) { channels_[c.id] = c; }
  // Shows a notice now. False when the desktop refused it.
  virtual bool show(const Notice& n) = 0;
  // Takes away the notices this run has shown.
  virtual void clearShown() = 0;
  const std::map<std::string, NoticeChannel>& channels() const { return channels_; }

 private:
  std::map<std::string, NoticeChannel> channels_;
};

// Keeps every notice it is asked to show; shows nothing.
class RecordingNotifier : public Notifier {
 public:
  bool show(const Notice& n) override {
    shown.push_back(n);
    return true;
  }
  void clearShown() override { ++clears; }
  std::vector<Notice> shown;
  int clears = 0;
};

// The desktop's notification service through libnotify, with the icon file
// `iconPath` (empty: a themed name). Falls back to recording, with a warning,
// when no notification service can be reached.
std::unique_ptr<Notifier> makeDesktopNotifier(const std::string& appName,
                                              const std::string& iconPath);

// Writes the app's notice icon, a small PNG drawn by code, to `file`.
bool writeNoticeIcon(const std::string& file);

class NoticeSchedule {
 public:
  static constexpr const char* kKey = "localNotices";

  struct Pending {
    Notice notice;
    int64_t due = 0;  // Unix seconds
  };

  // The schedule stored under kKey in `store` (unreadable: empty).
  explicit NoticeSchedule(SettingsStore& store);
  // Replaces the pending notice of the same channel, if any.
  void add(const Notice& n, int64_t due);
  void cancelAll();
  // Shows, then drops, every pending notice due at `now`; the count shown.
  int fireDue(Notifier& notifier, int64_t now);
  const std::vector<Pending>& pending() const { return pending_; }

 private:
  void store();
  SettingsStore& store_;
  std::vector<Pending> pending_;
};

}  // namespace tv
