// Seeds a store and prints what its hot paths cost, called straight (no HTTP): rank and
// leaderboard reads at a million players, and durable writes through the asynchronous
// calls with a number of writes in flight, driven by a few worker threads that stand
// in for the server's network threads (a completion hands the next write to a worker).
//   store_bench [--target DIR|postgresql://...] [--players N] [--seed-only] [--sends-only]
//               [--workers N] [--inflight N] [--writes N]
// Without --target a fresh SQLite folder under /tmp is used (and removed).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/store/store.hpp"

namespace {

using namespace std::chrono;
using Stopwatch = steady_clock;

// Times are in microseconds. A write that failed still has its latency recorded, so perSecond and
// both percentiles include the writes counted in failed.
struct Figures {
  double perSecond = 0, p50us = 0, p99us = 0;
  std::int64_t failed = 0;
};

// Sorts the caller's vector in place. No samples gives all zeros and skips the indexing below.
// With 200 samples p50 is element 100 and p99 element 198; the p99 index stays below the size for
// any count, down to a single sample.
Figures summarise(std::vector<double>& lat, double secs) {
  Figures f;
  if (lat.empty()) return f;
  std::sort(lat.begin(), lat.end());
  f.perSecond = static_cast<double>(lat.size()) / secs;
  f.p50us = lat[lat.size() / 2];
  f.p99us = lat[lat.size() * 99 / 100];
  return f;
}

// Blocking calls from `threads` threads.
template <class Op>
Figures measure(int threads, int perThread, Op op) {
  // One vector per thread, sized before any thread starts, so each thread appends to its own
  // without a lock.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  auto t0 = Stopwatch::now();
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    pool.emplace_back([&, t] {
      // A fixed seed per thread (1, 7920, 15839...) gives the threads different sequences but
      // repeats the same ones on every call, so the reads compared with each other draw from the
      // same random numbers.
      std::mt19937_64 rng(static_cast<std::uint64_t>(t) * 7919 + 1);
      auto& mine = lat[static_cast<std::size_t>(t)];
      mine.reserve(static_cast<std::size_t>(perThread));
      for (int i = 0; i < perThread; ++i) {
        auto a = Stopwatch::now();
        op(rng);
        mine.push_back(duration<double, std::micro>(Stopwatch::now() - a).count());
      }
    });
  }
  // The samples may be read only after the join, which also keeps lat and op alive for as long as
  // the threads use them.
  for (auto& th : pool) th.join();
  double secs = duration<double>(Stopwatch::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  return summarise(all, secs);
}

// Asynchronous writes: `inflight` at all times, issued by `workers` threads. `issue(k,
// done)` starts write number k and calls done(ok) when it completes.
using Issue = std::function<void(std::int64_t k, std::function<void(bool)> done)>;

// A closed loop: a worker starts a new write only when one of its own completes, so the load
// follows the store's pace. Completions are queued to the worker that issued the write, and that
// worker takes the latency, which therefore includes the wait in its queue.
Figures measureAsync(int workers, int inflight, std::int64_t writes, const Issue& issue) {
  struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<Stopwatch::time_point, bool>> finished;
  };
  // Sized once and never grown: a Worker holds a mutex and cannot be moved, and the callbacks
  // refer to it by index.
  std::vector<Worker> ws(static_cast<std::size_t>(workers));
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> failed{0};
  std::vector<std::vector<double>> lat(ws.size());
  auto start = [&](std::size_t w) {
    // The shared counter gives each write number to exactly one worker. It runs past writes at the
    // end, and the false returned then lets the workers drain what is open and stop.
    const std::int64_t k = next++;
    if (k >= writes) return false;
    const auto t = Stopwatch::now();
    // The callback may run on another thread. Its reference to ws stays valid because a worker
    // leaves only when all its writes have completed. Notifying under the lock keeps the worker
    // from taking the last completion and ending before cv has been used.
    issue(k, [&ws, w, t](bool ok) {
      std::lock_guard lock(ws[w].m);
      ws[w].finished.emplace_back(t, ok);
      ws[w].cv.notify_one();
    });
    return true;
  };
  const auto t0 = Stopwatch::now();
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < ws.size(); ++w) {
    pool.emplace_back([&, w] {
      // Splits inflight among the workers, the first ones taking the remainder: 64 over 3 workers
      // is 22, 21 and 21. A worker whose share is 0 ends at once.
      int mine = inflight / workers + (static_cast<int>(w) < inflight % workers ? 1 : 0);
      int open = 0;
      for (int i = 0; i < mine && start(w); ++i) ++open;
      while (open > 0) {
        std::unique_lock lock(ws[w].m);
        ws[w].cv.wait(lock, [&] { return !ws[w].finished.empty(); });
        auto [t, ok] = ws[w].finished.front();
        ws[w].finished.pop_front();
        // Unlocked before start() below, since an issue that completed on this same thread would
        // lock the same mutex in its callback.
        lock.unlock();
        lat[w].push_back(duration<double, std::micro>(Stopwatch::now() - t).count());
        if (!ok) ++failed;
        --open;
        if (start(w)) ++open;
      }
    });
  }
  for (auto& th : pool) th.join();
  const double secs = duration<double>(Stopwatch::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Figures f = summarise(all, secs);
  f.failed = failed;
  return f;
}

