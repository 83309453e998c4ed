// The solver's figures, single-threaded: positions a second on a fixed set of
// middle-game positions, and the time to prove each position of a table of
// positions (bench/data/solver_positions.txt: 20 to 32 balls, from random and
// from engine-vs-engine games) with the transposition table's hit rate.
// Prints them; not a test. --make-table writes the table (see
// bench/solver_positions.sh).
//   build/release/bench/solver_bench [--speed | --proofs] [--positions FILE]
//                                    [--budget NODES] [--seconds S] [--table MIB] [--each]
//                                    [--outcome] [--no-dead-lines] [--no-child-entries]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/match/board.hpp"
#include "game/solver/hints.hpp"
#include "game/solver/sample.hpp"
#include "game/solver/search.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// 20 quiet positions of 16 to 24 balls, each searched to a fixed node count.
void positionsPerSecond(Solver& solver) {
  std::uint64_t nodes = 0;
  double seconds = 0, hits = 0, depth = 0;
  constexpr int kPositions = 20;
  for (unsigned seed = 1; seed <= kPositions; ++seed) {
    const Position p = quietGame(1000 + seed, 16 + static_cast<int>(seed % 9));
    solver.clear();
    const auto t = Clock::now();
    const SearchResult r = solver.search(p, {.nodes = 2'000'000});
    seconds += secondsSince(t);
    nodes += r.nodes;
    hits += r.ttHitRate;
    depth += r.depth;
  }
  std::printf(
      "middle game: %d positions, %llu nodes in %.3f s: %.2f M positions/s, table hits %.1f%%, "
      "mean depth %.2f\n",
      kPositions, static_cast<unsigned long long>(nodes), seconds,
      static_cast<double>(nodes) / seconds / 1e6, 100 * hits / kPositions, depth / kPositions);
}

struct TablePosition {
  int balls = 0;
  std::string kind;  // "random" or "engine"
  std::vector<int> poles;
};

std::vector<int> polesOf(const Board& b) {
  std::vector<int> poles;
  for (int cell : b.history()) poles.push_back(Board::poleOf(cell));
  return poles;
}

