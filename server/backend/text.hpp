#pragma once
// Text rules of the backend: player names and other free text are data, so
// they are cleaned before they are stored; date-times use the client's form.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text.hpp"
#include "server/store/store.hpp"

namespace tvs {

// Free text is cleaned by the rule the game applies too (protocol/text.hpp):
// controls and bidirectional marks dropped, white space trimmed, at most
// `maxChars` code points. The input is valid UTF-8 (checked on arrival).
using tvp::text::cleanText;
// A player's name: cleanText with at most 16 characters.
using tvp::text::cleanName;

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
