// The life of a match: set-up through the cover, turns, the computer's
// answers, clocks, results, leaving, and what pausing or quitting does.
#include <algorithm>

#include "game/online/net_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

// Plays poles for the player until the match is over; the computer answers.
void playOut(MatchFixture& f, GmMng& gm) {
  // The order in which poles are tried: the first one with fewer than four balls is taken, so the
  // player stays on pole 5 until it is full and then moves on to 6.
  static const int order[] = {5, 6, 9, 10, 0, 3, 12, 15, 1, 2, 4, 7, 8, 11, 13, 14};
  // The guard bounds the loop if the match stalls. A pass is either one whole move or a single
  // frame, so 2000 leaves ample room for 64 balls and the waits between them.
  for (int guard = 0; guard < 2000 && GmMng::playFlag; ++guard) {
    // A tap is made only when it can count: on the player's turn, with no ball in the air and no
    // cover or other process running.
    if (GmMng::turnNo == GmMng::playerTurn && !gm.BallFalling() && !CmnMng::processFlag) {
      for (int p : order)
        if (gm.PoleCnt[static_cast<size_t>(p)] < 4) {
          // One ball per pass: play() returns after the landing, and the break sends the loop back
          // to check whose turn it is.
          f.play(p);
          break;
        }
    } else {
      f.app->frame();
    }
  }
}

// The side is drawn from the seed, so seeds 1 to 11 are tried until both draws have been seen; the
// last check fails if one of them never came up.
TEST_F(MatchFixture, ComputerStartsWhenThePlayerDrewSideTwo) {
  bool sawCpuFirst = false, sawPlayerFirst = false;
  for (uint64_t seed = 1; seed < 12 && !(sawCpuFirst && sawPlayerFirst); ++seed) {
    auto cfg = tv::AppConfig::testing();
    cfg.seed = seed;
    start("pvc", {}, cfg);
    // Side 1 opens whoever holds it, so the computer starts exactly when the player drew side 2.
    EXPECT_EQ(GmMng::turnNo, 1);
    if (GmMng::playerTurn == 2) {
      sawCpuFirst = true;
      run(1.0f);  // 0.2 s + 0.2 s of thought, then the fall
      ASSERT_EQ(gm().PutHistory.size(), 1u);
      // PutHistory holds the cell of a ball and PutNo the side that owns the cell: the opening
      // ball belongs to side 1, here the computer.
      EXPECT_EQ(gm().PutNo[static_cast<size_t>(gm().PutHistory[0])], 1);
      EXPECT_EQ(GmMng::turnNo, 2);
    } else {
      sawPlayerFirst = true;
      // The same second as in the other branch, long enough for a computer move if one were
      // wrongly started on the player's turn.
      run(1.0f);
      EXPECT_TRUE(gm().PutHistory.empty());
    }
  }
  EXPECT_TRUE(sawCpuFirst && sawPlayerFirst);
}

TEST_F(MatchFixture, TakeBackOnlyOnThePlayersTurnWithThreeBalls) {
  start("pvc", [] {});
  // The button belongs to the game built by the start() above; another start() would leave this
  // pointer dangling.
  auto* undo = game->screen().returnBtn;
  EXPECT_TRUE(undo->activeInHierarchy());
  EXPECT_FALSE(undo->interactable);
  // Only the player's balls advance the count; passes spent on the computer's thought or a falling
  // ball do not.
  for (int moves = 0; moves < 3 && GmMng::playFlag;) {
    if (GmMng::turnNo == GmMng::playerTurn && !CmnMng::processFlag && !gm().BallFalling()) {
      // This gives poles 0, 5 and 10. Three balls cannot make a line of four, so the player does
      // not end the match here.
      play(moves * 5 % 16);
      ++moves;
      if (GmMng::turnNo != GmMng::playerTurn) {
        EXPECT_FALSE(undo->interactable);
      }
    } else {
      app->frame();
    }
  }
  // Time for the computer to answer the third ball, since the button is enabled only once the turn
  // is back.
  run(1.5f);
  ASSERT_EQ(GmMng::turnNo, GmMng::playerTurn);
  ASSERT_GE(gm().PutHistory.size(), 3u);
  EXPECT_TRUE(undo->interactable);
  size_t before = gm().PutHistory.size();
  touch(tv::InputEvent::Type::TouchDown, {undo->screenRect().x + 10, undo->screenRect().y + 10});
  touch(tv::InputEvent::Type::TouchUp, {undo->screenRect().x + 10, undo->screenRect().y + 10});
  // Two balls go, the computer's answer and the player's move before it: from 6 balls to 4. An
  // even number leaves the same side to move.
  EXPECT_EQ(gm().PutHistory.size(), before - 2);
  EXPECT_EQ(GmMng::turnNo, GmMng::playerTurn) << "the player keeps the turn";
}

