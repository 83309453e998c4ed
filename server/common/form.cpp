/*
 * Turns a URL-encoded body into decoded name and value pairs and reads them back as text or
 * bounded integers. Form::parse cuts the body at '&' and '=' and passes both halves of a field
 * through formDecode and then validUtf8; one bad half rejects the whole body. The lookups only
 * read the stored pairs, getInt going through get and parseInt. The media type test shares nothing
 * with the parser.
 */
#include "server/common/form.hpp"

#include <charconv>

namespace tvs {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> formDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both hex digits must lie inside the input: with i at 0, "%41" has size 3 and passes, "%4"
      // has size 2 and fails.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. C3 A9 gives 3 << 6 | 0x29 =
    // 0xE9 and passes; C0 80 gives 0, below 0x80, and fails as overlong.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::optional<std::int64_t> parseInt(std::string_view s, std::int64_t lo, std::int64_t hi) {
  // Twenty characters are enough for the longest value, -9223372036854775808.
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so "12x" yields 12 and only the end check turns it
  // down; overflow shows up in ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<Form> Form::parse(std::string_view body, std::size_t maxFields) {
  Form form;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view part = body.substr(pos, amp - pos);
    pos = amp + 1;
    // Empty parts, as in "a=1&&b=2" or after a closing '&', are skipped and do not count towards
    // maxFields.
    if (part.empty()) {
      if (amp == body.size()) break;
      continue;
    }
    if (form.fields_.size() >= maxFields) return std::nullopt;
    // Only the first '=' splits, so "a=b=c" has the value "b=c"; without one the whole part is the
    // name and the value is empty.
    std::size_t eq = part.find('=');
    auto name = formDecode(part.substr(0, eq));
    auto value =
        formDecode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (!name || !value || !validUtf8(*name) || !validUtf8(*value)) return std::nullopt;
    form.fields_.emplace_back(std::move(*name), std::move(*value));
    if (amp == body.size()) break;
  }
  return form;
}

// The view points into this Form's storage and must not outlive it.
std::optional<std::string_view> Form::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::int64_t> Form::getInt(std::string_view name, std::int64_t lo,
                                         std::int64_t hi) const {
  auto v = get(name);
  if (!v) return std::nullopt;
  return parseInt(*v, lo, hi);
}

bool isFormMediaType(std::string_view contentType) {
  static constexpr std::string_view kType = "application/x-www-form-urlencoded";
  if (contentType.size() < kType.size()) return false;
  for (std::size_t i = 0; i < kType.size(); ++i) {
    char c = contentType[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kType[i]) return false;
  }
  std::string_view rest = contentType.substr(kType.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest.empty() || rest.front() == ';';
}

}  // namespace tvs
