// Room connection and matching, in the whole game on an in-process room
// service with the other device played by the test: random pairing in both
// roles, the failed random join's two branches, the repeat-opponent rule,
// the start wait and its cancel, friend rooms, refusals and failures before
// a match; and the pure rules (friend room numbers, a peer's data, addresses).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine/core/random.hpp"
#include "game/names.hpp"
#include "tests/game/online/net_fixture.hpp"

namespace talvorine::testing {
namespace {

using namespace std::chrono_literals;

// --- Pairing ------------------------------------------------------------------

TEST_F(NetTest, GuestTakesTheHostsStageBackgroundAndFirstSide) {
  open();
  // The name carries an escape byte and a direction override, both dropped when it is taken over.
  // What is left, "Rex[31m-with-a-very-long-name", is then cut to 16 characters, so the printable
  // "[31m" stays and counts towards the length. The data string is rank 40, ball 5, stage 9,
  // background 11.
  gameJoins(2, "Rex\x1b[31m\u202e-with-a-very-long-name", 902, "40,5,9,11");
  EXPECT_EQ(GmMng::playerTurn, 2);
  EXPECT_EQ(GmMng::rivalTurn, 1);
  // The room's "turn" property was 2, and the joining side plays as 2, so here the guest has the
  // first turn.
  EXPECT_EQ(GmMng::turnNo, 2);
  EXPECT_EQ(GmMng::stgNo, 9);
  EXPECT_EQ(GmMng::backNo, 11);
  EXPECT_EQ(NetMng::mng->myAttr, "guest");
  // The peer's name without its controls, 16 characters at most.
  EXPECT_EQ(DataMng::RivalName, "Rex[31m-with-a-v");
  EXPECT_EQ(DataMng::RivalRank, "40");
  EXPECT_EQ(DataMng::RivalBall, "5");
  EXPECT_EQ(DataMng::RivalID, 902);
  // A copy of the room as it stands after the join, so later checks can compare against its name
  // while the hub goes on changing.
  const auto room = hub.rooms().front();
  EXPECT_FALSE(room.info.open) << "a full room is closed";
  EXPECT_EQ(DataMng::UserData.NetRoomID, room.info.name);
  // Stored too: the reload that ends a record upload keeps it.
  DataMng::mng->Load();
  EXPECT_EQ(DataMng::UserData.NetRoomID, room.info.name);
  // The host hears the guest's name and its four properties.
  EXPECT_TRUE(peer.has("entered " + std::to_string(hub.rooms().front().actors[1]) + " Mika"));
  const auto others = peer.client->others();
  ASSERT_EQ(others.size(), 1u);
  // The Data text is rank, ball, stage and background as open() set them: 12, 3, 6, 7. State is
  // already "play" although the other device has not published its own yet: the game announces
  // itself first, and startMatch() relies on that order.
  EXPECT_EQ(tv::describeProps(others[0].props), "ID=501 State=play Data=12,3,6,7 Limit=300");
  startMatch();
  EXPECT_EQ(GmMng::playMode, "online");
  EXPECT_EQ(game->state()["opponentName"], "Rex[31m-with-a-v");
  EXPECT_EQ(game->state()["connection"], "connected");
  EXPECT_EQ(game->state()["netPhase"], "inMatch");
  EXPECT_EQ(game->state()["roomName"], room.info.name);
}

TEST_F(NetTest, HostKeepsItsOwnStageAndWaitsAloneUntilAnOpponentEnters) {
  open();
  // With the rate at 0 the failed random join leads to a new room. At another rate the draw could
  // start an offline match instead, and the wait for WaitingAlone() would time out.
  NetMng::mng->guestOfflineRate = 0;
  tap("OnlineMatchBtn");
  ASSERT_TRUE(runUntil([&] { return NetMng::mng->WaitingAlone(); }, 2));
  const auto room = hub.rooms().front();
  EXPECT_TRUE(room.info.visible);
  EXPECT_EQ(room.info.maxPlayers, 2);
  EXPECT_EQ(tv::findRoomProp(room.info.props, "roomLimit"), nullptr) << "a random room";
  // Compared with the game's own turnNo rather than a fixed number, so the case holds whichever
  // side was picked to start.
  EXPECT_EQ(*tv::findRoomProp(room.info.props, "turn"), tv::RoomValue(GmMng::turnNo));
  EXPECT_EQ(NetMng::mng->myAttr, "host");
  EXPECT_TRUE(OnlineMng::waitingFlag);

  peer.connect("Rex", 902, "40,5,9,11");
  // connect() is a request that completes through polling, so a frame goes by before the client is
  // asked to join.
  frame();
  peer.client->joinRandomRoom();
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 2));
  EXPECT_FALSE(NetMng::mng->WaitingAlone()) << "a due fallback is dropped from here on";
  // Hosting makes the player side 1, whatever turnNo says. Stage 6 and background 7 are the game's
  // own from open(); the 9 and 11 in the guest's data are not used, while its rank and ball are
  // still shown.
  EXPECT_EQ(GmMng::playerTurn, 1);
  EXPECT_EQ(GmMng::stgNo, 6);
  EXPECT_EQ(GmMng::backNo, 7);
  EXPECT_EQ(DataMng::RivalName, "Rex");
  EXPECT_EQ(DataMng::RivalRank, "40");
  EXPECT_EQ(DataMng::RivalBall, "5");
  // The guest reads the host's data and first side from the room.
  const auto host = peer.client->others().front();
  EXPECT_EQ(*tv::findRoomProp(host.props, "Data"), tv::RoomValue(std::string("12,3,6,7")));
  startMatch();
  EXPECT_EQ(GmMng::playMode, "online");
}

