#pragma once
// Solver bitboards: a position as one 64-bit word per side with the pole
// heights and the playable cells, made and unmade in a few instructions, and
// the mask tests the search runs on it: the cells that complete a line, the
// lines through a cell, and the eight symmetries of the square base (levels
// stay). Cells, poles and lines are the board's (game/match/board.hpp).
#include <array>
#include <compare>
#include <cstdint>

#include "game/match/board.hpp"

// The hot loops count bits; the x86-64 baseline has no popcount instruction,
// so they are built twice and the loader picks the one the machine runs.
// (Not under TSan: the loader's resolvers run before TSan starts.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__POPCNT__) && \
    !defined(__SANITIZE_THREAD__)
#define TV_SOLVER_HOT __attribute__((target_clones("popcnt", "default")))
#else
#define TV_SOLVER_HOT
#endif

namespace talvorine::solver {

using Mask = std::uint64_t;

constexpr int kSymmetries = 8;
// Bit 4p for every pole p: the playable cells of an empty board.
constexpr Mask kBottom = 0x1111111111111111ull;

constexpr Mask bit(int cell) {
  return Mask{1} << cell;
}
constexpr Mask poleBits(int pole) {
  return Mask{0xF} << (4 * pole);
}

// Board::lineMask for every line, held in one array for the hot loops.
const std::array<Mask, Board::kLines>& lineMasks();

// The lines through one cell, as indices into Board::lines() (at most 7).
struct CellLines {
  std::array<std::uint8_t, 7> line{};
  std::array<Mask, 7> mask{};  // their cells
  int count = 0;
};
const CellLines& linesThrough(int cell);

// The empty cells where `own` would complete a line (cells of `other` block).
Mask winningCells(Mask own, Mask other);
// Lines holding k = 1..3 balls of one side and none of the other, by k.
using LineCounts = std::array<int, 4>;
void openLines(Mask a, Mask b, LineCounts& forA, LineCounts& forB);
// Whether some line holds no cell of `other`: only then can the other side
// still complete a line.
bool anyLineWithout(Mask other);
// Whether `own` holds a complete line through `cell`.
bool completesLine(Mask own, int cell);

// Symmetry s (0 = identity) of the 4 x 4 grid: the image of a pole, of a cell
// mask, and the symmetry that undoes s.
int mapPole(int s, int pole);
Mask transform(int s, Mask m);
int inverse(int s);

// A position's packed key: the cells of the side to move and all occupied
// cells, which fix the position for the side to move.
struct Key {
  Mask mine = 0;
  Mask occupied = 0;
  auto operator<=>(const Key&) const = default;
};

class Position {
 public:
  Position() = default;
  // The board with `sideToMove` (1 or 2) to play.
  static Position fromBoard(const Board& board, int sideToMove);

  int toMove() const { return toMove_ + 1; }
  int balls() const { return balls_; }
  Mask side(int s) const { return side_[(s - 1) & 1]; }
  Mask mine() const { return side_[toMove_]; }
  Mask theirs() const { return side_[toMove_ ^ 1]; }
  Mask occupied() const { return side_[0] | side_[1]; }
  Mask open() const { return open_; }
  int height(int pole) const { return static_cast<int>((heights_ >> (4 * pole)) & 0xF); }
  bool canPlay(int pole) const { return (open_ & poleBits(pole)) != 0; }
  int cellOf(int pole) const { return 4 * pole + height(pole); }

  // Drops the mover's ball on a pole that can take it; unmake takes back the
  // last ball, which was dropped on `pole`.
  void make(int pole) {
    const Mask b = bit(cellOf(pole));
    side_[toMove_] |= b;
    open_ ^= b | ((b << 1) & ~kBottom);
    heights_ += Mask{1} << (4 * pole);
    ++balls_;
    toMove_ ^= 1;
  }
  void unmake(int pole) {
    heights_ -= Mask{1} << (4 * pole);
    const Mask b = bit(cellOf(pole));
    toMove_ ^= 1;
    --balls_;
    side_[toMove_] &= ~b;
    open_ = (open_ & ~poleBits(pole)) | b;
  }

  // Playable cells that win at once for the mover, and for the opponent were
  // it their turn; all empty cells that complete a line for either.
  Mask immediateWins() const { return winningCells(mine(), theirs()) & open_; }
  Mask opponentWins() const { return winningCells(theirs(), mine()) & open_; }
  Mask threats() const { return winningCells(mine(), theirs()); }
  Mask opponentThreats() const { return winningCells(theirs(), mine()); }

  Key key() const { return {mine(), occupied()}; }
  // The smallest of the eight symmetric keys; `symmetry` gets the one used.
  Key canonical(int* symmetry = nullptr) const;
  Position transformed(int s) const;

  bool operator==(const Position&) const = default;

 private:
  std::array<Mask, 2> side_{};
  Mask open_ = kBottom;
  Mask heights_ = 0;  // a nibble per pole
  int balls_ = 0;
  int toMove_ = 0;  // 0: side 1
};

}  // namespace talvorine::solver
