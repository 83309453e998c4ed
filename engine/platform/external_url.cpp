// The check of addresses that the app opens outside itself.
#include "engine/platform/external_url.hpp"

#include <algorithm>
#include <cctype>

namespace tv {
namespace {

// Checks an address and returns it in normalised form, or returns nothing and puts the reason in
// `error`. The length limit, in bytes, is tested before any parsing; then the scheme is split off
// at the first colon, lowercased and matched against the three accepted ones. What follows the
// scheme keeps its case and goes through encodeUnsafe().
constexpr size_t kMaxLength = 8192;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string encodeUnsafe(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Escapes spaces, control bytes and non-ASCII bytes one by one: a space becomes %20, a UTF-8
    // "é" %C3%A9. "%" itself passes through, so existing escapes are not doubled.
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> checkExternalUrl(const std::string& url, std::string& error) {
  if (url.empty()) {
    error = "no address to open";
    return std::nullopt;
  }
  if (url.size() > kMaxLength) {
    error = "address too long to open (" + std::to_string(url.size()) + " bytes)";
    return std::nullopt;
  }
  const size_t colon = url.find(':');
  // Without a colon the scheme is empty and the address ends in the last branch, refused.
  const std::string scheme = colon == std::string::npos ? "" : lower(url.substr(0, colon));
  const std::string rest = colon == std::string::npos ? "" : url.substr(colon + 1);
  if (scheme == "https" || scheme == "http") {
    // A host must follow "//": "https:/x" and "https://" are not addresses.
    const size_t hostEnd = rest.find_first_of("/?#", 2);
    if (rest.rfind("//", 0) != 0 || (hostEnd == std::string::npos ? rest.size() : hostEnd) <= 2) {
      error = "not a web address (no host): " + encodeUnsafe(url);
      return std::nullopt;
    }
  } else if (scheme == "mailto") {
    if (rest.empty()) {
      error = "mail link without an address";
      return std::nullopt;
    }
  } else {
    // Cut to 80 bytes before encoding, which can triple the length.
    error = "only https:, http: and mailto: addresses are opened, not: " +
            encodeUnsafe(url.substr(0, std::min<size_t>(url.size(), 80)));
    return std::nullopt;
  }
  return scheme + ":" + encodeUnsafe(rest);
}

}  // namespace tv