TEST_F(NetTest, FailedRandomJoinFallsBackOrCreatesByTheDraw) {
  // The draw is below the rate 20 times in 100: a rate of 100 always takes
  // the fallback, one of 0 never does.
  for (const int rate : {100, 0}) {
    SCOPED_TRACE(rate);
    open();
    NetMng::mng->guestOfflineRate = rate;
    tap("OnlineMatchBtn");
    // Half a second is 30 frames, enough for connecting, the failed join and the branch that
    // follows, but the room count is read before an offline match needs to have begun.
    run(0.5f);
    if (rate == 100) {
      EXPECT_TRUE(hub.rooms().empty());
      ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
      EXPECT_EQ(GmMng::playMode, "offline");
      EXPECT_EQ(GmMng::playerTurn, 2) << "presented as the side that joined";
      EXPECT_TRUE(DataMng::UserData.NetRoomID.ends_with("_dummy"));
      // The stored name is 17 characters followed by the six of "_dummy", 23 in all, so a match
      // without a room still has a room name to record.
      EXPECT_EQ(DataMng::UserData.NetRoomID.size(), 17u + 6u);
      EXPECT_EQ(game->state()["connection"], "disconnected");
    } else {
      // The pass before this one left the hub empty, so the single room counted here was made by
      // this game.
      ASSERT_EQ(hub.rooms().size(), 1u);
      EXPECT_EQ(GmMng::playerTurn, 1);
      EXPECT_TRUE(NetMng::mng->WaitingAlone());
    }
  }
}

