#pragma once
// Text rules of the backend: player names and other free text are data, so
// they are cleaned before they are stored; date-times use the client's form.
#include <optional>
#include <string>
#include <string_view>

#include "server/store/store.hpp"

namespace tvs {

// Removes control characters (C0, DEL, C1) and the bidirectional embedding,
// override and isolate marks, trims white space at both ends (ASCII, no-break
// and ideographic spaces) and keeps at most `maxChars` code points. The input
// must be valid UTF-8.
std::string cleanText(std::string_view in, std::size_t maxChars);
// A player's name: cleanText with at most 16 characters.
inline std::string cleanName(std::string_view in) {
  return cleanText(in, 16);
}

// "yyyy-MM-dd HH:mm:ss" (also '/' between the date parts, 'T' before the time
// and a trailing 'Z'), taken as UTC; nullopt when it is not such a date-time.
std::optional<Time> parseDateTime(std::string_view s);
// "yyyy-MM-dd HH:mm:ss" in UTC.
std::string formatDateTime(Time t);
// ISO 8601 for the admin CLI: "2024-05-01T09:00:00Z", also without 'Z' or with
// a space; the date alone means its midnight.
std::optional<Time> parseIsoUtc(std::string_view s);
std::string formatIsoUtc(Time t);

}  // namespace tvs
