// The match table: "Master" against "Casual" (the rule player) and against
// "Strong", a number of games each, half with Master moving first; prints
// Master's wins, draws and losses per opponent and side. Not a test.
//
// Think limits are node budgets by default, so a table does not depend on the
// machine or its load: Master 10 M nodes and Strong 1.5 M a move, about their
// think times (2 s and 0.3 s) at the solver's measured 5-6 M positions a
// second; --time uses the levels' think times instead. Games differ by seed:
// Casual's random draws come from a generator seeded per game, and each pair
// of Strong games opens with the same few random balls, Master first in one
// and second in the other. Every game starts on cleared tables, so a seed's
// game is the same whatever the thread count.
//   build/release/bench/match_table [--games N] [--threads T] [--time]
//       [--master-nodes N] [--strong-nodes N] [--opening K] [--seed S]
//       [--against casual|strong|both] [--table MIB]
#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/random.hpp"
#include "game/match/board.hpp"
#include "game/match/cpu_ai.hpp"
#include "game/solver/player.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;
using Clock = std::chrono::steady_clock;

struct Options {
  int games = 200;  // per opponent
  int threads = 1;
  bool byTime = false;
  std::uint64_t masterNodes = 10'000'000;
  std::uint64_t strongNodes = 1'500'000;
  int opening = 4;  // random balls before Strong and Master take over
  std::uint64_t seed = 14;
  std::size_t ttMiB = 32;
  std::string against = "both";  // "casual", "strong" or "both"
};

enum Opponent { kCasual, kStrong, kOpponents };

struct Game {
  Opponent opponent = kCasual;
  int index = 0;       // within the opponent's games
  int masterSide = 1;  // 1: Master moves first
  int winner = 0;      // 0: a draw
  int masterMoves = 0;
  int masterProved = 0;  // moves Master played from a proof
  std::uint64_t masterNodes = 0;
};

// One thread's players: a table each, cleared before every game.
struct Players {
  explicit Players(std::size_t mib) : master(mib), strong(mib) {}
  Solver master;
  Solver strong;
};

SearchLimits limitsOf(const Options& o, Strength s) {
  if (o.byTime) return TimedLimits(ThinkSeconds(s));
  SearchLimits l;
  l.nodes = s == Strength::kMaster ? o.masterNodes : o.strongNodes;
  return l;
}

// The same few random balls for both games of a pair.
void playOpening(Board& b, const Options& o, int pair) {
  tv::Random random(o.seed * 1'000'003 + static_cast<std::uint64_t>(pair));
  for (int side = 1; b.balls() < o.opening; side = 3 - side) {
    int pole;
    do pole = random.range(0, Board::kPoles - 1);
    while (b.count(pole) >= Board::kLevels);
    b.put(pole, side);
  }
}

