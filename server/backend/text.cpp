/*
 * Converts between date-time text and seconds since 1970 by integer arithmetic alone, with no time
 * zone or system calendar involved. Both parsers run through one strict routine and differ in
 * whether the time of day may be missing; both formatters share one routine and differ in the
 * pattern they pass.
 */
#include "server/backend/text.hpp"

#include <cstdio>

namespace tvs {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(int y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so a leap day is the last day of its
  // year and shifts no other month.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March: 1 March gives 0, 1 February gives (153 * 11 + 2) / 5 =
  // 337.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<Time> parseDateAndTime(std::string_view s, bool timeOptional) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[4] != s[7] || (s[4] != '-' && s[4] != '/')) return std::nullopt;
  std::string_view rest = s.substr(10);
  // Dropped before the emptiness test, so "2024-05-01Z" still counts as a date alone.
  if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
  if (rest.empty()) {
    if (!timeOptional) return std::nullopt;
  } else {
    if (rest.size() != 9 || (rest[0] != ' ' && rest[0] != 'T') || rest[3] != ':' ||
        rest[6] != ':' || !digits(rest, 1, 2, h) || !digits(rest, 4, 2, mi) ||
        !digits(rest, 7, 2, se))
      return std::nullopt;
  }
  // February allows 29 here; the leap test below refuses it in common years such as 2100.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] ||
      (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return Time{std::chrono::seconds(days * 86400L + h * 3600L + mi * 60L + se)};
}

std::string format(Time t, const char* pattern) {
  auto secs = t.time_since_epoch().count();
  // Rounds down, not toward zero, so the remainder stays within 0 to 86399: second -1 is day -1
  // with remainder 86399.
  long days = static_cast<long>(secs >= 0 ? secs / 86400 : (secs - 86399) / 86400);
  long rem = static_cast<long>(secs - days * 86400L);
  // Civil date from days (inverse of daysFromCivil).
  long z = days + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long y = static_cast<long>(yoe) + era * 400 + (m <= 2);
  char buf[40];
  std::snprintf(buf, sizeof buf, pattern, y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
  return buf;
}

}  // namespace

std::optional<Time> parseDateTime(std::string_view s) {
  return parseDateAndTime(s, false);
}

std::string formatDateTime(Time t) {
  return format(t, "%04ld-%02u-%02u %02ld:%02ld:%02ld");
}

std::optional<Time> parseIsoUtc(std::string_view s) {
  if (s.size() == 10 || (s.size() == 11 && s.back() == 'Z')) return parseDateAndTime(s, true);
  return parseDateAndTime(s, false);
}

std::string formatIsoUtc(Time t) {
  return format(t, "%04ld-%02u-%02uT%02ld:%02ld:%02ldZ");
}

}  // namespace tvs
