// The room service's address taken apart (see rooms.hpp).
#include <string>

#include "protocol/rooms.hpp"

namespace tvp::rooms {

// Cuts the scheme, then the target, then splits host from port. The scheme must be in lower case.
std::optional<Url> parseUrl(std::string_view url) {
  Url u;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    u.tls = false;
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  // The cast keeps bytes above 0x7f from comparing as negative, so they pass.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  if (slash == std::string_view::npos) {
    u.target = kPath;
  } else {
    // "?x" or "#x" straight after the host: the path is "/".
    const std::string_view rest = url.substr(slash);
    if (rest.front() != '/') u.target.push_back('/');
    u.target.append(rest);
  }
  // Looks only before the path, where '@' would mark user information; a path may contain one.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8080", `close` is 4, the host "::1" and the rest ":8080".
    u.host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    if (rest == ":") return std::nullopt;
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails later, on its empty
    // host or its port.
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (u.host.empty()) return std::nullopt;
  if (port.empty()) {
    u.port = u.tls ? "443" : "80";
  } else {
    // Five digits at most keep std::stoi from overflowing; to_string then drops leading zeros, so
    // "0443" becomes "443".
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return std::nullopt;
    u.port = std::to_string(n);
  }
  return u;
}

}  // namespace tvp::rooms
