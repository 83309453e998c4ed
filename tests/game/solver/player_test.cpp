// The Strong and Master levels: the moves that need no search, the poisoned
// pole a stopped search must not fall back on, and Master keeping every win
// the solver proved for it against the rule player and a random mover. Every
// search is bounded by nodes.
#include "game/solver/player.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/core/random.hpp"
#include "game/match/board.hpp"
#include "game/match/cpu_ai.hpp"
#include "game/solver/sample.hpp"
#include "tests/game/solver/play.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;

TEST(Player, StrengthWordsAndThinkTimes) {
  for (Strength s : {Strength::kCasual, Strength::kStrong, Strength::kMaster})
    EXPECT_EQ(ParseStrength(StrengthKey(s)), s);
  EXPECT_STREQ(StrengthKey(Strength::kMaster), "master");
  for (const char* bad : {"", "Master", "hard", "strong "}) EXPECT_FALSE(ParseStrength(bad)) << bad;
  EXPECT_EQ(ThinkSeconds(Strength::kCasual), 0);
  EXPECT_EQ(ThinkSeconds(Strength::kStrong), 0.3);
  EXPECT_EQ(ThinkSeconds(Strength::kMaster), 2.0);
}

// Settled without a search: a budget of one node is enough.
TEST(Player, WinsAtOnceAndBlocksALoneThreat) {
  struct Case {
    const char* name;
    Board board;
    int pole;
  };
  const Case cases[] = {
      // Side 1 holds level 0 of poles 0, 1, 2; side 2 those of 4, 5, 6: side 1 wins on 3.
      {"win over block", Play({0, 4, 1, 5, 2, 6}), 3},
      // Side 1 holds level 0 of poles 0, 1, 2 and side 2 must block pole 3.
      {"lone threat", Play({0, 4, 1, 5, 2}), 3},
  };
  Solver solver(1);
  for (const Case& c : cases) {
    for (Strength s : {Strength::kStrong, Strength::kMaster}) {
      const MoveChoice m = ChooseMove(solver, positionOf(c.board), s, {.nodes = 1});
      EXPECT_EQ(m.pole, c.pole) << c.name;
      EXPECT_FALSE(m.thinkingFlag) << c.name;
    }
  }
  EXPECT_EQ(ChooseMove(solver, positionOf(randomGame(3, 64)), Strength::kMaster, {}).pole, -1);
}

// Side 2 holds level 1 of poles 1, 2, 3 (cells 5, 9, 13) over an empty pole
// 0: a ball there gives side 2 the row. A search stopped before its first
// iteration names pole 0, the first playable one; the level must not take it.
TEST(Player, NeverPlaysUnderAnOpponentsWinningCell) {
  const Position p = positionOf(Play({1, 1, 2, 2, 6, 3, 15, 3}));
  ASSERT_EQ(p.immediateWins() | p.opponentWins(), 0u);
  ASSERT_NE(p.opponentThreats() & bit(1), 0u);
  Solver solver(1);
  for (Strength s : {Strength::kStrong, Strength::kMaster}) {
    for (std::uint64_t nodes : {1ull, 50'000ull}) {
      const MoveChoice m = ChooseMove(solver, p, s, {.nodes = nodes});
      EXPECT_NE(m.pole, 0) << "nodes " << nodes;
      EXPECT_TRUE(p.canPlay(m.pole));
      EXPECT_TRUE(m.thinkingFlag);
    }
  }
}

using Opponent = std::function<int(const Board&, int side)>;

// Plays Master for the side to move of `board` against `opponent` to the
// end; the winner (0 for a draw). After each of Master's balls, `checker`
// proves the position lost for the opponent.
int PlayOut(Board board, Solver& solver, Solver& checker, const Opponent& opponent) {
  const int master = sideToMove(board);
  for (int side = master; !board.full(); side = 3 - side) {
    const int pole = side == master ? ChooseMove(solver, Position::fromBoard(board, side),
                                                 Strength::kMaster, {.nodes = 400'000})
                                          .pole
                                    : opponent(board, side);
    EXPECT_GE(board.put(pole, side), 0) << "pole " << pole;
    const Board::Judgement j = board.judge(side);
    if (j.over) return j.line >= 0 ? side : 0;
    if (side == master) {
      const SearchResult r = checker.solve(Position::fromBoard(board, 3 - side), {});
      EXPECT_EQ(r.outcome, Outcome::kLoss) << "after pole " << pole << ", ball " << board.balls();
    }
  }
  return 0;
}

TEST(Player, MasterKeepsEveryProvedWin) {
  Solver solver(16);
  std::vector<Board> won;  // positions proved won for the mover, nothing to win at once
  for (unsigned seed = 1; won.size() < 6 && seed < 400; ++seed) {
    const Board b = randomGame(seed, 30 + static_cast<int>(seed % 4) * 2);
    const Position p = positionOf(b);
    if (p.immediateWins()) continue;
    if (solver.solve(p, {.nodes = 400'000}).outcome == Outcome::kWin) won.push_back(b);
  }
  ASSERT_EQ(won.size(), 6u);
  tv::Random random(14);
  const Opponent rulePlayer = [&](const Board& b, int side) {
    return talvorine::CpuAI(b, side, random).pole;
  };
  const Opponent randomMover = [&](const Board& b, int) {
    std::vector<int> poles;
    for (int pole = 0; pole < Board::kPoles; ++pole)
      if (b.count(pole) < Board::kLevels) poles.push_back(pole);
    return poles[static_cast<std::size_t>(random.range(0, static_cast<int>(poles.size()) - 1))];
  };
  // Master proves on its own, without the table that found the positions.
  for (std::size_t i = 0; i < won.size(); ++i) {
    const int master = sideToMove(won[i]);
    Solver fresh(16);
    EXPECT_EQ(PlayOut(won[i], fresh, solver, rulePlayer), master)
        << "position " << i << ", rule player";
    EXPECT_EQ(PlayOut(won[i], fresh, solver, randomMover), master)
        << "position " << i << ", random";
  }
}

}  // namespace
