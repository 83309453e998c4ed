// The computer opponent. The board is copied once into fixed arrays; the
// danger test drops the candidate ball on that copy and takes it back, so no
// move allocates.
#include "game/match/cpu_ai.hpp"

#include <algorithm>
#include <cstddef>

#include "engine/core/log.hpp"
#include "game/names.hpp"

namespace talvorine {
namespace {

constexpr int kCells = 64;
constexpr int kPoles = 16;
constexpr int kLevels = 4;
constexpr int kMaxLines = 76;

using Board = std::array<int, kCells>;
using Counts = std::array<int, kPoles>;

// One line split in its own order; cells of neither side count as empty.
struct Split {
  int mine = 0;
  int theirs = 0;
  int empties = 0;
  std::array<int, 4> empty{};
};

Split split(const Board& put, const std::array<int, 4>& line, int me, int them) {
  Split s;
  for (int c : line) {
    int owner = put[static_cast<size_t>(c)];
    if (owner == me)
      ++s.mine;
    else if (owner == them)
      ++s.theirs;
    else
      s.empty[static_cast<size_t>(s.empties++)] = c;
  }
  return s;
}

// The next ball dropped on the cell's pole comes to rest exactly there.
bool playable(const Counts& cnt, int cell) {
  return cnt[static_cast<size_t>(cell / kLevels)] == cell % kLevels;
}

// A side holds three cells of a line whose open cell is playable now.
bool threat(int own, const Split& s, const Counts& cnt) {
  return own == 3 && s.empties >= 1 && playable(cnt, s.empty[0]);
}

// Fixed-capacity list of poles; every list here has a known upper bound.
template <size_t N>
struct PoleList {
  std::array<int, N> v{};
  int n = 0;
  void push(int p) { v[static_cast<size_t>(n++)] = p; }
  bool contains(int p) const { return std::find(v.begin(), v.begin() + n, p) != v.begin() + n; }
  void remove(int p) {
    auto end = v.begin() + n;
    auto it = std::find(v.begin(), end, p);
    if (it == end) return;
    std::copy(it + 1, end, it);
    --n;
  }
  int pick(tv::Random& random) const { return v[static_cast<size_t>(random.range(0, n - 1))]; }
};

bool validBoard(const std::vector<int>& put, const std::vector<int>& cnt,
                const std::vector<std::array<int, 4>>& lines) {
  if (put.size() != kCells || cnt.size() != kPoles || lines.size() > kMaxLines) return false;
  for (int c : cnt)
    if (c < 0 || c > kLevels) return false;
  for (const auto& line : lines)
    for (int c : line)
      if (c < 0 || c >= kCells) return false;
  return true;
}

int clampBalls(int n) {
  if (n >= 0 && n <= kCells) return n;
  tv::log::warn("cpu: ball count {} outside 0..64, clamped", n);
  return std::clamp(n, 0, kCells);
}

}  // namespace

CpuChoice CpuAI(const std::vector<int>& PutNo, const std::vector<int>& PoleCnt,
                const std::vector<std::array<int, 4>>& Lines, int me, tv::Random& random) {
  if (!validBoard(PutNo, PoleCnt, Lines)) {
    tv::log::warn("cpu: malformed board ({} cells, {} poles, {} lines), no move", PutNo.size(),
                  PoleCnt.size(), Lines.size());
    return {-1, true};
  }
  const int them = me == 1 ? 2 : 1;
  Board put;
  Counts cnt;
  std::copy(PutNo.begin(), PutNo.end(), put.begin());
  std::copy(PoleCnt.begin(), PoleCnt.end(), cnt.begin());

  PoleList<kMaxLines> block;  // at most one entry per line
  PoleList<kPoles> candidates;
  for (const auto& line : Lines) {
    const Split s = split(put, line, me, them);
    if (threat(s.mine, s, cnt)) return {s.empty[0] / kLevels, false};
    if (threat(s.theirs, s, cnt)) block.push(s.empty[0] / kLevels);
    if (s.empties == 2 && (s.theirs == 2 || s.mine == 2)) {
      const int a = s.empty[0] / kLevels;
      const int b = s.empty[1] / kLevels;
      const bool playA = playable(cnt, s.empty[0]);
      if (!candidates.contains(a) && playA) candidates.push(a);
      if (!candidates.contains(b) && playA && playable(cnt, s.empty[1])) candidates.push(b);
    }
  }

  if (block.n > 0) return {block.pick(random), false};

  // Candidates are unique and each can take a ball, so safe fits both them
  // and the sixteen poles of the widening below.
  PoleList<2 * kPoles> safe;
  for (int i = 0; i < candidates.n; ++i) safe.push(candidates.v[static_cast<size_t>(i)]);
  for (int i = 0; i < candidates.n; ++i) {
    const int p = candidates.v[static_cast<size_t>(i)];
    auto& level = cnt[static_cast<size_t>(p)];
    const auto cell = static_cast<size_t>(kLevels * p + level);
    const int saved = put[cell];
    put[cell] = me;
    ++level;
    for (const auto& line : Lines) {
      const Split s = split(put, line, me, them);
      if (threat(s.theirs, s, cnt)) {
        safe.remove(p);
        break;
      }
    }
    --level;
    put[cell] = saved;
  }

  if (random.range(0, 99) >= 50 || safe.n == 0) {
    for (int p = 0; p < kPoles; ++p)
      if (cnt[static_cast<size_t>(p)] <= 3) safe.push(p);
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
