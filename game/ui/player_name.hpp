#pragma once
// The rule for a player's name, the same as the backend's: control characters
// and the bidirectional marks are dropped, white space is trimmed at both
// ends and at most kMaxNameChars characters are kept. A name that ends up
// empty is no name.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvorine {

inline constexpr std::size_t kMaxNameChars = 16;

// The cleaned name; "" when nothing but white space and controls was typed.
// Bytes that are not UTF-8 are dropped.
std::string cleanPlayerName(std::string_view typed);

}  // namespace talvorine
