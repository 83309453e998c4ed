#pragma once
// Response: the reply holder of one backend request. Every request makes its
// own (DatabaseMng::RequestInit), so a reply can only ever land in the holder
// of the request it answers, however many requests are in flight.
//
// Also the reading rules for reply members: numbers come as JSON numbers or
// as strings and are taken by their text as decimal integers; date-times are
// read with the record's date-time parser as UTC.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "game/data/date_time.hpp"

namespace talvorine {

class Response {
 public:
  explicit Response(std::string type_) : type(std::move(type_)) {}

  // Kind of the request: "SetUserData", "SearchEventData", ...
  std::string type;
  // Body of the reply.
  std::string text;
  // The "result" member of the last object of the reply; null when that
  // object has none (or the reply is not an array of objects).
  std::optional<std::string> Result;
  // The transfer ended with a complete 2xx reply.
  bool received = false;
};

namespace reply {

// The member's text (a string's content, a number's decimal form); nullopt
// for other JSON types.
std::optional<std::string> Text(const nlohmann::json& member);
// The member's text as a decimal integer; nullopt when it does not parse.
std::optional<int> Int(const nlohmann::json& member);
// The member's text as a date-time (UTC); nullopt when it does not parse.
std::optional<DateTime> Time(const nlohmann::json& member);

}  // namespace reply
}  // namespace talvorine
