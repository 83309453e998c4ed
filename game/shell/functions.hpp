#pragma once
// Functions: small helpers shared by every screen.
#include <string>
#include <string_view>

namespace talvorine {

class Functions {
 public:
  static constexpr std::string_view kUuidAlphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr int kUuidLength = 16;

  // A new player identifier: 16 characters drawn one by one, uniformly, from
  // kUuidAlphabet with the app's random source.
  static std::string makeUUID();

  // Percent-escapes every byte but the RFC 3986 unreserved characters
  // (A-Z a-z 0-9 - . _ ~), with upper-case hex, as mail and web links need.
  static std::string escapeUriData(std::string_view text);
};

}  // namespace talvorine
