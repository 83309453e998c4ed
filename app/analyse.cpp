// The analyse subcommand: move list parsing, the replay with its refusals,
// and one line of text or JSON per position.
#include "app/analyse.hpp"

#include <charconv>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "game/match/board.hpp"
#include "game/solver/hints.hpp"
#include "game/solver/search.hpp"

namespace talvorine {
namespace {

using solver::Outcome;
using solver::SearchResult;

// Splits on commas and white space; every token must be a pole 0..15.
bool ParseMoves(const std::string& text, std::vector<int>& moves, std::ostream& err) {
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  // Extraction skips runs of white space, so "3,,5" or a trailing comma makes no empty token, and
  // an empty text adds no moves and succeeds.
  std::istringstream tokens(spaced);
  std::string t;
  while (tokens >> t) {
    int pole = -1;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), pole);
    // from_chars stops at the first character that does not belong to the number, so "7x" parses
    // as 7 with end left on the x. Comparing end with the end of the token is what refuses it.
    if (ec != std::errc{} || end != t.data() + t.size() || pole < 0 || pole >= Board::kPoles) {
      // The moves vector carries over from one call to the next, so the number counts along the
      // whole list and not within one argument.
      err << "talvorine analyse: move " << moves.size() + 1 << ": '" << t
          << "' is not a pole (0 to 15)\n";
      return false;
    }
    moves.push_back(pole);
  }
  return true;
}

// The winner after the last ball (0: a draw on a full board), if the game ended.
std::optional<int> Ended(const Board& b) {
  if (b.balls() == 0) return std::nullopt;
  // Side 1 plays the odd balls: with 5 balls on the board side 1 moved last, with 6 side 2 did.
  // Only that side can have just completed a line.
  const int last = b.balls() % 2 == 1 ? 1 : 2;
  const Board::Judgement j = b.judge(last);
  if (!j.over) return std::nullopt;
  return j.line >= 0 ? last : 0;
}

// Tries for a proof first and falls back to the ordinary search, whose result then replaces the
// first one whole, its node count included.
SearchResult Analyse(solver::Solver& s, const Board& b, std::uint64_t nodes) {
  const solver::Position p = solver::Position::fromBoard(b, b.balls() % 2 == 0 ? 1 : 2);
  solver::SearchLimits limits;
  limits.nodes = nodes;
  SearchResult r = s.solve(p, limits);
  // A proved result without a pole is searched again too, because the output names a best pole.
  // The second call gets the same limits, with nothing deducted for what solve used.
  if (!r.proved() || r.bestPole < 0) r = s.search(p, limits);
  return r;
}

// A draw stays winner 0 in the JSON; only the text form words it differently.
void PrintEnded(int move, int winner, bool json, std::ostream& out) {
  if (json) {
    out << nlohmann::json{{"move", move}, {"over", true}, {"winner", winner}}.dump() << '\n';
  } else if (winner == 0) {
    out << move << ": game over, a draw on a full board\n";
  } else {
    out << move << ": game over, side " << winner << " won\n";
  }
}

void PrintPosition(int move, int side, const SearchResult& r, bool json, std::ostream& out) {
  const std::string text = solver::ProvedText(r, false);
  if (json) {
    nlohmann::json j{{"move", move},
                     {"over", false},
                     {"toMove", side},
                     {"proved", r.proved()},
                     {"outcome", solver::OutcomeName(r.outcome)},
                     {"score", r.score},
                     {"depth", r.depth},
                     {"bestPole", r.bestPole},
                     {"nodes", r.nodes}};
    if (r.proved()) {
      j["text"] = text;
      // The "in" key is left out for a draw and when plies is 0, so a reader of the JSON must
      // treat it as optional even when "proved" is true.
      if (r.outcome != Outcome::kDraw && r.plies > 0) j["in"] = r.winIn();
    }
    out << j.dump() << '\n';
    return;
  }
  out << move << ": side " << side << " to move, ";
  if (r.proved())
    out << text;
  else
    out << "guess " << r.score << " at depth " << r.depth;
  out << ", best pole " << r.bestPole << '\n';
}

}  // namespace

int RunAnalyse(const AnalyseOptions& options, std::istream& in, std::ostream& out,
               std::ostream& err) {
  std::vector<int> moves;
  // Standard input is read only when no move argument was given. An argument that is an empty
  // string still counts as one and gives a list of no moves.
  if (options.moves.empty()) {
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!ParseMoves(all, moves, err)) return 2;
  }
  for (const std::string& arg : options.moves)
    if (!ParseMoves(arg, moves, err)) return 2;

  // Refuse the whole list before printing anything.
  Board board;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // The check comes before the put, so a list whose last move ends the game is accepted. If move
    // 7 wins, an eighth move is refused with "move 8: the game ended with move 7".
    if (Ended(board)) {
      err << "talvorine analyse: move " << i + 1 << ": the game ended with move " << i << '\n';
      return 2;
    }
    if (board.put(moves[i], board.balls() % 2 == 0 ? 1 : 2) < 0) {
      err << "talvorine analyse: move " << i + 1 << ": pole " << moves[i] << " is full\n";
      return 2;
    }
  }

  solver::Solver s(16);
  Board replay;
  for (std::size_t i = 0;; ++i) {
    // Only the last position can have ended, since the pass above refuses any move after the end.
    if (const std::optional<int> winner = Ended(replay)) {
      PrintEnded(static_cast<int>(i), *winner, options.json, out);
    } else {
      const SearchResult r = Analyse(s, replay, options.nodes);
      PrintPosition(static_cast<int>(i), replay.balls() % 2 == 0 ? 1 : 2, r, options.json, out);
    }
    if (i == moves.size()) break;
    replay.put(moves[i], replay.balls() % 2 == 0 ? 1 : 2);
  }
  return 0;
}

}  // namespace talvorine