// NetMng keeps the last random opponent's id in userid and turns the same id away once. An id of 0
// means no registered user, so two such opponents may well be different people: with userid 0 and
// a peer whose ID is 0 the values are equal, yet the match must start.
TEST_F(NetTest, RepeatOpponentFallsBackButAnUnregisteredOneIsNotRefused) {
  struct Case {
    int id;  // the other device's user id, also the last random opponent's
    bool refused;
  };
  for (const Case c : {Case{902, true}, Case{0, false}}) {
    SCOPED_TRACE(c.id);
    open();
    // Stands in for an earlier match against this opponent; it has to be set before the join, when
    // the ids are compared.
    NetMng::mng->userid = c.id;
    gameJoins(2, "Rex", c.id);
    if (c.refused) {
      ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
      EXPECT_EQ(GmMng::playMode, "offline");
      EXPECT_EQ(NetMng::mng->userid, 0) << "a third attempt may meet the player again";
      // The refusal is also seen from the other side: the game leaves the room, so the host is not
      // kept waiting for it.
      EXPECT_TRUE(runUntil([&] { return !peer.starting("left").empty(); }, 1));
    } else {
      startMatch();
      EXPECT_EQ(GmMng::playMode, "online");
    }
  }
}

// --- Start wait -----------------------------------------------------------------

TEST_F(NetTest, BothReadyStartsTheMatchOneSecondLater) {
  open();
  gameHosts();
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 2));
  peer.state("play");
  ASSERT_TRUE(runUntil([] { return NetMng::startWaitFlag; }, 1));
  // Taken on the frame in which the start wait is first seen. Both ends of the measurement are
  // noticed at frame steps, hence the tolerance of one and a half frames, 0.025 s, around the one
  // second.
  const double t0 = now();
  EXPECT_TRUE(OnlineMng::waitingFlag) << "the panel's wait goes on until the start";
  ASSERT_TRUE(runUntil([] { return !OnlineMng::waitingFlag; }, 2));
  EXPECT_NEAR(now() - t0, 1.0, 1.5 / 60);
  EXPECT_FALSE(NetMng::startWaitFlag);
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
  EXPECT_TRUE(gm().countFlag);
}

// Cancel ("cancel" or leaving) during the start wait: a random match fails to
// start and gives an event entry back in kind; a friend room shows the notice.
TEST_F(NetTest, CancelDuringTheStartWait) {
  struct Case {
    const char* how;  // "cancel" or "leave"
    bool event;
    bool video;
  };
  // The three cases cover an entry that cost nothing, one paid with a ticket and one paid with a
  // video. From Ticket 4 and EventAdPlay 1 they end at 4 and 1, 5 and 1, and 4 and 2: the refund
  // goes to the counter the entry was paid from and leaves the other alone.
  for (const Case c :
       {Case{"cancel", false, false}, Case{"leave", true, false}, Case{"cancel", true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.how << " event " << c.event << " video " << c.video);
    open();
    DataMng::UserData.Ticket = 4;
    DataMng::UserData.EventAdPlay = 1;
    // Init() is called directly below instead of pressing the button, so the mode and the way of
    // payment are set by hand first.
    GmMng::eventFlag = c.event;
    NetMng::paidWithVideo = c.video;
    GmMng::playMode = "online";
    NetMng::mng->guestOfflineRate = 0;
    NetMng::mng->Init(NetMng::kOnline);
    ASSERT_TRUE(runUntil([&] { return hub.rooms().size() == 1; }, 2));
    peer.connect("Rex", 902, "40,5,9,11");
    frame();
    peer.client->joinRandomRoom();
    ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 2));
    peer.state("play");
    ASSERT_TRUE(runUntil([] { return NetMng::startWaitFlag; }, 1));
    // A cancel arrives as a property change from a player still in the room, a leave as the
    // player's departure with no new state. Both must end the wait in the same way.
    if (std::string(c.how) == "cancel")
      peer.state("cancel");
    else
      peer.client->disconnect();
    // Longer than the one-second start wait, so the checks come after the moment at which an
    // uncancelled wait would have ended.
    run(1.2f);
    EXPECT_FALSE(GmMng::playFlag);
    EXPECT_TRUE(alertShown("OnlineRoomFailed"));
    // An opponent whose match did not start is not remembered, so the repeat rule does not turn
    // them away next time.
    EXPECT_EQ(NetMng::mng->userid, 0);
    EXPECT_EQ(game->state()["connection"], "disconnected");
    EXPECT_EQ(DataMng::UserData.Ticket, c.event && !c.video ? 5 : 4);
    EXPECT_EQ(DataMng::UserData.EventAdPlay, c.event && c.video ? 2 : 1);
    // Once only: the panel's close gives nothing back a second time.
    NetMng::mng->RefundEntry();
    EXPECT_EQ(DataMng::UserData.Ticket, c.event && !c.video ? 5 : 4);
  }
}

