// The computer opponent's choice per move, on boards reached by the computer
// playing itself from a fixed seed: empty, mid-game and late.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "game/match/cpu_ai.hpp"
#include "game/match/gm_mng.hpp"

namespace {

using talvorine::CpuAI;

struct Board {
  std::vector<int> put = std::vector<int>(64, 0);
  std::vector<int> cnt = std::vector<int>(16, 0);
  std::vector<std::array<int, 4>> lines{talvorine::GmMng::BuildLines().begin(),
                                        talvorine::GmMng::BuildLines().end()};

  bool complete(int side) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
      return std::all_of(l.begin(), l.end(),
                         [&](int c) { return put[static_cast<size_t>(c)] == side; });
    });
  }
};

// The first self-played board of `balls` balls on which nobody has won and the
// side to move has no win or block, so the move runs the candidate and danger
// steps (the slow path).
Board selfPlay(int balls) {
  for (uint64_t seed = 1;; ++seed) {
    tv::Random random(seed);
    Board b;
    int side = 1;
    bool over = false;
    for (int n = 0; n < balls && !over; ++n) {
      int pole = CpuAI(b.put, b.cnt, b.lines, side, random).pole;
      b.put[static_cast<size_t>(4 * pole + b.cnt[static_cast<size_t>(pole)]++)] = side;
      over = b.complete(side);
      side = side == 1 ? 2 : 1;
    }
    tv::Random probe(seed);
    if (!over && CpuAI(b.put, b.cnt, b.lines, side, probe).thinkingFlag) return b;
  }
}

void BM_CpuAI(benchmark::State& state) {
  const Board b = selfPlay(static_cast<int>(state.range(0)));
  tv::Random random(42);
  const int me = state.range(0) % 2 == 0 ? 1 : 2;
  for (auto _ : state) {
    auto choice = CpuAI(b.put, b.cnt, b.lines, me, random);
    benchmark::DoNotOptimize(choice);
  }
  // 1 when the move went through the candidate and danger steps.
  state.counters["thinking"] = CpuAI(b.put, b.cnt, b.lines, me, random).thinkingFlag;
}
BENCHMARK(BM_CpuAI)->ArgName("balls")->Arg(0)->Arg(20)->Arg(50);

}  // namespace
