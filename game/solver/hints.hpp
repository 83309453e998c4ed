#pragma once
// Hints for the side to move: per pole, whether a ball there wins at once,
// whether it hands the opponent a winning cell right on top of it (a
// "poisoned" pole), or whether the pole is full; and the texts that state a
// proved result in English or Japanese.
#include <array>
#include <string>

#include "game/match/board.hpp"
#include "game/solver/bitboard.hpp"
#include "game/solver/search.hpp"

namespace talvorine::solver {

struct PoleHints {
  bool winsNow = false;   // a ball here completes a line
  bool poisoned = false;  // a ball here lets the opponent win on top of it
  bool full = false;      // no ball fits
  bool operator==(const PoleHints&) const = default;
};

using BoardHints = std::array<PoleHints, Board::kPoles>;

// A pole that wins now is never poisoned: the game ends with that ball.
BoardHints Hints(const Position& p);

// "win", "loss", "draw" or "unknown", for scripts.
const char* OutcomeName(Outcome o);

// "forced win in k", "forced loss in k", "draw with best play" (or their
// Japanese); "" when the result is not proved.
std::string ProvedText(const SearchResult& r, bool japanese);

}  // namespace talvorine::solver
