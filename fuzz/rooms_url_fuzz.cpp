// Fuzz target for the room service's address (parseUrl). What parses has a
// host, a port that is the canonical decimal form of 1 to 65535 and a target
// that starts with '/', none with a space or a control byte in it; its parts,
// put together again as an address, parse to the same parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "protocol/rooms.hpp"

namespace {

using tvfuzz::broken;
namespace rooms = tvp::rooms;

bool clean(std::string_view s) {
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::string rebuilt(const rooms::Url& u) {
  // An IPv6 host (or one that would read as a bracketed one) goes in brackets.
  const bool bracket = u.host.find(':') != std::string::npos || u.host.front() == '[';
  return std::string(u.tls ? "wss://" : "ws://") + (bracket ? "[" + u.host + "]" : u.host) + ":" +
         u.port + u.target;
}

void check(std::string_view input) {
  const auto u = rooms::parseUrl(input);
  if (!u) return;
  if (u->host.empty() || !clean(u->host) || u->host.find_first_of("/?#@") != std::string::npos)
    broken("a bad host", input, u->host);
  const bool digits = !u->port.empty() && u->port.size() <= 5 &&
                      u->port.find_first_not_of("0123456789") == std::string::npos;
  const int port = digits ? std::stoi(u->port) : 0;
  if (port < 1 || port > 65535 || std::to_string(port) != u->port) broken("a bad port", input);
  if (u->target.empty() || u->target.front() != '/' || !clean(u->target))
    broken("a bad target", input, u->target);
  if (u->tls != input.starts_with("wss://")) broken("the scheme", input);
  const std::string again = rebuilt(*u);
  const auto v = rooms::parseUrl(again);
  if (!v || v->tls != u->tls || v->host != u->host || v->port != u->port || v->target != u->target)
    broken("an address rebuilt from its parts parses otherwise", input, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  // The prefixes the parser looks for, so the rest of the input is reached at once.
  check("wss://" + std::string(input));
  check("ws://" + std::string(input));
  return 0;
}
