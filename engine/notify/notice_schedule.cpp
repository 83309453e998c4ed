// The schedule of notices kept in the settings store, one pending per channel.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/core/log.hpp"
#include "engine/notify/notifier.hpp"
#include "engine/settings/settings_store.hpp"

namespace tv {

// Keeps pending notices in memory and mirrors every change to one settings key as a JSON array.
// Loading parses without exceptions, skips entries that lack an integer due time, and passes the
// rest through add(), so the last of several entries for a channel wins. add(), cancelAll() and
// fireDue() each change `pending_` first and then call store(), which writes the whole list.
NoticeSchedule::NoticeSchedule(SettingsStore& store) : store_(store) {
  const std::string text = store_.getString(kKey, "");
  if (text.empty()) return;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) {
    log::warn("the notice schedule is unreadable; it starts empty");
    return;
  }
  for (const auto& e : j) {
    if (!e.is_object() || !e.contains("due") || !e["due"].is_number_integer()) continue;
    Pending p;
    p.notice.channel = e.value("channel", "");
    p.notice.title = e.value("title", "");
    p.notice.body = e.value("body", "");
    p.notice.badge = e.value("badge", 0);
    p.notice.data = e.value("data", "");
    p.due = e["due"].get<int64_t>();
    add(p.notice, p.due);
  }
}

void NoticeSchedule::add(const Notice& n, int64_t due) {
  std::erase_if(pending_, [&](const Pending& p) { return p.notice.channel == n.channel; });
  pending_.push_back({n, due});
  store();
}

void NoticeSchedule::cancelAll() {
  // An empty list can still have stored text behind it, for instance text that could not be
  // parsed; that is overwritten too.
  if (pending_.empty() && !store_.hasKey(kKey)) return;
  pending_.clear();
  store();
}

int NoticeSchedule::fireDue(Notifier& notifier, int64_t now) {
  // Copies, because the originals are erased before they are shown. With now = 100, notices due at
  // 50 and 100 are taken and one due at 101 stays.
  std::vector<Pending> due;
  for (const Pending& p : pending_)
    if (p.due <= now) due.push_back(p);
  if (due.empty()) return 0;
  // Dropped and stored before showing: a crash in between loses a notice
  // rather than showing it twice.
  std::erase_if(pending_, [&](const Pending& p) { return p.due <= now; });
  store();
  // Earliest first; notices with equal due times have no guaranteed order.
  std::sort(due.begin(), due.end(),
            [](const Pending& a, const Pending& b) { return a.due < b.due; });
  for (const Pending& p : due)
    if (!notifier.show(p.notice)) log::warn("notice on '{}' was not shown", p.notice.channel);
  return static_cast<int>(due.size());
}

void NoticeSchedule::store() {
  nlohmann::json j = nlohmann::json::array();
  for (const Pending& p : pending_)
    j.push_back({{"channel", p.notice.channel},
                 {"title", p.notice.title},
                 {"body", p.notice.body},
                 {"badge", p.notice.badge},
                 {"data", p.notice.data},
                 {"due", p.due}});
  store_.setString(kKey, j.dump());
  store_.flush();
}

}  // namespace tv
