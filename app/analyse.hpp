#pragma once
// `talvorine analyse`: plays a list of moves (poles 0..15) and prints, for
// every position on the way, the side to move, the proved value or the
// search's best guess with its depth, and the best pole. Searches are bounded
// by nodes only, so the output is the same on any machine.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace talvorine {

struct AnalyseOptions {
  bool json = false;
  std::uint64_t nodes = 2'000'000;  // per position
  std::vector<std::string> moves;   // poles, each maybe a comma or space separated list
};

// Reads the moves from options.moves, or from `in` when there are none.
// Returns 0, or 2 for a move list that cannot be played (told on `err`).
int RunAnalyse(const AnalyseOptions& options, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace talvorine
