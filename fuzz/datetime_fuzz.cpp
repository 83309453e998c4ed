// Fuzz target for the backend's date-time text: the client's form
// (parseDateTime) and the admin CLI's ISO form (parseIsoUtc). Both are
// compared with a reader written here on the standard calendar; what parses
// is written again (formatDateTime, formatIsoUtc) as the same moment in the
// canonical spelling of the input, and that text parses back to it. A moment
// drawn from the input's bytes also makes the round trip.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "server/backend/text.hpp"

namespace {

using tvfuzz::broken;
using tvs::Time;
namespace chrono = std::chrono;

std::optional<int> number(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (char c : s.substr(pos, n)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "yyyy-MM-dd HH:mm:ss": '/' may part the date, 'T' may stand before the
// time, one 'Z' may end it; with `dateAlone` the time may be left out.
std::optional<Time> refParse(std::string_view s, bool dateAlone) {
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  if (s.size() != 19 && !(dateAlone && s.size() == 10)) return std::nullopt;
  if ((s[4] != '-' && s[4] != '/') || s[7] != s[4]) return std::nullopt;
  const auto y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
  std::optional<int> h = 0, mi = 0, se = 0;
  if (s.size() == 19) {
    if ((s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':') return std::nullopt;
    h = number(s, 11, 2), mi = number(s, 14, 2), se = number(s, 17, 2);
  }
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  const chrono::year_month_day date{chrono::year{*y}, chrono::month(static_cast<unsigned>(*mo)),
                                    chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok() || *y < 1970 || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  return Time{chrono::sys_days(date)} + chrono::hours(*h) + chrono::minutes(*mi) +
         chrono::seconds(*se);
}

// The input as the formatter spells it: '-' in the date, `sep` before the time.
std::string canonical(std::string_view s, char sep, std::string_view end) {
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  std::string out(s.substr(0, 10));
  out[4] = out[7] = '-';
  out.push_back(sep);
  out += s.size() == 19 ? std::string(s.substr(11)) : std::string("00:00:00");
  return out.append(end);
}

void checkParsed(std::string_view input) {
  const auto client = tvs::parseDateTime(input);
  if (client != refParse(input, false)) broken("parseDateTime disagrees", input);
  if (client) {
    const std::string text = tvs::formatDateTime(*client);
    if (text != canonical(input, ' ', "")) broken("formatDateTime of what parsed", input, text);
    if (tvs::parseDateTime(text) != client) broken("formatDateTime does not parse back", text);
  }
  const auto iso = tvs::parseIsoUtc(input);
  if (iso != refParse(input, true)) broken("parseIsoUtc disagrees", input);
  if (client && iso != client) broken("the two readers read one text otherwise", input);
  if (iso) {
    const std::string text = tvs::formatIsoUtc(*iso);
    if (text != canonical(input, 'T', "Z")) broken("formatIsoUtc of what parsed", input, text);
    if (tvs::parseIsoUtc(text) != iso) broken("formatIsoUtc does not parse back", text);
  }
}

// Any second from 1970 to the end of year 9999 is written and read back.
void checkMoment(std::string_view input) {
  std::uint64_t raw = 0;
  std::memcpy(&raw, input.data(), std::min(input.size(), sizeof raw));
  constexpr std::uint64_t kSeconds = 253'402'300'800;  // 1970-01-01 to 10000-01-01
  const Time t{chrono::seconds(static_cast<std::int64_t>(raw % kSeconds))};
  const std::string text = tvs::formatDateTime(t);
  if (text.size() != 19 || tvs::parseDateTime(text) != t) broken("a moment's round trip", text);
  const std::string iso = tvs::formatIsoUtc(t);
  if (iso.size() != 20 || tvs::parseIsoUtc(iso) != t) broken("a moment's ISO round trip", iso);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkParsed(input);
  checkMoment(input);
  return 0;
}
