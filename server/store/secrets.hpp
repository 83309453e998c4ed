#pragma once
// The store's hashing: credentials (salt + SHA-256), event score fingerprints, and the
// bounded in-memory cache of (player -> salt, hash) that spares a table read per
// request. The cache never holds a credential, only what the table holds.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.hpp"

namespace tvs::sql {

std::string sha256Hex(std::string_view data);
std::string newSalt();  // 32 hex digits of fresh randomness
std::string credentialHash(const std::string& salt, std::string_view credential);
bool sameHash(const std::string& a, const std::string& b);  // constant time
// Names one event score request: length-prefixed, so no two requests share it.
std::string scoreFingerprint(const ScoreRequest& r);

// Direct-mapped by player id (ids are dense), so a million players need no more
// than a million slots; the slot array is reserved up front and its pages become
// resident only as they are used. Striped locks.
class CredentialCache {
 public:
  explicit CredentialCache(std::size_t slots);
  // True/false once the player's salt and hash are cached; nullopt: not cached.
  std::optional<bool> check(PlayerId id, std::string_view credential) const;
  void put(PlayerId id, const std::string& salt, const std::string& hash);

 private:
  struct Slot {
    PlayerId id = 0;  // 0: empty
    std::array<char, 32> salt{};
    std::array<unsigned char, 32> hash{};
  };
  std::mutex& stripe(std::size_t slot) const { return stripes_[slot % kStripes]; }

  struct Free {
    void operator()(Slot* p) const;
  };

  static constexpr std::size_t kStripes = 64;
  std::size_t mask_ = 0;
  std::unique_ptr<Slot[], Free> slots_;
  mutable std::array<std::mutex, kStripes> stripes_;
};

}  // namespace tvs::sql
