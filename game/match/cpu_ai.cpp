// The computer opponent. It works on the board's masks: a line's counts are
// popcounts and its empty cells, in line order, come from the lowest bit up
// (the cells of every line ascend). No move allocates.
#include "game/match/cpu_ai.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "engine/core/log.hpp"
#include "game/names.hpp"

namespace talvorine {
namespace {

using Mask = Board::Mask;
constexpr int kPoles = Board::kPoles;

int lowestCell(Mask m) {
  return std::countr_zero(m);
}

// Fixed-capacity list of poles; every list here has a known upper bound.
template <size_t N>
struct PoleList {
  std::array<int, N> v{};
  int n = 0;
  void push(int p) { v[static_cast<size_t>(n++)] = p; }
  bool contains(int p) const { return std::find(v.begin(), v.begin() + n, p) != v.begin() + n; }
  int pick(tv::Random& random) const { return v[static_cast<size_t>(random.range(0, n - 1))]; }
};

int clampBalls(int n) {
  if (n >= 0 && n <= Board::kCells) return n;
  tv::log::warn("cpu: ball count {} outside 0..64, clamped", n);
  return std::clamp(n, 0, Board::kCells);
}

}  // namespace

CpuChoice CpuAI(const Board& board, int me, tv::Random& random) {
  if (me != 1 && me != 2) {
    tv::log::warn("cpu: side {} is not a side of the match, no move", me);
    return {-1, true};
  }
  const Mask mine = board.mask(me);
  const Mask theirs = board.mask(me == 1 ? 2 : 1);
  const Mask open = board.open();

  PoleList<Board::kLines> block;  // at most one entry per line
  PoleList<kPoles> candidates;
  // Cells that would complete a line of theirs but are not playable yet.
  Mask waiting = 0;
  for (int i = 0; i < Board::kLines; ++i) {
    const Mask line = Board::lineMask(i);
    const Mask empty = line & ~(mine | theirs);
    if (empty == 0) continue;  // every rule below needs an empty cell
    const int m = std::popcount(line & mine);
    const int t = std::popcount(line & theirs);
    const int e0 = lowestCell(empty);
    const bool playA = (open & Board::bit(e0)) != 0;
    if (m == 3 && playA) return {Board::poleOf(e0), false};
    if (t == 3) {
      if (playA)
        block.push(Board::poleOf(e0));
      else
        waiting |= Board::bit(e0);
    }
    if (m + t == 2 && (m == 2 || t == 2)) {
      const int e1 = lowestCell(empty & (empty - 1));
      const int a = Board::poleOf(e0);
      const int b = Board::poleOf(e1);
      if (!candidates.contains(a) && playA) candidates.push(a);
      if (!candidates.contains(b) && playA && (open & Board::bit(e1)) != 0) candidates.push(b);
    }
  }

  if (block.n > 0) return {block.pick(random), false};

  // A candidate is dangerous when its ball would let them complete a line
  // with the next one. With no block open, none of their completing cells is
  // playable, and a ball on pole p makes exactly one new cell playable: the
  // one above it. So p is dangerous when that cell completes a line of theirs.
  PoleList<2 * kPoles> safe;
  for (int i = 0; i < candidates.n; ++i) {
    const int p = candidates.v[static_cast<size_t>(i)];
    const int level = board.count(p);
    const bool uncovers =
        level + 1 < Board::kLevels && (waiting & Board::bit(Board::kLevels * p + level + 1)) != 0;
    if (!uncovers) safe.push(p);
  }

  if (random.range(0, 99) >= 50 || safe.n == 0) {
    for (int p = 0; p < kPoles; ++p)
      if (board.count(p) <= 3) safe.push(p);
  }
  if (safe.n == 0) {
    tv::log::warn("cpu: every pole is full, no move");
    return {-1, true};
  }
  return {safe.pick(random), true};
}

float CpuWaitSeconds(const std::string& playMode, int ballsOnBoard, tv::Random& random) {
  if (playMode != mode::kOffline) return 0.2f;
  const int n = clampBalls(ballsOnBoard);
  return static_cast<float>(random.range(1, n + 29)) / 10.0f;
}

float CpuWaitTimeSeconds(const std::string& playMode, int ballsOnBoard, bool thinkingFlag,
                         tv::Random& random) {
  if (playMode != mode::kOffline) return 0.2f;
  if (!thinkingFlag) return static_cast<float>(random.range(5, 19)) / 10.0f;
  const int n = clampBalls(ballsOnBoard);
  int lo = 5;
  int hi = 50 + n;
  if (n < 10) {
    hi = 20 + n;
  } else if (n < 20) {
    hi = 30 + n;
  } else if (n < 30) {
    lo = 10;
    hi = 40 + n;
  }
  return static_cast<float>(random.range(lo, hi - 1)) / 10.0f;
}

}  // namespace talvorine
