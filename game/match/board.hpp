#pragma once
// Board: the cells of one match and the rules on them, with no scene, no
// routines and no shared state. Poles 0..15 stand on a 4 x 4 grid (pole =
// 4 * row + column), levels 0..3 from the bottom, cell = 4 * pole + level.
// A ball always comes to rest on the lowest free level of its pole, and only
// put() and takeBack() change the board, so the owners, the pole counts and
// the history always agree.
//
// The 76 winning lines keep their binding order: the judgement reports the
// first complete line in it, and the computer opponent scans them in it. The
// cells of every line ascend, so a line's empty cells in line order are its
// empty cells from the lowest bit up. Each side's cells are also held as a
// 64-bit mask (bit c for cell c), which makes a line test one AND.
#include <array>
#include <cstdint>
#include <vector>

namespace talvorine {

class Board {
 public:
  static constexpr int kPoles = 16;
  static constexpr int kLevels = 4;
  static constexpr int kCells = 64;
  static constexpr int kLines = 76;

  using Line = std::array<int, 4>;
  using LineTable = std::array<Line, kLines>;
  using Mask = std::uint64_t;

  static constexpr int poleOf(int cell) { return cell / kLevels; }
  static constexpr int levelOf(int cell) { return cell % kLevels; }
  static constexpr Mask bit(int cell) { return Mask{1} << cell; }

  // The winning lines in their binding order.
  static const LineTable& lines();
  // The cells of line i as a mask.
  static Mask lineMask(int i);

  // What the judgement found: over with line -1 is a full board (a draw).
  struct Judgement {
    bool over = false;
    int line = -1;
  };

  Board();

  // Empties the board.
  void clear();
  // Drops a ball of `side` (1 or 2) on the pole; returns the cell it rests
  // in, or -1 (nothing changes) for a full or unknown pole or another side.
  int put(int pole, int side);
  // Takes back the last ball; returns its cell, or -1 on an empty board.
  int takeBack();
  // Judges the board for `side`: a full board is over without a line, even
  // when its last ball completed one; else the first line that `side` holds
  // in all four cells.
  Judgement judge(int side) const;

  // Owner of a cell (0 empty or unknown); balls on a pole (an unknown pole
  // reads as full).
  int owner(int cell) const;
  int count(int pole) const;
  int balls() const { return static_cast<int>(history_.size()); }
  bool full() const { return balls() >= kCells; }
  // The next ball dropped on the cell's pole comes to rest exactly there.
  bool playable(int cell) const;
  // Cells held by `side` (0 for anything but 1 or 2).
  Mask mask(int side) const;
  // The playable cells: the lowest free cell of every pole that is not full.
  Mask open() const { return open_; }

  // Owner by cell (0 empty), balls by pole, cells in the order placed.
  const std::array<int, kCells>& cells() const { return cells_; }
  const std::array<int, kPoles>& counts() const { return counts_; }
  const std::vector<int>& history() const { return history_; }

 private:
  std::array<int, kCells> cells_{};
  std::array<int, kPoles> counts_{};
  std::vector<int> history_;
  std::array<Mask, 3> masks_{};  // by side; slot 0 unused
  Mask open_ = 0;
};

}  // namespace talvorine
