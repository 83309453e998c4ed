// The look back on short games made by hand (a win let slip, the game's end)
// and on random endgames where the mover throws a proved draw away; lists
// that cannot be played; progress and stop. Every proof is bounded by nodes.
#include "game/solver/review.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <random>
#include <utility>
#include <vector>

#include "game/match/board.hpp"
#include "game/solver/sample.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;

constexpr SearchLimits kPerPosition{.nodes = 100'000};

std::vector<int> PolesOf(const Board& b) {
  std::vector<int> poles;
  for (int cell : b.history()) poles.push_back(Board::poleOf(cell));
  return poles;
}

// Side 1 builds level 0 of poles 0, 1, 2 and side 2 that of poles 4, 5, 6;
// side 1 then plays pole 10 instead of winning on 3, and side 2 wins on 7.
const std::vector<int> kSlipGame{0, 4, 1, 5, 2, 6, 10, 7};

TEST(Review, AWinLetSlipAndTheGamesEnd) {
  Solver solver(4);
  const std::vector<ReviewMove> r = ReviewGame(solver, kSlipGame, kPerPosition);
  ASSERT_EQ(r.size(), kSlipGame.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].pole, kSlipGame[i]);
    EXPECT_EQ(r[i].mover, i % 2 == 0 ? 1 : 2);
    if (i + 1 < r.size()) {
      EXPECT_EQ(r[i].after.outcome, r[i + 1].before.outcome) << "move " << i;
      EXPECT_EQ(r[i].after.plies, r[i + 1].before.plies) << "move " << i;
    }
  }
  EXPECT_EQ(r[6].before.outcome, Outcome::kWin);
  EXPECT_EQ(r[6].before.plies, 1);
  EXPECT_EQ(r[6].after.outcome, Outcome::kWin);  // side 2 wins on 7 at once
  EXPECT_EQ(r[6].verdict, Verdict::kSlip);
  // The winning ball ends the game: a loss in 0 for side 1.
  EXPECT_EQ(r[7].before.outcome, Outcome::kWin);
  EXPECT_EQ(r[7].after.outcome, Outcome::kLoss);
  EXPECT_EQ(r[7].after.plies, 0);
  EXPECT_EQ(r[7].verdict, Verdict::kNone);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r[i].verdict, Verdict::kNone) << "move " << i;
}

bool Wins(const Position& p, int pole) {
  return completesLine(p.mine() | bit(p.cellOf(pole)), p.cellOf(pole));
}

// A random game whose every ball completes nothing and adds as few winning
// cells as it can: such games stay drawn far longer than plain random ones.
std::vector<int> CalmGame(unsigned seed, int balls) {
  std::mt19937 rng(seed);
  Position p;
  std::vector<int> poles;
  while (p.balls() < balls) {
    std::vector<int> calmest;
    int fewest = Board::kCells + 1;
    for (int pole = 0; pole < Board::kPoles; ++pole) {
      if (!p.canPlay(pole) || Wins(p, pole)) continue;
      Position q = p;
      q.make(pole);
      const int threats = std::popcount(q.threats() | q.opponentThreats());
      if (threats < fewest) calmest.clear();
      fewest = std::min(fewest, threats);
      if (threats == fewest) calmest.push_back(pole);
    }
    if (calmest.empty()) break;
    poles.push_back(calmest[rng() % calmest.size()]);
    p.make(poles.back());
  }
  return poles;
}

Position Replayed(const std::vector<int>& poles) {
  Position p;
  for (int pole : poles) p.make(pole);
  return p;
}

