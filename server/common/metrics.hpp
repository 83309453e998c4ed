#pragma once
// Counters and latency histograms, rendered in the Prometheus text format.
// Label sets are created on first use and kept; each series is a set of
// atomics, so recording takes only a shared lock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

namespace tvs {

class Metrics {
 public:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 14> kBuckets = {
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5};

  // One answered request: counted by endpoint and result, timed by endpoint.
  void observeRequest(const std::string& endpoint, const std::string& result,
                      std::chrono::nanoseconds latency);
  // A named event counter (rate limited, refused amounts, ...); the name may end in
  // a label set the caller has checked: "analytics_events_total{event=\"x\"}".
  void count(const std::string& name, std::uint64_t n = 1);
  // The counter `name` itself (shown from now on), for a hot path to keep and
  // add to without a lookup; it lives as long as this Metrics.
  std::atomic<std::uint64_t>& counter(const std::string& name);
  // A gauge moved up or down (open connections).
  void gaugeAdd(const std::string& name, std::int64_t delta);

  std::string render() const;

 private:
  struct Histogram {
    std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets{};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> sumNanos{0};
  };
  template <class V>
  V& series(std::map<std::string, std::unique_ptr<V>>& m, const std::string& key);

  mutable std::shared_mutex mutex_;
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>>
      requests_;  // key endpoint\0result
  std::map<std::string, std::unique_ptr<Histogram>> latency_;
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> counters_;
  std::map<std::string, std::unique_ptr<std::atomic<std::int64_t>>> gauges_;
};

}  // namespace tvs
