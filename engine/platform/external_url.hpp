#pragma once
// What the app hands to the system to open outside itself (the browser, the
// mail app, the store): web and mail addresses only. A page, a notice or a
// service may supply the address, so anything else (file:, javascript:,
// intent:, a bare path) is refused before it reaches the platform.
#include <optional>
#include <string>

namespace tv {

// The address to open, or none with a message saying why not. Accepts
// https:, http: (with a host) and mailto: (with something after it), the
// scheme in any case; spaces, control characters and bytes beyond ASCII are
// percent-encoded, as a mail link's subject and body often carry them.
std::optional<std::string> checkExternalUrl(const std::string& url, std::string& error);

}  // namespace tv
