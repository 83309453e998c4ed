#pragma once
// Token buckets keyed by a string (a remote address, a player id). Sharded
// so that threads rarely meet on one lock; idle buckets are dropped when a
// shard grows, so a flood of distinct keys cannot grow memory without bound.
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tvs {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `perSecond` tokens refill each second up to `burst`; perSecond <= 0 disables the limit.
  RateLimiter(double perSecond, double burst) : rate_(perSecond), burst_(burst) {}

  // Takes `cost` tokens for `key`; false (taking nothing) when fewer are left.
  bool allow(const std::string& key, double cost = 1.0, Clock::time_point now = Clock::now());
  bool enabled() const { return rate_ > 0; }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  static constexpr std::size_t kPruneAbove = 4096;  // buckets per shard before pruning
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Bucket> buckets;
    std::size_t pruneAt = kPruneAbove;
  };
  static constexpr std::size_t kShards = 16;

  double rate_;
  double burst_;
  std::array<Shard, kShards> shards_;
};

}  // namespace tvs
