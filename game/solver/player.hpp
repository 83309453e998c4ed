#pragma once
// The computer's stronger levels on the solver. "Casual" is the rule player
// (game/match/cpu_ai), untouched; "Strong" searches a fixed short time;
// "Master" tries to prove the position first and plays the proof when it
// finishes, else the deepest search it completed.
#include <optional>
#include <string_view>

#include "game/solver/bitboard.hpp"
#include "game/solver/search.hpp"

namespace talvorine::solver {

enum class Strength { kCasual, kStrong, kMaster };

// "casual", "strong", "master": the settings store's words.
const char* StrengthKey(Strength s);
std::optional<Strength> ParseStrength(std::string_view key);

// Think time of a level in seconds (Strong 0.3, Master 2; Casual 0).
double ThinkSeconds(Strength s);

struct MoveChoice {
  int pole = -1;             // -1 only when the position has no move
  bool thinkingFlag = true;  // false for a win at once or a forced block
  SearchResult result;       // what the search knew when it chose
};

// The move of `s` (Strong or Master) for the side to move in `p`, within
// `limits` (the caller sets the deadline from ThinkSeconds, or a node budget
// in tests). A win at once is always taken and a lone opponent threat always
// blocked, without searching.
MoveChoice ChooseMove(Solver& solver, const Position& p, Strength s, const SearchLimits& limits);

}  // namespace talvorine::solver
