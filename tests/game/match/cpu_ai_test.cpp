// The computer opponent's choice and waits, on hand-built boards. Random
// outcomes are checked over many seeds; where a check depends on whether the
// pole list was widened, a copy of the generator replays the first draw.
#include "game/match/cpu_ai.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "game/match/gm_mng.hpp"

namespace talvorine::testing {
namespace {

struct Board {
  std::vector<int> put = std::vector<int>(64, 0);
  std::vector<int> cnt = std::vector<int>(16, 0);
  std::vector<std::array<int, 4>> lines{GmMng::BuildLines().begin(), GmMng::BuildLines().end()};

  // Drops balls on a pole from the bottom, one side per ball.
  Board& drop(int pole, std::initializer_list<int> sides) {
    for (int s : sides) put[static_cast<size_t>(4 * pole + cnt[static_cast<size_t>(pole)]++)] = s;
    return *this;
  }
};

struct SeedRun {
  CpuChoice choice;
  bool widened;  // the 0..99 draw came out at 50 or more
};

// Valid only where no win or block is open, so the first draw is the 0..99 one.
SeedRun runSeed(const Board& b, int me, uint64_t seed) {
  tv::Random random(seed);
  tv::Random replay = random;
  CpuChoice c = CpuAI(b.put, b.cnt, b.lines, me, random);
  return {c, replay.range(0, 99) >= 50};
}

constexpr int kSeeds = 3000;

TEST(CpuAI, TakesTheWinOnTheLowestLineBeforeAnyBlock) {
  Board b;
  b.drop(1, {1, 1, 1});                       // their threat on line 1, cell 7
  b.drop(5, {2, 2, 2});                       // my win on line 5, cell 23
  b.drop(4, {2}).drop(8, {2}).drop(12, {2});  // my win on line 32, cell 0 (pole 0)
  for (uint64_t seed = 0; seed < 50; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.put, b.cnt, b.lines, 2, random);
    EXPECT_EQ(c.pole, 5);
    EXPECT_FALSE(c.thinkingFlag);
  }
}

TEST(CpuAI, BlocksEitherOfTwoThreatsAtRandom) {
  Board b;
  b.drop(1, {1, 1, 1}).drop(2, {1, 1, 1});
  std::set<int> seen;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.put, b.cnt, b.lines, 2, random);
    ASSERT_TRUE(c.pole == 1 || c.pole == 2) << c.pole;
    EXPECT_FALSE(c.thinkingFlag);
    seen.insert(c.pole);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(CpuAI, ACellThreatenedTwiceIsTwiceAsLikely) {
  // Cell 0 ends two of their lines (16 and 32); cell 63 ends line 15.
  Board b;
  b.drop(1, {1}).drop(2, {1}).drop(3, {1});
  b.drop(4, {1}).drop(8, {1}).drop(12, {1});
  b.drop(15, {1, 1, 1});
  int zero = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.put, b.cnt, b.lines, 2, random);
    ASSERT_TRUE(c.pole == 0 || c.pole == 15) << c.pole;
    EXPECT_FALSE(c.thinkingFlag);
    zero += c.pole == 0;
  }
  EXPECT_NEAR(zero, kSeeds * 2 / 3, 200);  // about 8 standard deviations
}

// Their line 17 (cells 1 5 9 13) lacks only cell 1, which floats above the
// empty pole 0. Pole 0 is still a candidate through my line 32 (cells 32, 48).
Board floatingThreat() {
  Board b;
  b.drop(1, {2, 1}).drop(2, {1, 1}).drop(3, {2, 1});
  b.drop(8, {2}).drop(12, {2});
  return b;
}

TEST(CpuAI, FloatingWinIsNeitherTakenNorBlockedAndNotUncovered) {
  Board b = floatingThreat();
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
  Board b;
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
Board singleCandidate() {
  Board b;
  b.drop(8, {1, 2}).drop(12, {1, 2}).drop(4, {2}).drop(15, {2, 2});
  return b;
}

TEST(CpuAI, SecondPoleNeedsBothCellsPlayable) {
  Board b = singleCandidate();
  for (uint64_t seed = 0; seed < 500; ++seed) {
    SeedRun r = runSeed(b, 2, seed);
    EXPECT_TRUE(r.choice.thinkingFlag);
    if (!r.widened) {
      ASSERT_EQ(r.choice.pole, 15) << "seed " << seed;
    }
  }
}

TEST(CpuAI, WideningAddsEveryOpenPoleAgain) {
  Board b = singleCandidate();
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
  Board b;
  for (int p = 0; p < 3; ++p) b.drop(p, {1, 2, (p % 2) + 1, 2 - (p % 2)});
  b.drop(3, {1, 2, 2});
  std::set<int> seen;
  for (uint64_t seed = 0; seed < 1000; ++seed) {
    tv::Random random(seed);
    CpuChoice c = CpuAI(b.put, b.cnt, b.lines, 1, random);
    ASSERT_GE(c.pole, 3) << "full pole chosen";
    ASSERT_LE(c.pole, 15);
    EXPECT_TRUE(c.thinkingFlag);
    seen.insert(c.pole);
  }
  EXPECT_EQ(seen.size(), 13u);
}

TEST(CpuAI, NoMoveOnAFullOrMalformedBoard) {
  Board full;
  for (int p = 0; p < 16; ++p) full.drop(p, {1, 2, 1, 2});
  Board shortBoard;
  shortBoard.put.resize(10);
  Board badCount;
  badCount.cnt[3] = 7;
  Board badLine;
  badLine.lines[40][2] = 64;
  for (const Board* b : {&full, &shortBoard, &badCount, &badLine}) {
    tv::Random random(1);
    EXPECT_EQ(CpuAI(b->put, b->cnt, b->lines, 1, random).pole, -1);
  }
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
