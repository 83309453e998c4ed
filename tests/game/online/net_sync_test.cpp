// A room match kept in step with the other device, played by the test: a
// whole move each way (clock, ball, "proc", "cont", one turn change by the
// mover), remote calls that break the rules and change nothing, the
// watchdog, a departure, and time-over seen from both sides.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/game/online/net_fixture.hpp"

namespace talvorine::testing {
namespace {

class NetSync : public NetTest {
 protected:
  // A random match with the game as the guest (side 2): it moves first when
  // `gameFirst`, else the other device (side 1) does.
  void match(bool gameFirst) {
    open();
    gameJoins(gameFirst ? 2 : 1);
    startMatch();
    ASSERT_EQ(GmMng::turnNo == GmMng::playerTurn, gameFirst);
    peer.lines.clear();
  }
  int gameActor() { return app->rooms().localPlayer().actor; }
  // The calls the game sent, as the other device heard them.
  std::vector<std::string> sent() { return peer.starting("rpc " + std::to_string(gameActor())); }
  size_t balls() { return gm().PutHistory.size(); }
  void tapPole(int pole) {
    const tv::Vec2 at = game->PoleScreenPoint(pole);
    ASSERT_GE(at.x, 0) << "pole " << pole;
    for (auto type : {tv::InputEvent::Type::TouchDown, tv::InputEvent::Type::TouchUp}) {
      app->input().pushTouch(type, at);
      frame();
    }
  }
  bool gameMoves() const { return GmMng::turnNo == GmMng::playerTurn && !CmnMng::processFlag; }
  // The game plays `pole`; the other device places it too and reports.
  void gameMove(int pole) {
    const size_t before = balls();
    tapPole(pole);
    ASSERT_TRUE(runUntil([&] { return balls() == before + 1; }, 1));
    peer.state("proc");
    ASSERT_TRUE(runUntil([&] { return peer.gameState() == "cont"; }, 2));
    peer.state("cont");
    ASSERT_TRUE(runUntil([] { return GmMng::turnNo == GmMng::rivalTurn; }, 1));
  }
  // The other device plays `cell` as a device does, through its turn change.
  void peerMove(int cell) {
    const int side = GmMng::rivalTurn;
    peer.rpc("SetLimitTimeRPC", {gm().LimitTimes[side], side});
    peer.rpc("PutBallRPC", {cell});
    frame();
    peerEndsTurn();
  }
  // The other device's placement seen through: its "proc", both "cont", its turn change.
  void peerEndsTurn() {
    peer.state("proc");
    ASSERT_TRUE(runUntil([&] { return peer.gameState() == "cont"; }, 2));
    peer.state("cont");
    frame();
    peer.rpc("ChangeTurnRPC", {GmMng::playerTurn});
    ASSERT_TRUE(runUntil([&] { return gameMoves(); }, 1));
  }
  bool watchdogRunning() { return app->routines().running(NetMng::mng->waitingTimeControl); }
};

TEST_F(NetSync, AMoveEachWayKeepsBothBoardsInStep) {
  match(true);
  const std::string me = std::to_string(gameActor());
  gm().LimitTimes[2] = 287.5f;  // as the clock stood at the tap
  tapPole(5);
  ASSERT_TRUE(runUntil([&] { return sent().size() == 2; }, 1));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_TRUE(sent()[0].starts_with("rpc " + me + " SetLimitTimeRPC 287.")) << sent()[0];
  EXPECT_TRUE(sent()[0].ends_with(" 2")) << sent()[0];
  EXPECT_EQ(sent()[1], "rpc " + me + " PutBallRPC 20");
  EXPECT_TRUE(CmnMng::processFlag) << "no second tap";
  // The server's echo places the ball here too and stops the clocks.
  ASSERT_TRUE(runUntil([&] { return balls() == 1; }, 1));
  EXPECT_EQ(gm().PutHistory[0], 20);
  EXPECT_FALSE(gm().countFlag);
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "proc"; }, 1));
  EXPECT_FALSE(watchdogRunning()) << "its own proc starts no watchdog";
  peer.state("proc");
  ASSERT_TRUE(runUntil([&] { return watchdogRunning(); }, 1));
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "cont"; }, 2));
  EXPECT_FALSE(peer.has("rpc " + me + " ChangeTurnRPC 1")) << "not before both report";
  peer.state("cont");
  ASSERT_TRUE(runUntil([&] { return gameMoves() || GmMng::turnNo == 1; }, 1));
  run(0.5f);
  EXPECT_EQ(peer.starting("rpc " + me + " ChangeTurnRPC").size(), 1u) << "sent once, by the mover";
  EXPECT_FALSE(watchdogRunning());
  EXPECT_EQ(GmMng::turnNo, 1);
  EXPECT_EQ(peer.gameState(), "stay");
  EXPECT_TRUE(gm().countFlag) << "the clocks run again";
  EXPECT_FALSE(CmnMng::processFlag);

  // The other device's move: its clock, then its ball; the turn comes back.
  peer.lines.clear();
  peer.rpc("SetLimitTimeRPC", {250.5f, 1});
  peer.rpc("PutBallRPC", {0});
  ASSERT_TRUE(runUntil([&] { return balls() == 2; }, 1));
  EXPECT_FLOAT_EQ(gm().LimitTimes[1], 250.5f);
  peer.state("proc");
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "cont"; }, 2));
  peer.state("cont");
  run(0.5f);
  EXPECT_TRUE(sent().empty()) << "the waiting side sends no turn change";
  EXPECT_TRUE(watchdogRunning()) << "its turn change is awaited under the watchdog";
  peer.rpc("ChangeTurnRPC", {2});
  ASSERT_TRUE(runUntil([&] { return gameMoves(); }, 1));
  EXPECT_FALSE(watchdogRunning());
  EXPECT_EQ(gm().PutHistory, (std::vector<int>{20, 0}));
  EXPECT_EQ(gm().PutNo[0], 1);
  EXPECT_EQ(gm().PutNo[20], 2);
}

