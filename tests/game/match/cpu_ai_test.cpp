// The computer opponent's choice and waits, on hand-built boards. Random
// outcomes are checked over many seeds; where a check depends on whether the
// pole list was widened, a copy of the generator replays the first draw.
#include "game/match/cpu_ai.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace talvorine::testing {
namespace {

struct Pos {
  Board b;
  // Drops balls on a pole from the bottom, one side per ball.
  Pos& drop(int pole, std::initializer_list<int> sides) {
    for (int s : sides) EXPECT_GE(b.put(pole, s), 0);
    return *this;
  }
};

struct SeedRun {
  CpuChoice choice;
  bool widened;  // the 0..99 draw came out at 50 or more
};

// Valid only where no win or block is open, so the first draw is the 0..99 one.
SeedRun runSeed(const Pos& p, int me, uint64_t seed) {
  tv::Random random(seed);
  tv::Random replay = random;
  CpuChoice c = CpuAI(p.b, me, random);
  return {c, replay.range(0, 99) >= 50};
}

constexpr int kSeeds = 3000;

TEST(CpuAI, TakesTheWinOnTheLowestLineBeforeAnyBlock) {
  Pos b;
  b.drop(1, {1, 1, 1});                       // their threat on line 1, cell 7
  b.drop(5, {2, 2, 2});                       // my win on line 5, cell 23
  b.drop(4, {2}).drop(8, {2}).drop(12, {2});  // my win on line 32, cell 0 (pole 0)
  for (uint64_t seed = 0; seed < 50; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.b, 2, random);
    EXPECT_EQ(c.pole, 5);
    EXPECT_FALSE(c.thinkingFlag);
  }
}

TEST(CpuAI, BlocksEitherOfTwoThreatsAtRandom) {
  Pos b;
  b.drop(1, {1, 1, 1}).drop(2, {1, 1, 1});
  std::set<int> seen;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.b, 2, random);
    ASSERT_TRUE(c.pole == 1 || c.pole == 2) << c.pole;
    EXPECT_FALSE(c.thinkingFlag);
    seen.insert(c.pole);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(CpuAI, ACellThreatenedTwiceIsTwiceAsLikely) {
  // Cell 0 ends two of their lines (16 and 32); cell 63 ends line 15.
  Pos b;
  b.drop(1, {1}).drop(2, {1}).drop(3, {1});
  b.drop(4, {1}).drop(8, {1}).drop(12, {1});
  b.drop(15, {1, 1, 1});
  int zero = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.b, 2, random);
    ASSERT_TRUE(c.pole == 0 || c.pole == 15) << c.pole;
    EXPECT_FALSE(c.thinkingFlag);
    zero += c.pole == 0;
  }
  EXPECT_NEAR(zero, kSeeds * 2 / 3, 200);  // about 8 standard deviations
}

// Their line 17 (cells 1 5 9 13) lacks only cell 1, which floats above the
// empty pole 0. Pole 0 is still a candidate through my line 32 (cells 32, 48).
Pos floatingThreat() {
  Pos b;
  b.drop(1, {2, 1}).drop(2, {1, 1}).drop(3, {2, 1});
  b.drop(8, {2}).drop(12, {2});
  return b;
}

TEST(CpuAI, FloatingWinIsNeitherTakenNorBlockedAndNotUncovered) {
  Pos b = floatingThreat();
  // Candidates in line order are 2 (their pair on pole 2), 0 and 4 (line 32),
  // 6 and 9 (line 68); pole 0 would make cell 1 playable for them.
  const std::set<int> safe{2, 4, 6, 9};
  std::map<int, int> narrow;
  int widenedZero = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    SeedRun r = runSeed(b, 2, seed);
    EXPECT_TRUE(r.choice.thinkingFlag);
    if (r.widened) {
      widenedZero += r.choice.pole == 0;
    } else {
      ASSERT_TRUE(safe.count(r.choice.pole)) << "seed " << seed << " pole " << r.choice.pole;
      ++narrow[r.choice.pole];
    }
  }
  EXPECT_EQ(narrow.size(), safe.size());
  EXPECT_GT(widenedZero, 0);  // the fallback may still drop there

  // My own floating win on the same line is not taken either.
  for (uint64_t seed = 0; seed < 200; ++seed) EXPECT_TRUE(runSeed(b, 1, seed).choice.thinkingFlag);
}

TEST(CpuAI, CandidatesAreUniqueSoEachSafePoleWeighsTheSame) {
  // My pairs: line 16 (8, 12) gives poles 0, 1; line 32 (32, 48) gives 0 again
  // and 4; line 68 (12, 48) gives 6, 9.
  Pos b;
  b.drop(2, {2}).drop(3, {2}).drop(8, {2}).drop(12, {2});
  const std::set<int> safe{0, 1, 4, 6, 9};
  int narrowRuns = 0, zero = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    SeedRun r = runSeed(b, 2, seed);
    if (r.widened) continue;
    ASSERT_TRUE(safe.count(r.choice.pole)) << r.choice.pole;
    ++narrowRuns;
    zero += r.choice.pole == 0;
  }
  EXPECT_NEAR(zero, narrowRuns / 5.0, 80);  // a doubled pole 0 would be near 1/3
}

