// Fuzz target for the form bodies the backend and the app service read, and
// for the request target's path. The input is read as a form body and checked
// against plain reference versions written here: formDecode against a slow
// decoder, validUtf8 against a code-point decoder, parseInt against a
// digit-by-digit reader, Form::parse against a split-and-decode of the body.
// The input is also taken as raw names and values, encoded as a client would,
// and the parser must give exactly those fields back; and as a Content-Type,
// which isFormMediaType must judge as a plain comparison does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/oracles.hpp"
#include "server/common/form.hpp"
#include "server/common/http_types.hpp"

namespace {

using tvfuzz::broken;
using Fields = std::vector<std::pair<std::string, std::string>>;

int refHex(char c) {
  const auto at = std::string_view("0123456789abcdef").find(c >= 'A' && c <= 'F' ? c + 32 : c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> refDecode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i] == '+' ? ' ' : in[i]);
      continue;
    }
    if (in.size() - i < 3 || refHex(in[i + 1]) < 0 || refHex(in[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(refHex(in[i + 1]) * 16 + refHex(in[i + 2])));
    i += 2;
  }
  return out;
}

// An optional '-', then 1 or more digits, 20 characters at most, within [lo, hi].
std::optional<std::int64_t> refParseInt(std::string_view s, std::int64_t lo, std::int64_t hi) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  const bool negative = s.front() == '-';
  const std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMost = std::uint64_t{1} << 63;  // |INT64_MIN|
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kMost - d) / 10) return std::nullopt;  // beyond every int64
    magnitude = magnitude * 10 + d;
  }
  if (!negative && magnitude == kMost) return std::nullopt;
  const std::int64_t v = !negative            ? static_cast<std::int64_t>(magnitude)
                         : magnitude == kMost ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<Fields> refParse(std::string_view body, std::size_t maxFields) {
  Fields out;
  for (std::string_view part : tvfuzz::plainSplit(body, '&')) {
    if (part.empty()) continue;
    if (out.size() == maxFields) return std::nullopt;
    const auto eq = part.find('=');
    auto name = refDecode(part.substr(0, eq));
    auto value = refDecode(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    if (!name || !value || !tvfuzz::plainUtf8(*name) || !tvfuzz::plainUtf8(*value))
      return std::nullopt;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// The ranges the services ask for, and one drawn from the input.
std::vector<std::pair<std::int64_t, std::int64_t>> ranges(std::uint64_t h) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto a = static_cast<std::int64_t>(h), b = static_cast<std::int64_t>(h >> 17) - (1 << 20);
  return {{kMin, kMax},
          {0, 2'147'483'647},
          {1, 9'000'000'000'000'000},
          {std::min(a, b), std::max(a, b)}};
}

void checkInt(std::string_view s, std::uint64_t h) {
  for (auto [lo, hi] : ranges(h))
    if (tvs::parseInt(s, lo, hi) != refParseInt(s, lo, hi)) broken("parseInt disagrees", s);
}

// What the parser keeps must be what the reference finds, field by field.
void checkForm(std::string_view body, const std::optional<Fields>& expected, std::size_t maxFields,
               std::uint64_t h) {
  const auto form = tvs::Form::parse(body, maxFields);
  if (form.has_value() != expected.has_value()) broken("Form::parse accepts otherwise", body);
  if (!form) return;
  if (form->size() != expected->size()) broken("Form::parse keeps another number of fields", body);
  for (const auto& [name, value] : *expected) {
    std::string_view first;
    for (const auto& [n, v] : *expected)
      if (n == name) {
        first = v;
        break;
      }
    if (form->get(name) != first) broken("a field's value", body, name);
    for (auto [lo, hi] : ranges(h))
      if (form->getInt(name, lo, hi) != refParseInt(first, lo, hi)) broken("getInt", body, name);
  }
  constexpr std::string_view kAbsent =
      "\x01"
      "absent";
  bool there = false;
  for (const auto& field : *expected) there = there || field.first == kAbsent;
  if (!there && (form->get(kAbsent) || form->getInt(kAbsent, 0, 1)))
    broken("a field that is not there", body);
}

// A client's encoding: unreserved bytes as they are, a space as '+' or "%20".
std::string encode(std::string_view raw, bool plusForSpace) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && plusForSpace) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The input's lines as raw "name<TAB>value" fields, encoded and parsed back.
void checkEncoded(std::string_view input, std::uint64_t h) {
  const bool plus = h & 1;
  const std::string once = encode(input, plus);
  if (tvs::formDecode(once) != std::string(input)) broken("formDecode of an encoding", input, once);
  Fields raw;
  std::string body;
  for (std::string_view line : tvfuzz::plainSplit(input, '\n')) {
    const auto tab = line.find('\t');
    raw.emplace_back(line.substr(0, tab),
                     tab == std::string_view::npos ? "" : line.substr(tab + 1));
    if (raw.size() > 1) body.push_back('&');
    body += encode(raw.back().first, plus) + "=" + encode(raw.back().second, !plus);
  }
  bool utf8 = true;
  for (const auto& [n, v] : raw) utf8 = utf8 && tvfuzz::plainUtf8(n) && tvfuzz::plainUtf8(v);
  constexpr std::size_t kMaxFields = 64;
  const auto form = tvs::Form::parse(body, kMaxFields);
  if (form.has_value() != (utf8 && raw.size() <= kMaxFields))
    broken("an encoded form is refused or a bad one accepted", input, body);
  if (form && form->size() != raw.size()) broken("an encoded form lost fields", input, body);
  checkForm(body, refParse(body, kMaxFields), kMaxFields, h);
}

// The form media type in any letter case, then nothing, or parameters after optional white space.
bool refFormType(std::string_view s) {
  constexpr std::string_view kType = "application/x-www-form-urlencoded";
  if (s.size() < kType.size()) return false;
  std::string head(s.substr(0, kType.size()));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  const auto rest = s.substr(kType.size());
  const auto params = rest.find_first_not_of(" \t");
  return head == kType && (params == std::string_view::npos || rest[params] == ';');
}

void checkPath(std::string_view input) {
  tvs::HttpRequest req;
  req.target = std::string(input);
  if (req.path() != input.substr(0, input.find('?'))) broken("the path of a target", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = tvfuzz::hashOf(input);
  if (tvs::formDecode(input) != refDecode(input)) broken("formDecode disagrees", input);
  if (tvs::validUtf8(input) != tvfuzz::plainUtf8(input)) broken("validUtf8 disagrees", input);
  checkInt(input, h);
  for (std::size_t maxFields : {std::size_t{64}, std::size_t{16}, static_cast<std::size_t>(h % 4)})
    checkForm(input, refParse(input, maxFields), maxFields, h);
  checkEncoded(input, h);
  checkPath(input);
  if (tvs::isFormMediaType(input) != refFormType(input)) broken("isFormMediaType disagrees", input);
  return 0;
}
