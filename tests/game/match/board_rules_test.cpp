// The board: line table, judgement, take-back and how a ball is placed and
// dropped.
#include "game/match/board.hpp"

#include <algorithm>
#include <set>

#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

// Checks the board from two sides: first the bare Board value, then the same rules seen through a
// running match. A cell number is 4 * pole + level, and the line table, masks, judgement and move
// history are all expressed in it. The early tests build positions with put() alone, which acts at
// once. The MatchFixture tests go through the game's static state in GmMng, and there a drop is
// recorded immediately while the ball itself needs frames to fall.
struct P {
  int x, y, z;
};
// Cell 23 gives column 1, level 3, row 1: pole 5, since pole = 4 * row + column, at its top.
P coords(int cell) {
  return {(cell / 4) % 4, cell % 4, cell / 16};
}  // column, level, row

TEST(LineTable, SeventySixDistinctStraightLines) {
  const auto& lines = Board::lines();
  std::set<std::set<int>> seen;
  for (const auto& line : lines) {
    std::set<int> cells(line.begin(), line.end());
    ASSERT_EQ(cells.size(), 4u);
    for (int c : line) ASSERT_TRUE(c >= 0 && c < 64);
    // Straight: equal steps of -1, 0 or 1 on each axis.
    P a = coords(line[0]), b = coords(line[1]);
    // The range of d needs no check of its own. Coordinates stay in 0..3, so three equal steps of
    // 2 would leave the cube, and four distinct cells rule out a step of zero on all axes.
    P d{b.x - a.x, b.y - a.y, b.z - a.z};
    for (int k = 1; k < 4; ++k) {
      P p = coords(line[k - 1]), q = coords(line[k]);
      EXPECT_EQ(q.x - p.x, d.x);
      EXPECT_EQ(q.y - p.y, d.y);
      EXPECT_EQ(q.z - p.z, d.z);
    }
    // The key is a set of cells, so a line listed again in reverse order also counts as a
    // duplicate.
    EXPECT_TRUE(seen.insert(cells).second) << "line listed twice";
  }
  // A 4x4x4 cube has exactly 76 straight lines of four, so all are here.
  EXPECT_EQ(seen.size(), 76u);
}

TEST(LineTable, BindingOrder) {
  const auto& l = Board::lines();
  using A = std::array<int, 4>;
  // Indices matter because judge() reports the lowest one. The samples pin the ends of each run of
  // parallel lines, such as 0 to 15 for the poles, and all four cube diagonals at 72 to 75.
  // Comparing arrays also fixes the cell order within a line.
  const std::pair<int, A> expected[] = {
      {0, {0, 1, 2, 3}},      {15, {60, 61, 62, 63}}, {16, {0, 4, 8, 12}},
      {17, {1, 5, 9, 13}},    {20, {16, 20, 24, 28}}, {31, {51, 55, 59, 63}},
      {32, {0, 16, 32, 48}},  {47, {15, 31, 47, 63}}, {48, {0, 5, 10, 15}},
      {51, {48, 53, 58, 63}}, {52, {3, 6, 9, 12}},    {55, {51, 54, 57, 60}},
      {56, {0, 17, 34, 51}},  {59, {12, 29, 46, 63}}, {60, {3, 18, 33, 48}},
      {63, {15, 30, 45, 60}}, {64, {0, 20, 40, 60}},  {67, {3, 23, 43, 63}},
      {68, {12, 24, 36, 48}}, {71, {15, 27, 39, 51}}, {72, {0, 21, 42, 63}},
      {73, {3, 22, 41, 60}},  {74, {12, 25, 38, 51}}, {75, {15, 26, 37, 48}},
  };
  for (const auto& [i, cells] : expected)
    EXPECT_EQ(l[static_cast<size_t>(i)], cells) << "line " << i;
}

TEST(LineTable, MasksHoldTheLinesCells) {
  for (int i = 0; i < Board::kLines; ++i) {
    Board::Mask m = 0;
    for (int c : Board::lines()[static_cast<size_t>(i)]) m |= Board::bit(c);
    EXPECT_EQ(Board::lineMask(i), m) << "line " << i;
  }
  EXPECT_EQ(Board::lineMask(-1), 0u);
  EXPECT_EQ(Board::lineMask(Board::kLines), 0u);
}

// Drops balls on poles in turn; each entry is {pole, side}.
Board drops(std::initializer_list<std::pair<int, int>> moves) {
  Board b;
  for (auto [pole, side] : moves) EXPECT_GE(b.put(pole, side), 0) << "pole " << pole;
  return b;
}

