// The in-process room service: matching, named rooms, properties, call order
// and buffering, departures, refusals, and delivery only inside poll().
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/net/local_rooms.hpp"
#include "engine/net/room_event_log.hpp"

namespace tv {
namespace {

using Lines = std::vector<std::string>;

// The heap-held client reports to the log beside it. Listener calls append to log.lines, so a test
// sees an event after a poll and not when the request is made.
struct Device {
  std::unique_ptr<LocalRoomClient> client;
  RoomEventLog log;
  int actor() const { return client->localPlayer().actor; }
  // Hands over the collected lines and leaves the log empty, so an expectation covers just what
  // arrived since the previous take().
  Lines take() { return std::exchange(log.lines, {}); }
};

// Several clients share one hub inside a single thread. Tests issue requests, call pollAll() to
// have the results delivered, then compare what take() returns.
class LocalRooms : public ::testing::Test {
 protected:
  // Makes a client that is not yet connected. Devices are held by pointer because the listener
  // keeps the address of d->log and callers keep the returned reference; both must survive the
  // vector growing.
  Device& device(const std::string& nickname) {
    auto& d = devices_.emplace_back(std::make_unique<Device>());
    d->client = hub.client();
    d->client->setListener(&d->log);
    d->client->setNickname(nickname);
    return *d;
  }
  // Connects and consumes the "connected" line. Unsuitable where the hub is to refuse the
  // connection: such tests start from device() instead.
  Device& online(const std::string& nickname, const std::string& region = "") {
    Device& d = device(nickname);
    EXPECT_TRUE(d.client->connect({.url = "", .appVersion = "4", .region = region}));
    pollAll();
    EXPECT_EQ(d.take(), Lines{"connected"});
    return d;
  }
  // Polls in creation order. A device created earlier can still see the effect of a later one's
  // request in the same pass, because the hub acts on requests without waiting for the requester's
  // poll.
  void pollAll() {
    for (auto& d : devices_) d->client->poll();
  }
  // a creates a random room, b joins it.
  void meet(Device& a, Device& b) {
    // With room for two players, b's arrival fills the room. The lines logged on the way are
    // thrown away so that callers start from empty logs.
    a.client->createRoom("", {.maxPlayers = 2, .visible = true, .props = {{"turn", 1}}});
    pollAll();
    b.client->joinRandomRoom();
    pollAll();
    a.take();
    b.take();
  }

  // Declared before devices_, so it is destroyed after them and the clients can still reach it as
  // they go.
  LocalRoomHub hub;