TEST_F(MatchFixture, LostComputerMatchOffersRetryAndDecliningCounts) {
  start("pvc");
  playOut(*this, gm());
  run(3.0f);
  // The offer follows a loss only. A player's win or a full board (16 poles of 4, so 64 balls) has
  // nothing to check here.
  if (GmMng::winFlag || gm().PutHistory.size() == 64) GTEST_SKIP() << "the player won this one";
  ASSERT_TRUE(ModalMng::mng->IsShown());
  EXPECT_EQ(ModalMng::mng->contType, "Retry");
  EXPECT_FALSE(gm().resultFlag) << "no result while the offer is open";
  ModalMng::mng->RetryCloseControl(true);
  app->frames(2);
  int n = static_cast<int>(gm().PutHistory.size());
  EXPECT_TRUE(gm().resultFlag);
  // A loss costs one point for each ball not played: after 20 balls it is -(64 - 20) = -44.
  EXPECT_EQ(record().RankingKeepScore, -(64 - n));
  EXPECT_EQ(record().WinCnt, 0);
  EXPECT_EQ(gm().InfoText->text, "YOU LOSE...");
  EXPECT_TRUE(game->screen().resultMenus->activeInHierarchy());
  // Taken once per match.
  gm().ResultManage(false);
  // A second charge would double the amount, -88 instead of -44 in a match of 20 balls.
  EXPECT_EQ(record().RankingKeepScore, -(64 - n));
}

TEST_F(MatchFixture, LeavingDuringTheComputersWaitStopsItsMove) {
  start("pvc", [] {});
  // Skipped when the computer drew side 1, as it is then to move already. Otherwise one ball on
  // pole 0 hands it the turn.
  while (GmMng::turnNo == GmMng::playerTurn && GmMng::playFlag) {
    if (!CmnMng::processFlag && !gm().BallFalling())
      play(0);
    else
      app->frame();
  }
  // The computer is thinking now; retry drops the match at once.
  gm().RetryBtnControl();
  EXPECT_FALSE(GmMng::playFlag);
  run(2.0f);  // the cover closes, set-up, the cover opens
  EXPECT_TRUE(GmMng::playFlag);
  // Checked only when the player opens the new match. If the computer opens, a ball on the board
  // may be its own new move, which says nothing about the old one.
  if (GmMng::playerTurn == 1) {
    EXPECT_TRUE(gm().PutHistory.empty());
  }
}

class OfflineMatch : public MatchFixture {
 protected:
  void SetUp() override {
    // The sides and the limit are set in the callback because it runs after the statics are fresh
    // and before the first frame, so that set-up finds them in place.
    start("offline", [] {
      GmMng::turnNo = 1;
      GmMng::playerTurn = 1;
      GmMng::rivalTurn = 2;
      NetMng::GmTimeLimit = 3;
    });
  }
};

