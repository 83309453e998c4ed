// The board: line table, judgement and how a ball is placed and dropped.
#include <algorithm>
#include <set>

#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

struct P {
  int x, y, z;
};
P coords(int cell) {
  return {(cell / 4) % 4, cell % 4, cell / 16};
}  // column, level, row

TEST(LineTable, SeventySixDistinctStraightLines) {
  const auto& lines = GmMng::BuildLines();
  std::set<std::set<int>> seen;
  for (const auto& line : lines) {
    std::set<int> cells(line.begin(), line.end());
    ASSERT_EQ(cells.size(), 4u);
    for (int c : line) ASSERT_TRUE(c >= 0 && c < 64);
    // Straight: equal steps of -1, 0 or 1 on each axis.
    P a = coords(line[0]), b = coords(line[1]);
    P d{b.x - a.x, b.y - a.y, b.z - a.z};
    for (int k = 1; k < 4; ++k) {
      P p = coords(line[k - 1]), q = coords(line[k]);
      EXPECT_EQ(q.x - p.x, d.x);
      EXPECT_EQ(q.y - p.y, d.y);
      EXPECT_EQ(q.z - p.z, d.z);
    }
    EXPECT_TRUE(seen.insert(cells).second) << "line listed twice";
  }
  // A 4x4x4 cube has exactly 76 straight lines of four, so all are here.
  EXPECT_EQ(seen.size(), 76u);
}

TEST(LineTable, BindingOrder) {
  const auto& l = GmMng::BuildLines();
  using A = std::array<int, 4>;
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

class Judgement : public MatchFixture {
 protected:
  void put(std::initializer_list<int> cells, int side) {
    for (int c : cells) {
      gm().PutNo[static_cast<size_t>(c)] = side;
      gm().PutHistory.push_back(c);
    }
  }
};

TEST_F(Judgement, ReportsLowestIndexOfSeveralLines) {
  put({0, 1, 2, 3, 7, 11, 15}, 1);  // cell 3 closes line 0 and line 19
  GmMng::turnNo = 1;
  gm().JudgmentCheck(3);
  EXPECT_TRUE(GmMng::overFlag);
  EXPECT_EQ(gm().overNo, 0);
}

TEST_F(Judgement, OnlyTheSideThatMovedIsJudged) {
  put({0, 1, 2, 3}, 2);
  GmMng::turnNo = 1;
  gm().JudgmentCheck(3);
  EXPECT_FALSE(GmMng::overFlag);
}

TEST_F(Judgement, FullBoardIsADrawEvenWithALine) {
  for (int c = 0; c < 64; ++c) put({c}, c < 4 ? 1 : 2 - (c % 2));
  gm().overNo = 7;
  GmMng::turnNo = 1;
  gm().JudgmentCheck(63);
  EXPECT_TRUE(GmMng::overFlag);
  EXPECT_EQ(gm().overNo, 7) << "a full board examines no line";
}

TEST_F(MatchFixture, BallFillsPoleBottomUpAndFallsFromAboveTheTop) {
  GmMng::turnNo = 1;
  gm().BallSet(5);
  ASSERT_EQ(GmMng::balls.size(), 1u);
  auto* ball = GmMng::balls[0].get();
  tv::Vec3 top = gm().BallPosiObj[23].get()->worldPosition();
  EXPECT_FLOAT_EQ(ball->worldPosition().y, top.y + 1.0f);
  EXPECT_EQ(gm().PutHistory, std::vector<int>{20});
  EXPECT_EQ(gm().PoleCnt[5], 1);

  // 0.08 s delay, then the distance at 80 units per second.
  float dist = top.y + 1.0f - gm().BallPosiObj[20].get()->worldPosition().y;
  double landAt = app->clock().time() + 0.08 + dist / 80.0;
  while (app->clock().time() + 1.0 / 60 < landAt - 1e-6) {
    app->frame();
    ASSERT_TRUE(gm().BallFalling()) << "landed early at " << app->clock().time();
  }
  app->frame();
  app->frame();
  EXPECT_FALSE(gm().BallFalling());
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
  EXPECT_EQ(gm().PoleCnt[3], 2);
}

}  // namespace
}  // namespace talvorine::testing
