/*
 * Converts the game's whole-second moments to and from text and derives days from them. Canonical
 * text is left to prefs_text; only parseLegacy scans by hand, using small helpers that eat the
 * front of a string_view as they match. Day arithmetic uses floor so that moments before the epoch
 * land on the right day, and localMidnight alone consults the device's time zone.
 */
#include "game/data/date_time.hpp"

#include <cstdio>
#include <ctime>

#include "engine/app/app.hpp"

namespace talvorine::date_time {
namespace {

using namespace std::chrono;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One to `maxWidth` digits.
bool number(std::string_view& s, std::size_t maxWidth, int& out) {
  // The width limit also rules out overflow. With a limit of 2, "123/" yields 12 and leaves "3/",
  // so the caller's following take of '/' fails.
  std::size_t n = 0;
  out = 0;
  while (n < s.size() && n < maxWidth && s[n] >= '0' && s[n] <= '9')
    out = out * 10 + (s[n++] - '0');
  s.remove_prefix(n);
  return n > 0;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string format(DateTime value) {
  return prefs_text::dateTimeText(value);
}

std::optional<DateTime> parse(std::string_view text) {
  return prefs_text::parseDateTime(text);
}

std::optional<DateTime> parseLegacy(std::string_view text) {
  if (auto v = parse(text)) return v;
  std::string_view s = trim(text);
  int mo = 0, d = 0, y = 0, h = 0, mi = 0, sec = 0;
  // Month comes before day. Each step consumes its part of s, and the chain stops at the first
  // mismatch.
  if (!number(s, 2, mo) || !take(s, '/') || !number(s, 2, d) || !take(s, '/') || !number(s, 4, y) ||
      !take(s, ' ') || !number(s, 2, h) || !take(s, ':') || !number(s, 2, mi) || !take(s, ':') ||
      !number(s, 2, sec))
    return std::nullopt;
  s = trim(s);
  if (s == "AM" || s == "PM") {
    if (h < 1 || h > 12) return std::nullopt;
    // Twelve wraps to zero before the half-day is added: 12 AM gives 0, 12 PM gives 12 and 3 PM
    // gives 15.
    h = h % 12 + (s == "PM" ? 12 : 0);
  } else if (!s.empty()) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() turns away dates such as 2/30, which sys_days would otherwise convert to some other day.
  // Year 0 is refused, so no result precedes kZero.
  if (y < 1 || !ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return DateTime{sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec}};
}

DateTime now() {
  const auto t = tv::App::hasCurrent() ? tv::App::current().wallClock().now() : system_clock::now();
  return floor<seconds>(t);
}

DateTime midnight(DateTime value) {
  // One second before the epoch floors to the previous day; truncation toward zero would give the
  // epoch's own day.
  return DateTime{floor<days>(value)};
}

unsigned dayOfMonth(DateTime value) {
  return static_cast<unsigned>(year_month_day{floor<days>(value)}.day());
}

DateTime localMidnight(DateTime utc) {
  const std::time_t t = static_cast<std::time_t>(utc.time_since_epoch().count());
  std::tm local{};
  // If the local conversion fails, the UTC day stands in.
  if (!localtime_r(&t, &local)) return midnight(utc);
  const year_month_day ymd{year{local.tm_year + 1900},
                           month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  return DateTime{sys_days{ymd}};
}

std::string compactText(DateTime value) {
  const sys_days d = floor<days>(value);
  const year_month_day ymd{d};
  // Since d is the floored day, the remainder is never negative, even before the epoch, and the
  // fields stay within one day.
  const hh_mm_ss<seconds> t{value - d};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()));
  return buf;
}

}  // namespace talvorine::date_time
