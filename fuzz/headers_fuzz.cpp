// Fuzz target for what the servers decide from a request's headers: the
// credential and UUID shape checks, the header lookup, and the client's
// address (the peer, or X-Forwarded-For when the peer is a trusted proxy).
// The input is lines: the trusted proxies ("a, b/bits, ..."), the peer, then
// headers as "Name: value". The shape checks are compared with the allowed
// characters spelt out here; an address or range that parses must mean one
// thing (written again, it parses the same; a range holds what its prefix
// says, bit by bit); and the client's address is believed from a forwarded
// hop only when everything to its right is a trusted proxy.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/oracles.hpp"
#include "protocol/backend.hpp"
#include "server/appservice/country.hpp"
#include "server/backend/checks.hpp"
#include "server/common/http_types.hpp"

namespace {

using tvfuzz::broken;
using tvs::app::IpAddress;
using tvs::app::IpRange;

bool allIn(std::string_view s, std::string_view allowed) {
  for (char c : s)
    if (allowed.find(c) == std::string_view::npos) return false;
  return true;
}

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool refCredential(std::string_view s) {
  return s.size() >= 22 && s.size() <= 256 && allIn(s, std::string(kAlnum) + "-_+/=.~");
}

bool refUuid(std::string_view s) {
  return !s.empty() && s.size() <= 64 && allIn(s, std::string(kAlnum) + "-_");
}

void checkShapes(std::string_view s) {
  if (tvs::credentialShapeOk(s) != refCredential(s)) broken("credentialShapeOk disagrees", s);
  if (tvs::uuidShapeOk(s) != refUuid(s)) broken("uuidShapeOk disagrees", s);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool bit(const IpAddress& a, unsigned i) {
  return (a.bytes[i / 8] >> (7 - i % 8)) & 1;
}

bool refContains(const IpRange& r, const IpAddress& a) {
  for (unsigned i = 0; i < r.bits; ++i)
    if (bit(r.first, i) != bit(a, i)) return false;
  return true;
}

bool refTrusted(const IpAddress& a, const std::vector<IpRange>& proxies) {
  for (const auto& r : proxies)
    if (refContains(r, a)) return true;
  return false;
}

bool same(const std::optional<IpAddress>& a, const std::optional<IpAddress>& b) {
  return a.has_value() == b.has_value() && (!a || a->bytes == b->bytes);
}

// An address that parses is one address: no stray bytes, and its own text parses to it.
void checkAddress(std::string_view text) {
  const auto a = IpAddress::parse(text);
  if (!a) return;
  if (text.find('\0') != std::string_view::npos) broken("an address with a NUL in it", text);
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, a->bytes.data(), buf, sizeof buf))
    broken("an address inet_ntop refuses");
  if (!same(IpAddress::parse(buf), a))
    broken("an address written again parses otherwise", text, buf);
}

IpAddress flipped(IpAddress a, unsigned i) {
  a.bytes[i / 8] ^= static_cast<unsigned char>(0x80 >> (i % 8));
  return a;
}

void checkRange(std::string_view text, std::uint64_t h) {
  checkAddress(text.substr(0, text.find('/')));
  const auto r = IpRange::parse(text);
  if (!r) return;
  const bool v4 = text.substr(0, text.find('/')).find(':') == std::string_view::npos;
  if (r->bits > 128 || (v4 && r->bits < 96)) broken("a range's prefix length", text);
  if (!r->contains(r->first)) broken("a range without its own address", text);
  // A bit past the prefix does not matter; one inside it does.
  const unsigned i = static_cast<unsigned>(h % 128);
  if (r->contains(flipped(r->first, i)) != (i >= r->bits)) broken("a range's prefix", text);
}

tvs::HttpRequest requestOf(const std::vector<std::string_view>& lines) {
  tvs::HttpRequest req;
  if (lines.size() > 1) req.peer = std::string(lines[1]);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    std::string name(lines[i].substr(0, colon));
    for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const auto value = colon == std::string_view::npos ? "" : trim(lines[i].substr(colon + 1));
    req.headers.emplace_back(std::move(name), std::string(value));
  }
  return req;
}

void checkHeaders(const tvs::HttpRequest& req) {
  for (const auto& [name, value] : req.headers) {
    std::string_view first;
    for (const auto& [n, v] : req.headers)
      if (n == name) {
        first = v;
        break;
      }
    if (req.header(name) != first) broken("header() is not the first of its name", name);
    checkShapes(value);
  }
  std::string key = tvp::backend::kCredentialHeader;
  for (auto& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const auto credential = req.header(key);
  if (tvs::credentialShapeOk(credential) && !refCredential(credential))
    broken("a credential header of a forbidden shape passes", credential);
}

// Whom clientAddress believes: every hop right of the one it returns must be
// a trusted proxy, and it stops at the first one that is not (or cannot be read).
void checkClient(const tvs::HttpRequest& req, const std::vector<IpRange>& proxies) {
  const auto got = tvs::app::clientAddress(req, proxies);
  const auto peer = IpAddress::parse(req.peer);
  if (!peer || !refTrusted(*peer, proxies)) {
    if (!same(got, peer)) broken("an untrusted peer's address was replaced", req.peer);
    return;
  }
  std::vector<std::string_view> hops;  // empty list elements carry nothing
  for (const auto& [name, value] : req.headers)
    if (name == "x-forwarded-for")
      for (std::string_view hop : tvfuzz::plainSplit(value, ','))
        if (!trim(hop).empty()) hops.push_back(trim(hop));
  std::optional<IpAddress> expected = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    expected = IpAddress::parse(*it);
    if (!expected || !refTrusted(*expected, proxies)) break;
  }
  if (!same(got, expected)) {
    std::string all;
    for (auto hop : hops) all.append(hop).append("|");
    broken("the client's address is not the first untrusted hop from the right", req.peer, all);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = tvfuzz::hashOf(input);
  const auto lines = tvfuzz::plainSplit(input, '\n');
  checkShapes(input);
  std::vector<IpRange> proxies;
  for (std::string_view text : tvfuzz::plainSplit(lines[0], ',')) {
    checkRange(trim(text), h);
    if (auto r = IpRange::parse(trim(text))) proxies.push_back(*r);
  }
  const auto req = requestOf(lines);
  checkAddress(req.peer);
  if (const auto peer = IpAddress::parse(req.peer))
    for (const auto& r : proxies)
      if (r.contains(*peer) != refContains(r, *peer))
        broken("IpRange::contains", lines[0], req.peer);
  for (const auto& [name, value] : req.headers)
    for (std::string_view hop : tvfuzz::plainSplit(value, ',')) checkAddress(trim(hop));
  checkHeaders(req);
  checkClient(req, proxies);
  return 0;
}
