// Hints: the pole marks computed from the mover's and the opponent's winning
// cells, and the texts of a proved result.
#include "game/solver/hints.hpp"

namespace talvorine::solver {

BoardHints Hints(const Position& p) {
  BoardHints hints{};
  // The 64th ball draws whatever it completes, so it neither wins nor
  // lets the opponent win.
  const int left = Board::kCells - p.balls();
  const Mask wins = left > 1 ? p.immediateWins() : 0;
  for (int pole = 0; pole < Board::kPoles; ++pole) {
    PoleHints& h = hints[pole];
    if (!p.canPlay(pole)) {
      h.full = true;
      continue;
    }
    const int cell = p.cellOf(pole);
    h.winsNow = (wins & bit(cell)) != 0;
    if (h.winsNow || left <= 2 || Board::levelOf(cell) == Board::kLevels - 1) continue;
    // With the mover's ball in place the cell above becomes playable.
    const Mask opponentWins = winningCells(p.theirs(), p.mine() | bit(cell));
    h.poisoned = (opponentWins & bit(cell + 1)) != 0;
  }
  return hints;
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kWin:
      return "win";
    case Outcome::kLoss:
      return "loss";
    case Outcome::kDraw:
      return "draw";
    case Outcome::kUnknown:
      break;
  }
  return "unknown";
}

std::string ProvedText(const SearchResult& r, bool japanese) {
  // A proof whose distance the limits left open is stated without it.
  const bool known = r.plies > 0;
  const std::string k = known ? std::to_string(r.winIn()) : "";
  switch (r.outcome) {
    case Outcome::kWin:
      if (japanese) return known ? k + "手で必勝" : "必勝";
      return known ? "forced win in " + k : "forced win";
    case Outcome::kLoss:
      if (japanese) return known ? k + "手で負け" : "負け";
      return known ? "forced loss in " + k : "forced loss";
    case Outcome::kDraw:
      return japanese ? "最善で引き分け" : "draw with best play";
    case Outcome::kUnknown:
      break;
  }
  return "";
}

}  // namespace talvorine::solver
