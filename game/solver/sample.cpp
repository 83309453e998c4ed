// Random games for the solver's tests and benchmarks; std::mt19937 keeps a
// seed's game the same everywhere.
#include "game/solver/sample.hpp"

#include <random>
#include <vector>

namespace talvorine::solver {

// A game that gets stuck is dropped and begun again from an empty board. The generator runs on
// rather than being reseeded, since the same seed would only replay the dead end.
Board randomGame(unsigned seed, int balls) {
  std::mt19937 rng(seed);
  for (;;) {
    Board b;
    bool stuck = false;
    while (b.balls() < balls && !stuck) {
      const int side = sideToMove(b);
      std::vector<int> quiet;
      for (int pole = 0; pole < Board::kPoles; ++pole) {
        if (b.put(pole, side) < 0) continue;
        if (b.judge(side).line < 0) quiet.push_back(pole);
        b.takeBack();
      }
      stuck = quiet.empty();
      // The remainder gives the same pick on every standard library, which
      // std::uniform_int_distribution does not promise.
      if (!stuck) b.put(quiet[rng() % quiet.size()], side);
    }
    if (!stuck) return b;
  }
}

Board quietBoard(unsigned seed, int balls) {
  // Neighbouring seeds can return the same board: if seed 5 fails the test and 6 passes, both give
  // the game of 6.
  for (;; ++seed) {
    const Board b = randomGame(seed, balls);
    const Position p = positionOf(b);
    if (!p.immediateWins() && !p.opponentWins()) return b;
  }
}

Position quietGame(unsigned seed, int balls) {
  return positionOf(quietBoard(seed, balls));
}

}  // namespace talvorine::solver
