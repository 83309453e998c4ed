#pragma once
// Date-time values of the player record and the app-wide state: UTC wall-clock
// moments to the whole second, kept as text in one form, "yyyy-MM-dd HH:mm:ss"
// (no zone). The text routine is the preference stores' own (prefs_text), so
// the record, the stores and the backend fields all read and write one form.
//
// "Zero" is the smallest representable moment, 0001-01-01 00:00:00; values
// before the epoch are ordinary (negative) sys_seconds.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "game/data/prefs_codec.hpp"

namespace talvorine {

using DateTime = prefs_text::DateTime;

namespace date_time {

inline constexpr DateTime kZero{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

// "yyyy-MM-dd HH:mm:ss".
std::string format(DateTime value);
// Reads what format writes (and the few looser forms of prefs_text); empty
// when the text is not a date-time. Never throws.
std::optional<DateTime> parse(std::string_view text);
// parse, then the forms that older versions wrote with a culture's general
// pattern: "M/d/yyyy H:mm:ss" with an optional " AM"/" PM".
std::optional<DateTime> parseLegacy(std::string_view text);

// UTC now from the running app's wall clock (the system clock when no app
// runs, e.g. while statics are built), to the whole second.
DateTime now();
// 00:00:00 of the same UTC day.
DateTime midnight(DateTime value);
// The day of the month, 1..31.
unsigned dayOfMonth(DateTime value);
// The local calendar date of a UTC moment, at 00:00:00, as a wall value.
DateTime localMidnight(DateTime utc);
// "yyyyMMddHHmmss", for names of keys and files.
std::string compactText(DateTime value);

}  // namespace date_time
}  // namespace talvorine
