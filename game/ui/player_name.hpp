#pragma once
// The rule for a player's name is the backend's own (protocol/text.hpp):
// control characters and the bidirectional marks are dropped, white space is
// trimmed at both ends and at most kMaxNameChars characters are kept. A name
// that ends up empty is no name.
#include <string>
#include <string_view>

#include "protocol/text.hpp"

namespace talvorine {

inline constexpr std::size_t kMaxNameChars = tvp::text::kMaxNameChars;

// The cleaned name; "" when nothing but white space and controls was typed.
// Bytes that are not UTF-8 are dropped.
inline std::string cleanPlayerName(std::string_view typed) {
  return tvp::text::cleanName(typed);
}

}  // namespace talvorine