// Pole 15 (my pair 60, 61) is the only candidate. Line 33 (1 17 33 49) and
// line 29 (49 53 57 61) hold my pairs whose first empty cell floats, so their
// second poles (4 and 14) must not be added even where that cell is playable.
Pos singleCandidate() {
  Pos b;
  b.drop(8, {1, 2}).drop(12, {1, 2}).drop(4, {2}).drop(15, {2, 2});
  return b;
}

TEST(CpuAI, SecondPoleNeedsBothCellsPlayable) {
  Pos b = singleCandidate();
  for (uint64_t seed = 0; seed < 500; ++seed) {
    SeedRun r = runSeed(b, 2, seed);
    EXPECT_TRUE(r.choice.thinkingFlag);
    if (!r.widened) {
      ASSERT_EQ(r.choice.pole, 15) << "seed " << seed;
    }
  }
}

TEST(CpuAI, WideningAddsEveryOpenPoleAgain) {
  Pos b = singleCandidate();
  int widenedRuns = 0, fifteen = 0;
  std::set<int> seen;
  for (uint64_t seed = 0; seed < 2 * kSeeds; ++seed) {
    SeedRun r = runSeed(b, 2, seed);
    if (!r.widened) continue;
    ++widenedRuns;
    fifteen += r.choice.pole == 15;
    seen.insert(r.choice.pole);
  }
  EXPECT_EQ(seen.size(), 16u);
  // Pole 15 sits twice among 17 entries; once would be 1/16.
  EXPECT_NEAR(fifteen, widenedRuns * 2.0 / 17.0, 90);
}

TEST(CpuAI, WithoutCandidatesPicksAnyPoleThatIsNotFull) {
  // Row 0 filled, pole 3 short of its top: every line within the row is full
  // or mixed, and every other line meets the row once. Pole 3 with three
  // balls is still open.
  Pos b;
  for (int p = 0; p < 3; ++p) b.drop(p, {1, 2, (p % 2) + 1, 2 - (p % 2)});
  b.drop(3, {1, 2, 2});
  std::set<int> seen;
  for (uint64_t seed = 0; seed < 1000; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.b, 1, random);
    ASSERT_GE(c.pole, 3) << "full pole chosen";
    ASSERT_LE(c.pole, 15);
    EXPECT_TRUE(c.thinkingFlag);
    seen.insert(c.pole);
  }
  EXPECT_EQ(seen.size(), 13u);
}

TEST(CpuAI, NoMoveOnAFullBoardOrForNoSide) {
  Pos full;
  for (int p = 0; p < 16; ++p) full.drop(p, {1, 2, 1, 2});
  tv::Random random(1);
  EXPECT_EQ(CpuAI(full.b, 1, random).pole, -1);
  Pos empty;
  for (int side : {0, 3, -1}) EXPECT_EQ(CpuAI(empty.b, side, random).pole, -1) << side;
}

// The rule as it reads, one line at a time on plain arrays with a copied
// board for the danger test: the reference the mask version must match draw
// for draw.
CpuChoice referenceChoice(const Board& board, int me, tv::Random& random) {
  const int them = me == 1 ? 2 : 1;
  auto put = board.cells();
  auto cnt = board.counts();
  auto playable = [&](int c) { return cnt[static_cast<size_t>(c / 4)] == c % 4; };
  struct Split {
    std::vector<int> mine, theirs, empty;
  };
  auto split = [&](const Board::Line& line) {
    Split s;
    for (int c : line) {
      int o = put[static_cast<size_t>(c)];
      (o == me ? s.mine : o == them ? s.theirs : s.empty).push_back(c);
    }
    return s;
  };
  std::vector<int> block, candidates, safe;
  auto has = [](const std::vector<int>& v, int p) {
    return std::find(v.begin(), v.end(), p) != v.end();
  };
  for (const auto& line : Board::lines()) {
    Split s = split(line);
    if (s.mine.size() == 3 && !s.empty.empty() && playable(s.empty[0]))
      return {s.empty[0] / 4, false};
    if (s.theirs.size() == 3 && !s.empty.empty() && playable(s.empty[0]))
      block.push_back(s.empty[0] / 4);
    if (s.empty.size() == 2 && (s.theirs.size() == 2 || s.mine.size() == 2)) {
      int a = s.empty[0] / 4, b = s.empty[1] / 4;
      if (!has(candidates, a) && playable(s.empty[0])) candidates.push_back(a);
      if (!has(candidates, b) && playable(s.empty[0]) && playable(s.empty[1]))
        candidates.push_back(b);
    }
  }
  if (!block.empty())
    return {block[static_cast<size_t>(random.range(0, static_cast<int>(block.size()) - 1))], false};
  safe = candidates;
  for (int p : candidates) {
    const auto savedPut = put;
    const auto savedCnt = cnt;
    put[static_cast<size_t>(4 * p + cnt[static_cast<size_t>(p)])] = me;
    ++cnt[static_cast<size_t>(p)];
    for (const auto& line : Board::lines()) {
      Split s = split(line);
      if (s.theirs.size() == 3 && !s.empty.empty() && playable(s.empty[0])) {
        safe.erase(std::find(safe.begin(), safe.end(), p));
        break;
      }
    }
    put = savedPut;
    cnt = savedCnt;
  }
  if (random.range(0, 99) >= 50 || safe.empty())
    for (int p = 0; p < 16; ++p)
      if (cnt[static_cast<size_t>(p)] <= 3) safe.push_back(p);
  if (safe.empty()) return {-1, true};
  return {safe[static_cast<size_t>(random.range(0, static_cast<int>(safe.size()) - 1))], true};
}

