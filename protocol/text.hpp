#pragma once
// The text rule both ends apply to what a player types: the game cleans a
// name before it shows and stores it, the backend before it keeps it, and
// the two must agree or a player's name would change on its way to the
// server. Pure functions: no I/O.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvp::text {

// The most characters a player's name keeps.
inline constexpr std::size_t kMaxNameChars = 16;

namespace detail {

struct CodePoint {
  std::uint32_t cp;
  std::size_t begin, end;
};

// Valid UTF-8 sequences only; a stray byte is skipped. An overlong form, a
// surrogate or a value past U+10FFFF is not valid: kept, it would reach the
// other end as text that is not UTF-8.
inline std::vector<CodePoint> decode(std::string_view s) {
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80             ? 1
                            : (b & 0xE0) == 0xC0 ? 2
                            : (b & 0xF0) == 0xE0 ? 3
                            : (b & 0xF8) == 0xF0 ? 4
                                                 : 0;
    bool ok = len > 0 && i + len <= s.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    ok = ok && cp >= kLeast[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      ++i;
      continue;
    }
    out.push_back({cp, i, i + len});
    i += len;
  }
  return out;
}

// C0, DEL, C1, and the bidirectional embedding, override, isolate and mark
// characters, and the byte-order mark.
inline bool isControl(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0xFEFF;
}

inline bool isSpace(std::uint32_t cp) {
  return cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B) ||
         cp == 0x1680 || cp == 0x202F || cp == 0x205F;
}

}  // namespace detail

// Drops control characters and bytes that are not UTF-8, trims white space
// (ASCII, no-break, ideographic and the other Unicode spaces) at both ends
// and keeps at most `maxChars` code points.
inline std::string cleanText(std::string_view in, std::size_t maxChars) {
  std::vector<detail::CodePoint> kept;
  for (const auto& c : detail::decode(in))
    if (!detail::isControl(c.cp)) kept.push_back(c);
  std::size_t first = 0, last = kept.size();
  while (first < last && detail::isSpace(kept[first].cp)) ++first;
  if (last - first > maxChars) last = first + maxChars;
  while (last > first && detail::isSpace(kept[last - 1].cp)) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i)
    out.append(in.substr(kept[i].begin, kept[i].end - kept[i].begin));
  return out;
}

// A player's name; "" when nothing but white space and controls was typed.
inline std::string cleanName(std::string_view in) {
  return cleanText(in, kMaxNameChars);
}

}  // namespace tvp::text
