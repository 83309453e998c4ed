/*
 * Decides which values may enter the app service's data and builds the JSON bodies its clients
 * download. The checks depend only on their arguments and return a sentence that can be shown to
 * whoever entered the value. Those for bundles, store ids, links and notice texts finish with the
 * same search for the word that clients take as a failure. The body makers turn stored rows into
 * compact JSON through one shared dump and do not check again, so a row has to pass the checks
 * before it is stored.
 */
#include "server/appservice/rules.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/appservice.hpp"
#include "server/backend/text.hpp"
#include "server/common/form.hpp"

namespace tvs::app {

namespace wire = tvp::appservice;
using Json = nlohmann::ordered_json;

namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `extra` is a set of single characters, not a substring. An empty `s` passes, so callers that
// need a value test for emptiness themselves.
bool onlyOf(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return isAlnum(c) || extra.find(c) != std::string_view::npos; });
}

// The search is case-sensitive and also matches inside longer words: "com.x.ErrorLog" is refused,
// "com.x.error" passes.
Problem noErrorWord(std::string_view what, std::string_view s) {
  if (s.find(wire::kErrorWord) == std::string_view::npos) return std::nullopt;
  return std::string(what) + " must not contain the word \"" + wire::kErrorWord +
         "\" (the game reads it as a failed request)";
}

// Compact output with non-ASCII text left as UTF-8. An invalid byte becomes U+FFFD instead of
// making the dump throw.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Code points of valid UTF-8, with a flag for the characters a notice may not hold:
// controls other than a line break, and bidirectional overrides that can disguise text.
struct TextShape {
  std::size_t chars = 0;
  bool badChar = false;
};
// Expects text that validUtf8 accepted, since the lead byte alone decides the length. Each
// following byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, one
// character.
TextShape shapeOf(std::string_view s) {
  TextShape out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    // Tab and carriage return count as bad too, so a text with CR LF line breaks is refused.
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF)
      out.badChar = true;
    ++out.chars;
    i += len;
  }
  return out;
}

}  // namespace

// The size limit counts bytes, which equal characters here because only ASCII passes onlyOf.
Problem checkBundle(std::string_view bundle, bool allowAll) {
  if (bundle.empty() || bundle.size() > 64 || !onlyOf(bundle, "._-"))
    return "a bundle is 1 to 64 letters, digits, '.', '_' or '-'";
  if (!allowAll && bundle == wire::kAll) return "\"All\" is not an app's bundle here";
  return noErrorWord("a bundle", bundle);
}

Problem checkPlatform(std::string_view platform, bool allowAll) {
  if (std::find(std::begin(wire::os::kAll), std::end(wire::os::kAll), platform) !=
      std::end(wire::os::kAll))
    return std::nullopt;
  if (allowAll && platform == wire::kAll) return std::nullopt;
  return std::string("the platform is ") + wire::os::kAndroid + " or " + wire::os::kIOS +
         (allowAll ? " (or All)" : "");
}

Problem checkVersion(std::string_view version) {
  const Problem bad = "a version is dotted decimal, 1 to 4 parts of 1 to 9 digits (1.4.2)";
  std::size_t parts = 0, pos = 0;
  // Each turn takes the part up to the next dot. "1.4.2" gives "1", "4" and "2" and ends when no
  // dot is left. A trailing dot, as in "1.", leaves an empty last part and is refused, as is an
  // empty version; "1.2.3.4.5" fails at its fifth part.
  while (true) {
    std::size_t dot = version.find('.', pos);
    std::string_view part = version.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return bad;
    if (++parts > 4) return bad;
    if (dot == std::string_view::npos) return std::nullopt;
    pos = dot + 1;
  }
}

// Unlike a bundle, a store id may not contain '-'.
Problem checkStoreId(std::string_view id) {
  if (id.empty() || id.size() > 128 || !onlyOf(id, "._"))
    return "a store id is 1 to 128 letters, digits, '.' or '_'";
  return noErrorWord("a store id", id);
}

