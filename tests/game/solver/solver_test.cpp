// The solver's bitboards and search against the board itself: make and
// unmake over random games, the winning cells against Board::judge, the
// symmetries against the line table, and proved values against a plain
// exhaustive minimax on small endgames. Every search is bounded by nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "game/match/board.hpp"
#include "game/solver/bitboard.hpp"
#include "game/solver/sample.hpp"
#include "game/solver/search.hpp"

namespace {

using talvorine::Board;
using namespace talvorine::solver;

// The mover's score by plain exhaustive minimax on the board: kWin - n for a
// win completed by ball n, its negation for a loss, 0 for a draw.
int plainMinimax(Board& b) {
  const int side = sideToMove(b);
  int best = -2 * kWin;
  for (int pole = 0; pole < Board::kPoles; ++pole) {
    if (b.put(pole, side) < 0) continue;
    const Board::Judgement j = b.judge(side);
    const int v = !j.over ? -plainMinimax(b) : j.line >= 0 ? kWin - b.balls() : 0;
    b.takeBack();
    best = std::max(best, v);
  }
  return best;
}

int scoreOf(const SearchResult& r, int balls) {
  switch (r.outcome) {
    case Outcome::kWin:
      return kWin - (balls + r.plies);
    case Outcome::kLoss:
      return -(kWin - (balls + r.plies));
    default:
      return 0;
  }
}

TEST(SolverBitboard, MakeAndUnmakeFollowTheBoard) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Board b;
    Position p;
    std::vector<Position> trail{p};
    while (!b.full()) {
      for (int pole = 0; pole < Board::kPoles; ++pole) {
        if (!p.canPlay(pole)) continue;
        Position q = p;
        q.make(pole);
        q.unmake(pole);
        ASSERT_EQ(q, p) << "seed " << seed << " pole " << pole;
      }
      std::vector<int> poles;
      for (int pole = 0; pole < Board::kPoles; ++pole)
        if (b.count(pole) < Board::kLevels) poles.push_back(pole);
      const int pole = poles[rng() % poles.size()];
      ASSERT_EQ(p.cellOf(pole), b.put(pole, p.toMove()));
      p.make(pole);
      ASSERT_EQ(p, positionOf(b));
      ASSERT_EQ(p.open(), b.open());
      trail.push_back(p);
    }
    for (int i = static_cast<int>(b.history().size()) - 1; i >= 0; --i) {
      p.unmake(Board::poleOf(b.history()[static_cast<size_t>(i)]));
      ASSERT_EQ(p, trail[static_cast<size_t>(i)]);
    }
  }
}

// The empty cells where `own` holds the other three of a line, line by line.
Mask plainWinningCells(Mask own, Mask other) {
  Mask r = 0;
  for (const auto& line : Board::lines()) {
    int mine = 0, empty = -1;
    for (int c : line) {
      if (own & bit(c))
        ++mine;
      else if (!(other & bit(c)))
        empty = c;
    }
    if (mine == 3 && empty >= 0) r |= bit(empty);
  }
  return r;
}

TEST(SolverBitboard, WinningCellsAgreeWithTheJudgement) {
  for (unsigned seed = 1; seed <= 120; ++seed) {
    const Board b = randomGame(seed, static_cast<int>(seed % 60) + 2);
    const Position p = positionOf(b);
    const int me = p.toMove(), them = 3 - me;
    EXPECT_EQ(p.threats(), plainWinningCells(b.mask(me), b.mask(them))) << seed;
    EXPECT_EQ(p.opponentThreats(), plainWinningCells(b.mask(them), b.mask(me))) << seed;
    for (int pole = 0; pole < Board::kPoles; ++pole) {
      for (int side : {me, them}) {
        Board t = b;
        const int cell = t.put(pole, side);
        if (cell < 0) continue;
        const Mask wins = side == me ? p.immediateWins() : p.opponentWins();
        EXPECT_EQ(t.judge(side).line >= 0, (wins & bit(cell)) != 0)
            << "seed " << seed << " pole " << pole << " side " << side;
        EXPECT_EQ(completesLine(t.mask(side), cell), t.judge(side).line >= 0);
      }
    }
  }
}