// An event match's wait that the player closes, started by the connection
// itself as a video entry does, ends the connection and gives the entry back.
TEST_F(NetTest, EventWaitClosedByThePlayerGivesTheEntryBack) {
  open();
  DataMng::UserData.EventAdPlay = 0;
  GmMng::eventFlag = true;
  // Selects the counter that is given back: EventAdPlay goes from 0 to 1 here, and no ticket is
  // involved.
  NetMng::paidWithVideo = true;
  GmMng::playMode = "online";
  NetMng::mng->guestOfflineRate = 0;
  NetMng::mng->Init(NetMng::kOnline);
  ASSERT_TRUE(runUntil([&] { return hub.rooms().size() == 1; }, 2));
  OnlineMng::mng->CloseBtnControl();
  frame();
  EXPECT_EQ(game->state()["connection"], "disconnected");
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 1);
  EXPECT_FALSE(CmnMng::processFlag);
  // The counter is checked again after this half minute, so a late second refund would show up as
  // 2.
  run(30);  // no fallback follows a closed wait
  EXPECT_FALSE(GmMng::playFlag);
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 1);
}

// --- Friend rooms -----------------------------------------------------------------

TEST_F(NetTest, FriendRoomCreatedByNumberAndJoined) {
  open();
  // The last second of a month, with milliseconds: the room number begins with the 1 of 123, while
  // the "roomLimit" text below stops at whole seconds.
  app->wallClock().set(std::chrono::sys_days{std::chrono::January / 31 / 2026} + 23h + 59min + 59s +
                       123ms);
  GmMng::playMode = "friend";
  NetMng::mng->Init(NetMng::kFriendCreate);
  ASSERT_TRUE(runUntil([&] { return hub.rooms().size() == 1; }, 2));
  const auto room = hub.rooms().front();
  const std::string number = DataMng::UserData.NetRoomID;
  EXPECT_EQ(room.info.name, number);
  EXPECT_TRUE(net_rules::ValidRoomNumber(number));
  EXPECT_EQ(number.size(), 12u);
  EXPECT_EQ(number[0], '1') << "the first digit of the milliseconds";
  EXPECT_FALSE(room.info.visible);
  EXPECT_EQ(*tv::findRoomProp(room.info.props, "roomLimit"),
            tv::RoomValue(std::string("2026-01-31 23:59:59")));
  EXPECT_EQ(OnlineMng::roomLimitTime, app->wallClock().now());

  peer.connect("Rex", 902, "40,5,9,11");
  frame();
  // The random join has to fail first, since the room is not visible. The same client then enters
  // by number, which shows that the room is open to those who know it.
  peer.client->joinRandomRoom();
  frame();
  EXPECT_TRUE(peer.has("join random failed NoMatch")) << "a friend room is not offered";
  peer.client->joinRoom(number);
  startMatch();
  EXPECT_EQ(GmMng::playMode, "friend");
}