TEST_F(OfflineMatch, TheGuestIsDressedAndTheClockOfTheSideToMoveRuns) {
  bool listed = std::find(DataMng::dummyRivals.begin(), DataMng::dummyRivals.end(),
                          DataMng::RivalName) != DataMng::dummyRivals.end();
  EXPECT_TRUE(listed || DataMng::RivalName == "GUEST USER") << DataMng::RivalName;
  int rank = std::stoi(DataMng::RivalRank);
  EXPECT_TRUE(rank >= 1 && rank <= record().Rank + 9);
  EXPECT_TRUE(gm().countFlag);
  EXPECT_TRUE(game->screen().timeBarObj->activeInHierarchy());

  run(1.0f);
  // LimitTimes is indexed by side number. Side 1 has used one of its 3 seconds, with a few frames
  // of tolerance for those that start() ran; side 2 still has all of its time.
  EXPECT_NEAR(gm().LimitTimes[1], 2.0f, 0.05f);
  EXPECT_NEAR(gm().LimitTimes[2], 3.0f, 1e-4);
  // tap() and not play(), which would run on until the ball has landed and miss the stopped clock.
  tap(5);
  EXPECT_FALSE(gm().countFlag) << "the clock stops while the ball falls";
  // Read after the tap, whose two frames may still have used some of the clock.
  float left = gm().LimitTimes[1];
  land();
  EXPECT_FLOAT_EQ(gm().LimitTimes[1], left);
  EXPECT_EQ(GmMng::turnNo, 2);
  EXPECT_TRUE(gm().countFlag);
}

TEST_F(OfflineMatch, RunningOutOfTimeLosesWithThePrefix) {
  run(3.2f);
  EXPECT_TRUE(GmMng::timeOverFlag);
  EXPECT_TRUE(gm().resultFlag);
  EXPECT_FALSE(GmMng::winFlag);
  app->frames(2);
  EXPECT_EQ(gm().InfoText->text, "TIME OVER!! YOU LOSE...");
  // No ball was dropped, so the loss costs the full 64.
  EXPECT_EQ(record().RankingKeepScore, -64);
}

TEST_F(OfflineMatch, ResumingGivesUp) {
  tv::InputEvent pause;
  pause.type = tv::InputEvent::Type::Pause;
  app->input().push(pause);
  app->frame();
  // The pause books the match as lost in case the app never returns.
  EXPECT_EQ(record().KeepCoin, -64);
  tv::InputEvent resume;
  resume.type = tv::InputEvent::Type::Resume;
  app->input().push(resume);
  app->frames(3);
  EXPECT_TRUE(GmMng::giveUpFlag);
  EXPECT_EQ(gm().InfoText->text, "GIVE UP!! YOU LOSE...");
  // The placeholder is settled before the real loss is booked; without that the two would add up
  // to -128.
  EXPECT_EQ(record().RankingKeepScore, -64) << "the pause's placeholder was taken back";
}

TEST_F(MatchFixture, PauseAndResumeRestoreExactlyWhatThePauseChanged) {
  start("pvc");
  // A ranking change from an earlier match still waits to be sent.
  record().RankingKeepScore = 40;
  record().RankingPlayTimeStr = "2026-12-22 10:00:00";
  record().KeepCoin = 0;
  record().KeepScore = 7;
  // One frame per event, so a pause has taken effect before the checks and before the resume that
  // follows.
  auto push = [&](tv::InputEvent::Type t) {
    tv::InputEvent e;
    e.type = t;
    app->input().push(e);
    app->frame();
  };
  push(tv::InputEvent::Type::Pause);
  EXPECT_EQ(record().RankingKeepScore, 40 - 64);
  EXPECT_EQ(record().KeepCoin, -64);
  push(tv::InputEvent::Type::Resume);
  EXPECT_EQ(record().RankingKeepScore, 40);
  EXPECT_EQ(record().RankingPlayTimeStr, "2026-12-22 10:00:00");
  EXPECT_EQ(record().KeepCoin, 0);
  // The event score keeps its 7 through pause and resume, as this is no event match.
  EXPECT_EQ(record().KeepScore, 7);
  EXPECT_TRUE(GmMng::playFlag) << "a pvc match goes on";

  // A quit after a pause charges the match once, on top of the waiting change.
  push(tv::InputEvent::Type::Pause);
  // Counted and not assumed to be 0, since the computer may have drawn the first move.
  int balls = static_cast<int>(gm().PutHistory.size());
  gm().OnApplicationQuit();
  EXPECT_EQ(record().KeepCoin, -(64 - balls));
  // The ranking charge is a flat 64 whatever the board holds, while the coins are reduced by the
  // balls. Charging pause and quit both would give 40 - 128 = -88.
  EXPECT_EQ(record().RankingKeepScore, 40 - 64);
  EXPECT_NE(record().RankingPlayTimeStr, "2026-12-22 10:00:00");
  EXPECT_EQ(record().KeepScore, 7);
}

