#pragma once
// The app service's and the analytics collector's tables, over the same
// connection layer as the rest of the store (sql.hpp): releases per bundle and
// platform, maintenance switches per bundle (and "All"), notices, and analytics
// counts per UTC day, platform and event with the day's distinct visitors.
// SqlStore owns one and forwards its Store methods here.
#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

#include "server/store/sql.hpp"

namespace tvs::sql {

class AppTables {
 public:
  explicit AppTables(Db& db) : db_(db) {}

  // Schema statements, run by the store's set-up in its transaction.
  static const char* schema(bool postgres);

  void setRelease(std::string_view bundle, const AppRelease& release);
  void setMaintenance(std::string_view bundle, bool on, Time now);
  AppBundle bundle(std::string_view bundle);
  std::int64_t addNotice(const NewNotice& notice, Time now);
  std::vector<Notice> listNotices();
  bool removeNotice(std::int64_t id);
  std::vector<Notice> dueNotices(std::string_view bundle, std::string_view os, Time now);
  void recordAnalytics(const AnalyticsHit& hit);
  std::vector<AnalyticsCount> analyticsCounts(std::chrono::sys_days from, std::chrono::sys_days to);

 private:
  Db& db_;
  // The last day whose visitor rows older than yesterday were dropped.
  std::atomic<std::int64_t> prunedDay_{0};
};

}  // namespace tvs::sql
