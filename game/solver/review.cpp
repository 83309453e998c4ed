// The look back: the move list is replayed on the board (which judges the
// lines), then each position before a move is proved for its mover from the
// last one backwards, so the endgame the table learns first carries into the
// earlier, larger positions. The result after a move is the result before
// the next one; after the last move it is the game's end, or a proof of the
// position the list stopped in.
#include "game/solver/review.hpp"

#include <cstddef>
#include <optional>

#include "game/match/board.hpp"

namespace talvorine::solver {
namespace {

struct Replay {
  std::vector<Position> before;     // the position before each move, for its mover
  std::optional<SearchResult> end;  // the game's end, when the last move ended it
  Position last;                    // the position after the last move
};

// Plays the list; nullopt for a pole that is unknown or full, or a move after
// the game ended.
std::optional<Replay> replay(const std::vector<int>& poles) {
  Board board;
  Replay r;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (r.end) return std::nullopt;
    const int side = i % 2 == 0 ? 1 : 2;
    r.before.push_back(Position::fromBoard(board, side));
    if (poles[i] < 0 || poles[i] >= Board::kPoles || board.put(poles[i], side) < 0)
      return std::nullopt;
    const Board::Judgement j = board.judge(side);
    if (!j.over) continue;
    r.end.emplace();
    r.end->outcome = j.line >= 0 ? Outcome::kLoss : Outcome::kDraw;
  }
  if (!r.end) r.last = Position::fromBoard(board, poles.size() % 2 == 0 ? 1 : 2);
  return r;
}

Verdict verdictOf(const SearchResult& before, const SearchResult& after) {
  if (!after.proved()) return Verdict::kNone;
  if (before.outcome == Outcome::kWin && after.outcome != Outcome::kLoss) return Verdict::kSlip;
  if (before.outcome == Outcome::kDraw && after.outcome == Outcome::kWin) return Verdict::kDrawLost;
  return Verdict::kNone;
}

}  // namespace

std::vector<ReviewMove> ReviewGame(Solver& solver, const std::vector<int>& poles,
                                   const SearchLimits& perPosition, double deadlineSeconds,
                                   const ReviewProgress& progress) {
  const std::optional<Replay> game = replay(poles);
  if (!game || poles.empty()) return {};
  const int moves = static_cast<int>(poles.size());
  // Position k is the one before move k; position `moves` the unfinished end.
  const int total = moves + (game->end ? 0 : 1);
  std::vector<SearchResult> proofs(static_cast<std::size_t>(moves) + 1);
  if (game->end) proofs.back() = *game->end;
  for (int k = total - 1, done = 1; k >= 0; --k, ++done) {
    if (perPosition.stop && perPosition.stop->load()) break;
    SearchLimits limits = perPosition;
    if (deadlineSeconds > 0) limits.deadline = DeadlineAfter(deadlineSeconds);
    const Position& p = k < moves ? game->before[static_cast<std::size_t>(k)] : game->last;
    proofs[static_cast<std::size_t>(k)] = solver.solve(p, limits);
    if (progress && !progress(done, total)) break;
  }
  std::vector<ReviewMove> review(static_cast<std::size_t>(moves));
  for (std::size_t i = 0; i < review.size(); ++i) {
    ReviewMove& m = review[i];
    m.pole = poles[i];
    m.mover = i % 2 == 0 ? 1 : 2;
    m.before = proofs[i];
    m.after = proofs[i + 1];
    m.verdict = verdictOf(m.before, m.after);
  }
  return review;
}

std::string VerdictText(Verdict v, bool japanese) {
  switch (v) {
    case Verdict::kSlip:
      return japanese ? "この手で勝ちを逃した" : "this move let the win slip";
    case Verdict::kDrawLost:
      return japanese ? "この手で引き分けを逃した" : "this move lost the draw";
    case Verdict::kNone:
      break;
  }
  return "";
}

}  // namespace talvorine::solver