// A side can still complete a line only while some line holds none of the
// other's balls: late boards shut sides out (a full one always does).
TEST(SolverBitboard, ALineIsLeftUntilEveryLineHoldsTheOther) {
  EXPECT_TRUE(anyLineWithout(0));
  EXPECT_FALSE(anyLineWithout(~Mask{0}));
  int shut = 0, left = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const Board b = randomGame(seed, 40 + static_cast<int>(seed % 25));
    for (int side : {1, 2}) {
      const Mask other = b.mask(3 - side);
      bool want = false;
      for (Mask l : lineMasks()) want |= (l & other) == 0;
      EXPECT_EQ(anyLineWithout(other), want) << "seed " << seed << " side " << side;
      ++(want ? left : shut);
    }
  }
  EXPECT_GT(shut, 0);
  EXPECT_GT(left, 0);
}

TEST(SolverBitboard, SymmetriesMapCellsAndLinesOfTheBoard) {
  std::set<std::vector<int>> images;
  for (int s = 0; s < kSymmetries; ++s) {
    std::vector<int> poles;
    for (int cell = 0; cell < Board::kCells; ++cell) {
      const int pole = Board::poleOf(cell);
      EXPECT_EQ(transform(s, bit(cell)), bit(4 * mapPole(s, pole) + Board::levelOf(cell)));
      EXPECT_EQ(mapPole(inverse(s), mapPole(s, pole)), pole);
    }
    for (int pole = 0; pole < Board::kPoles; ++pole) poles.push_back(mapPole(s, pole));
    images.insert(poles);
    std::set<Mask> lines(lineMasks().begin(), lineMasks().end());
    for (Mask l : lineMasks()) EXPECT_TRUE(lines.count(transform(s, l))) << "symmetry " << s;
  }
  EXPECT_EQ(images.size(), 8u);  // the eight are distinct
  EXPECT_EQ(mapPole(1, 0), 3);   // s = 1 mirrors the columns
  EXPECT_EQ(mapPole(4, 1), 4);   // s = 4 swaps rows and columns

  for (unsigned seed = 1; seed <= 20; ++seed) {
    const Position p = positionOf(randomGame(seed, 20));
    for (int s = 0; s < kSymmetries; ++s) {
      const Position q = p.transformed(s);
      EXPECT_EQ(q.canonical(), p.canonical());
      EXPECT_EQ(q.transformed(inverse(s)), p);
      for (int pole = 0; pole < Board::kPoles; ++pole)
        EXPECT_EQ(q.height(mapPole(s, pole)), p.height(pole));
    }
  }
}

struct Endgame {
  unsigned seed;
  int balls;
};

// Small endgames: few empty cells, from random games.
std::vector<Endgame> endgames() {
  std::vector<Endgame> t;
  for (unsigned seed = 1; seed <= 80; ++seed) t.push_back({seed, 53 + static_cast<int>(seed % 11)});
  return t;
}

TEST(SolverSearch, ProvedValuesAgreeWithPlainMinimax) {
  Solver solver(4);
  int wins = 0, losses = 0, draws = 0;
  for (const Endgame& g : endgames()) {
    Board b = randomGame(g.seed, g.balls);
    const Position p = positionOf(b);
    const int want = plainMinimax(b);
    solver.clear();
    const SearchResult r = solver.solve(p, {.nodes = 2'000'000});
    ASSERT_TRUE(r.proved()) << "seed " << g.seed;
    EXPECT_EQ(scoreOf(r, b.balls()), want) << "seed " << g.seed << " balls " << g.balls;
    EXPECT_EQ(r.score, want);
    // Plain deepening, without the window around the draw, reaches the same.
    solver.clear();
    const SearchResult deep = solver.search(p, {.nodes = 2'000'000});
    EXPECT_TRUE(deep.proved());
    EXPECT_EQ(deep.score, want) << "seed " << g.seed;
    // The pole it names keeps the value.
    ASSERT_GE(b.put(r.bestPole, p.toMove()), 0);
    const Board::Judgement j = b.judge(p.toMove());
    const int after = !j.over ? -plainMinimax(b) : j.line >= 0 ? kWin - b.balls() : 0;
    EXPECT_EQ(after, want) << "seed " << g.seed;
    wins += r.outcome == Outcome::kWin;
    losses += r.outcome == Outcome::kLoss;
    draws += r.outcome == Outcome::kDraw;
  }
  // The table covers every outcome.
  EXPECT_GT(wins, 0);
  EXPECT_GT(losses, 0);
  EXPECT_GT(draws, 0);
}