TEST_F(NetTest, FriendJoinTakesTheRoomsTimeNeverLaterThanNow) {
  struct Case {
    std::string roomLimit;
    std::chrono::seconds ago;  // what roomLimitTime becomes, before now
  };
  // Now is 12:00:00. 11:55:00 is taken as it is, 300 s ago; 12:30:00 lies ahead and is held to
  // now; text that is no time also gives now. A host with a wrong clock therefore cannot push the
  // time into the future.
  for (const Case& c : {Case{"2026-03-01 11:55:00", 300s}, Case{"2026-03-01 12:30:00", 0s},
                        Case{"not a time", 0s}}) {
    SCOPED_TRACE(c.roomLimit);
    open();
    const auto t = std::chrono::sys_days{std::chrono::March / 1 / 2026} + 12h;
    app->wallClock().set(t);
    peer.connect("Rex", 902, "40,5,9,11");
    frame();
    peer.client->createRoom(
        "424242424242",
        {.maxPlayers = 2, .visible = false, .props = {{"turn", 1}, {"roomLimit", c.roomLimit}}});
    frame();
    GmMng::playMode = "friend";
    // The join reads the number from the stored user data, so it must be there before Init().
    DataMng::UserData.NetRoomID = "424242424242";
    NetMng::mng->Init(NetMng::kFriendJoin);
    ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 2));
    EXPECT_EQ(OnlineMng::roomLimitTime, t - c.ago);
    EXPECT_EQ(GmMng::turnNo, 1);
    EXPECT_EQ(GmMng::playerTurn, 2);
  }
}

// --- Failures before a match ---------------------------------------------------------

TEST_F(NetTest, RefusalsAndFailuresEndInTheFallbackTheAlertOrTheCaution) {
  struct Case {
    const char* what;
    const char* kind;
  };
  const Case cases[] = {{"max ccu", NetMng::kOnline},
                        {"max ccu", NetMng::kFriendCreate},
                        {"max ccu", NetMng::kFriendJoin},
                        {"connect fails", NetMng::kOnline},
                        {"connect fails", NetMng::kFriendCreate},
                        {"connect fails", NetMng::kFriendJoin},
                        {"no service", NetMng::kOnline},
                        {"not a number", NetMng::kFriendJoin},
                        {"no such room", NetMng::kFriendJoin}};
  for (const Case& c : cases) {
    const std::string what = c.what, kind = c.kind;
    SCOPED_TRACE(what + " " + kind);
    // An empty address means the game has no room service at all. The other failures keep a valid
    // address and are set up on the hub afterwards, because open() resets the hub's limit and
    // failure switch.
    open(501, what == "no service" ? "" : "ws://rooms.test/rooms");
    if (what == "max ccu") {
      // One place only, and the other device takes it, so the game's own connection is the one
      // refused.
      hub.setMaxCcu(1);
      peer.connect("Rex", 902, "1,0,0,0");
      frame();
    }
    hub.setConnectsFail(what == "connect fails");
    if (kind == NetMng::kFriendCreate) {
      OnlineMng::mng->Init("FriendIndex");
      OnlineMng::mng->OnFriendMenuButton("Create");
    } else if (kind == NetMng::kFriendJoin) {
      OnlineMng::mng->Init("FriendIndex");
      OnlineMng::mng->OnFriendMenuButton("Enter");
      auto* entry = dynamic_cast<tv::TextEntry*>(named("RoomIdInput"));
      // Both entries are 12 characters long, so the first fails for its letter and not for its
      // length; the second is well formed but names no room.
      entry->setText(what == "not a number" ? "12345678901x" : "123456789012");
      OnlineMng::mng->OnFriendMenuButton("Start");
    } else {
      tap("OnlineMatchBtn");
    }
    run(0.5f);
    EXPECT_EQ(game->state()["connection"], "disconnected");
    EXPECT_FALSE(shown("MatchingObj") && text("WaitText")->text == "Connecting...")
        << "never left on Connecting...";
    // Each way in has its own ending: the random match goes on offline as side 2, creating a
    // friend room closes the panel and shows an alert, and joining one stays on the entry form
    // with a caution so the number can be tried again.
    if (kind == NetMng::kOnline) {
      ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
      EXPECT_EQ(GmMng::playMode, "offline");
      EXPECT_EQ(GmMng::playerTurn, 2);
    } else if (kind == NetMng::kFriendCreate) {
      EXPECT_TRUE(alertShown("FriendRoomFailed"));
      EXPECT_FALSE(OnlineMng::mng->IsShown());
    } else {
      // A malformed number and an unknown one give the same text; trouble with the service gives
      // the other one.
      const bool notFound = what == "not a number" || what == "no such room";
      EXPECT_TRUE(shown("EnterCautionText"));
      EXPECT_EQ(text("EnterCautionText")->text,
                notFound ? "ROOM ID not found." : "Room enter failed.Please try again later.");
      EXPECT_FALSE(shown("MatchingObj"));
    }
  }
}

