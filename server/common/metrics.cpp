/*
 * Keeps named counters, gauges and latency histograms in ordered maps and prints them as
 * Prometheus text. Recording finds or creates an entry through series(), then updates its atomics
 * with the lock already released. render() holds the shared lock while it walks the maps, so new
 * series wait but updates to known ones go on, and one output may mix values from slightly
 * different moments.
 */
#include "server/common/metrics.hpp"

#include <mutex>
#include <sstream>

namespace tvs {

// The reference stays valid after the lock is released: values live on the heap behind unique_ptr
// and no method erases an entry.
template <class V>
V& Metrics::series(std::map<std::string, std::unique_ptr<V>>& m, const std::string& key) {
  {
    std::shared_lock lock(mutex_);
    auto it = m.find(key);
    if (it != m.end()) return *it->second;
  }
  // Another thread may have added the key between the two locks, so look it up again and create a
  // value only if the slot is still empty.
  std::unique_lock lock(mutex_);
  auto& slot = m[key];
  if (!slot) slot = std::make_unique<V>();
  return *slot;
}

void Metrics::observeRequest(const std::string& endpoint, const std::string& result,
                             std::chrono::nanoseconds latency) {
  // The NUL keeps the two parts apart in one map key; render() splits at the first one, so an
  // endpoint must not contain a NUL itself.
  std::string key = endpoint;
  key.push_back('\0');
  key += result;
  series(requests_, key).fetch_add(1, std::memory_order_relaxed);

  Histogram& h = series(latency_, endpoint);
  double seconds = std::chrono::duration<double>(latency).count();
  // Buckets are stored cumulatively, as the format wants them: 0.003 s raises the 0.005 bucket and
  // every larger one. Above 2.5 s only `count` rises, which render() prints as +Inf.
  for (std::size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) h.buckets[i].fetch_add(1, std::memory_order_relaxed);
  h.count.fetch_add(1, std::memory_order_relaxed);
  // A negative latency would wrap to a huge unsigned number, so it adds 0.
  h.sumNanos.fetch_add(static_cast<std::uint64_t>(latency.count() < 0 ? 0 : latency.count()),
                       std::memory_order_relaxed);
}

void Metrics::count(const std::string& name, std::uint64_t n) {
  counter(name).fetch_add(n, std::memory_order_relaxed);
}

std::atomic<std::uint64_t>& Metrics::counter(const std::string& name) {
  return series(counters_, name);
}

void Metrics::gaugeAdd(const std::string& name, std::int64_t delta) {
  series(gauges_, name).fetch_add(delta, std::memory_order_relaxed);
}

namespace {
// Label values come from our own code, but escape them as the format asks.
std::string escapeLabel(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

std::string Metrics::render() const {
  std::shared_lock lock(mutex_);
  std::ostringstream out;
  out << "# HELP tvs_requests_total Requests answered, by endpoint and result.\n"
         "# TYPE tvs_requests_total counter\n";
  for (const auto& [key, value] : requests_) {
    auto sep = key.find('\0');
    out << "tvs_requests_total{endpoint=\"" << escapeLabel(key.substr(0, sep)) << "\",result=\""
        << escapeLabel(key.substr(sep + 1)) << "\"} " << value->load() << '\n';
  }
  out << "# HELP tvs_request_duration_seconds Time from a complete request to its reply, ready to be written.\n"
         "# TYPE tvs_request_duration_seconds histogram\n";
  for (const auto& [endpoint, h] : latency_) {
    std::string label = "endpoint=\"" + escapeLabel(endpoint) + "\"";
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
      out << "tvs_request_duration_seconds_bucket{" << label << ",le=\"" << kBuckets[i] << "\"} "
          << h->buckets[i].load() << '\n';
    out << "tvs_request_duration_seconds_bucket{" << label << ",le=\"+Inf\"} " << h->count.load()
        << '\n';
    // The sum is kept in whole nanoseconds and divided only here: 1500000000 prints as 1.5.
    out << "tvs_request_duration_seconds_sum{" << label << "} "
        << static_cast<double>(h->sumNanos.load()) / 1e9 << '\n';
    out << "tvs_request_duration_seconds_count{" << label << "} " << h->count.load() << '\n';
  }
  // A name may carry labels ("x_total{a=\"b\"}"): one TYPE line per family.
  std::string family;
  for (const auto& [name, value] : counters_) {
    std::string base = name.substr(0, name.find('{'));
    if (base != family) out << "# TYPE tvs_" << base << " counter\n";
    family = base;
    out << "tvs_" << name << ' ' << value->load() << '\n';
  }
  // The whole gauge name goes into its TYPE line, so unlike a counter's it must not carry labels.
  for (const auto& [name, value] : gauges_)
    out << "# TYPE tvs_" << name << " gauge\ntvs_" << name << ' ' << value->load() << '\n';
  return out.str();
}

}  // namespace tvs
