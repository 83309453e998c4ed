// What a match's end writes into the record, and what leaving the app does
// to it: pauses whose match ends while the app is away, quits at every stage
// of a match, the event score outside events, and counters at their limits.
#include <climits>

#include "game/match/pause_note.hpp"

#include "game/online/net_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

using T = tv::InputEvent::Type;

struct Pending {
  int rankingKeepScore = 0, keepCoin = 0, keepScore = 0;
  bool operator==(const Pending&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pending& p) {
  return os << "{ranking " << p.rankingKeepScore << ", coin " << p.keepCoin << ", score "
            << p.keepScore << "}";
}

class ResultRecord : public MatchFixture {
 protected:
  void SetUp() override {}

  // An "offline" match with both clocks at `limit` seconds; the player or the
  // computer moves first. An event match takes `refScore` as its reference.
  void startOffline(bool playerFirst, float limit, bool event = false, int refScore = 100) {
    start("offline", [=] {
      GmMng::turnNo = playerFirst ? 1 : 2;
      GmMng::playerTurn = 1;
      GmMng::rivalTurn = 2;
      GmMng::eventFlag = event;
      NetMng::GmTimeLimit = limit;
    });
    DataMng::EventData.RefScore = refScore;
    record().EventScore = 1000;
    record().Coin = 1000;
    record().KeepCoin = record().KeepScore = record().RankingKeepScore = 0;
    record().RankingPlayTimeStr.clear();
  }
  // Frames until the result is taken; the pending values are read in that
  // frame, before the result screen clears KeepCoin.
  void untilResult(float seconds = 30.0f) {
    ASSERT_TRUE(runUntil([&] { return gm().resultFlag; }, seconds)) << "no result";
  }
  // The player drops a ball; frames run until the player is to move again.
  void playerMove(int pole) {
    ASSERT_EQ(GmMng::turnNo, GmMng::playerTurn);
    play(pole);
    ASSERT_TRUE(runUntil([&] {
      return !GmMng::playFlag ||
             (GmMng::turnNo == GmMng::playerTurn && !gm().BallFalling() && !CmnMng::processFlag);
    }));
  }
  Pending pending() { return {record().RankingKeepScore, record().KeepCoin, record().KeepScore}; }
  int balls() { return static_cast<int>(gm().PutHistory.size()); }
};

// A pause whose match ends before the resume: the end settles the pause's
// placeholders, so the record holds the result alone.
TEST_F(ResultRecord, AMatchEndingWhilePausedCountsOnlyItsResult) {
  startOffline(true, 20, true, 100);
  playerMove(5);
  playerMove(6);
  appEvent(T::Pause);
  ASSERT_EQ(record().RankingKeepScore, -64) << "the pause's placeholder";
  untilResult();  // the player's clock runs out while the app is away
  ASSERT_TRUE(GmMng::timeOverFlag);
  ASSERT_FALSE(GmMng::winFlag);
  const int n = balls();
  const Pending loss{-(64 - n), -(64 - n), -(100 - n)};
  EXPECT_EQ(pending(), loss);
  EXPECT_FALSE(record().RankingPlayTimeStr.empty());
  appEvent(T::Resume);
  EXPECT_EQ(record().RankingKeepScore, loss.rankingKeepScore) << "the resume finds nothing left";
  EXPECT_EQ(record().KeepScore, loss.keepScore);
}

// Only an event match has an event score to lose: a negative EventScore must
// not turn a lost match elsewhere into a credit.
TEST_F(ResultRecord, TheEventScoreLimitsOnlyEventLosses) {
  struct Case {
    bool event;
    int eventScore;
    int keepScore;  // after a loss with no ball on the board, reference 100
  } cases[] = {{false, -30, 0}, {false, 500, 0}, {true, 1000, -100}, {true, 40, -40}};
  for (const auto& c : cases) {
    startOffline(true, 0.2f, c.event, 100);
    record().EventScore = c.eventScore;
    untilResult(2);
    EXPECT_FALSE(GmMng::winFlag);
    EXPECT_EQ(record().KeepScore, c.keepScore) << "event " << c.event << " score " << c.eventScore;
    EXPECT_EQ(record().RankingKeepScore, -64);
  }
}

// A quit charges the unfinished match once, whatever ranking change waits to
// be sent and whether or not a pause came first.
TEST_F(ResultRecord, AQuitChargesTheMatchOnceWithOrWithoutAPause) {
  for (bool paused : {false, true}) {
    start("pvc");
    record().RankingKeepScore = 40;
    record().RankingPlayTimeStr = "2026-12-22 10:00:00";
    record().KeepCoin = 0;
    if (paused) appEvent(T::Pause);
    gm().OnApplicationQuit();
    EXPECT_EQ(record().RankingKeepScore, 40 - 64) << (paused ? "after a pause" : "no pause");
    EXPECT_NE(record().RankingPlayTimeStr, "2026-12-22 10:00:00");
    EXPECT_EQ(record().KeepCoin, -(64 - balls()));
  }
}

// Quitting once the end is decided takes the result the end leads to: a
// lost match stays lost, whether its line blinks or the Retry offer is open.
TEST_F(ResultRecord, AQuitAfterTheDecidingBallTakesTheResult) {
  enum Stage { kBlinking, kRetryOffer };
  struct Case {
    Stage stage;
    bool playerMovedLast;
  } cases[] = {{kBlinking, false}, {kRetryOffer, false}, {kBlinking, true}};
  for (const auto& c : cases) {
    start("pvc");
    record().RankingKeepScore = record().WinCnt = record().KeepCoin = 0;
    // The end a completed line leads to, without playing it out.
    GmMng::playFlag = false;
    GmMng::overFlag = true;
    GmMng::turnNo = c.playerMovedLast ? GmMng::playerTurn : GmMng::rivalTurn;
    if (c.stage == kBlinking) {
      app->routines().start(gm().GameOverControl(), &gm());
      run(0.5f);
    } else {
      gm().RetryCheck();
      app->frame();
      ASSERT_EQ(game->state()["dialog"], "Retry");
    }
    ASSERT_FALSE(gm().resultFlag);
    gm().OnApplicationQuit();
    EXPECT_TRUE(gm().resultFlag);
    const int coins = 64 - balls();
    EXPECT_EQ(GmMng::winFlag, c.playerMovedLast);
    EXPECT_EQ(record().RankingKeepScore, c.playerMovedLast ? coins : -coins);
    EXPECT_EQ(record().WinCnt, c.playerMovedLast ? 1 : 0);
    EXPECT_FALSE(record().RankingPlayTimeStr.empty());
  }
}

// Stored counters at their limits stay there instead of wrapping round.
TEST_F(ResultRecord, CountersAtTheirLimitsStayThere) {
  // A loss on time with no ball: 64 off the ranking score and the reference
  // score off the event score.
  startOffline(true, 0.2f, true, 100);
  record().RankingKeepScore = INT_MIN + 10;
  record().KeepScore = INT_MIN + 5;
  untilResult(2);
  ASSERT_FALSE(GmMng::winFlag);
  EXPECT_EQ(record().RankingKeepScore, INT_MIN);
  EXPECT_EQ(record().KeepScore, INT_MIN);

  // A win on the computer's time: the same amounts added.
  startOffline(false, 0.2f, true, 100);
  record().RankingKeepScore = INT_MAX - 10;
  record().KeepScore = INT_MAX - 5;
  record().WinCnt = INT_MAX;
  untilResult(2);
  ASSERT_TRUE(GmMng::winFlag);
  EXPECT_EQ(record().RankingKeepScore, INT_MAX);
  EXPECT_EQ(record().KeepScore, INT_MAX);
  EXPECT_EQ(record().WinCnt, INT_MAX);

  // The play count of the next match.
  start("pvc");
  record().PlayCnt = INT_MAX;
  gm().RetryBtnControl();
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 3));
  EXPECT_EQ(record().PlayCnt, INT_MAX);

  // A pause's placeholder at the limit, and the resume restores it exactly.
  record().RankingKeepScore = INT_MIN + 10;
  appEvent(T::Pause);
  EXPECT_EQ(record().RankingKeepScore, INT_MIN) << "stored while the app is away";
  appEvent(T::Resume);
  EXPECT_EQ(record().RankingKeepScore, INT_MIN + 10);
}