// An engine-vs-engine game: a seeded random opening of 6 balls, then both
// sides play a short search's move, until `balls` balls stand and neither
// side can win at once.
std::vector<int> selfPlay(unsigned seed, int balls) {
  Solver quick(4);
  for (;; seed += 7919) {
    std::vector<int> poles = polesOf(randomGame(seed, 6));
    Position p;
    for (int pole : poles) p.make(pole);
    while (p.balls() < balls && !p.immediateWins()) {
      quick.clear();
      poles.push_back(quick.search(p, {.nodes = 20'000}).bestPole);
      p.make(poles.back());
    }
    if (p.balls() == balls && !p.immediateWins() && !p.opponentWins()) return poles;
  }
}

int makeTable(const std::string& path) {
  std::ofstream out(path);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  out << "# balls kind poles: positions for solver_bench, made by bench/solver_positions.sh\n";
  constexpr unsigned kEach = 8;
  for (int balls : {20, 24, 28, 32})
    for (const char* kind : {"random", "engine"})
      for (unsigned i = 1; i <= kEach; ++i) {
        const unsigned seed = 1'000'000 * static_cast<unsigned>(balls) + 10'000 * i;
        const std::vector<int> poles =
            kind[0] == 'r' ? polesOf(quietBoard(seed, balls)) : selfPlay(seed, balls);
        out << balls << ' ' << kind;
        for (int pole : poles) out << ' ' << pole;
        out << '\n';
      }
  return out.good() ? 0 : 1;
}

// The table's positions; a line that is not a live position of its ball
// count is reported and skipped.
std::vector<TablePosition> readTable(const std::string& path) {
  std::vector<TablePosition> table;
  std::ifstream in(path);
  if (!in) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TablePosition t;
    fields >> t.balls >> t.kind;
    Board b;
    bool live = true;
    for (int pole; live && fields >> pole;) {
      const int side = sideToMove(b);
      live = pole >= 0 && pole < Board::kPoles && b.put(pole, side) >= 0 && b.judge(side).line < 0;
      t.poles.push_back(pole);
    }
    if (!live || !fields.eof() || b.balls() != t.balls) {
      std::fprintf(stderr, "%s:%d: not a live position of %d balls, skipped\n", path.c_str(), n,
                   t.balls);
      continue;
    }
    table.push_back(std::move(t));
  }
  return table;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Group {
  int positions = 0;
  std::vector<double> proved;  // seconds of each proof
  int underASecond = 0;
  int outcomeOnly = 0;  // proved without the distance
  double hits = 0;
};

// Each position proved from an empty table, within the limits of `base` and, when
// `seconds` is set, that many seconds.
void proofTimes(Solver& solver, const std::vector<TablePosition>& table, SearchLimits base,
                double seconds, bool each) {
  std::map<std::pair<int, std::string>, Group> groups;
  for (const TablePosition& t : table) {
    Position p;
    for (int pole : t.poles) p.make(pole);
    solver.clear();
    SearchLimits limits = base;
    const auto start = Clock::now();
    if (seconds > 0)
      limits.deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds));
    const SearchResult r = solver.solve(p, limits);
    const double s = secondsSince(start);
    Group& g = groups[{t.balls, t.kind}];
    ++g.positions;
    g.hits += r.ttHitRate;
    if (r.proved()) {
      g.proved.push_back(s);
      g.underASecond += s < 1.0;
      g.outcomeOnly += r.plies < 0;
    }
    if (each)
      std::printf("  %2d %-6s %-7s plies %2d pole %2d %11llu nodes %7.3f s %5.2f M/s hits %.1f%%\n",
                  t.balls, t.kind.c_str(), OutcomeName(r.outcome), r.plies, r.bestPole,
                  static_cast<unsigned long long>(r.nodes), s,
                  static_cast<double>(r.nodes) / s / 1e6, 100 * r.ttHitRate);
  }
  std::printf("balls kind    proved  < 1 s  median s    max s  table hits  (no distance)\n");
  for (const auto& [k, g] : groups) {
    const double worst = g.proved.empty() ? 0 : *std::max_element(g.proved.begin(), g.proved.end());
    std::printf("%5d %-7s %3zu/%-3d %5d %9.3f %8.3f %10.1f%%  %d\n", k.first, k.second.c_str(),
                g.proved.size(), g.positions, g.underASecond, median(g.proved), worst,
                100 * g.hits / g.positions, g.outcomeOnly);
  }
}

std::string defaultTable() {
  return (std::filesystem::path(__FILE__).parent_path() / "data" / "solver_positions.txt").string();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The solver's speed and proof times"};
  std::uint64_t budget = 20'000'000;
  double seconds = 0;
  std::size_t mib = 256;
  std::string positions = defaultTable(), make;
  bool speed = false, proofs = false, each = false, outcome = false, noDead = false,
       noChild = false;
  app.add_option("--budget", budget, "node cap of one proof");
  app.add_option("--seconds", seconds, "time cap of one proof (0: none)");
  app.add_option("--table", mib, "transposition table, MiB");
  app.add_option("--positions", positions, "the table of positions to prove");
  app.add_option("--make-table", make, "write a new table of positions to this file and end");
  app.add_flag("--speed", speed, "only the positions a second");
  app.add_flag("--proofs", proofs, "only the proof table");
  app.add_flag("--each", each, "a line for every position proved");
  app.add_flag("--outcome", outcome, "prove win, draw or loss only, not the distance");
  app.add_flag("--no-dead-lines", noDead, "without the rule for a side with no line left");
  app.add_flag("--no-child-entries", noChild, "without reading the children's entries first");
  CLI11_PARSE(app, argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
  if (!make.empty()) return makeTable(make);
  Solver solver(mib);
  if (!proofs) positionsPerSecond(solver);
  if (speed) return 0;
  const SearchLimits limits{
      .nodes = budget, .distance = !outcome, .deadLines = !noDead, .childEntries = !noChild};
  proofTimes(solver, readTable(positions), limits, seconds, each);
  return 0;
}
