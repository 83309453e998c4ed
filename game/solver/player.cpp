// The Strong and Master levels: what needs no search is settled first (a win
// at once, a lone threat to block), then Strong searches by iterative
// deepening and Master, once the board is full enough, tries to prove the
// position. Whatever the search reports, the ball never goes under an
// opponent's winning cell while another pole is free of that.
#include "game/solver/player.hpp"

#include <bit>

namespace talvorine::solver {
namespace {

// Below this many balls a proof within Master's think time is out of reach,
// and the time it burns is better spent searching deeper: over 48 games
// against Strong, Master lost 6 this way and 16 proving from the first ball.
constexpr int kProofBalls = 26;

int poleOfCell(Mask cells) {
  return std::countr_zero(cells) / Board::kLevels;
}

// Playable cells whose ball leaves the cell above it to the opponent's win.
Mask poisonedCells(const Position& p) {
  return p.open() & ((p.opponentThreats() & ~kBottom) >> 1);
}

// The searched pole, unless a stopped search left none or an unsafe one.
int safePole(const Position& p, int pole) {
  const Mask poisoned = poisonedCells(p);
  const bool playable = pole >= 0 && pole < Board::kPoles && p.canPlay(pole);
  if (playable && !(poisoned & poleBits(pole))) return pole;
  if (const Mask safe = p.open() & ~poisoned) return poleOfCell(safe);
  return playable ? pole : poleOfCell(p.open());
}

}  // namespace

const char* StrengthKey(Strength s) {
  switch (s) {
    case Strength::kStrong:
      return "strong";
    case Strength::kMaster:
      return "master";
    case Strength::kCasual:
      break;
  }
  return "casual";
}

std::optional<Strength> ParseStrength(std::string_view key) {
  for (Strength s : {Strength::kCasual, Strength::kStrong, Strength::kMaster})
    if (key == StrengthKey(s)) return s;
  return std::nullopt;
}

double ThinkSeconds(Strength s) {
  switch (s) {
    case Strength::kStrong:
      return 0.3;
    case Strength::kMaster:
      return 2.0;
    case Strength::kCasual:
      break;
  }
  return 0;
}

MoveChoice ChooseMove(Solver& solver, const Position& p, Strength s, const SearchLimits& limits) {
  MoveChoice c;
  if (!p.open()) return c;
  // The 64th ball draws whatever it completes: nothing to win or block.
  if (p.balls() < Board::kCells - 1) {
    if (const Mask wins = p.immediateWins()) {
      c.pole = poleOfCell(wins);
      c.thinkingFlag = false;
      c.result.outcome = Outcome::kWin;
      c.result.plies = 1;
      c.result.bestPole = c.pole;
      return c;
    }
    const Mask against = p.opponentWins();
    if (against && !(against & (against - 1))) {
      c.pole = poleOfCell(against);
      c.thinkingFlag = false;
      c.result.bestPole = c.pole;
      return c;
    }
  }
  // Casual has no search of its own (it is the rule player): it gets Strong's.
  const bool prove = s == Strength::kMaster && p.balls() >= kProofBalls;
  c.result = prove ? solver.solve(p, limits) : solver.search(p, limits);
  c.pole = safePole(p, c.result.bestPole);
  // Two winning cells against: the block is forced, if hopeless.
  c.thinkingFlag = p.opponentWins() == 0;
  return c;
}

}  // namespace talvorine::solver
