#pragma once
// The client's country from its address: which address a request comes from
// (the peer, or a forwarded address when the peer is a proxy we were told to
// trust), whether that address is local, and its country in a libloc location
// database (Debian's libloc-database). Lookups are thread-safe.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/http_types.hpp"

struct loc_ctx;
struct loc_database;

namespace tvs::app {

// Where Debian's libloc-database puts its file.
inline constexpr const char* kDefaultLocationDb = "/usr/share/libloc-location/location.db";

// An IPv4 or IPv6 address, IPv4 held as IPv4-mapped IPv6.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  static std::optional<IpAddress> parse(std::string_view text);
};

// An address with a prefix length: "10.0.0.0/8", "2001:db8::/32", or one
// address alone.
struct IpRange {
  IpAddress first;
  unsigned bits = 128;  // of the IPv6 form
  static std::optional<IpRange> parse(std::string_view text);
  bool contains(const IpAddress& a) const;
};

// Loopback, private, link-local, carrier-grade NAT, documentation, multicast
// and the any-addresses (0.0.0.0, ::): none of them says where a player is.
bool isLocal(const IpAddress& a);

// The address the request comes from: the peer, unless the peer is one of
// `trustedProxies`; then the right-most X-Forwarded-For entry that is not a
// trusted proxy (the left-most when all are). nullopt when it cannot be read.
std::optional<IpAddress> clientAddress(const HttpRequest& req,
                                       const std::vector<IpRange>& trustedProxies);

class CountryLookup {
 public:
  // Opens the database; when it cannot, `error` says why and every lookup
  // answers nullopt.
  CountryLookup(const std::string& path, std::string& error);
  ~CountryLookup();
  CountryLookup(const CountryLookup&) = delete;
  CountryLookup& operator=(const CountryLookup&) = delete;

  bool loaded() const { return db_ != nullptr; }
  // The two upper-case letters of the address's country; nullopt when the
  // database has no country for it.
  std::optional<std::string> country(const IpAddress& a) const;

 private:
  loc_ctx* ctx_ = nullptr;
  loc_database* db_ = nullptr;
  // libloc's reference counts are not atomic: one lookup at a time.
  mutable std::mutex mutex_;
};

}  // namespace tvs::app
