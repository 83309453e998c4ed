/*
 * Counts open connections, in total and per address, under one mutex. Admission checks both caps
 * and raises both counts in a single locked step, then ties the place to the caller's slot;
 * releasing the slot lowers them again. The periodic trim decision works only on the peak and open
 * counts passed to it.
 */
#include "server/common/connection_caps.hpp"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace tvs {

ConnectionCaps::Slot& ConnectionCaps::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // Gives back the place already held; overwriting the pointer alone would leave its counts
    // raised for good.
    release();
    caps_ = std::move(other.caps_);
    address_ = other.address_;
  }
  return *this;
}

void ConnectionCaps::Slot::release() {
  if (!caps_) return;
  // The local pointer empties the slot first, so a second release does nothing, and keeps the
  // counters alive until give returns.
  auto caps = std::move(caps_);
  caps_ = nullptr;
  caps->give(address_);
}

std::shared_ptr<ConnectionCaps> ConnectionCaps::make(Limits limits) {
  return std::shared_ptr<ConnectionCaps>(new ConnectionCaps(std::move(limits)));
}

std::size_t ConnectionCaps::Hash::operator()(const std::array<unsigned char, 16>& b) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

app::IpAddress ConnectionCaps::toIpAddress(const boost::asio::ip::address& a) {
  namespace ip = boost::asio::ip;
  app::IpAddress out;
  // IPv4 becomes its IPv6-mapped form, so both spellings of one address share a count.
  out.bytes =
      a.is_v4() ? ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
  return out;
}

ConnectionCaps::Verdict ConnectionCaps::admit(const boost::asio::ip::address& peer, Slot& slot) {
  namespace ip = boost::asio::ip;
  const app::IpAddress address = toIpAddress(peer);
  const bool probe = address.bytes == ip::make_address_v6("::ffff:127.0.0.1").to_bytes() ||
                     address.bytes == ip::address_v6::loopback().to_bytes();
  const bool capped = limits_.perAddress > 0 &&
                      std::none_of(limits_.exempt.begin(), limits_.exempt.end(),
                                   [&](const app::IpRange& r) { return r.contains(address); });
  std::lock_guard lock(mutex_);
  auto it = perAddress_.find(address.bytes);
  if (capped && it != perAddress_.end() && it->second >= limits_.perAddress)
    return Verdict::OverAddress;
  if (open_ >= limits_.total + (probe ? limits_.loopbackReserve : 0)) return Verdict::OverTotal;
  // Created only after both caps have passed, so refused peers add no entry.
  if (it == perAddress_.end()) it = perAddress_.emplace(address.bytes, 0).first;
  ++it->second;
  ++open_;
  peak_ = std::max(peak_, open_);
  slot.release();
  slot.caps_ = shared_from_this();
  slot.address_ = address;
  return Verdict::Admitted;
}

void ConnectionCaps::give(const app::IpAddress& address) {
  std::lock_guard lock(mutex_);
  --open_;
  auto it = perAddress_.find(address.bytes);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

std::size_t ConnectionCaps::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionCaps::takePeak() {
  std::lock_guard lock(mutex_);
  std::size_t peak = std::max(peak_, open_);
  // The next period starts from what is open now, not from zero.
  peak_ = open_;
  return peak;
}

bool WaveTrim::due(std::size_t peakSinceLastLook, std::size_t openNow) {
  // Including openNow keeps the subtraction below from wrapping. With a minDrop of 256, a peak of
  // 1000 is due at 500 open, but a peak of 300 is not at 100.
  peak_ = std::max({peak_, peakSinceLastLook, openNow});
  if (peak_ - openNow < minDrop_ || openNow > peak_ / 2) return false;
  peak_ = openNow;
  return true;
}

void returnFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace tvs