void play(Game& g, const Options& o, Players& players) {
  players.master.clear();
  players.strong.clear();
  tv::Random casual(o.seed * 7'919 + static_cast<std::uint64_t>(g.index));
  Board b;
  if (g.opponent == kStrong) playOpening(b, o, g.index / 2);
  for (int side = b.balls() % 2 == 0 ? 1 : 2; !b.full(); side = 3 - side) {
    const Position p = Position::fromBoard(b, side);
    int pole;
    if (side == g.masterSide) {
      const MoveChoice c =
          ChooseMove(players.master, p, Strength::kMaster, limitsOf(o, Strength::kMaster));
      pole = c.pole;
      ++g.masterMoves;
      g.masterProved += c.result.proved() ? 1 : 0;
      g.masterNodes += c.result.nodes;
    } else if (g.opponent == kStrong) {
      pole = ChooseMove(players.strong, p, Strength::kStrong, limitsOf(o, Strength::kStrong)).pole;
    } else {
      pole = talvorine::CpuAI(b, side, casual).pole;
    }
    b.put(pole, side);
    const Board::Judgement j = b.judge(side);
    if (j.over) {
      g.winner = j.line >= 0 ? side : 0;
      return;
    }
  }
}

void printTable(const std::vector<Game>& games, double seconds) {
  struct Row {
    int games = 0, wins = 0, draws = 0, losses = 0;
  };
  std::array<std::array<Row, 2>, kOpponents> rows{};
  int moves = 0, proved = 0;
  std::uint64_t nodes = 0;
  for (const Game& g : games) {
    Row& r = rows[g.opponent][g.masterSide - 1];
    ++r.games;
    r.wins += g.winner == g.masterSide;
    r.draws += g.winner == 0;
    r.losses += g.winner != 0 && g.winner != g.masterSide;
    moves += g.masterMoves;
    proved += g.masterProved;
    nodes += g.masterNodes;
  }
  const char* names[kOpponents] = {"Casual", "Strong"};
  std::printf("%-10s %-7s %6s %6s %6s %6s\n", "opponent", "Master", "games", "wins", "draws",
              "losses");
  for (int o = 0; o < kOpponents; ++o)
    for (int s = 0; s < 2; ++s) {
      const Row& r = rows[o][s];
      std::printf("%-10s %-7s %6d %6d %6d %6d\n", names[o], s == 0 ? "first" : "second", r.games,
                  r.wins, r.draws, r.losses);
    }
  std::printf("Master: %d moves, %.1f%% played from a proof, %.2f M nodes a move; %.0f s in all\n",
              moves, moves ? 100.0 * proved / moves : 0.0,
              moves ? static_cast<double>(nodes) / moves / 1e6 : 0.0, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Master against Casual and Strong: wins, draws and losses"};
  app.add_option("--games", o.games, "games against each opponent (half with Master first)")
      ->check(CLI::Range(2, 100'000));
  app.add_option("--threads", o.threads, "games played at once")->check(CLI::Range(1, 64));
  app.add_flag("--time", o.byTime, "think for the levels' times (2 s, 0.3 s), not node budgets");
  app.add_option("--master-nodes", o.masterNodes, "Master's nodes a move")
      ->check(CLI::PositiveNumber);
  app.add_option("--strong-nodes", o.strongNodes, "Strong's nodes a move")
      ->check(CLI::PositiveNumber);
  app.add_option("--opening", o.opening, "random balls opening each Strong game")
      ->check(CLI::Range(0, 6));
  app.add_option("--seed", o.seed, "seed of the random draws");
  app.add_option("--table", o.ttMiB, "transposition table of each player, MiB")
      ->check(CLI::Range(1, 4096));
  app.add_option("--against", o.against, "the opponents played")
      ->check(CLI::IsMember({"casual", "strong", "both"}));
  CLI11_PARSE(app, argc, argv);

  std::vector<Game> games;
  for (int opp = 0; opp < kOpponents; ++opp) {
    if (o.against != "both" && o.against != (opp == kCasual ? "casual" : "strong")) continue;
    for (int i = 0; i < o.games; ++i)
      games.push_back(
          {.opponent = static_cast<Opponent>(opp), .index = i, .masterSide = i % 2 == 0 ? 1 : 2});
  }
  if (o.byTime)
    std::printf("limits: Master %.1f s, Strong %.1f s a move\n", ThinkSeconds(Strength::kMaster),
                ThinkSeconds(Strength::kStrong));
  else
    std::printf("limits: Master %.2f M nodes, Strong %.2f M nodes a move\n",
                static_cast<double>(o.masterNodes) / 1e6, static_cast<double>(o.strongNodes) / 1e6);
  std::printf("games: %d against each, seed %llu, %d random opening balls against Strong\n",
              o.games, static_cast<unsigned long long>(o.seed), o.opening);

  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<int> finished{0};
  std::mutex printing;
  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t)
    threads.emplace_back([&] {
      auto players = std::make_unique<Players>(o.ttMiB);
      for (std::size_t i; (i = next++) < games.size();) {
        play(games[i], o, *players);
        const int done = ++finished;
        std::lock_guard lock(printing);
        std::fprintf(stderr, "\r%d/%zu games", done, games.size());
      }
    });
  for (auto& t : threads) t.join();
  std::fprintf(stderr, "\n");
  printTable(games, std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}
