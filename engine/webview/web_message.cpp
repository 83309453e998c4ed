// Messages from pages and the line protocol's escaping (web_message.hpp).
#include "engine/webview/web_message.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tv {
namespace {
// Turns page addresses into messages and packs text into space-separated protocol fields and back.
// Both directions of reading share one percent decoder, and text is always split at its separators
// before it is decoded, so an escaped separator stays data. Malformed escapes are kept as text
// instead of being refused.
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

std::string WebMessage::arg(std::string_view key) const {
  // Keys may repeat in args; the earliest one wins.
  for (const auto& [k, v] : args)
    if (k == key) return v;
  return "";
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so "%4" at the end is copied as it stands, while "%41"
    // gives "A".
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      unsigned byte = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
      out.push_back(static_cast<char>(byte));
      i += 2;
      continue;
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string escapeField(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    if (c == '%' || c <= 0x20 || c == 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  // An empty field still takes its place on the line.
  if (out.empty()) return "-";
  // A real "-" must differ from the empty marker; splitFields compares before decoding, so "%2D"
  // comes back as "-".
  if (out == "-") return "%2D";
  return out;
}

std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view field = line.substr(i, end - i);
    fields.push_back(field == "-" ? std::string() : percentDecode(field));
    i = end;
  }
  return fields;
}

std::string urlScheme(std::string_view url) {
  std::size_t colon = url.find(':');
  // The first character must be a letter, and a colon further on counts too: "localhost:80" has
  // the scheme "localhost".
  if (colon == std::string_view::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  return lower(url.substr(0, colon));
}

bool isMessageScheme(std::string_view scheme, const std::vector<std::string>& extraSchemes) {
  std::string s = lower(scheme);
  if (s.empty()) return false;
  if (s == kWebMessageScheme) return true;
  return std::any_of(extraSchemes.begin(), extraSchemes.end(),
                     [&](const std::string& e) { return lower(e) == s; });
}

std::optional<WebMessage> parseWebMessage(const std::string& url) {
  WebMessage m;
  m.scheme = urlScheme(url);
  if (m.scheme.empty()) return std::nullopt;
  m.url = url;
  std::string_view rest(url);
  // Lower-casing keeps the length, so the scheme's size also measures the original spelling; the 1
  // is the colon.
  rest.remove_prefix(m.scheme.size() + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  // The fragment goes first, so a "?" behind "#" starts no query.
  rest = rest.substr(0, rest.find('#'));
  std::size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  while (path.ends_with('/')) path.remove_suffix(1);
  m.path = percentDecode(path);
  if (q == std::string_view::npos) return m;
  std::string_view query = rest.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      // Only the first "=" parts the pair: "a=b=c" gives "a" and "b=c", and a bare "a" gets an
      // empty value.
      std::size_t eq = pair.find('=');
      std::string_view key = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      m.args.emplace_back(percentDecode(key, true), percentDecode(value, true));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return m;
}

}  // namespace tv
