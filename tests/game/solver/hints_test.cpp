// The pole hints on positions worked out by hand, and against the board's own
// judgement on random games; the texts of a proved result in both languages.
#include "game/solver/hints.hpp"

#include <gtest/gtest.h>

#include <map>

#include "game/match/board.hpp"
#include "game/solver/sample.hpp"
#include "tests/game/solver/play.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;

struct HandCase {
  const char* name;
  Board board;
  std::map<int, PoleHints> marked;  // every other pole: no mark
};

TEST(Hints, HandWorkedPositions) {
  const HandCase cases[] = {
      // Side 2 holds level 1 of poles 0, 1, 2 (cells 1, 5, 9): a ball of side 1
      // on the empty pole 3 lifts pole 3 to level 1, where side 2 completes
      // the row. Side 1 holds level 0 of poles 0, 8, 12 (cells 0, 32, 48), so
      // pole 4 (cell 16) completes column 0 now.
      {"poisoned and winning apart",
       Play({0, 0, 1, 1, 8, 2, 12, 2}),
       {{3, {.poisoned = true}}, {4, {.winsNow = true}}}},
      // Side 1 holds level 0 of poles 0, 1, 2 and side 2 level 1 above them:
      // pole 3 both completes side 1's row and would give side 2 level 1; the
      // win ends the game, so it is no poison.
      {"wins now over poisoned", Play({0, 0, 1, 1, 2, 2}), {{3, {.winsNow = true}}}},
      // Pole 0 is full. Pole 1 holds three balls, so its next cell (7) is the
      // top; side 2 wins at cell 8 (column 2, level 0: cells 24, 40, 56 are
      // theirs), the cell right after 7 in numbering but on pole 2, so pole 1
      // must not read as poisoned. Side 2's threat is played now, not on top.
      {"full pole and top level",
       Play({0, 0, 0, 0, 1, 1, 1, 6, 15, 10, 12, 14}),
       {{0, {.full = true}}}},
  };
  for (const HandCase& c : cases) {
    const BoardHints hints = Hints(positionOf(c.board));
    for (int pole = 0; pole < Board::kPoles; ++pole) {
      const auto it = c.marked.find(pole);
      const PoleHints want = it == c.marked.end() ? PoleHints{} : it->second;
      EXPECT_EQ(hints[pole], want) << c.name << ", pole " << pole;
    }
  }
}

// The marks by playing each pole on the board and asking its judgement.
TEST(Hints, AgreeWithTheBoardOnRandomGames) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (int balls : {8, 20, 36, 50, 61, 62, 63}) {
      Board b = randomGame(seed, balls);
      const int me = sideToMove(b);
      const int them = 3 - me;
      const BoardHints hints = Hints(positionOf(b));
      for (int pole = 0; pole < Board::kPoles; ++pole) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", balls " << balls << ", pole " << pole);
        PoleHints want;
        if (b.put(pole, me) < 0) {
          want.full = true;
        } else {
          const Board::Judgement mine = b.judge(me);
          want.winsNow = mine.over && mine.line >= 0;
          if (!mine.over && b.put(pole, them) >= 0) {
            const Board::Judgement theirs = b.judge(them);
            want.poisoned = theirs.over && theirs.line >= 0;
            b.takeBack();
          }
          b.takeBack();
        }
        EXPECT_EQ(hints[pole], want);
      }
    }
  }
}

TEST(Hints, ProvedTexts) {
  struct Case {
    Outcome outcome;
    int plies;
    const char* english;
    const char* japanese;
  };
  const Case cases[] = {
      {Outcome::kWin, 1, "forced win in 1", "1手で必勝"},
      {Outcome::kWin, 5, "forced win in 3", "3手で必勝"},
      {Outcome::kLoss, 2, "forced loss in 1", "1手で負け"},
      {Outcome::kLoss, 6, "forced loss in 3", "3手で負け"},
      {Outcome::kDraw, 0, "draw with best play", "最善で引き分け"},
      // Proved, but the limits left the distance open.
      {Outcome::kWin, -1, "forced win", "必勝"},
      {Outcome::kUnknown, 0, "", ""},
  };
  for (const Case& c : cases) {
    SearchResult r;
    r.outcome = c.outcome;
    r.plies = c.plies;
    EXPECT_EQ(ProvedText(r, false), c.english);
    EXPECT_EQ(ProvedText(r, true), c.japanese);
  }
}

}  // namespace