// Calm games of 54 balls: a position proved drawn for the mover and a pole
// that hands the opponent a proved win. The list stops there, so the
// position it stops in is proved too.
TEST(Review, ADrawThrownAway) {
  Solver solver(4);
  int found = 0;
  for (unsigned seed = 1; found < 3 && seed < 100; ++seed) {
    std::vector<int> poles = CalmGame(seed, 54);
    Position p = Replayed(poles);
    if (p.balls() != 54 || solver.solve(p, kPerPosition).outcome != Outcome::kDraw) continue;
    for (int pole = 0; pole < Board::kPoles; ++pole) {
      if (!p.canPlay(pole) || Wins(p, pole)) continue;
      p.make(pole);
      const bool lost = solver.solve(p, kPerPosition).outcome == Outcome::kWin;
      p.unmake(pole);
      if (!lost) continue;
      poles.push_back(pole);
      // The opening's positions cannot be proved: a small budget each.
      Solver fresh(4);
      const std::vector<ReviewMove> r = ReviewGame(fresh, poles, {.nodes = 20'000});
      ASSERT_EQ(r.size(), poles.size()) << "seed " << seed;
      EXPECT_EQ(r.back().before.outcome, Outcome::kDraw) << "seed " << seed;
      EXPECT_EQ(r.back().after.outcome, Outcome::kWin) << "seed " << seed;
      EXPECT_EQ(r.back().verdict, Verdict::kDrawLost) << "seed " << seed;
      ++found;
      break;
    }
  }
  EXPECT_EQ(found, 3);
}

TEST(Review, TheSixtyFourthBallDraws) {
  Solver solver(4);
  const std::vector<int> poles = PolesOf(randomGame(5, 64));
  const std::vector<ReviewMove> r = ReviewGame(solver, poles, {.nodes = 20'000});
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(r.back().after.outcome, Outcome::kDraw);
  EXPECT_EQ(r.back().before.outcome, Outcome::kDraw);
}

TEST(Review, ListsThatCannotBePlayed) {
  std::vector<int> past = kSlipGame;
  past.push_back(3);  // after side 2's winning ball
  const std::vector<std::vector<int>> lists{
      {}, {16}, {-1}, {0, 0, 0, 0, 0}, {3, 2, 99}, past,
  };
  Solver solver(1);
  int calls = 0;
  for (const auto& poles : lists) {
    EXPECT_TRUE(ReviewGame(solver, poles, kPerPosition, 0, [&](int, int) {
                  ++calls;
                  return true;
                }).empty());
  }
  EXPECT_EQ(calls, 0);
}

TEST(Review, ProgressCountsBackAndStops) {
  Solver solver(4);
  std::vector<std::pair<int, int>> seen;
  const std::vector<ReviewMove> r =
      ReviewGame(solver, kSlipGame, kPerPosition, 0, [&](int done, int total) {
        seen.emplace_back(done, total);
        return done < 3;
      });
  const std::vector<std::pair<int, int>> want{{1, 8}, {2, 8}, {3, 8}};
  EXPECT_EQ(seen, want);
  ASSERT_EQ(r.size(), 8u);
  // The last three positions were proved; the moves before them keep nothing.
  EXPECT_EQ(r[5].after.outcome, Outcome::kWin);
  EXPECT_EQ(r[6].verdict, Verdict::kSlip);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].before.outcome, Outcome::kUnknown);

  // An unfinished list counts the position it stopped in as well.
  seen.clear();
  ReviewGame(solver, {0, 4, 1}, kPerPosition, 0, [&](int done, int total) {
    seen.emplace_back(done, total);
    return true;
  });
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), std::make_pair(4, 4));

  // A stop flag already set proves nothing.
  const std::atomic<bool> stop{true};
  SearchLimits stopped = kPerPosition;
  stopped.stop = &stop;
  for (const ReviewMove& m : ReviewGame(solver, kSlipGame, stopped))
    EXPECT_FALSE(m.before.proved());
}

TEST(Review, VerdictTexts) {
  EXPECT_EQ(VerdictText(Verdict::kSlip, false), "this move let the win slip");
  EXPECT_EQ(VerdictText(Verdict::kSlip, true), "この手で勝ちを逃した");
  EXPECT_EQ(VerdictText(Verdict::kDrawLost, false), "this move lost the draw");
  EXPECT_EQ(VerdictText(Verdict::kDrawLost, true), "この手で引き分けを逃した");
  EXPECT_EQ(VerdictText(Verdict::kNone, false), "");
  EXPECT_EQ(VerdictText(Verdict::kNone, true), "");
}

}  // namespace