void print(const char* what, const char* how, const Figures& f) {
  std::printf("%-30s %-18s %10.0f ops/s  p50 %8.1f us  p99 %9.1f us", what, how, f.perSecond,
              f.p50us, f.p99us);
  if (f.failed) std::printf("  (%lld failed)", static_cast<long long>(f.failed));
  std::printf("\n");
  std::fflush(stdout);
}

struct Args {
  std::string target;
  std::int64_t players = 1'000'000;
  bool seedOnly = false, sendsOnly = false;
  int workers = 2, inflight = 64;
  std::int64_t writes = 200'000;
};

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    // True only if a value follows, so a value flag given last falls through to the usage message.
    auto is = [&](const char* flag) { return !std::strcmp(argv[i], flag) && i + 1 < argc; };
    if (is("--target")) {
      a.target = argv[++i];
    } else if (is("--players")) {
      a.players = std::stoll(argv[++i]);
    } else if (is("--workers")) {
      // At least 1, as measureAsync divides by the number of workers.
      a.workers = std::max(1, std::stoi(argv[++i]));
    } else if (is("--inflight")) {
      a.inflight = std::max(1, std::stoi(argv[++i]));
    } else if (is("--writes")) {
      a.writes = std::stoll(argv[++i]);
    } else if (!std::strcmp(argv[i], "--seed-only")) {
      a.seedOnly = true;
    } else if (!std::strcmp(argv[i], "--sends-only")) {
      a.sendsOnly = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s [--target DIR|URL] [--players N] [--seed-only] [--sends-only] "
                 "[--workers N] [--inflight N] [--writes N]\n",
                 argv[0]);
    return 2;
  }
  const bool temp = args.target.empty();
  if (temp) args.target = (std::filesystem::temp_directory_path() / "tvs_store_bench").string();
  // Clears what an earlier run may have left, so seeding starts from an empty folder. A target
  // given by the caller is never removed.
  if (temp) std::filesystem::remove_all(args.target);

  tvs::StoreOptions options;
  options.poolSize = 64;
  options.serve = true;
  options.loadAtOpen = true;
  std::string error;
  auto store = tvs::openStore(args.target, error, options);
  if (!store) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }
  const tvs::Time now = floor<seconds>(system_clock::now());
  tvs::NewEvent draft{"Bench", now - days{1}, now + days{10}, now - days{1}, now + days{9}, 20, 3,
                      2};
  const tvs::EventId event = store->addEvent(draft);
  auto t0 = Stopwatch::now();
  auto seeded = store->seedPlayers({args.players, "bench-credential", event, now});
  std::printf("engine %s: seeded %lld players (ids %lld..) in %.1f s\n",
              std::string(store->engine()).c_str(), static_cast<long long>(seeded.players),
              static_cast<long long>(seeded.firstId),
              duration<double>(Stopwatch::now() - t0).count());
  if (args.seedOnly) return 0;

  const auto players = static_cast<std::uint64_t>(args.players);
  auto randomPlayer = [&](std::mt19937_64& rng) {
    return seeded.firstId + static_cast<tvs::PlayerId>(rng() % players);
  };
  // Write k: a player spread over all of them, and a playTime that makes (player,
  // playTime) new for every k.
  auto playerOf = [&](std::int64_t k) {
    // The multiplier is prime, so unless players is a multiple of it, any run of players
    // consecutive k hits each player once. With 1,000,000 players, k = 0, 1, 2, 3 give offsets 0,
    // 435761, 871522 and 307283.
    return seeded.firstId +
           static_cast<tvs::PlayerId>((static_cast<std::uint64_t>(k) * 2654435761u) % players);
  };
  // hardware_concurrency() may return 0 when the count is unknown.
  const int hw = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int threads : {2, hw}) {
    if (args.sendsOnly) break;
    // Keeps the total near 40000 reads whatever the thread count: 20000 each for 2 threads, 2500
    // each for 16.
    const int each = 40000 / threads;
    print("ranking this week (read)", (std::to_string(threads) + " threads").c_str(),
          measure(threads, each, [&](auto& rng) {
            store->ranking(tvs::RankingPeriod::ThisWeek, randomPlayer(rng), now);
          }));
    print("event leaderboard (read)", (std::to_string(threads) + " threads").c_str(),
          measure(threads, each,
                  [&](auto& rng) { store->eventLeaderboard(event, randomPlayer(rng), now); }));
    print("verify credential (read)", (std::to_string(threads) + " threads").c_str(),
          measure(threads, each, [&](auto& rng) {
            store->verifyCredential(randomPlayer(rng), "bench-credential");
          }));
  }

  const std::string how =
      std::to_string(args.inflight) + " in flight, " + std::to_string(args.workers) + " thr";
  auto run = [&](const char* what, const Issue& issue) {
    print(what, how.c_str(), measureAsync(args.workers, args.inflight, args.writes, issue));
  };
  run("ranking send (durable)", [&](std::int64_t k, std::function<void(bool)> done) {
    // The time moves back one second each time k has gone through all players: with 1,000,000 of
    // them, k = 0 and k = 1,000,000 are the same player, one second apart.
    tvs::RankingSend s{playerOf(k), 16, now - seconds{k / args.players}, now};
    store->addRankingScoreAsync(
        s, [done](auto r, auto e) { done(!e && r.kind == tvs::RankingSendResult::Kind::Applied); });
  });
  if (!args.sendsOnly) {
    run("event score (durable)", [&](std::int64_t k, std::function<void(bool)> done) {
      tvs::ScoreRequest r{event, playerOf(k), "b-" + std::to_string(k), "RESULT", 5};
      store->addEventScoreAsync(r, now, [done](auto res, auto e) {
        done(!e && res.kind == tvs::ScoreResult::Kind::Applied);
      });
    });
    run("player update (durable)", [&](std::int64_t k, std::function<void(bool)> done) {
      tvs::PlayerFields f{
          "Player " + std::to_string(k), 1 + k % 90, k % 8, k % 6, k % 5, k, 0, 3, "Android",
          "2024/04/02 08:00:00",         ""};
      store->updatePlayerAsync(playerOf(k), f, now, [done](bool ok, auto e) { done(ok && !e); });
    });
  }
  t0 = Stopwatch::now();
  // Destroying the store closes it, so its final writing falls inside this timing and is finished
  // before the same target is opened again.
  store.reset();
  std::printf("close (last write-back) in %.2f s\n",
              duration<double>(Stopwatch::now() - t0).count());
  t0 = Stopwatch::now();
  store = tvs::openStore(args.target, error, options);
  std::printf("open (load the shown boards and the event) in %.2f s\n",
              duration<double>(Stopwatch::now() - t0).count());
  // Closed before its folder is removed.
  store.reset();
  if (temp) std::filesystem::remove_all(args.target);
  return 0;
}
