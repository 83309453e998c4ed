#pragma once
// The solver's search: negamax with alpha-beta over solver::Position, a
// transposition table keyed by the canonical (symmetry-merged) position far
// from the leaves and by the plain one near them, move ordering by immediate
// wins, forced blocks, threats made, killers and history, and iterative
// deepening under a node budget, an optional deadline and a stop flag.
// solve() searches to the end of the game and reports a proof. The winning
// cells of both sides and the line score are carried from node to node, so a
// node costs a few table lookups rather than a scan of all 76 lines.
//
// Scores are the mover's: a win completed by ball n scores kWin - n, a loss
// -(kWin - n), a draw 0; heuristic scores stay well inside +-kProved. A score
// fixed by ball numbers needs no ply correction in the table. The 64th ball
// draws whatever it completes, as on the board. Positions given are live:
// no line is complete on them.
#include <atomic>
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
  // Set by another thread to end the search early (a dropped job).
  const std::atomic<bool>* stop = nullptr;
  // solve(): also the distance of a proved win or loss (else plies = -1).
  bool distance = true;
  // Exact shortcuts, off only to measure them: a side with no line left can
  // only draw or lose; a child's table entry that already refutes the node.
  bool deadLines = true;
  bool childEntries = true;
};

// The time point `seconds` from now, for SearchLimits::deadline.
inline std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}
// The limits of a search that thinks for `seconds`, its nodes unbounded.
inline SearchLimits TimedLimits(double seconds) {
  SearchLimits limits;
  limits.nodes = ~std::uint64_t{0};
  limits.deadline = DeadlineAfter(seconds);
  return limits;
}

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

// Four entries a bucket, one cache line: a new entry takes the place of the
// same position, or else of the shallowest entry, entries of earlier searches
// (newSearch()) going first, so one table can be kept across a game's moves.
class TranspositionTable {
 public:
  enum Bound : std::uint8_t { kNone, kLower, kUpper, kExact };
  struct Entry {
    Key key;
    std::int16_t score = 0;
    std::uint8_t depth = 0;
    Bound bound = kNone;
    std::int8_t pole = -1;  // best pole, in the key's frame
  };

  explicit TranspositionTable(std::size_t mib);
  void clear();
  void newSearch();
  void prefetch(const Key& key) const;
  bool probe(const Key& key, Entry& out) const;
  void store(const Entry& e);
  std::size_t entries() const { return buckets_.size() * kSlots; }

  // The 80 bits an entry keeps of its key, which fix the position.
  struct Code {
    std::uint64_t code;
    std::uint16_t full;
    bool operator==(const Code&) const = default;
  };
  static Code codeOf(const Key& k);

 private:
  static constexpr int kSlots = 4;
  static constexpr int kGenerationMask = 63;  // generation numbers wrap at 64
  struct Slot {
    std::uint64_t code = 0;
    std::uint16_t full = 0;
    std::int16_t score = 0;
    std::uint8_t depth = 0;
    std::uint8_t bound = 0;  // Bound, and the generation above it
    std::int8_t pole = -1;
  };
  struct alignas(64) Bucket {
    std::array<Slot, kSlots> slots{};
  };

  std::vector<Bucket> buckets_;
  std::size_t mask_ = 0;  // buckets - 1
  std::uint8_t generation_ = 0;
};

class Solver {
 public:
  explicit Solver(std::size_t ttMiB = 64);

  // Iterative deepening up to limits.depth; the result of the deepest
  // iteration completed, proved when it reached a proof.
  SearchResult search(const Position& p, const SearchLimits& limits);
  // Proves the position: short wins by a shallow deepening, then the outcome
  // with a window around the draw, then the distance by null-window tests.
  // kUnknown when the limits ran out first. The table is kept between calls
  // (older entries give way first); clear() forgets it.
  SearchResult solve(const Position& p, const SearchLimits& limits);
  // Forgets the table, killers and history.
  void clear();

  // Static score of a position for the mover (open lines and threats).
  static int evaluate(const Position& p);

 private:
  struct Move {  // left uninitialised in the hot path
    int pole;
    int cell;
    Mask gained;  // the mover's new winning cells
    int delta;    // the change of the mover's line score
  };
  // The open-line part of evaluate(), and the threat part.
  TV_SOLVER_HOT static int lineScore(const Position& p);
  static int threatScore(Mask threats, Mask opponentThreats);
  // `threats` and `against`: the winning cells of the mover and of the
  // opponent; `lines`: the mover's line score. All kept from node to node.
  TV_SOLVER_HOT int negamax(int depth, int alpha, int beta, int ply, Mask threats, Mask against,
                            int lines);
  int fromRoot(int depth, int alpha, int beta);
  static void tableMoveFirst(Move* order, int n, int pole);
  int childCutoff(const Move* order, int n, int depth, int beta);
  // A move that cut the search off: a killer at this ply, and its history.
  void rewardCutoff(int ply, int pole, int cell, int depth);
  TV_SOLVER_HOT int orderMoves(Mask moves, int ply, bool lines, Move* out) const;
  bool outOfLimits();
  SearchResult counted(SearchResult r) const;  // with the nodes and the hit rate

  TranspositionTable tt_;
  const CellLines* through_;  // linesThrough(cell) for every cell
  Position pos_;
  SearchLimits limits_;
  std::uint64_t nodes_ = 0;
  std::uint64_t probes_ = 0;
  std::uint64_t hits_ = 0;
  bool stopped_ = false;
  bool mirrored_ = false;  // whether the symmetries can merge positions below the root
  int rootPole_ = -1;
  std::array<std::array<std::int8_t, 2>, 65> killers_{};
  std::array<std::array<std::uint32_t, Board::kCells>, 2> history_{};
};

}  // namespace talvorine::solver
