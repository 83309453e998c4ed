#pragma once
// The look back at a finished match: every position of its move list proved
// where the limits allow, and the moves where the proved result changed
// hands (a win let slip, a draw thrown away).
#include <functional>
#include <string>
#include <vector>

#include "game/solver/search.hpp"

namespace talvorine::solver {

enum class Verdict {
  kNone,      // nothing proved changed, or not known
  kSlip,      // the mover had a proved win and this move lets it go
  kDrawLost,  // the mover had a proved draw and this move loses
};

struct ReviewMove {
  int pole = -1;
  int mover = 1;        // side 1 or 2
  SearchResult before;  // the position before the move, for the mover
  SearchResult after;   // the position after it, for the other side (the
                        // game's end is proved: a win is a loss for them)
  Verdict verdict = Verdict::kNone;
};

// Progress of a long review: positions done, of total; false stops it.
using ReviewProgress = std::function<bool(int done, int total)>;

// Reviews the moves (poles 0..15, side 1 first) of a game, each position
// within `perPosition` (the caller refreshes a deadline per position through
// `deadlineSeconds` > 0, else nodes only). Positions are proved from the end
// backwards so the table carries the endgame into the earlier ones. A move
// list that cannot be played gives an empty review.
std::vector<ReviewMove> ReviewGame(Solver& solver, const std::vector<int>& poles,
                                   const SearchLimits& perPosition, double deadlineSeconds = 0,
                                   const ReviewProgress& progress = {});

// "this move let the win slip" / "this move lost the draw" (or their
// Japanese); "" for kNone.
std::string VerdictText(Verdict v, bool japanese);

}  // namespace talvorine::solver
