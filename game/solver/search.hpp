#pragma once
// The solver's search: negamax with alpha-beta over solver::Position, a
// transposition table keyed by the canonical (symmetry-merged) position,
// move ordering by immediate wins, forced blocks, threats made, killers and
// history, and iterative deepening under a node budget and an optional
// deadline. solve() searches to the end of the game and reports a proof.
//
// Scores are the mover's: a win completed by ball n scores kWin - n, a loss
// -(kWin - n), a draw 0; heuristic scores stay well inside +-kProved. A score
// fixed by ball numbers needs no ply correction in the table. The 64th ball
// draws whatever it completes, as on the board. Positions given are live:
// no line is complete on them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/solver/bitboard.hpp"

namespace talvorine::solver {

constexpr int kWin = 10000;
constexpr int kProved = kWin - 100;  // |score| at or above: a proved result

struct SearchLimits {
  std::uint64_t nodes = 50'000'000;  // budget; the search stops once it is spent
  int depth = 64;                    // deepest iteration, in balls
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

enum class Outcome { kUnknown, kWin, kDraw, kLoss };

struct SearchResult {
  Outcome outcome = Outcome::kUnknown;  // proved, or kUnknown with a heuristic score
  int score = 0;
  // Proved win or loss: balls until the deciding ball (1: wins now); -1 when
  // solve() proved the outcome but ran out of limits before the distance.
  int plies = 0;
  int depth = 0;  // deepest iteration completed
  int bestPole = -1;
  std::uint64_t nodes = 0;
  double ttHitRate = 0;  // table probes that found their position
  bool proved() const { return outcome != Outcome::kUnknown; }
  // The mover's own balls up to the winning one ("forced win in k").
  int winIn() const { return (plies + 1) / 2; }
};

// Two entries a bucket: one kept by depth, one always replaced.
class TranspositionTable {
 public:
  enum Bound : std::uint8_t { kNone, kLower, kUpper, kExact };
  struct Entry {
    Key key;
    std::int16_t score = 0;
    std::uint8_t depth = 0;
    Bound bound = kNone;
    std::int8_t pole = -1;  // best pole, in the canonical frame
  };

  explicit TranspositionTable(std::size_t mib);
  void clear();
  const Entry* probe(const Key& key) const;
  void store(const Entry& e);
  std::size_t entries() const { return slots_.size(); }

 private:
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;  // buckets - 1
};

class Solver {
 public:
  explicit Solver(std::size_t ttMiB = 64);

  // Iterative deepening up to limits.depth; the result of the deepest
  // iteration completed, proved when it reached a proof.
  SearchResult search(const Position& p, const SearchLimits& limits);
  // Proves the position: short wins by a shallow deepening, then the outcome
  // with a window around the draw, then the distance. kUnknown when the
  // limits ran out first.
  SearchResult solve(const Position& p, const SearchLimits& limits);
  // Forgets the table, killers and history.
  void clear();

  // Static score of a position for the mover (open lines and threats).
  static int evaluate(const Position& p);

 private:
  TV_SOLVER_HOT static int evaluate(const Position& p, Mask threats, Mask opponentThreats);
  TV_SOLVER_HOT int negamax(int depth, int alpha, int beta, int ply);
  TV_SOLVER_HOT int orderMoves(Mask moves, int ply, int ttPole, int* poles) const;
  bool outOfLimits();
  SearchResult counted(SearchResult r) const;  // with the nodes and the hit rate

  TranspositionTable tt_;
  Position pos_;
  SearchLimits limits_;
  std::uint64_t nodes_ = 0;
  std::uint64_t probes_ = 0;
  std::uint64_t hits_ = 0;
  bool stopped_ = false;
  int rootPole_ = -1;
  std::array<std::array<std::int8_t, 2>, 65> killers_{};
  std::array<std::array<std::uint32_t, Board::kCells>, 2> history_{};
};

}  // namespace talvorine::solver
