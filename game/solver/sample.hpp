#pragma once
// Sample positions for the solver's tests and benchmarks: random games, fixed
// by their seed, in which no ball completed a line.
#include "game/match/board.hpp"
#include "game/solver/bitboard.hpp"

namespace talvorine::solver {

// Side 1 moves first, so the side to move follows from the ball count.
inline int sideToMove(const Board& b) {
  return b.balls() % 2 == 0 ? 1 : 2;
}
inline Position positionOf(const Board& b) {
  return Position::fromBoard(b, sideToMove(b));
}

// A random game of `balls` balls (0..64) in which no ball completed a line.
Board randomGame(unsigned seed, int balls);
// The first such game from `seed` on where neither side can win at once.
Board quietBoard(unsigned seed, int balls);
Position quietGame(unsigned seed, int balls);

}  // namespace talvorine::solver
