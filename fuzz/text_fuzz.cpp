// Fuzz target for the text rule both ends apply to what a player types
// (protocol/text.hpp). The decoder must report only well-formed sequences,
// each the shortest form of a Unicode scalar value, in order and without
// overlap, and all of a valid input. cleanText must give valid UTF-8 with no
// controls, no white space at either end and at most its bound of code
// points; it is compared with a plain version written here and must leave its
// own output unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/oracles.hpp"
#include "protocol/text.hpp"

namespace {

using tvfuzz::broken;
namespace text = tvp::text;

struct Span {
  std::uint32_t first, last;
};

bool within(std::uint32_t cp, std::initializer_list<Span> spans) {
  for (auto s : spans)
    if (cp >= s.first && cp <= s.last) return true;
  return false;
}

bool refControl(std::uint32_t cp) {
  return within(cp, {{0x00, 0x1F},
                     {0x7F, 0x9F},
                     {0x200E, 0x200F},
                     {0x202A, 0x202E},
                     {0x2066, 0x2069},
                     {0xFEFF, 0xFEFF}});
}

bool refSpace(std::uint32_t cp) {
  return within(cp, {{0x20, 0x20},
                     {0xA0, 0xA0},
                     {0x1680, 0x1680},
                     {0x2000, 0x200B},
                     {0x202F, 0x202F},
                     {0x205F, 0x205F},
                     {0x3000, 0x3000}});
}

// The code points of the well-formed sequences of `s`; any other byte is skipped alone.
std::vector<std::uint32_t> refDecodeLoose(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    for (; len <= 4 && i + len <= s.size(); ++len)
      if (const auto cps = tvfuzz::plainDecode(s.substr(i, len)); cps && cps->size() == 1) break;
    if (len > 4 || i + len > s.size()) {
      ++i;
      continue;
    }
    out.push_back(*tvfuzz::plainDecode(s.substr(i, len))->begin());
    i += len;
  }
  return out;
}

std::string refClean(std::string_view in, std::size_t maxChars) {
  std::vector<std::uint32_t> kept;
  for (auto cp : refDecodeLoose(in))
    if (!refControl(cp)) kept.push_back(cp);
  std::size_t first = 0;
  while (first < kept.size() && refSpace(kept[first])) ++first;
  std::size_t last = std::min(kept.size(), first + maxChars);
  while (last > first && refSpace(kept[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += tvfuzz::plainEncode(kept[i]);
  return out;
}

void checkDecode(std::string_view input) {
  const auto points = text::detail::decode(input);
  std::size_t at = 0;
  std::string whole;
  for (const auto& p : points) {
    if (p.begin < at || p.end <= p.begin || p.end > input.size())
      broken("a decoded sequence out of place", input);
    const auto bytes = input.substr(p.begin, p.end - p.begin);
    if (p.cp > 0x10FFFF || (p.cp >= 0xD800 && p.cp <= 0xDFFF) || bytes != tvfuzz::plainEncode(p.cp))
      broken("a decoded sequence that is not the shortest form of a scalar value", bytes);
    at = p.end;
    whole.append(bytes);
  }
  if (tvfuzz::plainUtf8(input) && whole != input) broken("valid UTF-8 not decoded whole", input);
}

void checkClean(std::string_view input, std::size_t maxChars) {
  const std::string out = text::cleanText(input, maxChars);
  const auto cps = tvfuzz::plainDecode(out);
  if (!cps) broken("cleanText gave text that is not UTF-8", input, out);
  if (cps->size() > maxChars) broken("cleanText kept more than its bound", input, out);
  for (auto cp : *cps)
    if (refControl(cp)) broken("cleanText kept a control character", input, out);
  if (!cps->empty() && (refSpace(cps->front()) || refSpace(cps->back())))
    broken("cleanText left white space at an end", input, out);
  if (out != refClean(input, maxChars)) broken("cleanText disagrees", input, out);
  if (text::cleanText(out, maxChars) != out) broken("cleanText changes its own output", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkDecode(input);
  const std::size_t bound = tvfuzz::hashOf(input) % 40;
  for (std::size_t maxChars : {text::kMaxNameChars, std::size_t{32}, std::size_t{64}, bound})
    checkClean(input, maxChars);
  if (text::cleanName(input) != text::cleanText(input, text::kMaxNameChars))
    broken("cleanName is not cleanText to a name's bound", input);
  return 0;
}
