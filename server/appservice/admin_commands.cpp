/*
 * Checks what the operator typed for app versions, maintenance, notices and reports, then reads or
 * changes the store. A command that writes goes through its checks first and returns at the first
 * one that fails, so refused input leaves the store as it was. The checks are chained with ||,
 * which makes their order the order in which problems are reported. Nothing is kept between calls,
 * and the caller passes in the time, so one command judges everything by the same moment. A
 * StoreError is not caught here and passes to the caller.
 */
#include "server/appservice/admin_commands.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "protocol/appservice.hpp"
#include "server/appservice/rules.hpp"
#include "server/backend/text.hpp"
#include "server/common/form.hpp"

namespace tvs::app {

namespace wire = tvp::appservice;
using Json = nlohmann::ordered_json;
using namespace std::chrono;

namespace {

constexpr int kBadInput = 2;

// Prints the problem, if any; true when there was one.
bool refuse(std::ostream& err, const std::string& flag, const Problem& problem) {
  // An empty Problem means that the value passed its check.
  if (!problem) return false;
  err << flag << ": " << *problem << '\n';
  return true;
}

// Goes ahead of the format checks in a chain, so that an option left out is called required and
// not malformed.
bool missing(std::ostream& err, const std::string& flag, const std::string& value) {
  if (!value.empty()) return false;
  err << flag << " is required\n";
  return true;
}

// A backslash and "n" in an argument -> a line break.
std::string withLineBreaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Testing i + 1 first keeps a backslash at the very end from reading past the text; it is
    // copied as it is, like one before another letter. The four characters a, \, n, b become
    // three: a, a line break, b.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A line break -> a backslash and "n", so that a notice lists on one line.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

// A day converts to its midnight, and the first ten characters of 2024-05-01T00:00:00Z are the
// date.
std::string dayText(sys_days d) {
  return formatIsoUtc(Time{d}).substr(0, 10);
}

// Reads an optional ISO 8601 time; false (with the reason printed) when it is not one.
bool readTime(std::ostream& err, const std::string& flag, const std::string& text,
              std::optional<Time>& out) {
  // An option not given is no error: `out` stays empty, which means no limit on that side.
  if (text.empty()) return true;
  out = parseIsoUtc(text);
  if (out) return true;
  err << flag << ": not an ISO 8601 UTC time (2024-05-01T09:00:00Z): \"" << text << "\"\n";
  return false;
}

Json noticeJson(const Notice& n, Time now) {
  Json j{{"id", n.id},
         {"bundle", n.bundle},
         {"os", n.os},
         {"en", n.textEn},
         {"ja", n.textJa},
         {"link", n.link},
         {"from", n.from ? formatIsoUtc(*n.from) : ""},
         {"until", n.until ? formatIsoUtc(*n.until) : ""}};
  // The start counts and the end does not: a notice from 09:00 until 10:00 is due at 09:00 and no
  // longer at 10:00. A missing time leaves that side open.
  j["due"] = (!n.from || *n.from <= now) && (!n.until || now < *n.until);
  return j;
}

}  // namespace

int setRelease(Store& store, const ReleaseArgs& a, Time now, std::ostream& out, std::ostream& err) {
  // The store id is checked just when one was given. checkBundle and checkPlatform get false here,
  // as a release names one app and one platform; the commands that accept All pass true.
  if (missing(err, "--bundle", a.bundle) || missing(err, "--platform", a.platform) ||
      missing(err, "--version", a.version) ||
      refuse(err, "--bundle", checkBundle(a.bundle, false)) ||
      refuse(err, "--platform", checkPlatform(a.platform, false)) ||
      refuse(err, "--version", checkVersion(a.version)) ||
      (!a.storeId.empty() && refuse(err, "--store-id", checkStoreId(a.storeId))))
    return kBadInput;
  // Without --store-id the bundle may have to serve as the store id, so it must pass that rule as
  // well. A bundle such as my-game fails for its '-'.
  if (a.storeId.empty() && checkStoreId(a.bundle)) {
    err << "--store-id: the bundle is no store id (it holds '-'); give one\n";
    return kBadInput;
  }
  store.setAppRelease(a.bundle, {a.platform, a.storeId, a.version, now});
  // Read back from the store instead of echoing the arguments, because a.storeId may be empty and
  // the operator should see the id now in force.
  for (const AppRelease& r : store.appBundle(a.bundle).releases)
    if (r.platform == a.platform)
      out << a.bundle << ' ' << r.platform << ": version " << r.version << ", store id "
          << r.storeId << '\n';
  return 0;
}

int setMaintenance(Store& store, const MaintenanceArgs& a, Time now, std::ostream& out,
                   std::ostream& err) {
  if (missing(err, "--bundle", a.bundle) || refuse(err, "--bundle", checkBundle(a.bundle, true)))
    return kBadInput;
  // Equal flags cover both mistakes at once: neither given (false, false) and both given (true,
  // true).
  if (a.on == a.off) {
    err << "give exactly one of --on and --off\n";
    return kBadInput;
  }
  // A warning and not a refusal: maintenance is still switched on and the exit code stays 0.
  // Switching off, or naming All, skips the lookup.
  if (a.on && a.bundle != wire::kAll && store.appBundle(a.bundle).releases.empty())
    err << "warning: " << a.bundle
        << " has no version set; its players read the answer as a failure (no network) until "
           "`admin app version` sets one\n";
  store.setAppMaintenance(a.bundle, a.on, now);
  out << "maintenance " << (a.on ? "on" : "off") << " for " << a.bundle << '\n';
  return 0;
}

int addNotice(Store& store, const NoticeArgs& a, Time now, std::ostream& out, std::ostream& err) {
  NewNotice n;
  n.bundle = a.bundle;
  n.os = a.os;
  // Converted before the checks below, so that checkNoticeText judges the text as it will be
  // stored.
  n.textEn = withLineBreaks(a.en);
  n.textJa = withLineBreaks(a.ja);
  n.link = a.link;
  // missing() and refuse() are true for a bad value but readTime() is true for a good one, hence
  // the negation on the last two.
  if (missing(err, "--bundle", a.bundle) || missing(err, "--os", a.os) ||
      refuse(err, "--bundle", checkBundle(n.bundle, true)) ||
      refuse(err, "--os", checkPlatform(n.os, true)) ||
      refuse(err, "--en", checkNoticeText(n.textEn)) ||
      refuse(err, "--ja", checkNoticeText(n.textJa)) ||
      (!n.link.empty() && refuse(err, "--link", checkLink(n.link))) ||
      !readTime(err, "--from", a.from, n.from) || !readTime(err, "--until", a.until, n.until))
    return kBadInput;
  // Equal times are refused too, since the end is exclusive and the notice would have no moment to
  // show. With one side open there is nothing to compare.
  if (n.from && n.until && *n.until <= *n.from) {
    err << "--until must be later than --from\n";
    return kBadInput;
  }
  // An end equal to `now` is already over by the same rule.
  if (n.until && *n.until <= now) {
    err << "--until is already past: the notice would never show\n";
    return kBadInput;
  }
  out << store.addNotice(n, now) << '\n';
  return 0;
}

// Absent times and links print as "-", so that no column is blank; noticeJson uses "" for the same
// cases.
int listNotices(Store& store, std::ostream& out) {
  out << "id\tbundle\tos\tfrom\tuntil\tlink\ten\tja\n";
  for (const Notice& n : store.listNotices())
    out << n.id << '\t' << n.bundle << '\t' << n.os << '\t'
        << (n.from ? formatIsoUtc(*n.from) : "-") << '\t'
        << (n.until ? formatIsoUtc(*n.until) : "-") << '\t' << (n.link.empty() ? "-" : n.link)
        << '\t' << oneLine(n.textEn) << '\t' << oneLine(n.textJa) << '\n';
  return 0;
}

int removeNotice(Store& store, const std::string& id, std::ostream& out, std::ostream& err) {
  // Text, zero and negative numbers are bad input (2), while a well-formed id that the store does
  // not hold gives 1.
  auto n = parseInt(id, 1, INT64_MAX);
  if (!n) {
    err << "ID: a notice id is a positive number (see `admin app notice list`)\n";
    return kBadInput;
  }
  if (!store.removeNotice(*n)) {
    err << "no notice " << *n << '\n';
    return 1;
  }
  out << "notice " << *n << " removed\n";
  return 0;
}

int showApp(Store& store, const std::string& bundle, Time now, std::ostream& out,
            std::ostream& err) {
  if (missing(err, "--bundle", bundle) || refuse(err, "--bundle", checkBundle(bundle, false)))
    return kBadInput;
  // Created as an array so that an app without notices prints [] and not null.
  Json notices = Json::array();
  // Notices for both platforms are listed, including ones not due now; the "due" field tells them
  // apart.
  for (const Notice& n : store.listNotices())
    if (n.bundle == bundle || n.bundle == wire::kAll) notices.push_back(noticeJson(n, now));
  // propertyBody returns JSON text, so it is parsed again to nest as an object or array instead of
  // a quoted string.
  Json j{
      {"bundle", bundle},
      {"property", Json::parse(propertyBody(store.appBundle(wire::kAll), store.appBundle(bundle)))},
      {"notices", std::move(notices)}};
  out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}

int analyticsReport(Store& store, const std::string& days, Time now, std::ostream& out,
                    std::ostream& err) {
  auto n = parseInt(days.empty() ? "7" : days, 1, 366);
  if (!n) {
    err << "--days: a number of days from 1 to 366\n";
    return kBadInput;
  }
  // Cut to midnight UTC, the unit in which the counts are kept.
  const sys_days today = floor<std::chrono::days>(now);
  // (day, platform) -> counts by event, in the order of the header.
  const std::string columns[] = {wire::analytics::event::kVisitStart,
                                 wire::analytics::event::kScreenView,
                                 wire::analytics::event::kVisitEnd, kVisitorsCount};
  std::map<std::pair<sys_days, std::string>, std::map<std::string, std::int64_t>> table;
  // Both ends of the range are included, hence n - 1: with 7 days on 2024-05-07 it starts at
  // 2024-05-01. The map then sorts the rows by day and, within a day, by platform.
  for (const AnalyticsCount& c : store.analyticsCounts(today - std::chrono::days{*n - 1}, today))
    table[{c.day, c.platform}][c.event] = c.count;
  out << "day\tplatform";
  for (const auto& col : columns) out << '\t' << col;
  out << '\n';
  for (auto& [key, counts] : table) {
    out << dayText(key.first) << '\t' << key.second;
    // operator[] yields 0 for an event with no count that day, so the row keeps its full width; it
    // may insert, which is why the loop takes non-const references.
    for (const auto& col : columns) out << '\t' << counts[col];
    out << '\n';
  }
  return 0;
}

}  // namespace tvs::app