TEST_F(MatchFixture, OnlineSetUpWithoutTheRoomServiceEndsInTheNotice) {
  start("pvp");
  GmMng::playMode = "online";
  // Closing the cover again runs set-up a second time, now in online mode, on top of the running
  // pvp match.
  UiMng::mng->CoverEnable("toGame");
  run(1.0f);
  ASSERT_TRUE(ModalMng::mng->IsShown());
  EXPECT_EQ(ModalMng::mng->contType, "Notice");
  EXPECT_EQ(ModalMng::NoticeType, "ErrorEnd");
  EXPECT_FALSE(GmMng::playFlag);
}

TEST_F(MatchFixture, CoinCountUpStepsAndSavesAtOnce) {
  auto* shown = game->screen().holdCoinTexts[0];
  record().Coin = 0;
  UiMng::mng->CoinCount(350);
  EXPECT_EQ(record().Coin, 350) << "the record holds the amount at once";
  // The display counts; once done the header shows coins as the record's
  // display rule says (reloaded after the save).
  std::vector<std::string> seen;
  for (int i = 0; i < 200 && UiMng::countCoinFlag; ++i) {
    // Read before the frame runs, so the first entry is the step made inside CoinCount itself.
    seen.push_back(shown->text);
    app->frame();
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "100");
  EXPECT_EQ(seen[1], "110") << "10s once 300 or less remain";
  // 350 takes 71 steps: 100, then 250 down to 50 by tens, then 50 ones. The last step clears the
  // flag before its text is read, which leaves 70 entries.
  EXPECT_EQ(seen.size(), 70u) << "1 step of 100, 20 of 10, 50 of 1, the first at once";
  EXPECT_FALSE(UiMng::countCoinFlag);

  // Removing coins stops when the display reaches 0: five steps, not twenty.
  record().Coin = 5;
  UiMng::mng->CoinCount(-20);
  int frames = 0;
  while (UiMng::countCoinFlag && frames < 40) {
    app->frame();
    ++frames;
  }
  // The first of the five steps happens in the call, so four frames remain.
  EXPECT_EQ(frames, 4);
}

TEST(UiMngLayout, TallScreensGetTheInsetsOnce) {
  struct Case {
    int w, h;
    // The expected heights are 3.2 times height over width: 2340 / 1080 * 3.2 = 6.93. Only that
    // tallest ratio turns the safe area on.
    float scrnHeight;
    bool safe;
  } cases[] = {{1080, 1920, 5.69f, false}, {1080, 2340, 6.93f, true}, {640, 1136, 5.68f, false}};
  for (const auto& c : cases) {
    auto cfg = tv::AppConfig::testing();
    cfg.width = c.w;
    cfg.height = c.h;
    tv::App app(cfg);
    auto g = std::make_unique<TalvorineGame>();
    auto* game = g.get();
    app.setGame(std::move(g));
    app.frame();
    EXPECT_NEAR(UiMng::scrnHeight, c.scrnHeight, 0.01f);
    EXPECT_EQ(UiMng::safeArea, c.safe);
    // Taken after the first frame, when the insets are already applied; a second application would
    // shift the value.
    float y = game->screen().gmTop->rect.position.y;
    float fov = game->board().camera->fovYDegrees;
    UiMng::mng->UIControl();  // a retried start-up check calls it again
    EXPECT_FLOAT_EQ(game->screen().gmTop->rect.position.y, y);
    EXPECT_FLOAT_EQ(game->board().camera->fovYDegrees, fov);
  }
}

}  // namespace
}  // namespace talvorine::testing
