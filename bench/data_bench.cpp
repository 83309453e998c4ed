// Saving the player record without a backend mirror: JSON, cipher, a durable
// write to the real SQLite settings store, and the reload. Besides the
// framework's figures each run reports the median and p99 of single saves
// (median_us, p99_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "game/data/data_mng.hpp"

namespace {

using talvorine::DataMng;

// A fresh data folder, removed afterwards.
struct TempDir {
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tv-data-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_SaveAndReload(benchmark::State& state) {
  TempDir dir;
  tv::AppConfig config;
  config.headless = true;
  config.render = tv::RenderMode::None;
  config.dataDir = dir.path;
  config.seed = 1;
  tv::App app(config);
  std::string error;
  if (dir.path.empty() || !app.init(error)) {
    state.SkipWithError(("no data folder: " + error).c_str());
    return;
  }
  DataMng::resetStatics();
  {
    DataMng data;
    data.Start();
    // A record that has been played for a while.
    auto& u = DataMng::UserData;
    u.Name = "Player One";
    u.PlayCnt = 412;
    u.WinCnt = 230;
    for (int i = 0; i < 27; ++i) u.ClctBall.push_back(i);
    for (int i = 1; i <= 12; ++i)
      DataMng::PastEventDataDict.set(
          i, talvorine::PastEventDataClass(i, "Event " + std::to_string(i), "2024-01-01 00:00:00",
                                           "2024-01-08 00:00:00", 100 + i, 900 - i));
    data.SavePastEvent();

    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      data.Save(false);
      samples.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      benchmark::DoNotOptimize(DataMng::UserData.Rank);
    }
    state.counters["median_us"] = quantile(samples, 0.5);
    state.counters["p99_us"] = quantile(samples, 0.99);
  }
  DataMng::resetStatics();
}
BENCHMARK(BM_SaveAndReload)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return quantile(v, 0.99); });

}  // namespace