Problem checkLink(std::string_view link) {
  constexpr std::string_view scheme = "https://";
  if (link.size() > 512) return "a link is at most 512 characters";
  if (link.substr(0, scheme.size()) != scheme) return "a link must start with https://";
  // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or above
  // 0x7E.
  if (!std::all_of(link.begin(), link.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return "a link is printable ASCII without spaces (escape other characters with %XX)";
  std::string_view rest = link.substr(scheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return "a link needs a host after https://";
  // Tested before the character set, which would refuse '@' as well but with a less useful
  // message.
  if (host.find('@') != std::string_view::npos) return "a link must not carry a user part (@)";
  if (!onlyOf(host, ".-:[]")) return "a link's host is letters, digits, '.', '-' (and a :port)";
  return noErrorWord("a link", link);
}

Problem checkNoticeText(std::string_view text) {
  // Must come first: shapeOf relies on valid UTF-8.
  if (!validUtf8(text)) return "a notice text must be UTF-8";
  // The trimmed view only answers whether anything is left. Length and characters are judged on
  // the full text, so surrounding blanks count towards the 1000.
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n'))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n'))
    trimmed.remove_suffix(1);
  if (trimmed.empty()) return "a notice text must not be empty";
  TextShape shape = shapeOf(text);
  if (shape.chars > 1000) return "a notice text is at most 1000 characters";
  if (shape.badChar) return "a notice text holds no control characters other than line breaks";
  return noErrorWord("a notice text", text);
}

Problem checkCountry(std::string_view code) {
  if (code.empty()) return std::nullopt;
  if (code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      }))
    return std::nullopt;
  return "a country is two letters (JP) or empty";
}

Problem checkMailAddress(std::string_view address) {
  const Problem bad = "a mail address is letters, digits and \". _ + -\", an '@' and a host";
  auto at = address.find('@');
  // The first '@' splits the address. A second one lands in the host, where onlyOf refuses it.
  if (at == std::string_view::npos || at == 0 || address.size() > 254) return bad;
  std::string_view local = address.substr(0, at), host = address.substr(at + 1);
  // The emptiness test has to precede front() and back(), which need at least one character.
  if (!onlyOf(local, "._+-") || host.empty() || !onlyOf(host, ".-") ||
      host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.')
    return bad;
  return std::nullopt;
}

std::string propertyBody(const AppBundle& all, const AppBundle& bundle) {
  namespace row = wire::row;
  Json rows = Json::array();
  rows.push_back(Json{{row::kBundle, wire::kAll},
                      {row::kMaintenance, all.maintenance ? wire::kTrue : wire::kFalse}});
  // A bundle with neither switch nor release gets no row of its own, so the answer then holds just
  // the "All" row.
  if (bundle.maintenance || !bundle.releases.empty()) {
    Json own{{row::kBundle, bundle.bundle},
             {row::kMaintenance, bundle.maintenance ? wire::kTrue : wire::kFalse}};
    // Keys are built from the platform name. If two releases share a platform, the later one
    // overwrites the earlier.
    for (const AppRelease& r : bundle.releases) {
      own[r.platform + row::kIdSuffix] = r.storeId;
      own[r.platform + row::kVerSuffix] = r.version;
    }
    // A client reads this row as unreadable without its platform's keys, and
    // would show "no network" instead of the maintenance notice: a platform
    // with no release answers its bundle as id and version "0", which is
    // never newer than an app's own.
    for (std::string_view os : wire::os::kAll) {
      const std::string platform(os);
      // Runs after the releases so that it fills gaps only. With just an Android release, the iOS
      // keys get the bundle and "0" while the Android ones stay as stored.
      if (!own.contains(platform + row::kVerSuffix)) {
        own[platform + row::kIdSuffix] = bundle.bundle;
        own[platform + row::kVerSuffix] = "0";
      }
    }
    rows.push_back(std::move(own));
  }
  return dump(rows);
}

std::string notificationBody(const std::vector<Notice>& due) {
  if (due.empty()) return wire::kNoNotice;
  // Newest means the highest id, whatever the order of `due`. max_element needs a non-empty range
  // to dereference, which the early return ensures.
  const Notice& n = *std::max_element(due.begin(), due.end(),
                                      [](const Notice& a, const Notice& b) { return a.id < b.id; });
  Json row{{wire::notice::kDiscriptJP, n.textJa}, {wire::notice::kDiscriptEN, n.textEn}};
  // Without a link the key is left out rather than sent empty.
  if (!n.link.empty()) row[wire::notice::kLinkURL] = n.link;
  return dump(Json::array({row}));
}

std::string commonInfoBody(Time now) {
  return dump(Json::array({Json{{wire::common::kServer, wire::kServerName},
                                {wire::common::kTime, formatDateTime(now)}}}));
}

}  // namespace tvs::app
