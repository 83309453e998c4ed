// Fuzz target for the server's settings file. The input is read as TOML by
// applyTomlText, with about half of the keys marked as given on the command
// line (drawn from the key's own bytes). For each setting the reader knows,
// this target says what its member must hold: a file that parses is refused exactly when a
// key it names has the wrong type or a value its setting cannot hold, and
// when it is accepted every setting holds the file's value, except those the
// command line set, which keep theirs. The input is also read as a list
// (splitList) and as an address (splitHostPort), against plain versions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/oracles.hpp"
#include "server/common/config.hpp"

namespace {

using tvfuzz::broken;
using tvs::ServeConfig;
using Strings = std::vector<std::string>;
using Member = tvs::SettingMember;

// The settings' keys and members are the reader's own; what each must hold is judged here.
const tvs::ServeSetting* settingOf(std::string_view key) {
  for (const auto& s : tvs::serveSettings())
    if (s.key == key) return &s;
  return nullptr;
}

bool onCommandLine(std::string_view key) {
  return tvfuzz::hashOf(key) & 1;
}

Strings refList(std::string_view text) {
  Strings out;
  for (std::string_view item : tvfuzz::plainSplit(text, ',')) {
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

// What a node must give its setting; nullopt when the setting cannot take it.
using Value = std::variant<std::string, int, double, Strings, bool>;
constexpr std::int64_t kWhole = std::int64_t{1} << 53;  // a double's whole numbers end here
std::optional<Value> expectedValue(const Member& member, const toml::node& node) {
  switch (member.index()) {
    case 0:
      if (const auto* s = node.as_string()) return Value(s->get());
      return std::nullopt;
    case 1:
      if (const auto* i = node.as_integer(); i && i->get() >= std::numeric_limits<int>::min() &&
                                             i->get() <= std::numeric_limits<int>::max())
        return Value(static_cast<int>(i->get()));
      return std::nullopt;
    case 2:
      if (const auto* f = node.as_floating_point()) return Value(f->get());
      // A whole number is taken as it is, when a double holds it exactly.
      if (const auto* i = node.as_integer(); i && i->get() >= -kWhole && i->get() <= kWhole)
        return Value(static_cast<double>(i->get()));
      return std::nullopt;
    case 3:
      if (const auto* s = node.as_string()) return Value(refList(s->get()));
      if (const auto* a = node.as_array()) {
        Strings items;
        for (const auto& item : *a) {
          if (!item.is_string()) return std::nullopt;
          items.push_back(item.as_string()->get());
        }
        return Value(std::move(items));
      }
      return std::nullopt;
    default:
      if (const auto* b = node.as_boolean()) return Value(b->get());
      return std::nullopt;
  }
}

Value held(const ServeConfig& cfg, const Member& member) {
  return std::visit([&](auto m) { return Value(cfg.*m); }, member);
}

bool sameValue(const Value& a, const Value& b) {
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  if (x && y && std::isnan(*x) && std::isnan(*y)) return true;
  return a == b;
}

// toml++ 3.3 (Debian's) reaches an "unreachable" branch when it asks whether
// some characters are white space: those of its blocks 0, 11 and 63 of 0x3FA
// code points from U+00A0 that it does not list (U+00A1..U+0499,
// U+2C8E..U+3087, U+FB66..U+FEFE, not U+3000). That is undefined behaviour in
// the library, which the sanitizer stops on; here such a character becomes
// U+4E00, which it classifies soundly.
bool libraryFault(std::uint32_t cp) {
  if (cp < 0xA0 || cp > 0xFEFF || cp == 0xA0 || cp == 0x3000 || cp == 0xFEFF) return false;
  const auto block = (cp - 0xA0) / 0x3FA;
  return block == 0 || block == 11 || block == 63;
}

std::string avoidLibraryFault(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t len = 1;
    while (len < 3 && i + len < in.size() && !tvfuzz::plainDecode(in.substr(i, len))) ++len;
    const auto cps = tvfuzz::plainDecode(in.substr(i, len));
    if (!cps || cps->size() != 1) len = 1;
    out += cps && cps->size() == 1 && libraryFault(cps->front()) ? std::string_view("\xE4\xB8\x80")
                                                                 : in.substr(i, len);
    i += len;
  }
  return out;
}

void checkToml(std::string_view input) {
  toml::table table;
  try {
    table = toml::parse(input);
  } catch (const toml::parse_error&) {
    ServeConfig cfg;
    std::string error;
    if (tvs::applyTomlText(input, "f", cfg, onCommandLine, error) || error.rfind("f: ", 0) != 0)
      broken("a file that is not TOML was not refused with its name", input, error);
    return;
  }
  // Settings are applied in key order, up to the first that is refused.
  std::optional<bool> expected = true;
  std::string_view refusedKey;
  for (const auto& [key, node] : table) {
    const tvs::ServeSetting* s = settingOf(key.str());
    if (!s) {
      expected.reset();  // refused as unknown
      break;
    }
    if (!expectedValue(s->member, node)) {
      expected = false;
      refusedKey = key.str();
      break;
    }
  }
  const ServeConfig before;
  ServeConfig cfg;
  std::string error;
  const bool ok = tvs::applyTomlText(input, "f", cfg, onCommandLine, error);
  if (ok != error.empty()) broken("the verdict and the error disagree", input, error);
  if (!expected) return;
  if (ok != *expected)
    broken(ok ? "a bad setting was accepted" : "good settings were refused", input, error);
  if (!ok) {
    if (error.find("\"" + std::string(refusedKey) + "\"") == std::string::npos)
      broken("the error does not name the setting", input, error);
    return;
  }
  for (const auto& s : tvs::serveSettings()) {
    const toml::node* node = table.get(s.key);
    const Value want =
        node && !onCommandLine(s.key) ? *expectedValue(s.member, *node) : held(before, s.member);
    if (!sameValue(held(cfg, s.member), want)) broken("a setting does not hold its value", s.key);
  }
}

void checkSplits(std::string_view input) {
  if (tvs::splitList(input) != refList(input)) broken("splitList disagrees", input);
  std::string host;
  unsigned short port = 0;
  if (!tvs::splitHostPort(input, host, port)) return;
  if (host.empty()) broken("an address without a host", input);
  const bool bracket = host.find(':') != std::string::npos || host.front() == '[';
  const std::string again = (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string host2;
  unsigned short port2 = 0;
  if (!tvs::splitHostPort(again, host2, port2) || host2 != host || port2 != port)
    broken("an address written again splits otherwise", input, again);
  const auto digits = input.substr(input.rfind(':') + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    broken("a port that is not decimal digits", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkToml(avoidLibraryFault(input));
  checkSplits(input);
  return 0;
}
