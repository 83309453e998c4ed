#pragma once
// Which new connections the server takes, and the memory a wave of them
// leaves behind. A connection is admitted at accept, by its socket's peer
// address, before any TLS handshake: under a cap on all open connections
// (HTTP and upgraded alike) and under one per address. 127.0.0.1 and ::1 may
// go a few above the global cap, so that a health probe still gets in while
// a flood holds it; a trusted proxy carries many players and skips the
// per-address cap. An admitted connection holds a Slot until it ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server/appservice/country.hpp"

namespace tvs {

class ConnectionCaps : public std::enable_shared_from_this<ConnectionCaps> {
 public:
  struct Limits {
    std::size_t total = 20000;
    std::size_t perAddress = 2000;     // 0: none
    std::size_t loopbackReserve = 16;  // above `total`, for 127.0.0.1 and ::1
    std::vector<app::IpRange> exempt;  // no per-address cap (trusted proxies)
  };
  enum class Verdict { Admitted, OverTotal, OverAddress };

  // One admitted connection's place, given back when destroyed or released.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }
    void release();
    explicit operator bool() const { return caps_ != nullptr; }

   private:
    friend class ConnectionCaps;
    std::shared_ptr<ConnectionCaps> caps_;
    app::IpAddress address_;
  };

  // Made shared: slots keep it alive.
  static std::shared_ptr<ConnectionCaps> make(Limits limits);

  // Admits a connection from `peer` into `slot`, or says which cap refused it.
  Verdict admit(const boost::asio::ip::address& peer, Slot& slot);
  std::size_t open() const;
  // The most open at once since the last call (at least the number open now).
  std::size_t takePeak();

  static app::IpAddress toIpAddress(const boost::asio::ip::address& a);

 private:
  explicit ConnectionCaps(Limits limits) : limits_(std::move(limits)) {}
  void give(const app::IpAddress& address);
  struct Hash {
    std::size_t operator()(const std::array<unsigned char, 16>& b) const;
  };

  Limits limits_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t peak_ = 0;
  std::unordered_map<std::array<unsigned char, 16>, std::uint32_t, Hash> perAddress_;
};

// Decides when freed memory goes back to the system: after a wave, once the
// open connections have fallen to at most half of their recent peak (and by
// at least `minDrop`), from a periodic check, never per connection.
class WaveTrim {
 public:
  explicit WaveTrim(std::size_t minDrop = 256) : minDrop_(minDrop) {}
  // One periodic look: the peak since the last look and the count open now.
  // True when it is time to trim.
  bool due(std::size_t peakSinceLastLook, std::size_t openNow);

 private:
  std::size_t minDrop_;
  std::size_t peak_ = 0;
};

// Gives the heap's free pages back to the system.
void returnFreeMemory();

}  // namespace tvs