TEST(PauseNote, SettleRestoresExactlyWhatThePauseApplied) {
  UserDataClass u;
  u.KeepScore = INT_MIN + 5;
  u.RankingKeepScore = 7;
  u.KeepCoin = 12;  // a pending coin change stays as it is
  u.RankingPlayTimeStr = "2026-12-22 10:00:00";
  PauseNote note;
  note.pause(u, true, 100, "2026-12-24 08:00:00");
  note.pause(u, true, 100, "2026-12-24 08:00:05");  // a second pause adds nothing
  EXPECT_EQ(u.KeepScore, INT_MIN);
  EXPECT_EQ(u.RankingKeepScore, 7 - 64);
  EXPECT_EQ(u.KeepCoin, 12);
  EXPECT_EQ(u.RankingPlayTimeStr, "2026-12-24 08:00:00");
  note.settle(u);
  EXPECT_EQ(u.KeepScore, INT_MIN + 5);
  EXPECT_EQ(u.RankingKeepScore, 7);
  EXPECT_EQ(u.RankingPlayTimeStr, "2026-12-22 10:00:00");
  EXPECT_FALSE(note.active());
  note.settle(u);  // nothing twice
  EXPECT_EQ(u.RankingKeepScore, 7);

  // A quit after a pause charges once, with the balls on the board.
  note.pause(u, true, 100, "2026-12-24 08:01:00");
  const PauseNote::Charge c = note.quit(u, 9, true, 100, "2026-12-24 08:02:00");
  EXPECT_EQ(c.coins, 55);
  EXPECT_EQ(c.score, 91);
  EXPECT_EQ(u.KeepCoin, 12);
  EXPECT_EQ(u.RankingKeepScore, 7 - 64);
  EXPECT_EQ(u.KeepScore, INT_MIN);
  EXPECT_EQ(u.RankingPlayTimeStr, "2026-12-24 08:02:00");
}

}  // namespace
}  // namespace talvorine::testing
