/*
 * Reads single reply members; Int goes through Text, so 12 and "12" give the same number.
 */
#include "game/backend/response.hpp"

#include "game/data/prefs_codec.hpp"

namespace talvorine::reply {

std::optional<std::string> Text(const nlohmann::json& member) {
  if (member.is_string()) return member.get<std::string>();
  if (member.is_number()) return member.dump();
  return std::nullopt;
}

std::optional<int> Int(const nlohmann::json& member) {
  auto text = Text(member);
  if (!text) return std::nullopt;
  return prefs_text::parseInt(*text);
}

std::optional<DateTime> Time(const nlohmann::json& member) {
  // Checked first because get_ref throws on a member that is not a string.
  if (!member.is_string()) return std::nullopt;
  return date_time::parse(member.get_ref<const std::string&>());
}

}  // namespace talvorine::reply