TEST(SolverSearch, TheSixtyFourthBallDrawsEvenWhenItCompletesALine) {
  for (unsigned seed = 1;; ++seed) {
    const Board b = randomGame(seed, 63);
    const Position p = positionOf(b);
    if (!p.immediateWins()) continue;
    Solver solver(1);
    const SearchResult r = solver.solve(p, {.nodes = 100});
    EXPECT_EQ(r.outcome, Outcome::kDraw);
    EXPECT_EQ(r.score, 0);
    return;
  }
}

TEST(SolverSearch, SymmetricImagesGiveTheSameProof) {
  for (unsigned seed = 40; seed < 44; ++seed) {
    const Position p = quietGame(seed, 44 + static_cast<int>(seed % 4));
    Solver solver(4);
    const SearchResult want = solver.solve(p, {.nodes = 3'000'000});
    ASSERT_TRUE(want.proved()) << "seed " << seed;
    ASSERT_GE(want.plies, 0) << "seed " << seed;
    // Plain deepening, past the reach of the plain minimax, agrees.
    solver.clear();
    const SearchResult deep = solver.search(p, {.nodes = 3'000'000});
    if (deep.proved()) {
      EXPECT_EQ(deep.score, want.score) << "seed " << seed;
    }
    for (int s = 1; s < kSymmetries; ++s) {
      solver.clear();
      const Position q = p.transformed(s);
      const SearchResult r = solver.solve(q, {.nodes = 3'000'000});
      ASSERT_TRUE(r.proved()) << "seed " << seed << " symmetry " << s;
      EXPECT_EQ(r.outcome, want.outcome) << "seed " << seed << " symmetry " << s;
      EXPECT_EQ(r.plies, want.plies) << "seed " << seed << " symmetry " << s;
      // Its move keeps the value: a proof from the position after it agrees.
      Position after = q;
      after.make(r.bestPole);
      const SearchResult next = solver.solve(after, {.nodes = 3'000'000});
      if (next.proved() && r.plies > 1) {
        EXPECT_EQ(-next.score, r.score);
      }
    }
  }
}

// Each exact shortcut, switched off, leaves every value and distance as it
// was, and switched on it fires: the same positions take fewer nodes. Lines
// run out late (the small endgames), a child's entry pays off earlier (the
// quiet positions of games from 38 balls on).
TEST(SolverSearch, ShortcutsKeepTheValuesAndSaveNodes) {
  std::vector<Position> positions;
  const auto quiet = [&](const Position& p) {
    if (!p.immediateWins() && !p.opponentWins()) positions.push_back(p);
  };
  for (const Endgame& g : endgames()) quiet(positionOf(randomGame(g.seed, g.balls)));
  for (unsigned seed = 20; seed < 26; ++seed) {
    const Board game = randomGame(seed, 50);
    Position p;
    for (int cell : game.history()) {
      p.make(Board::poleOf(cell));
      if (p.balls() >= 38) quiet(p);
    }
  }
  const std::vector<std::pair<const char*, SearchLimits>> rules{
      {"dead lines", {.nodes = 3'000'000, .deadLines = false}},
      {"child entries", {.nodes = 3'000'000, .childEntries = false}}};
  Solver solver(1);
  for (const auto& [name, off] : rules) {
    std::uint64_t with = 0, without = 0;
    for (const Position& p : positions) {
      solver.clear();
      const SearchResult on = solver.solve(p, {.nodes = 3'000'000});
      solver.clear();
      const SearchResult bare = solver.solve(p, off);
      ASSERT_TRUE(on.proved() && bare.proved()) << name << " balls " << p.balls();
      EXPECT_EQ(on.score, bare.score) << name << " balls " << p.balls();
      EXPECT_EQ(on.plies, bare.plies) << name << " balls " << p.balls();
      with += on.nodes;
      without += bare.nodes;
    }
    EXPECT_LT(with, without) << name;
  }
}

