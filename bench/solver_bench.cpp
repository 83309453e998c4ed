// The solver's figures, single-threaded: positions a second on a fixed set of
// middle-game positions, the time to prove random positions of 28 and 32
// balls, and the transposition table's hit rate. Prints them; not a test.
//   build/release/bench/solver_bench [--budget NODES]
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "game/solver/hints.hpp"
#include "game/solver/sample.hpp"
#include "game/solver/search.hpp"

namespace {

using namespace talvorine::solver;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// 20 quiet positions of 16 to 24 balls, each searched to a fixed node count.
void positionsPerSecond(Solver& solver) {
  std::uint64_t nodes = 0;
  double seconds = 0, hits = 0;
  constexpr int kPositions = 20;
  for (unsigned seed = 1; seed <= kPositions; ++seed) {
    const Position p = quietGame(1000 + seed, 16 + static_cast<int>(seed % 9));
    solver.clear();
    const auto t = Clock::now();
    const SearchResult r = solver.search(p, {.nodes = 2'000'000});
    seconds += secondsSince(t);
    nodes += r.nodes;
    hits += r.ttHitRate;
  }
  std::printf(
      "middle game: %d positions, %llu nodes in %.3f s: %.2f M positions/s, table hits %.1f%%\n",
      kPositions, static_cast<unsigned long long>(nodes), seconds,
      static_cast<double>(nodes) / seconds / 1e6, 100 * hits / kPositions);
}

// An engine-vs-engine game: a random opening of 6 balls, then both sides play
// a short search's move, until `balls` balls stand and neither side can win
// at once.
Position selfPlay(unsigned seed, int balls) {
  Solver quick(4);
  for (;; seed += 7919) {
    Position p = positionOf(randomGame(seed, 6));
    while (p.balls() < balls && !p.immediateWins()) {
      quick.clear();
      p.make(quick.search(p, {.nodes = 20'000}).bestPole);
    }
    if (p.balls() == balls && !p.immediateWins() && !p.opponentWins()) return p;
  }
}

void proofTimes(Solver& solver, int balls, bool engine, std::uint64_t budget) {
  constexpr int kPositions = 8;
  int proved = 0;
  double total = 0, worst = 0;
  std::printf("%d balls, %s games:\n", balls, engine ? "engine-vs-engine" : "random");
  for (unsigned seed = 1; seed <= kPositions; ++seed) {
    const unsigned from = 1'000'000 * static_cast<unsigned>(balls) + 10'000 * seed;
    const Position p = engine ? selfPlay(from, balls) : quietGame(from, balls);
    solver.clear();
    const auto t = Clock::now();
    const SearchResult r = solver.solve(p, {.nodes = budget});
    const double s = secondsSince(t);
    total += s;
    if (r.proved()) {
      ++proved;
      worst = std::max(worst, s);
    }
    std::printf(
        "  seed %2u: %-8s plies %2d pole %2d  %12llu nodes %8.3f s  %6.2f M/s  hits %.1f%%\n", seed,
        OutcomeName(r.outcome), r.plies, r.bestPole, static_cast<unsigned long long>(r.nodes), s,
        static_cast<double>(r.nodes) / s / 1e6, 100 * r.ttHitRate);
  }
  std::printf("  proved %d of %d, %.3f s in all, slowest proof %.3f s\n", proved, kPositions, total,
              worst);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The solver's speed and proof times"};
  std::uint64_t budget = 20'000'000;
  std::size_t mib = 256;
  app.add_option("--budget", budget, "node budget of one proof");
  app.add_option("--table", mib, "transposition table, MiB");
  CLI11_PARSE(app, argc, argv);
  Solver solver(mib);
  positionsPerSecond(solver);
  for (int balls : {32, 28})
    for (bool engine : {false, true}) proofTimes(solver, balls, engine, budget);
  return 0;
}
