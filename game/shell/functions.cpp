/*
 * Builds random identifiers and percent-escaped link text; both helpers are stateless apart from
 * the random source that makeUUID draws on.
 */
#include "game/shell/functions.hpp"

#include <random>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"

namespace talvorine {

std::string Functions::makeUUID() {
  // The highest valid index, 61 for the 62 characters, because std::uniform_int_distribution
  // includes both of its ends.
  const int last = static_cast<int>(kUuidAlphabet.size()) - 1;
  std::string id;
  id.reserve(kUuidLength);
  if (tv::App::hasCurrent()) {
    tv::Random& random = tv::App::current().random();
    for (int i = 0; i < kUuidLength; ++i)
      id.push_back(kUuidAlphabet[static_cast<std::size_t>(random.range(0, last))]);
    return id;
  }
  tv::log::warn("makeUUID called with no app running; using a one-off random source");
  std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, last);
  for (int i = 0; i < kUuidLength; ++i)
    id.push_back(kUuidAlphabet[static_cast<std::size_t>(pick(gen))]);
  return id;
}

std::string Functions::escapeUriData(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex. As
    // unsigned, the UTF-8 bytes C3 A9 become %C3%A9, and a space becomes %20.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace talvorine