TEST(BoardJudgement, ReportsLowestIndexOfSeveralLines) {
  // Poles 1, 2, 3 hold side 1 on top, so cell 3 closes line 0 (0 1 2 3) and
  // line 19 (3 7 11 15) at once.
  Board b;
  for (int p = 1; p <= 3; ++p)
    for (int side : {2, 2, 2, 1}) b.put(p, side);
  for (int k = 0; k < 3; ++k) b.put(0, 1);
  // Cells 0, 1 and 2 belong to side 1 but cell 3 is empty, so neither line is closed yet.
  EXPECT_FALSE(b.judge(1).over);
  EXPECT_EQ(b.put(0, 1), 3);
  const Board::Judgement j = b.judge(1);
  EXPECT_TRUE(j.over);
  EXPECT_EQ(j.line, 0);
}

TEST(BoardJudgement, OnlyTheSideJudgedCounts) {
  Board b = drops({{0, 2}, {0, 2}, {0, 2}, {0, 2}});
  EXPECT_FALSE(b.judge(1).over);
  EXPECT_EQ(b.judge(2).line, 0);
  // Owner 0 means an empty cell, and this board has whole lines of those; they must not count as a
  // win for side 0.
  EXPECT_FALSE(b.judge(0).over);
  EXPECT_FALSE(b.judge(3).over);
}

TEST(BoardJudgement, FullBoardIsADrawEvenWithALine) {
  // Side 1 holds pole 0 (line 0); the rest alternate.
  Board b;
  for (int p = 0; p < 16; ++p)
    for (int lv = 0; lv < 4; ++lv) b.put(p, p == 0 ? 1 : 1 + (p + lv) % 2);
  ASSERT_TRUE(b.full());
  const Board::Judgement j = b.judge(1);
  EXPECT_TRUE(j.over);
  EXPECT_EQ(j.line, -1) << "a full board examines no line";
}

TEST(BoardMoves, BallsStackFromTheBottomAndTakeBackUndoesThem) {
  Board b;
  EXPECT_EQ(b.put(5, 1), 20) << "the first ball on pole p lands in cell 4p";
  EXPECT_EQ(b.put(5, 2), 21);
  EXPECT_EQ(b.put(5, 1), 22);
  // Only the lowest empty cell of a pole is playable: with three balls on pole 5 that is 4 * 5 + 3
  // = 23.
  EXPECT_TRUE(b.playable(23));
  EXPECT_FALSE(b.playable(22));
  EXPECT_EQ(b.put(5, 2), 23) << "the fourth in cell 4p + 3";
  EXPECT_EQ(b.put(5, 1), -1) << "a full pole takes no ball";
  EXPECT_FALSE(b.playable(23));
  EXPECT_EQ(b.count(5), 4);
  EXPECT_EQ(b.history(), (std::vector<int>{20, 21, 22, 23}));
  EXPECT_EQ(b.mask(1), Board::bit(20) | Board::bit(22));

  EXPECT_EQ(b.takeBack(), 23);
  EXPECT_EQ(b.takeBack(), 22);
  EXPECT_EQ(b.count(5), 2);
  EXPECT_EQ(b.owner(22), 0);
  EXPECT_EQ(b.mask(1), Board::bit(20));
  EXPECT_TRUE(b.playable(22));
  EXPECT_EQ(b.history(), (std::vector<int>{20, 21}));

  // Moves that are not moves change nothing.
  EXPECT_EQ(b.put(-1, 1), -1);
  EXPECT_EQ(b.put(16, 1), -1);
  EXPECT_EQ(b.put(3, 0), -1);
  EXPECT_EQ(b.put(3, 3), -1);
  // The two balls left on pole 5 show that the refused puts added nothing.
  EXPECT_EQ(b.balls(), 2);
  b.clear();
  EXPECT_EQ(b.takeBack(), -1);
  // One bit is set in each group of four: 0, 4, 8 and so on up to 60.
  EXPECT_EQ(b.open(), 0x1111111111111111ull) << "every pole's bottom cell";
}

TEST(BoardMoves, OwnersCountsAndHistoryAlwaysAgree) {
  // Random drops and take-backs, checked against the invariants each time.
  tv::Random random(11);
  Board b;
  for (int step = 0; step < 4000; ++step) {
    // Drops outnumber take-backs three to one, so the board soon gets crowded and many drops meet
    // a full pole. Results are ignored because the invariants must hold after refused moves too.
    if (random.range(0, 3) == 0)
      b.takeBack();
    else
      b.put(random.range(0, 15), random.range(1, 2));
    int owned = 0;
    for (int p = 0; p < 16; ++p) {
      const int n = b.count(p);
      for (int lv = 0; lv < 4; ++lv) {
        const int c = 4 * p + lv;
        // With n = 2, levels 0 and 1 are owned and only level 2 is playable. With n = 4 no level
        // equals n, so a full pole offers nothing.
        ASSERT_EQ(b.owner(c) != 0, lv < n) << "pole " << p << " fills from the bottom";
        ASSERT_EQ(b.playable(c), lv == n);
        for (int side = 1; side <= 2; ++side)
          ASSERT_EQ((b.mask(side) & Board::bit(c)) != 0, b.owner(c) == side);
        owned += b.owner(c) != 0;
      }
    }
    ASSERT_EQ(owned, b.balls());
  }
}