TEST(CpuAI, MatchesTheRuleAsWrittenOnPlayedBoards) {
  // Random games, both sides played by the reference; every position is
  // asked of both with the same generator state.
  int positions = 0, thinking = 0;
  for (uint64_t game = 1; game <= 300; ++game) {
    tv::Random moves(game);
    Board b;
    for (int side = 1; !b.full() && !b.judge(side == 1 ? 2 : 1).over; side = side == 1 ? 2 : 1) {
      tv::Random r1(game * 1000 + static_cast<uint64_t>(b.balls()));
      tv::Random r2 = r1;
      const CpuChoice want = referenceChoice(b, side, r1);
      const CpuChoice got = CpuAI(b, side, r2);
      ASSERT_EQ(got.pole, want.pole) << "game " << game << " ball " << b.balls();
      ASSERT_EQ(got.thinkingFlag, want.thinkingFlag);
      ASSERT_EQ(r1.range(0, 1 << 30), r2.range(0, 1 << 30)) << "the same draws";
      ++positions;
      thinking += got.thinkingFlag;
      // Mostly the computer's move, sometimes any pole, for varied boards.
      int pole = moves.range(0, 3) == 0 ? moves.range(0, 15) : want.pole;
      while (b.count(pole) >= 4) pole = (pole + 1) % 16;
      b.put(pole, side);
    }
  }
  EXPECT_GT(positions, 5000);
  EXPECT_GT(thinking, positions / 4);
}

struct WaitCase {
  const char* mode;
  int balls;
  int kind;    // 0: before choosing; 1: after, not thinking; 2: after, thinking
  int lo, hi;  // tenths of a second, both reachable
};

TEST(CpuWait, RangesByModeAndBallCount) {
  const WaitCase cases[] = {
      {"offline", 0, 0, 1, 29},  {"offline", 64, 0, 1, 93},  {"offline", 30, 1, 5, 19},
      {"offline", 0, 2, 5, 19},  {"offline", 9, 2, 5, 28},   {"offline", 10, 2, 5, 39},
      {"offline", 19, 2, 5, 48}, {"offline", 20, 2, 10, 59}, {"offline", 29, 2, 10, 68},
      {"offline", 30, 2, 5, 79}, {"offline", 64, 2, 5, 113}, {"pvc", 40, 0, 2, 2},
      {"pvc", 40, 2, 2, 2},      {"online", 5, 1, 2, 2},     {"friend", 5, 0, 2, 2},
  };
  tv::Random random(7);
  for (const auto& wc : cases) {
    int lo = 1000, hi = -1;
    for (int i = 0; i < 4000; ++i) {
      float s = wc.kind == 0 ? CpuWaitSeconds(wc.mode, wc.balls, random)
                             : CpuWaitTimeSeconds(wc.mode, wc.balls, wc.kind == 2, random);
      int tenths = static_cast<int>(std::lround(s * 10.0f));
      ASSERT_NEAR(s, tenths / 10.0f, 1e-5f);
      lo = std::min(lo, tenths);
      hi = std::max(hi, tenths);
    }
    EXPECT_EQ(lo, wc.lo) << wc.mode << " n=" << wc.balls << " kind " << wc.kind;
    EXPECT_EQ(hi, wc.hi) << wc.mode << " n=" << wc.balls << " kind " << wc.kind;
  }
}

TEST(CpuWait, FixedWaitDrawsNothing) {
  tv::Random a(3), b(3);
  CpuWaitSeconds("pvc", 12, a);
  CpuWaitTimeSeconds("pvc", 12, true, a);
  EXPECT_EQ(a.range(0, 1 << 30), b.range(0, 1 << 30));
}

}  // namespace
}  // namespace talvorine::testing
