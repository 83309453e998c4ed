#pragma once
// Messages from pages and the escaping of the helper's line protocol
// (docs/webview-protocol.md). Shared by the engine's hosts and by the
// talvorine-webview helper, so both ends read addresses the same way; no
// dependencies beyond the standard library.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/webview/web_view.hpp"

namespace tv {

// "%XX" to bytes; with plusIsSpace, "+" reads as a space (a query's form
// convention). A malformed "%" stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// One field of a protocol line: "%", spaces and control bytes become "%XX",
// so a field never holds a space or a line break; everything else stays.
// An empty field is written "-" (and a lone "-" as "%2D").
std::string escapeField(std::string_view text);
// A protocol line split at spaces, each field unescaped.
std::vector<std::string> splitFields(std::string_view line);

// The lower-case scheme of an address; "" when it has none.
std::string urlScheme(std::string_view url);
// True when the scheme is "talvorine" or one of the extra ones (any case).
bool isMessageScheme(std::string_view scheme, const std::vector<std::string>& extraSchemes);
// Reads "<scheme>:[//]<path>[?<query>][#...]": the path without its
// trailing "/", the arguments decoded in order. None when it has no scheme.
std::optional<WebMessage> parseWebMessage(const std::string& url);

// Calls a view's handler, if set, through a copy of it and of its
// arguments: a handler may destroy its own view, and the handler with it.
template <class Handler, class... Args>
void callHandler(const Handler& handler, Args... args) {
  if (!handler) return;
  Handler call = handler;
  call(args...);
}

}  // namespace tv