TEST_F(NetTest, ClosingThePanelWhileConnectingEndsTheConnection) {
  open();
  GmMng::playMode = "friend";
  OnlineMng::mng->Init("FriendIndex");
  OnlineMng::mng->OnFriendMenuButton("Create");
  // No frame has run since the button, so the cancel below reaches a connection that is still
  // being made. The half second after it would be enough for that connection to finish and create
  // a room.
  EXPECT_EQ(game->state()["connection"], "connecting");
  OnlineMng::mng->OnCancelButton();
  run(0.5f);
  EXPECT_EQ(game->state()["connection"], "disconnected");
  EXPECT_TRUE(hub.rooms().empty()) << "no room made after the panel closed";
}

TEST_F(NetTest, ConnectingTwiceStartsOneConnection) {
  open();
  NetMng::mng->guestOfflineRate = 0;
  GmMng::playMode = "online";
  NetMng::mng->Init(NetMng::kOnline);
  // Once more within the same frame, before anything is polled; the third call comes a frame
  // later, when the connection has moved on. Neither may open a second connection or room.
  NetMng::mng->Init(NetMng::kOnline);
  frame();
  NetMng::mng->Init(NetMng::kOnline);
  run(0.5f);
  EXPECT_EQ(hub.connectionCount(), 1);
  EXPECT_EQ(hub.rooms().size(), 1u);
}

// "--start-mode online": start-up, the title's start and the online button,
// then the random room of the other device.
TEST_F(NetTest, StartModeOnlineGoesOnToARandomMatch) {
  fresh();
  app->setRooms(hub.client());
  peer.client = hub.client();
  peer.connect("Rex", 902, "40,5,9,11");
  // Only the other device is polled, as no game has been launched for the App yet. Its room must
  // exist before the launch, or the game's random join would find nothing.
  peer.client->poll();
  peer.client->createRoom("", {.maxPlayers = 2, .visible = true, .props = {{"turn", 1}}});
  GameOptions options;
  options.rooms = "ws://rooms.test/rooms";
  options.startMode = "online";
  launch(std::make_unique<TalvorineGame>(options));
  ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 10));
  EXPECT_EQ(GmMng::playMode, "online");
  startMatch();
  EXPECT_EQ(game->state()["opponentName"], "Rex");
}

TEST_F(NetTest, JapanConnectsInTheJapaneseRegion) {
  open();
  // Set before the button, since the region is chosen when the connection is made.
  DataMng::Area = "JP";
  NetMng::mng->guestOfflineRate = 0;
  tap("OnlineMatchBtn");
  ASSERT_TRUE(runUntil([&] { return hub.rooms().size() == 1; }, 2));
  EXPECT_EQ(hub.rooms().front().region, "jp");
  EXPECT_EQ(hub.rooms().front().appVersion, "4");
}

// --- Rules ----------------------------------------------------------------------------

TEST(NetRules, FriendRoomNumberDrawsTheStampsDigitsWithoutReplacement) {
  const auto t =
      std::chrono::sys_days{std::chrono::January / 31 / 2024} + 23h + 59min + 58s + 123ms;
  const std::string stamp = "12358592331012024";  // fffssmmHHddMMyyyy
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    tv::Random random(seed);
    const std::string n = net_rules::FriendRoomNumber(t, random);
    ASSERT_EQ(n.size(), 12u);
    EXPECT_EQ(n[0], '1');
    // The first digit is fixed, which leaves 16 digits for the 11 drawn ones. Removing each digit
    // as it is used makes repeats count: 8 occurs once in the stamp, so a number with two 8s fails
    // on the second.
    std::string pool = stamp.substr(1);
    for (char d : n.substr(1)) {
      const auto at = pool.find(d);
      // Must stop the test rather than only record a failure, because erasing at npos throws.
      ASSERT_NE(at, std::string::npos) << n << ": " << d << " drawn more often than it occurs";
      pool.erase(at, 1);
    }
  }
}

