// The computer opponent's choice per move, on boards reached by the computer
// playing itself from a fixed seed: empty, mid-game and late.
#include <benchmark/benchmark.h>

#include "game/match/board.hpp"
#include "game/match/cpu_ai.hpp"

namespace {

using talvorine::Board;
using talvorine::CpuAI;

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
      b.put(CpuAI(b, side, random).pole, side);
      over = b.judge(side).over;
      side = side == 1 ? 2 : 1;
    }
    tv::Random probe(seed);
    if (!over && CpuAI(b, side, probe).thinkingFlag) return b;
  }
}

void BM_CpuAI(benchmark::State& state) {
  const Board b = selfPlay(static_cast<int>(state.range(0)));
  tv::Random random(42);
  const int me = state.range(0) % 2 == 0 ? 1 : 2;
  for (auto _ : state) {
    auto choice = CpuAI(b, me, random);
    benchmark::DoNotOptimize(choice);
  }
  // 1 when the move went through the candidate and danger steps.
  state.counters["thinking"] = CpuAI(b, me, random).thinkingFlag;
}
BENCHMARK(BM_CpuAI)->ArgName("balls")->Arg(0)->Arg(20)->Arg(50);

}  // namespace
