// Benchmarks of the board: judgement after a ball, and one headless logic
// frame of the match scene (input routing, steps, routines, tweens, camera).
#include <benchmark/benchmark.h>

#include "engine/app/app.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/match/board.hpp"
#include "game/match/gm_mng.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"

namespace {

using talvorine::GmMng;

// A busy mid-game board without a complete line for side 1: balls dropped
// bottom-up on a spread of poles, side 2 wherever side 1 would close a line.
talvorine::Board busyBoard(int balls) {
  talvorine::Board b;
  for (int i = 0; i < balls; ++i) {
    int pole = (i * 7) % 16;
    while (b.count(pole) >= 4) pole = (pole + 1) % 16;
    b.put(pole, (i % 3 == 0) ? 2 : 1);
    if (b.judge(1).over && !b.full()) {
      b.takeBack();
      b.put(pole, 2);
    }
  }
  return b;
}

void BM_JudgmentCheck(benchmark::State& state) {
  const talvorine::Board b = busyBoard(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = b.judge(1);
    benchmark::DoNotOptimize(j);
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

namespace {

// Whole headless "pvc" matches: a scripted player against the computer,
// from the cover to the result menu, virtual time as fast as the CPU goes.
void BM_HeadlessPvcMatch(benchmark::State& state) {
  static const int order[] = {5, 6, 9, 10, 0, 3, 12, 15, 1, 2, 4, 7, 8, 11, 13, 14};
  tv::App app(tv::AppConfig::testing());
  talvorine::GameOptions opt;
  opt.startMode = "pvc";
  auto g = std::make_unique<talvorine::TalvorineGame>(opt);
  auto* game = g.get();
  app.setGame(std::move(g));
  app.frame();
  int64_t matches = 0;
  for (auto _ : state) {
    // Into the match.
    for (int i = 0; i < 240 && !(GmMng::playFlag && !talvorine::CmnMng::processFlag); ++i)
      app.frame();
    auto& gm = game->gm();
    for (int guard = 0; guard < 20000 && !gm.resultFlag; ++guard) {
      if (GmMng::playFlag && GmMng::turnNo == GmMng::playerTurn && !gm.BallFalling() &&
          !talvorine::CmnMng::processFlag) {
        for (int p : order)
          if (gm.PoleCnt[static_cast<size_t>(p)] < 4) {
            gm.BallSet(p);
            talvorine::CmnMng::processFlag = true;
            break;
          }
      }
      if (talvorine::ModalMng::mng->IsShown() && talvorine::ModalMng::mng->contType == "Retry")
        talvorine::ModalMng::mng->RetryCloseControl(true);
      app.frame();
    }
    app.frames(2);
    ++matches;
    gm.RetryBtnControl();
  }
  state.counters["matches_per_s"] =
      benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessPvcMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