TEST(NetRules, PeerDataIsHeldToTheTables) {
  struct Case {
    const char* data;
    int rank, ball, stage, back;
  };
  // Out-of-range values are clamped: "7,99,-4,20" becomes ball 26, stage 0, background 19, and
  // rank 0 becomes 1. A field that is missing, is not a plain number or overflows falls back to
  // the lowest value, so the huge rank gives 1 and not a maximum. Spaces spoil only their own
  // field: "5, 2,1 ,1" loses ball and stage but keeps rank 5 and background 1. Fields after the
  // fourth are ignored.
  for (const Case& c : {Case{"12,3,0,5", 12, 3, 0, 5}, Case{"7,99,-4,20", 7, 26, 0, 19},
                        Case{"0,1,14,19", 1, 1, 14, 19}, Case{"x,y", 1, 0, 0, 0},
                        Case{"", 1, 0, 0, 0}, Case{"99999999999999,3,3", 1, 3, 3, 0},
                        Case{"5,2,1,1,9,9", 5, 2, 1, 1}, Case{"5, 2,1 ,1", 5, 0, 0, 1}}) {
    SCOPED_TRACE(c.data);
    const auto d = net_rules::ParsePeerData(c.data);
    EXPECT_EQ(d.rank, c.rank);
    EXPECT_EQ(d.ball, c.ball);
    EXPECT_EQ(d.stage, c.stage);
    EXPECT_EQ(d.back, c.back);
  }
}

TEST(NetRules, NamesRoomNumbersAndAddresses) {
  // Nothing printable is left here, so the default name is used; in the next case the line break
  // is removed without putting a space in its place.
  EXPECT_EQ(net_rules::PeerName("  \x07\t "), "GUEST USER");
  EXPECT_EQ(net_rules::PeerName("ab\ncd"), "abcd");
  for (const char* ok : {"1", "123456789012"}) EXPECT_TRUE(net_rules::ValidRoomNumber(ok)) << ok;
  // Accepted are 1 to 12 ASCII digits. Refused here are no digits, 13 of them, a space inside,
  // full-width digits and a letter.
  for (const char* bad : {"", "1234567890123", "12 34", "１２", "12a"})
    EXPECT_FALSE(net_rules::ValidRoomNumber(bad)) << bad;
  // The scheme follows the page's, https to wss and http to ws, host and port are kept and
  // "/rooms" is added. An empty origin gives an empty address, which is how the game is told there
  // is no service.
  EXPECT_EQ(net_rules::RoomsUrlBeside("https://game.example:8443"),
            "wss://game.example:8443/rooms");
  EXPECT_EQ(net_rules::RoomsUrlBeside("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/rooms");
  EXPECT_EQ(net_rules::RoomsUrlBeside(""), "");
  // "/rooms" is filled in when the address has no path; a given path such as "/r2" is kept.
  EXPECT_EQ(net_rules::ParseRoomsUrl("ws://127.0.0.1:9000"), "ws://127.0.0.1:9000/rooms");
  EXPECT_EQ(net_rules::ParseRoomsUrl("wss://h.example/r2"), "wss://h.example/r2");
  // Refused in turn for a scheme that is not a WebSocket one, a missing host, a user name before
  // the host, and a port above 65535.
  for (const char* bad : {"https://h.example", "wss://", "ws://u@h/rooms", "wss://h:99999"})
    EXPECT_FALSE(net_rules::ParseRoomsUrl(bad)) << bad;
}

}  // namespace
}  // namespace talvorine::testing
