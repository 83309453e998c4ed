/*
 * Turns address text into 16-byte values, matches them against prefix ranges and looks up their
 * country with libloc. Since IPv4 is held in its mapped IPv6 form, one byte comparison serves both
 * families. clientAddress picks the address a request counts as coming from; isLocal and
 * CountryLookup::country then work on such a value. Failure to read or find something comes back
 * as nullopt, and the lookup's constructor reports through its error string.
 */
#include "server/appservice/country.hpp"

#include <arpa/inet.h>

// Only libloc.h itself declares C linkage.
extern "C" {
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvs::app {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton reads up to a NUL: "10.0.0.1\0junk" is not an address.
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string s(text);
  // Brackets are dropped for the form "[::1]"; with a port after them the text does not end in ']'
  // and fails to parse.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  IpAddress a;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    // The mapped prefix is ten zero bytes, then FF FF, then the four IPv4 bytes in network order.
    a.bytes[10] = a.bytes[11] = 0xFF;
    std::memcpy(a.bytes.data() + 12, &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(a.bytes.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

std::optional<IpRange> IpRange::parse(std::string_view text) {
  auto slash = text.find('/');
  auto first = IpAddress::parse(text.substr(0, slash));
  if (!first) return std::nullopt;
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  IpRange r{*first, 128};
  if (slash == std::string_view::npos) return r;
  std::string_view len = text.substr(slash + 1);
  unsigned n = 0;
  if (len.empty() || len.size() > 3) return std::nullopt;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > (v4 ? 32u : 128u)) return std::nullopt;
  r.bits = v4 ? n + 96 : n;
  return r;
}

bool IpRange::contains(const IpAddress& a) const {
  unsigned full = bits / 8, rest = bits % 8;
  if (std::memcmp(first.bytes.data(), a.bytes.data(), full) != 0) return false;
  // This return also keeps a 128-bit range from reading bytes[16], past the end.
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (first.bytes[full] & mask) == (a.bytes[full] & mask);
}

bool isLocal(const IpAddress& a) {
  static const std::vector<IpRange> ranges = [] {
    std::vector<IpRange> out;
    for (const char* r :
         {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
          "172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15",
          "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/3", "::/127", "fc00::/7", "fe80::/10",
          "ff00::/8", "2001:db8::/32"})
      out.push_back(*IpRange::parse(r));
    return out;
  }();
  return std::any_of(ranges.begin(), ranges.end(), [&](const IpRange& r) { return r.contains(a); });
}

namespace {

bool trusted(const IpAddress& a, const std::vector<IpRange>& proxies) {
  return std::any_of(proxies.begin(), proxies.end(),
                     [&](const IpRange& r) { return r.contains(a); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<IpAddress> clientAddress(const HttpRequest& req,
                                       const std::vector<IpRange>& trustedProxies) {
  auto peer = IpAddress::parse(req.peer);
  if (!peer || !trusted(*peer, trustedProxies)) return peer;
  // Every X-Forwarded-For header, in order, as one list.
  std::vector<std::string_view> hops;
  for (const auto& [name, value] : req.headers) {
    if (name != "x-forwarded-for") continue;
    std::string_view v = value;
    while (!v.empty()) {
      auto comma = v.find(',');
      // An empty list element carries nothing and is skipped, as HTTP lists allow.
      if (auto hop = trim(v.substr(0, comma)); !hop.empty()) hops.push_back(hop);
      v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
    }
  }
  // Proxies append to the right, so the walk starts there and stops at the first hop outside the
  // proxy list. With no hops the peer itself is the answer.
  std::optional<IpAddress> client = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    client = IpAddress::parse(*it);
    // A hop we cannot read was written by someone we do not trust: stop there.
    if (!client || !trusted(*client, trustedProxies)) return client;
  }
  return client;
}

CountryLookup::CountryLookup(const std::string& path, std::string& error) {
  if (loc_new(&ctx_) != 0) {
    error = "libloc: cannot make a context";
    ctx_ = nullptr;
    return;
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    error = "cannot open the location database " + path + ": " + std::strerror(errno);
    return;
  }
  // libloc keeps its own copy of the descriptor.
  if (loc_database_new(ctx_, &db_, f) != 0) {
    error = "not a location database: " + path;
    // db_ must stay null on failure: loaded(), country() and the destructor all test it.
    db_ = nullptr;
  }
  std::fclose(f);
}

CountryLookup::~CountryLookup() {
  if (db_) loc_database_unref(db_);
  if (ctx_) loc_unref(ctx_);
}

std::optional<std::string> CountryLookup::country(const IpAddress& a) const {
  if (!db_) return std::nullopt;
  in6_addr addr{};
  std::memcpy(&addr, a.bytes.data(), 16);
  std::lock_guard lock(mutex_);
  loc_network* network = nullptr;
  if (loc_database_lookup(db_, &addr, &network) != 0 || !network) return std::nullopt;
  const char* code = loc_network_get_country_code(network);
  std::optional<std::string> out;
  // The code is copied before the network that owns it is released. Codes that are not two capital
  // letters, such as "A1", count as no country.
  if (code && std::strlen(code) == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' &&
      code[1] <= 'Z')
    out = std::string(code, 2);
  loc_network_unref(network);
  return out;
}

}  // namespace tvs::app