// Calls that break the rules are ignored: the board, the clocks and the turn
// stay as they were, and the match goes on.
TEST_F(NetSync, CallsAgainstTheRulesChangeNothing) {
  match(false);
  // Pole 0 filled by four moves; the other device is to move.
  peerMove(0);
  gameMove(0);
  peerMove(2);
  gameMove(0);
  ASSERT_EQ(gm().PoleCnt[0], 4);
  ASSERT_EQ(GmMng::turnNo, GmMng::rivalTurn);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* why;
    const char* name;
    std::vector<tv::RpcArg> args;
  };
  const std::vector<Case> cases = {
      {"cell above the board", "PutBallRPC", {64}},
      {"cell below the board", "PutBallRPC", {-1}},
      {"a full pole", "PutBallRPC", {3}},
      {"not the next free level", "PutBallRPC", {21}},
      {"a float cell", "PutBallRPC", {20.0f}},
      {"two arguments", "PutBallRPC", {20, 1}},
      {"a clock above what the side had", "SetLimitTimeRPC", {400.0f, 1}},
      {"a negative clock", "SetLimitTimeRPC", {-1.0f, 1}},
      {"no number", "SetLimitTimeRPC", {nan, 1}},
      {"the other side's clock", "SetLimitTimeRPC", {100.0f, 2}},
      {"side 3", "SetLimitTimeRPC", {100.0f, 3}},
      {"a turn change before a ball", "ChangeTurnRPC", {2}},
      {"a turn change to side 3", "ChangeTurnRPC", {3}},
      {"the other side's time-over", "TimeOverPRC", {2}},
      {"side 0's time-over", "TimeOverPRC", {0}},
      {"a call of no match", "GiveMeTheWinRPC", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto history = gm().PutHistory;
    const float clocks[] = {gm().LimitTimes[1], gm().LimitTimes[2]};
    peer.rpc(c.name, c.args);
    frame();
    frame();
    EXPECT_EQ(gm().PutHistory, history);
    EXPECT_LE(gm().LimitTimes[1], clocks[0]);
    EXPECT_GE(gm().LimitTimes[1], clocks[0] - 0.1f);
    EXPECT_FLOAT_EQ(gm().LimitTimes[2], clocks[1]);
    EXPECT_EQ(GmMng::turnNo, GmMng::rivalTurn);
    EXPECT_TRUE(GmMng::playFlag);
  }
  // One ball a turn, and the turn changes only after it landed here.
  peer.rpc("PutBallRPC", {20});
  peer.rpc("PutBallRPC", {24});
  peer.rpc("ChangeTurnRPC", {GmMng::playerTurn});
  frame();
  EXPECT_EQ(gm().PutHistory.back(), 20);
  EXPECT_EQ(balls(), 5u);
  EXPECT_EQ(GmMng::turnNo, GmMng::rivalTurn);
  // Out of turn: the game's turn, and the other device places.
  peerEndsTurn();
  peer.rpc("PutBallRPC", {24});
  peer.rpc("SetLimitTimeRPC", {1.0f, GmMng::rivalTurn});
  run(0.5f);
  EXPECT_EQ(balls(), 5u);
  EXPECT_GT(gm().LimitTimes[GmMng::rivalTurn], 1.0f);
  EXPECT_TRUE(gameMoves());
}

TEST_F(NetSync, SilenceAfterAPlacementIsAGiveUpAfterTenSeconds) {
  match(false);
  peer.rpc("SetLimitTimeRPC", {299.0f, 1});
  peer.rpc("PutBallRPC", {0});
  frame();
  peer.state("proc");
  ASSERT_TRUE(runUntil([&] { return watchdogRunning(); }, 1));
  const double t0 = now();
  ASSERT_TRUE(runUntil([] { return !GmMng::playFlag; }, 12));
  EXPECT_NEAR(now() - t0, 10.0, 2.0 / 60);
  EXPECT_TRUE(GmMng::giveUpFlag);
  EXPECT_EQ(GmMng::giveUpTurn, GmMng::rivalTurn);
  EXPECT_TRUE(GmMng::winFlag);
  EXPECT_EQ(gm().InfoText->text, "GIVE UP!! YOU WIN !!");
}

