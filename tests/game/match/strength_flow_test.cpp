// The computer's stronger levels and the hints inside the match flow: the
// search runs on the worker while the match waits on it, the hints follow
// the player's turns, and a match that restarts drops the search. Searches
// are bounded by nodes; the tests wait on the worker, never on time.
#include <algorithm>

#include "game/match/match_hints.hpp"
#include "game/match/play_settings.hpp"
#include "game/match/solver_worker.hpp"
#include "game/solver/bitboard.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

class StrengthMatch : public MatchFixture {
 protected:
  void SetUp() override {}
  void startWith(const char* mode, const char* level, bool hints, std::uint64_t nodes) {
    options.cpuNodes = nodes;
    start(mode, [level, hints] {
      auto& store = tv::App::current().settings();
      store.setString(play_settings::kStrengthKey, level);
      store.setInt(play_settings::kHintsKey, hints ? 1 : 0);
    });
  }
  // A frame, after the worker has finished what it was given.
  void settledFrame() {
    gm().Worker().waitIdle();
    app->frame();
  }
};

TEST_F(StrengthMatch, MasterTakesAWinTheHintsFollowThePlayersTurnsAndTheResultCounts) {
  startWith("pvc", "master", true, 20'000);
  EXPECT_EQ(gm().cpuLevel(), solver::Strength::kMaster);
  static const int order[] = {5, 6, 9, 10, 0, 3, 12, 15, 1, 2, 4, 7, 8, 11, 13, 14};
  int playerTurns = 0;
  for (int guard = 0; guard < 4000 && GmMng::playFlag; ++guard) {
    settledFrame();
    if (!GmMng::playFlag || gm().BallFalling() || CmnMng::processFlag) continue;
    const bool players = GmMng::turnNo == GmMng::playerTurn;
    const auto hints = gm().Hints().state();
    if (!players) {
      EXPECT_FALSE(hints["shown"].get<bool>());
      continue;
    }
    ASSERT_TRUE(hints["shown"].get<bool>());
    ++playerTurns;
    // The player never takes a win, so every win the computer has is taken.
    const auto p = solver::Position::fromBoard(gm().board(), GmMng::playerTurn);
    for (int pole : order) {
      const solver::Mask cell = solver::bit(p.cellOf(pole));
      if (p.canPlay(pole) && !(p.immediateWins() & cell)) {
        play(pole);
        break;
      }
    }
    if (GmMng::turnNo == GmMng::playerTurn && GmMng::playFlag)  // only winning poles were left
      for (int pole : order)
        if (p.canPlay(pole)) {
          play(pole);
          break;
        }
  }
  ASSERT_FALSE(GmMng::playFlag);
  EXPECT_GT(playerTurns, 3);
  EXPECT_FALSE(GmMng::winFlag);
  runUntil([] { return ModalMng::mng && ModalMng::mng->IsShown(); }, 10);
  EXPECT_EQ(record().PlayCnt, 1);
}

TEST_F(StrengthMatch, RetryWhileTheComputerThinksDropsTheSearch) {
  // A budget the search cannot spend before the match is left.
  startWith("pvc", "strong", false, 500'000'000);
  while (GmMng::turnNo == GmMng::playerTurn && GmMng::playFlag) {
    if (!CmnMng::processFlag && !gm().BallFalling())
      play(0);
    else
      app->frame();
  }
  runUntil([this] { return gm().Thinking(); }, 2);
  ASSERT_TRUE(gm().Thinking());
  gm().RetryBtnControl();
  EXPECT_FALSE(gm().Thinking());  // dropped at once, not after its budget
  runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5);
  ASSERT_TRUE(GmMng::playFlag);
  if (GmMng::playerTurn == 1) {
    run(1.0f);
    EXPECT_TRUE(gm().PutHistory.empty());  // the old answer never lands
  }
}

TEST_F(StrengthMatch, TheGuestOfAFallbackMatchStaysTheRulePlayerWithoutHints) {
  startWith("offline", "master", true, 20'000);
  EXPECT_EQ(gm().cpuLevel(), solver::Strength::kCasual);
  run(1.0f);
  EXPECT_FALSE(gm().Hints().shown());
  EXPECT_FALSE(gm().Thinking());
}

TEST_F(StrengthMatch, HintsFollowATakeBack) {
  startWith("pvp", "casual", true, 20'000);
  for (int pole : {0, 4, 1, 5, 2, 6}) {
    settledFrame();
    play(pole);
  }
  settledFrame();
  // Side 1 to move: its row 0-1-2 wins on pole 3.
  auto hints = gm().Hints().state();
  ASSERT_TRUE(hints["shown"].get<bool>());
  EXPECT_EQ(GmMng::turnNo, 1);
  EXPECT_EQ(hints["winsNow"], nlohmann::json({3}));
  gm().BallReset();  // two balls back; side 1 keeps the turn
  settledFrame();
  hints = gm().Hints().state();
  EXPECT_EQ(GmMng::turnNo, 1);
  EXPECT_EQ(hints["winsNow"], nlohmann::json::array());
}

}  // namespace
}  // namespace talvorine::testing