 private:
  std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(LocalRooms, RandomJoinMeetsWithinTheNamespaceOnly) {
  Device& a = online("ann");
  Device& b = online("bob");
  Device& jp = online("jun", "jp");
  // No room exists yet, so this must fail, and the failure too has to wait for the poll.
  a.client->joinRandomRoom();
  EXPECT_TRUE(a.log.lines.empty()) << "nothing before poll";
  pollAll();
  EXPECT_EQ(a.take(), Lines{"join random failed NoMatch"});

  // Set before there is a room: properties belong to the player and are carried into the one
  // created next, where b reads ID as 7.
  a.client->setLocalProperties({{"ID", 7}, {"State", std::string("wait")}});
  a.client->createRoom("", {.maxPlayers = 2, .visible = true, .props = {{"turn", 2}}});
  pollAll();
  EXPECT_EQ(a.take(), (Lines{"created", "joined"}));
  // jp asks first, while one of the two places is still free. After b has joined, a full room
  // would explain the refusal just as well as the other region.
  jp.client->joinRandomRoom();
  b.client->joinRandomRoom();
  pollAll();
  EXPECT_EQ(jp.take(), Lines{"join random failed NoMatch"});
  EXPECT_EQ(b.take(), Lines{"joined"});
  // a is polled before b, yet learns of the arrival in the same pass.
  EXPECT_EQ(a.take(), Lines{"entered " + std::to_string(b.actor()) + " bob"});

  auto room = b.client->room();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->name, a.client->room()->name);
  EXPECT_EQ(room->playerCount, 2);
  EXPECT_EQ(*findRoomProp(room->props, "turn"), RoomValue(2));
  ASSERT_EQ(b.client->others().size(), 1u);
  const RoomPlayer host = b.client->others()[0];
  EXPECT_EQ(host.nickname, "ann");
  EXPECT_EQ(*findRoomProp(host.props, "ID"), RoomValue(7));
  EXPECT_EQ(b.client->players().size(), 2u);
  // The local player is part of players() but not of others(), and the host who was there first
  // comes before it.
  EXPECT_TRUE(b.client->players()[1].isLocal);
  ASSERT_EQ(hub.rooms().size(), 1u);
  EXPECT_EQ(hub.rooms()[0].actors, (std::vector<int>{a.actor(), b.actor()}));
}

TEST_F(LocalRooms, NamedRoomsRefuseWithTheirCause) {
  Device& a = online("ann");
  Device& b = online("bob");
  Device& c = online("cat");
  a.client->createRoom("123456789012", {.maxPlayers = 2, .visible = false, .props = {}});
  pollAll();
  EXPECT_EQ(a.take(), (Lines{"created", "joined"}));

  b.client->joinRandomRoom();  // invisible to random joins
  // The name is taken even though the room is hidden: visibility affects random matching, not the
  // uniqueness of names.
  c.client->createRoom("123456789012", {});
  pollAll();
  EXPECT_EQ(b.take(), Lines{"join random failed NoMatch"});
  EXPECT_EQ(c.take(), Lines{"create failed NameTaken"});

  // Two different refusals: the first name is rejected for its form, the second is well formed but
  // belongs to no room.
  c.client->createRoom("bad name!", {});
  b.client->joinRoom("000000000000");
  pollAll();
  EXPECT_EQ(c.take(), Lines{"create failed Invalid"});
  EXPECT_EQ(b.take(), Lines{"join failed NotFound"});

  // Takes effect at the hub without a poll in between, so b's request on the next line already
  // meets a closed room. One of two places is free, which rules out Full as the cause.
  a.client->setRoomOpen(false);
  b.client->joinRoom("123456789012");
  pollAll();
  EXPECT_EQ(b.take(), Lines{"join failed Closed"});
  a.client->setRoomOpen(true);
  b.client->joinRoom("123456789012");
  pollAll();
  EXPECT_EQ(b.take(), Lines{"joined"});
  // The room is open again and holds a and b, so its limit of two is what stops c.
  c.client->joinRoom("123456789012");
  pollAll();
  EXPECT_EQ(c.take(), Lines{"join failed Full"});
  // b is already in a room, and that is checked before any matching; otherwise the answer would be
  // NoMatch, as the one room is hidden and full.
  b.client->joinRandomRoom();
  pollAll();
  EXPECT_EQ(b.take(), Lines{"join random failed InRoom"});
}

TEST_F(LocalRooms, PropertyChangesReachEveryoneTheChangerIncluded) {
  Device& a = online("ann");
  Device& b = online("bob");
  meet(a, b);
  b.client->setLocalProperties({{"State", std::string("play")}, {"Limit", 300.0f}});
  // The changer's own view is updated at the call, while the event about it waits for the poll.
  EXPECT_EQ(*findRoomProp(b.client->localPlayer().props, "State"), RoomValue("play"));
  a.client->setRoomOpen(false);
  pollAll();
  const std::string line = "props " + std::to_string(b.actor()) + " State=play Limit=300";
  // Both devices get the two changes in the order they were made. State stays ahead of Limit, as
  // given and not sorted. The "room " line lists no property because just the open flag changed.
  EXPECT_EQ(a.take(), (Lines{line, "room "}));
  EXPECT_EQ(b.take(), (Lines{line, "room "}));
  EXPECT_EQ(*findRoomProp(a.client->others()[0].props, "State"), RoomValue("play"));
  EXPECT_FALSE(b.client->room()->open);

  b.client->setNickname("bobby");
  pollAll();
  EXPECT_EQ(a.client->others()[0].nickname, "bobby");
}

TEST_F(LocalRooms, CallsArriveInOneOrderOnBothAndAreReplayedToLaterJoiners) {
  Device& a = online("ann");
  Device& b = online("bob");
  a.client->createRoom("room-1", {});
  pollAll();
  // Called while a is alone. The hub must keep the call, since b joins later and still has to
  // receive it.
  a.client->rpc("SetLimitTimeRPC", {12.5f, 1});
  pollAll();
  b.client->joinRoom("room-1");
  pollAll();
  const std::string first = "rpc " + std::to_string(a.actor()) + " SetLimitTimeRPC 12.5 1";
  // The replay comes after "joined", so a listener knows it is in the room before it handles old
  // calls.
  EXPECT_EQ(b.take(), (Lines{"joined", first}));

  // Calls from two senders are interleaved without a poll between them. The expected order is that
  // of the calls, not grouped by sender, and a sender gets its own calls back in that same
  // sequence.
  a.client->rpc("PutBallRPC", {5});
  b.client->rpc("TimeOverPRC", {2});
  a.client->rpc("ChangeTurnRPC", {2});
  pollAll();
  Lines expected{"rpc " + std::to_string(a.actor()) + " PutBallRPC 5",
                 "rpc " + std::to_string(b.actor()) + " TimeOverPRC 2",
                 "rpc " + std::to_string(a.actor()) + " ChangeTurnRPC 2"};
  EXPECT_EQ(b.take(), expected);
  // a's log has not been taken since the start, so the earlier lines go in front. Its first call
  // precedes b's entry because it was made before b joined.
  expected.insert(expected.begin(),
                  {"created", "joined", first, "entered " + std::to_string(b.actor()) + " bob"});
  EXPECT_EQ(a.take(), expected);
  // One call from before b joined plus the three after it.
  EXPECT_EQ(hub.findRoom("room-1")->bufferedCalls, 4u);
}

TEST_F(LocalRooms, DeparturesAreReportedWithTheirKind) {
  Device& a = online("ann");
  Device& b = online("bob");
  meet(a, b);
  const std::string bob = std::to_string(b.actor());
  // Leaving clears room() at once and gives the leaver no event; the player who stays behind gets
  // one.
  b.client->leaveRoom();
  EXPECT_FALSE(b.client->room());
  pollAll();
  EXPECT_EQ(a.take(), Lines{"left " + bob});
  EXPECT_TRUE(b.take().empty());
  EXPECT_EQ(a.client->room()->playerCount, 1);

  b.client->joinRandomRoom();
  pollAll();
  b.take();
  a.take();
  // The actor number in bob is still right after leaving and rejoining, so it identifies the
  // connection and not one stay in a room. To a, a lost connection looks the same as a normal
  // leave; the cause is reported to b alone.
  EXPECT_TRUE(hub.dropConnection(b.actor()));
  pollAll();
  EXPECT_EQ(a.take(), Lines{"left " + bob});
  EXPECT_EQ(b.take(), Lines{"disconnected ConnectionLost"});
  EXPECT_FALSE(b.client->busy());
  EXPECT_FALSE(b.client->room());

  // The client stops being busy at the call, but its "disconnected" line is still held back until
  // the poll.
  a.client->disconnect();
  EXPECT_FALSE(a.client->busy());
  pollAll();
  EXPECT_EQ(a.take(), Lines{"disconnected ClientLeft"});
  EXPECT_TRUE(hub.rooms().empty()) << "a room with nobody left is gone";
}

TEST_F(LocalRooms, RefusalsAndRequestsOutsideAConnection) {
  Device& a = online("ann");
  // A second connect() on a connected client is refused through the return value and leaves the
  // connection as it was.
  EXPECT_FALSE(a.client->connect({.url = "", .appVersion = "4", .region = ""}));
  // ann already takes up the single permitted connection, so bob will be one too many.
  hub.setMaxCcu(1);
  Device& b = device("bob");
  b.client->rpc("PutBallRPC", {1});  // dropped: not connected
  b.client->joinRandomRoom();
  // True means that the attempt has begun, not that it will succeed: the refusal arrives as an
  // event, and busy() holds until then.
  EXPECT_TRUE(b.client->connect({.url = "", .appVersion = "4", .region = ""}));
  EXPECT_TRUE(b.client->busy());
  pollAll();
  EXPECT_EQ(b.take(), Lines{"disconnected MaxCcu"});
  EXPECT_FALSE(b.client->busy());
  EXPECT_EQ(hub.connectionCount(), 1);

  // Zero lifts the limit, as the final connect in this test shows.
  hub.setMaxCcu(0);
  hub.setConnectsFail(true);
  b.client->connect({.url = "", .appVersion = "4", .region = ""});
  pollAll();
  EXPECT_EQ(b.take(), Lines{"disconnected ConnectFailed"});
  hub.setConnectsFail(false);

  a.client->leaveRoom();  // dropped: not in a room
  a.client->setRoomOpen(false);
  pollAll();
  EXPECT_TRUE(a.take().empty());
  // Shutting down ends the current connections but not the hub, which accepts a new one straight
  // afterwards.
  hub.shutdown();
  pollAll();
  EXPECT_EQ(a.take(), Lines{"disconnected ServerClosed"});
  EXPECT_TRUE(a.client->connect({.url = "", .appVersion = "4", .region = ""}));
  pollAll();
  EXPECT_EQ(a.take(), Lines{"connected"});
}

// b is made directly from the hub, not through device(), so that the test can destroy it. It has
// no nickname, hence the trailing space in its "entered" line.
TEST_F(LocalRooms, ADestroyedClientLeavesAsADisconnection) {
  Device& a = online("ann");
  // Not polled until the end, so a's four events queue up and must come out in the order they
  // happened.
  a.client->createRoom("", {});
  auto b = hub.client();
  b->connect({.url = "", .appVersion = "4", .region = ""});
  b->poll();
  b->joinRandomRoom();
  const std::string bob = std::to_string(b->localPlayer().actor);
  b.reset();
  pollAll();
  EXPECT_EQ(a.take(), (Lines{"created", "joined", "entered " + bob + " ", "left " + bob}));
  EXPECT_EQ(hub.connectionCount(), 1);
}

TEST(AppRooms, TheAppDeliversRoomEventsInItsFrame) {
  App app(AppConfig::testing());
  LocalRoomHub hub;
  RoomEventLog log;
  // The app takes over the client, and from here frame() does the polling that the other tests do
  // by hand.
  app.setRooms(hub.client());
  app.rooms().setListener(&log);
  app.rooms().connect({.url = "", .appVersion = "4", .region = ""});
  EXPECT_TRUE(log.lines.empty());
  app.frame();
  EXPECT_EQ(log.lines, Lines{"connected"});
}

}  // namespace
}  // namespace tv
