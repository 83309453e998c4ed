#include "server/common/rate_limit.hpp"

#include <algorithm>
#include <functional>

namespace tvs {

bool RateLimiter::allow(const std::string& key, double cost, Clock::time_point now) {
  if (rate_ <= 0) return true;
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  std::lock_guard lock(shard.mutex);
  if (shard.buckets.size() > shard.pruneAt) {
    // A bucket idle long enough to be full again carries no state worth keeping.
    auto full = std::chrono::duration<double>(burst_ / rate_);
    std::erase_if(shard.buckets, [&](const auto& kv) { return now - kv.second.last > full; });
    // Many live keys: scan again only after the shard has doubled, keeping inserts amortised O(1).
    shard.pruneAt = std::max(kPruneAbove, 2 * shard.buckets.size());
  }
  auto [it, fresh] = shard.buckets.try_emplace(key, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    double elapsed = std::chrono::duration<double>(now - b.last).count();
    b.tokens = std::min(burst_, b.tokens + std::max(0.0, elapsed) * rate_);
    b.last = now;
  }
  if (b.tokens < cost) return false;
  b.tokens -= cost;
  return true;
}

}  // namespace tvs