// The table keeps 80 bits of a key: two positions never share them, full
// poles included.
TEST(SolverTable, TheKeptBitsFixThePosition) {
  std::map<std::pair<Mask, int>, Key> seen;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    Position p;
    std::mt19937 rng(seed);
    for (int ball = 0; ball < Board::kCells; ++ball) {
      const Key k = p.key();
      const auto c = TranspositionTable::codeOf(k);
      const auto [it, fresh] = seen.emplace(std::pair{c.code, int{c.full}}, k);
      ASSERT_TRUE(fresh || it->second == k) << "seed " << seed << " ball " << ball;
      int pole = static_cast<int>(rng() % Board::kPoles);
      while (!p.canPlay(pole)) pole = (pole + 1) % Board::kPoles;
      p.make(pole);
    }
  }
}

// One small table kept through a game's positions, as a game keeps it: its
// older entries are replaced first, and every proof still agrees with a
// fresh table's.
TEST(SolverTable, KeptAcrossAGameTheProofsStay) {
  Solver kept(1);
  int proofs = 0, bareOnly = 0;  // bareOnly: outcomes proved without their distance
  for (unsigned seed = 60; seed < 66; ++seed) {
    const Board game = randomGame(seed, 60);
    Position p;
    for (int i = 0; i < game.balls(); ++i) {
      p.make(Board::poleOf(game.history()[static_cast<size_t>(i)]));
      if (p.balls() < 38) continue;
      ++proofs;
      Solver fresh(1);
      const SearchResult want = fresh.solve(p, {.nodes = 3'000'000});
      const SearchResult got = kept.solve(p, {.nodes = 3'000'000});
      ASSERT_TRUE(want.proved() && got.proved()) << "seed " << seed << " ball " << p.balls();
      EXPECT_EQ(got.score, want.score) << "seed " << seed << " ball " << p.balls();
      EXPECT_EQ(got.plies, want.plies) << "seed " << seed << " ball " << p.balls();
      // The outcome alone, without the distance, is the same.
      fresh.clear();
      const SearchResult bare = fresh.solve(p, {.nodes = 3'000'000, .distance = false});
      EXPECT_EQ(bare.outcome, want.outcome) << "seed " << seed << " ball " << p.balls();
      bareOnly += bare.plies < 0;
    }
  }
  EXPECT_GT(proofs, 100);
  EXPECT_GT(bareOnly, 0);  // the outcome search itself was checked
}

TEST(SolverSearch, LimitsBoundTheSearch) {
  const Position p = quietGame(7, 16);
  Solver solver(4);
  const SearchResult shallow = solver.search(p, {.depth = 3});
  EXPECT_EQ(shallow.depth, 3);
  EXPECT_FALSE(shallow.proved());
  EXPECT_TRUE(p.canPlay(shallow.bestPole));
  EXPECT_GT(shallow.ttHitRate, 0.0);

  solver.clear();
  const SearchResult budget = solver.search(p, {.nodes = 5000});
  EXPECT_LE(budget.nodes, 5000u);
  EXPECT_FALSE(budget.proved());
  EXPECT_TRUE(p.canPlay(budget.bestPole));

  // A deadline already passed stops at the first check, whatever the machine.
  const SearchResult late =
      solver.search(p, {.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
  EXPECT_LE(late.nodes, 1024u);
  EXPECT_TRUE(p.canPlay(late.bestPole));

  // The full board is a draw with nothing to play.
  const Position full = positionOf(randomGame(3, 64));
  const SearchResult end = solver.solve(full, {});
  EXPECT_EQ(end.outcome, Outcome::kDraw);
  EXPECT_EQ(end.bestPole, -1);
}

}  // namespace