TEST_F(MatchFixture, BallFillsPoleBottomUpAndFallsFromAboveTheTop) {
  GmMng::turnNo = 1;
  gm().BallSet(5);
  ASSERT_EQ(GmMng::balls.size(), 1u);
  auto* ball = GmMng::balls[0].get();
  tv::Vec3 top = gm().BallPosiObj[23].get()->worldPosition();
  // The start height comes from the pole's top cell, 23, although this ball will rest in cell 20.
  EXPECT_FLOAT_EQ(ball->worldPosition().y, top.y + 1.0f);
  // No frame has run yet, so the move is on record before the ball lands.
  EXPECT_EQ(gm().PutHistory, std::vector<int>{20});
  EXPECT_EQ(gm().PoleCnt[5], 1);

  // 0.08 s delay, then the distance at 80 units per second.
  float dist = top.y + 1.0f - gm().BallPosiObj[20].get()->worldPosition().y;
  double landAt = app->clock().time() + 0.08 + dist / 80.0;
  // Runs only those frames that end before the landing time. The small margin keeps rounding from
  // demanding a falling ball on the very frame it lands.
  while (app->clock().time() + 1.0 / 60 < landAt - 1e-6) {
    app->frame();
    ASSERT_TRUE(gm().BallFalling()) << "landed early at " << app->clock().time();
  }
  app->frame();
  app->frame();
  EXPECT_FALSE(gm().BallFalling());
  // Exact equality means the ball must finish on the cell's position, not wherever its last step
  // of falling left it.
  EXPECT_EQ(ball->worldPosition(), gm().BallPosiObj[20].get()->worldPosition());

  for (int i = 0; i < 3; ++i) {
    gm().BallSet(5);
    land();
  }
  EXPECT_EQ(gm().PutHistory.back(), 23);
  EXPECT_EQ(gm().PoleCnt[5], 4);
}

TEST_F(MatchFixture, TwoPlayerGameEndsOnAVerticalLineThatBlinks) {
  for (int pole : {0, 1, 0, 1, 0, 1, 0}) play(pole);
  EXPECT_TRUE(GmMng::overFlag);
  EXPECT_FALSE(GmMng::playFlag);
  EXPECT_EQ(gm().overNo, 0);
  EXPECT_EQ(GmMng::turnNo, 1);
  EXPECT_EQ(gm().PutHistory.size(), 7u);

  // Blinks six times 0.4 s apart after 0.4 s, and ends visible.
  auto* last = GmMng::balls[6].get();
  // Both samples fall 0.1 s after an expected change, at 0.4 s and 0.8 s, so a few frames of drift
  // do not matter.
  app->frames(30);  // 0.5 s
  EXPECT_FALSE(last->rendererEnabled);
  EXPECT_TRUE(GmMng::balls[1].get()->rendererEnabled) << "only the line blinks";
  app->frames(24);  // 0.9 s
  EXPECT_TRUE(last->rendererEnabled);
  app->frames(150);
  EXPECT_TRUE(last->rendererEnabled);

  // No further move once the match is over.
  tap(2);
  EXPECT_EQ(gm().PoleCnt[2], 0);
}

TEST_F(MatchFixture, LandingPlaysItsSoundOnlyWithSoundOn) {
  // Counts over everything played so far, so a total still at 1 after the second drop means that
  // drop was silent.
  auto count = [&](const std::string& name) {
    return std::count_if(audio().played.begin(), audio().played.end(),
                         [&](const auto& p) { return p.name == name; });
  };
  play(3);
  EXPECT_EQ(count(DataMng::mng->PutSound.name), 1);
  EXPECT_EQ(count(DataMng::mng->PoleSound.name), 1);
  DataMng::UserData.Sound = false;
  play(3);
  EXPECT_EQ(count(DataMng::mng->PutSound.name), 1);
  EXPECT_EQ(count(DataMng::mng->PoleSound.name), 1);
  // The second ball did count, so the silence does not come from a refused move.
  EXPECT_EQ(gm().PoleCnt[3], 2);
}

}  // namespace
}  // namespace talvorine::testing
