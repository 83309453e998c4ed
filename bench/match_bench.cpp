// Benchmarks of the board: judgement after a ball, and one headless logic
// frame of the match scene (input routing, steps, routines, tweens, camera).
#include <benchmark/benchmark.h>

#include "engine/app/app.hpp"
#include "game/match/gm_mng.hpp"
#include "game/talvorine_game.hpp"

namespace {

using talvorine::GmMng;

// A busy mid-game board without a complete line for side 1.
void fillBoard(GmMng& gm, int balls) {
  for (int i = 0; i < balls; ++i) {
    int cell = (i * 37) % 64;
    gm.PutNo[static_cast<size_t>(cell)] = (i % 3 == 0) ? 2 : 1;
    gm.PutHistory.push_back(cell);
  }
}

void BM_JudgmentCheck(benchmark::State& state) {
  tv::App app(tv::AppConfig::testing());
  GmMng gm;
  fillBoard(gm, static_cast<int>(state.range(0)));
  GmMng::turnNo = 1;
  for (auto _ : state) {
    gm.JudgmentCheck(0);
    benchmark::DoNotOptimize(GmMng::overFlag);
  }
}
BENCHMARK(BM_JudgmentCheck)->Arg(8)->Arg(32)->Arg(60);

void BM_HeadlessLogicFrame(benchmark::State& state) {
  tv::App app(tv::AppConfig::testing());
  app.setGame(std::make_unique<talvorine::TalvorineGame>());
  app.frame();
  for (auto _ : state) app.frame();
}
BENCHMARK(BM_HeadlessLogicFrame);

}  // namespace
