// The board's line table, built at compile time, and its moves. Every line is
// four cells in a row at a fixed step, so the table is a list of (first
// cell, step) pairs in the binding order.
#include "game/match/board.hpp"

#include <cstddef>

namespace talvorine {
namespace {

constexpr Board::LineTable buildLines() {
  Board::LineTable l{};
  int n = 0;
  auto add = [&](int first, int step) {
    for (int k = 0; k < 4; ++k)
      l[static_cast<size_t>(n)][static_cast<size_t>(k)] = first + step * k;
    ++n;
  };
  for (int p = 0; p < 16; ++p) add(4 * p, 1);  // 0-15: vertical
  for (int r = 0; r < 4; ++r)                  // 16-31: along a row at one level
    for (int lv = 0; lv < 4; ++lv) add(16 * r + lv, 4);
  for (int s = 0; s < 16; ++s) add(s, 16);     // 32-47: along a column at one level
  for (int r = 0; r < 4; ++r) add(16 * r, 5);  // 48-55: upright planes of a row
  for (int r = 0; r < 4; ++r) add(16 * r + 3, 3);
  for (int c = 0; c < 4; ++c) add(4 * c, 17);  // 56-63: upright planes of a column
  for (int c = 0; c < 4; ++c) add(4 * c + 3, 15);
  for (int lv = 0; lv < 4; ++lv) add(lv, 20);  // 64-71: grid diagonals at one level
  for (int lv = 0; lv < 4; ++lv) add(12 + lv, 12);
  add(0, 21);  // 72-75: space diagonals
  add(3, 19);
  add(12, 13);
  add(15, 11);
  return l;
}

constexpr Board::LineTable kLineTable = buildLines();

// The computer opponent reads a line's empty cells from the lowest bit up.
constexpr bool ascendingOnTheBoard(const Board::LineTable& l) {
  for (const auto& line : l) {
    if (line[0] < 0 || line[3] >= Board::kCells) return false;
    for (size_t k = 1; k < 4; ++k)
      if (line[k - 1] >= line[k]) return false;
  }
  return true;
}
static_assert(ascendingOnTheBoard(kLineTable));

constexpr std::array<Board::Mask, Board::kLines> buildMasks() {
  std::array<Board::Mask, Board::kLines> m{};
  for (size_t i = 0; i < m.size(); ++i)
    for (int c : kLineTable[i]) m[i] |= Board::bit(c);
  return m;
}

constexpr std::array<Board::Mask, Board::kLines> kLineMasks = buildMasks();

// Bit 4p for every pole p: the playable cells of an empty board.
constexpr Board::Mask kBottomRow = 0x1111111111111111ull;
constexpr Board::Mask poleBits(int pole) {
  return Board::Mask{0xF} << (Board::kLevels * pole);
}

}  // namespace

const Board::LineTable& Board::lines() {
  return kLineTable;
}

Board::Mask Board::lineMask(int i) {
  return i >= 0 && i < kLines ? kLineMasks[static_cast<size_t>(i)] : 0;
}

Board::Board() {
  history_.reserve(kCells);
  clear();
}

void Board::clear() {
  cells_.fill(0);
  counts_.fill(0);
  history_.clear();
  masks_.fill(0);
  open_ = kBottomRow;
}

int Board::put(int pole, int side) {
  if (pole < 0 || pole >= kPoles || (side != 1 && side != 2)) return -1;
  int& n = counts_[static_cast<size_t>(pole)];
  if (n >= kLevels) return -1;
  const int cell = kLevels * pole + n;
  ++n;
  cells_[static_cast<size_t>(cell)] = side;
  masks_[static_cast<size_t>(side)] |= bit(cell);
  open_ &= ~poleBits(pole);
  if (n < kLevels) open_ |= bit(cell + 1);
  history_.push_back(cell);
  return cell;
}

int Board::takeBack() {
  if (history_.empty()) return -1;
  const int cell = history_.back();
  history_.pop_back();
  int& side = cells_[static_cast<size_t>(cell)];
  masks_[static_cast<size_t>(side)] &= ~bit(cell);
  side = 0;
  --counts_[static_cast<size_t>(poleOf(cell))];
  open_ = (open_ & ~poleBits(poleOf(cell))) | bit(cell);
  return cell;
}

Board::Judgement Board::judge(int side) const {
  if (full()) return {true, -1};
  const Mask held = mask(side);
  for (int i = 0; i < kLines; ++i) {
    const Mask line = kLineMasks[static_cast<size_t>(i)];
    if ((held & line) == line) return {true, i};
  }
  return {};
}

int Board::owner(int cell) const {
  return cell >= 0 && cell < kCells ? cells_[static_cast<size_t>(cell)] : 0;
}

int Board::count(int pole) const {
  return pole >= 0 && pole < kPoles ? counts_[static_cast<size_t>(pole)] : kLevels;
}

bool Board::playable(int cell) const {
  return cell >= 0 && cell < kCells && (open_ & bit(cell)) != 0;
}

Board::Mask Board::mask(int side) const {
  return side == 1 || side == 2 ? masks_[static_cast<size_t>(side)] : 0;
}

}  // namespace talvorine