// A peer that answers pings but leaves out its part of the hand-shake (no
// "proc" after its placement, or no turn change after both "cont") does not
// hold the match for ever: the watchdog ends it as its give-up.
TEST_F(NetSync, APeerThatStallsItsTurnLosesByGiveUpAfterTenSeconds) {
  for (const bool sendsProc : {false, true}) {
    SCOPED_TRACE(sendsProc ? "proc and cont, no turn change" : "no proc");
    match(false);
    peer.rpc("SetLimitTimeRPC", {299.0f, 1});
    peer.rpc("PutBallRPC", {0});
    ASSERT_TRUE(runUntil([&] { return balls() == 1; }, 1));
    if (sendsProc) {
      peer.state("proc");
      ASSERT_TRUE(runUntil([&] { return peer.gameState() == "cont"; }, 2));
      peer.state("cont");
      frame();
      frame();
    }
    ASSERT_TRUE(watchdogRunning());
    const double t0 = now();
    ASSERT_TRUE(runUntil([] { return !GmMng::playFlag; }, 12));
    EXPECT_LE(now() - t0, 10.0 + 2.0 / 60);
    EXPECT_TRUE(GmMng::giveUpFlag);
    EXPECT_TRUE(GmMng::winFlag);
  }
}

TEST_F(NetSync, TheOpponentLeavingMidMatchIsAGiveUpWin) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "connection lost" : "left");
    match(true);
    gameMove(5);
    if (dropped)
      hub.dropConnection(peer.actor());
    else
      peer.client->disconnect();
    ASSERT_TRUE(runUntil([] { return !GmMng::playFlag; }, 1));
    EXPECT_TRUE(GmMng::winFlag);
    EXPECT_EQ(GmMng::giveUpTurn, GmMng::rivalTurn);
    EXPECT_EQ(gm().InfoText->text, "GIVE UP!! YOU WIN !!");
    // The result's second leaves the room.
    EXPECT_TRUE(runUntil([&] { return game->state()["connection"] == "disconnected"; }, 1.5f));
  }
}

TEST_F(NetSync, TheOpponentGivingUpWinsOnceAndItsLeavingCountsNoMore) {
  match(false);
  peer.state("giveup");
  ASSERT_TRUE(runUntil([] { return !GmMng::playFlag; }, 1));
  const int wins = DataMng::UserData.WinCnt;
  peer.client->disconnect();
  run(1.5f);
  EXPECT_EQ(DataMng::UserData.WinCnt, wins);
  EXPECT_EQ(gm().InfoText->text, "GIVE UP!! YOU WIN !!");
}

// The result menu's retry right after a room match: its room is going, so
// nothing is set up; the notice asks to start again and the room is left.
TEST_F(NetSync, RetryOfAnEndedRoomMatchSetsUpNothing) {
  match(false);
  peer.state("giveup");
  ASSERT_TRUE(runUntil([&] { return shown("ResultRetryBtn") && !CmnMng::processFlag; }, 1));
  ASSERT_EQ(game->state()["connection"], "connected") << "the room is left a second after";
  tap("ResultRetryBtn");
  ASSERT_TRUE(runUntil([] { return ModalMng::mng->IsShown(); }, 2));
  EXPECT_EQ(ModalMng::mng->contType, "Notice");
  EXPECT_EQ(ModalMng::NoticeType, "ErrorEnd");
  EXPECT_FALSE(GmMng::playFlag);
  EXPECT_EQ(game->state()["connection"], "disconnected");
}

// Time-over: the game's own clock (it tells the other device), the other
// side's clock as the game counts it, and the other device's word first.
TEST_F(NetSync, TimeOverOnEitherSide) {
  struct Case {
    const char* what;
    bool gameFirst;
    bool toldFirst;  // the other device reports its time-over at 1 s
    bool win;
  };
  for (const Case c :
       {Case{"own clock", true, false, false}, Case{"their clock", false, false, true},
        Case{"their word", false, true, true}}) {
    SCOPED_TRACE(c.what);
    open();
    NetMng::GmTimeLimit = 3;
    gameJoins(c.gameFirst ? 2 : 1);
    startMatch();
    peer.lines.clear();
    const double t0 = now();
    if (c.toldFirst) {
      run(1.0f);
      peer.rpc("TimeOverPRC", {GmMng::rivalTurn});
    }
    ASSERT_TRUE(runUntil([] { return !GmMng::playFlag; }, 5));
    EXPECT_NEAR(now() - t0, c.toldFirst ? 1.0 : 3.0, 0.1);
    EXPECT_TRUE(GmMng::timeOverFlag);
    EXPECT_EQ(GmMng::winFlag, c.win);
    EXPECT_EQ(gm().InfoText->text, c.win ? "TIME OVER!! YOU WIN !!" : "TIME OVER!! YOU LOSE...");
    frame();
    const auto told = sent();
    if (c.gameFirst)
      EXPECT_EQ(told,
                std::vector<std::string>{"rpc " + std::to_string(gameActor()) + " TimeOverPRC " +
                                         std::to_string(GmMng::playerTurn)});
    else
      EXPECT_TRUE(told.empty());
  }
}

}  // namespace
}  // namespace talvorine::testing
