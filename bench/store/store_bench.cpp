// Seeds a store and prints what its hot paths cost: rank and leaderboard reads at a
// million players, and durable score writes at several writer counts.
//   store_bench [--target DIR|postgresql://...] [--players N] [--seed-only] [--sends-only]
// Without --target a fresh SQLite folder under /tmp is used (and removed).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/store/store.hpp"

namespace {

using namespace std::chrono;
using Stopwatch = steady_clock;

struct Figures {
  double perSecond = 0, p50us = 0, p99us = 0;
};

template <class Op>
Figures measure(int threads, int perThread, Op op) {
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  auto t0 = Stopwatch::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(static_cast<std::uint64_t>(t) * 7919 + 1);
      auto& mine = lat[static_cast<std::size_t>(t)];
      mine.reserve(static_cast<std::size_t>(perThread));
      for (int i = 0; i < perThread; ++i) {
        auto a = Stopwatch::now();
        op(rng, t, i);
        mine.push_back(duration<double, std::micro>(Stopwatch::now() - a).count());
      }
    });
  }
  for (auto& th : pool) th.join();
  double secs = duration<double>(Stopwatch::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.perSecond = static_cast<double>(all.size()) / secs;
  f.p50us = all[all.size() / 2];
  f.p99us = all[all.size() * 99 / 100];
  return f;
}

void print(const char* what, int threads, const Figures& f) {
  std::printf("%-34s threads %3d  %10.0f ops/s  p50 %8.1f us  p99 %8.1f us\n", what, threads,
              f.perSecond, f.p50us, f.p99us);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  std::int64_t players = 1'000'000;
  bool seedOnly = false;
  bool sendsOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--target") && i + 1 < argc) {
      target = argv[++i];
    } else if (!std::strcmp(argv[i], "--players") && i + 1 < argc) {
      players = std::stoll(argv[++i]);
    } else if (!std::strcmp(argv[i], "--seed-only")) {
      seedOnly = true;
    } else if (!std::strcmp(argv[i], "--sends-only")) {
      sendsOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--target DIR|URL] [--players N] [--seed-only] [--sends-only]\n",
                   argv[0]);
      return 2;
    }
  }
  bool temp = target.empty();
  if (temp) target = (std::filesystem::temp_directory_path() / "tvs_store_bench").string();
  if (temp) std::filesystem::remove_all(target);

  std::string error;
  auto store = tvs::openStore(target, error, {64});
  if (!store) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }
  const tvs::Time now = floor<seconds>(system_clock::now());
  tvs::NewEvent draft{"Bench", now - days{1}, now + days{10}, now - days{1}, now + days{9}, 20, 3,
                      2};
  const tvs::EventId event = store->addEvent(draft);
  auto t0 = Stopwatch::now();
  auto seeded = store->seedPlayers({players, "bench-credential", event, now});
  std::printf("engine %s: seeded %lld players (ids %lld..) in %.1f s\n",
              std::string(store->engine()).c_str(), static_cast<long long>(seeded.players),
              static_cast<long long>(seeded.firstId),
              duration<double>(Stopwatch::now() - t0).count());
  if (seedOnly) return 0;

  auto randomPlayer = [&](std::mt19937_64& rng) {
    return seeded.firstId + static_cast<tvs::PlayerId>(rng() % static_cast<std::uint64_t>(players));
  };
  const int hw = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int threads : {2, hw}) {
    if (sendsOnly) break;
    print("ranking this week (read)", threads,
          measure(threads, 20000 / threads * 2, [&](auto& rng, int, int) {
            store->ranking(tvs::RankingPeriod::ThisWeek, randomPlayer(rng), now);
          }));
    print("event leaderboard (read)", threads,
          measure(threads, 20000 / threads * 2, [&](auto& rng, int, int) {
            store->eventLeaderboard(event, randomPlayer(rng), now);
          }));
    print("verify credential (read)", threads,
          measure(threads, 20000 / threads * 2, [&](auto& rng, int, int) {
            store->verifyCredential(randomPlayer(rng), "bench-credential");
          }));
  }
  for (int threads : {1, 2, 16, 64}) {
    if (!sendsOnly) {
      print("event score (durable write)", threads,
            measure(threads, 4000 / threads + 10, [&](auto& rng, int t, int i) {
              std::string room = std::to_string(t);
              room += '-';
              room += std::to_string(i);
              store->addEventScore({event, randomPlayer(rng), room, "RESULT", 5}, now);
            }));
    }
    print("ranking send (durable write)", threads,
          measure(threads, 4000 / threads + 10, [&](auto& rng, int, int) {
            store->addRankingScore(randomPlayer(rng), 16, now);
          }));
  }
  store.reset();
  if (temp) std::filesystem::remove_all(target);
  return 0;
}
