// The solver's mask tables, built once from the board's line table: the lines
// grouped by direction (every line is four cells at one step, so one shift per
// cell tests all lines of a direction at once), the lines through each cell,
// and the symmetries of the square base as nibble moves (a pole is a nibble,
// a row of poles is 16 bits).
#include "game/solver/bitboard.hpp"

#include <bit>
#include <cstddef>
#include <utility>

namespace talvorine::solver {
namespace {

struct Direction {
  int step = 0;
  Mask starts = 0;  // first cell of every line at this step
};

constexpr int kDirections = 13;

struct Tables {
  std::array<Direction, kDirections> directions{};
  std::array<CellLines, Board::kCells> through{};
  std::array<Mask, Board::kLines> masks{};
  std::array<int, kSymmetries> inverse{};

  Tables() {
    const auto& lines = Board::lines();
    for (int i = 0; i < Board::kLines; ++i) {
      const auto& l = lines[static_cast<size_t>(i)];
      const int step = l[1] - l[0];
      Direction* d = nullptr;
      for (auto& x : directions)
        if (x.step == step || x.step == 0) {
          d = &x;
          break;
        }
      d->step = step;
      d->starts |= bit(l[0]);
      masks[static_cast<size_t>(i)] = Board::lineMask(i);
      for (int c : l) {
        CellLines& t = through[static_cast<size_t>(c)];
        t.mask[static_cast<size_t>(t.count)] = Board::lineMask(i);
        t.line[static_cast<size_t>(t.count++)] = static_cast<std::uint8_t>(i);
      }
    }
    for (int s = 0; s < kSymmetries; ++s)
      for (int t = 0; t < kSymmetries; ++t) {
        bool undoes = true;
        for (int p = 0; p < Board::kPoles; ++p) undoes &= mapPole(t, mapPole(s, p)) == p;
        if (undoes) inverse[static_cast<size_t>(s)] = t;
      }
  }
};

// The board's line table is constant-initialised, so this may be built at load.
const Tables kTables;
const Tables& tables() {
  return kTables;
}

// Swaps the bit groups selected by `low` with the groups `d` bits above them.
constexpr Mask deltaSwap(Mask x, Mask low, int d) {
  const Mask t = ((x >> d) ^ x) & low;
  return x ^ t ^ (t << d);
}

// Column c to 3 - c: reverse the nibbles of every 16-bit row.
constexpr Mask flipColumns(Mask x) {
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
}

// Row r to 3 - r: reverse the four 16-bit rows.
constexpr Mask flipRows(Mask x) {
  x = (x >> 32) | (x << 32);
  return ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
}

// (row, column) to (column, row): swap inside the 2 x 2 blocks, then the blocks.
constexpr Mask transpose(Mask x) {
  x = deltaSwap(x, 0x0000F0F00000F0F0ull, 12);
  return deltaSwap(x, 0x00000000FF00FF00ull, 24);
}

}  // namespace

const std::array<Mask, Board::kLines>& lineMasks() {
  return tables().masks;
}

const CellLines& linesThrough(int cell) {
  return tables().through[static_cast<size_t>(cell)];
}

Mask winningCells(Mask own, Mask other) {
  Mask r = 0;
  for (const Direction& d : tables().directions) {
    const int s = d.step;
    const Mask a0 = own & d.starts;
    const Mask a1 = (own >> s) & d.starts;
    const Mask a2 = (own >> (2 * s)) & d.starts;
    const Mask a3 = (own >> (3 * s)) & d.starts;
    r |= (a1 & a2 & a3) | ((a0 & a2 & a3) << s) | ((a0 & a1 & a3) << (2 * s)) |
         ((a0 & a1 & a2) << (3 * s));
  }
  return r & ~(own | other);
}

TV_SOLVER_HOT void openLines(Mask a, Mask b, LineCounts& forA, LineCounts& forB) {
  forA = {};
  forB = {};
  for (const Direction& d : tables().directions) {
    const int s = d.step;
    const Mask a0 = a & d.starts, a1 = (a >> s) & d.starts, a2 = (a >> (2 * s)) & d.starts,
               a3 = (a >> (3 * s)) & d.starts;
    const Mask b0 = b & d.starts, b1 = (b >> s) & d.starts, b2 = (b >> (2 * s)) & d.starts,
               b3 = (b >> (3 * s)) & d.starts;
    const Mask anyA = a0 | a1 | a2 | a3, anyB = b0 | b1 | b2 | b3;
    // Two-bit sums of the four cells (a full line ends the game, so no 4).
    const auto count = [](Mask x0, Mask x1, Mask x2, Mask x3, Mask clear, LineCounts& out) {
      const Mask lo = x0 ^ x1 ^ x2 ^ x3;
      const Mask hi = ((x0 & x1) ^ (x2 & x3) ^ ((x0 ^ x1) & (x2 ^ x3))) & clear;
      out[1] += std::popcount(lo & ~hi & clear);
      out[2] += std::popcount(~lo & hi);
      out[3] += std::popcount(lo & hi);
    };
    count(a0, a1, a2, a3, ~anyB, forA);
    count(b0, b1, b2, b3, ~anyA, forB);
  }
}

bool anyLineWithout(Mask other) {
  for (const Direction& d : tables().directions) {
    const int s = d.step;
    if (d.starts & ~(other | other >> s | other >> (2 * s) | other >> (3 * s))) return true;
  }
  return false;
}

bool completesLine(Mask own, int cell) {
  const CellLines& t = linesThrough(cell);
  for (int i = 0; i < t.count; ++i) {
    const Mask l = t.mask[static_cast<size_t>(i)];
    if ((own & l) == l) return true;
  }
  return false;
}

int mapPole(int s, int pole) {
  int r = pole / 4, c = pole % 4;
  if (s & 4) std::swap(r, c);
  if (s & 1) c = 3 - c;
  if (s & 2) r = 3 - r;
  return 4 * r + c;
}

Mask transform(int s, Mask m) {
  if (s & 4) m = transpose(m);
  if (s & 1) m = flipColumns(m);
  if (s & 2) m = flipRows(m);
  return m;
}

int inverse(int s) {
  return tables().inverse[static_cast<size_t>(s)];
}

Position Position::fromBoard(const Board& board, int sideToMove) {
  Position p;
  p.side_[0] = board.mask(1);
  p.side_[1] = board.mask(2);
  p.open_ = board.open();
  for (int pole = 0; pole < Board::kPoles; ++pole)
    p.heights_ |= static_cast<Mask>(board.count(pole)) << (4 * pole);
  p.balls_ = board.balls();
  p.toMove_ = sideToMove == 2 ? 1 : 0;
  return p;
}

Key Position::canonical(int* symmetry) const {
  const Key k = key();
  Key best = k;
  int bestS = 0;
  for (int s = 1; s < kSymmetries; ++s) {
    const Key t{transform(s, k.mine), transform(s, k.occupied)};
    if (t < best) {
      best = t;
      bestS = s;
    }
  }
  if (symmetry) *symmetry = bestS;
  return best;
}

Position Position::transformed(int s) const {
  Position p = *this;
  p.side_[0] = transform(s, side_[0]);
  p.side_[1] = transform(s, side_[1]);
  p.open_ = transform(s, open_);
  p.heights_ = 0;
  const Mask occ = p.occupied();
  for (int pole = 0; pole < Board::kPoles; ++pole)
    p.heights_ |= static_cast<Mask>(std::popcount((occ >> (4 * pole)) & 0xF)) << (4 * pole);
  return p;
}

}  // namespace talvorine::solver
