// The game's WebSocket room client against talvorine-server's room service,
// both in this process: matching, named rooms, property events, the order of
// remote calls, the concurrent-user limit, a server that goes away, and TLS
// with the server's own certificate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/net/beast_room_client.hpp"
#include "engine/net/room_event_log.hpp"
#include "server/common/tls.hpp"
#include "server/rooms/room_service.hpp"
#include "tests/net/room_wait.hpp"

namespace tv {
namespace {

using Lines = std::vector<std::string>;
using testing::pollUntil;

struct Device {
  // The client keeps a pointer to the log, so a Device must stay at one address while it is in
  // use. The fixture therefore holds its devices through unique_ptr.
  explicit Device(const std::string& nickname, BeastRoomOptions options = {})
      : client(createBeastRoomClient(std::move(options))) {
    client->setListener(&log);
    client->setNickname(nickname);
  }
  void connect(const std::string& url, const std::string& region = "") {
    // This asserts only that the attempt was started. Whether it succeeded arrives later as a line
    // in the log, so callers have to wait for that line.
    ASSERT_TRUE(client->connect({.url = url, .appVersion = "4", .region = region}));
  }
  int actor() const { return client->localPlayer().actor; }
  std::string id() const { return std::to_string(actor()); }
  std::unique_ptr<RoomClient> client;
  RoomEventLog log;
};

class RoomClientServer : public ::testing::Test {
 protected:
  // SetUp calls this with the default settings. A test may call it again with others, which
  // replaces the server, so devices should connect after that call.
  void start(tvs::rooms::RoomSettings settings = {}) {
    server_ = std::make_unique<tvs::rooms::LocalRoomServer>(std::move(settings));
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
  }
  void SetUp() override { start(); }

  Device& device(const std::string& nickname) {
    // The returned reference stays valid when more devices are added: the vector may move its
    // pointers, but not the devices they own.
    return *devices_.emplace_back(std::make_unique<Device>(nickname));
  }
  // Connected and greeted.
  Device& online(const std::string& nickname, const std::string& region = "") {
    Device& d = device(nickname);
    d.connect(server_->url(), region);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(waitFor(d, "connected"));
    return d;
  }
  // Hands over all devices, not just the one being waited for, so the other clients keep handling
  // their traffic in the meantime.
  bool until(const std::function<bool()>& done) {
    std::vector<RoomClient*> clients;
    for (auto& d : devices_) clients.push_back(d->client.get());
    return pollUntil(clients, done);
  }
  // The log keeps old lines, so this succeeds at once if the line was ever written. To wait for a
  // repeat of an event, count the lines instead.
  bool waitFor(Device& d, const std::string& line) {
    return until([&] { return d.log.has(line); });
  }
  // `host` creates a random room, `guest` joins it.
  void meet(Device& host, Device& guest) {
    host.client->createRoom("", {.maxPlayers = 2, .visible = true, .props = {{"turn", 1}}});
    ASSERT_TRUE(waitFor(host, "joined"));
    guest.client->joinRandomRoom();
    // The expected line is put together before the wait begins, so it uses the number the guest
    // holds before its join has been confirmed.
    ASSERT_TRUE(
        waitFor(host, "entered " + guest.id() + " " + guest.client->localPlayer().nickname));
    ASSERT_TRUE(waitFor(guest, "joined"));
  }

  std::unique_ptr<tvs::rooms::LocalRoomServer> server_;
  std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(RoomClientServer, TwoClientsMeetByRandomJoinWithinTheirNamespace) {
  Device& ann = online("ann");
  Device& bob = online("bob");
  Device& jun = online("jun", "jp");
  ann.client->joinRandomRoom();
  // No room exists yet. The failed search must not create one either, as the snapshot at the end
  // finds a single room.
  ASSERT_TRUE(waitFor(ann, "join random failed NoMatch"));

  // Set before ann is in any room, so the values have to travel with her when bob meets her. They
  // add no line to her own log, which the exact comparison below confirms.
  ann.client->setLocalProperties({{"ID", 7}, {"State", std::string("wait")}});
  meet(ann, bob);
  EXPECT_EQ(ann.log.lines, (Lines{"connected", "join random failed NoMatch", "created", "joined",
                                  "entered " + bob.id() + " bob"}));
  jun.client->joinRandomRoom();
  ASSERT_TRUE(waitFor(jun, "join random failed NoMatch"));

  auto room = bob.client->room();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->name, ann.client->room()->name);
  EXPECT_EQ(room->playerCount, 2);
  EXPECT_EQ(*findRoomProp(room->props, "turn"), RoomValue(1));
  ASSERT_EQ(bob.client->others().size(), 1u);
  EXPECT_EQ(bob.client->others()[0].nickname, "ann");
  EXPECT_EQ(*findRoomProp(bob.client->others()[0].props, "ID"), RoomValue(7));
  auto snapshot = server_->service().snapshot();
  ASSERT_EQ(snapshot.rooms.size(), 1u);
  EXPECT_EQ(snapshot.rooms[0].players.size(), 2u);
}

// A hidden room is out of reach for random joins even with a free place, but can be entered by
// anyone who knows its name. Each refusal carries its own cause, so the game can tell a taken
// name, a missing room and a full one apart.
TEST_F(RoomClientServer, NamedRoomsAreJoinedByNameOrRefusedWithTheirCause) {
  Device& ann = online("ann");
  Device& bob = online("bob");
  Device& cat = online("cat");
  ann.client->createRoom("123456789012", {.maxPlayers = 2, .visible = false, .props = {}});
  ASSERT_TRUE(waitFor(ann, "joined"));
  // Both requests go out before either answer is awaited; they come from different clients, so
  // their order does not matter.
  bob.client->joinRandomRoom();
  cat.client->createRoom("123456789012", {});
  ASSERT_TRUE(waitFor(bob, "join random failed NoMatch"));
  ASSERT_TRUE(waitFor(cat, "create failed NameTaken"));

  bob.client->joinRoom("000000000000");
  ASSERT_TRUE(waitFor(bob, "join failed NotFound"));
  bob.client->joinRoom("123456789012");
  ASSERT_TRUE(waitFor(bob, "joined"));
  EXPECT_EQ(bob.client->room()->name, "123456789012");
  // ann and bob fill both places, so the room is found by its name but refuses a third player.
  cat.client->joinRoom("123456789012");
  ASSERT_TRUE(waitFor(cat, "join failed Full"));
}

TEST_F(RoomClientServer, PropertyChangesReachBothPlayers) {
  Device& ann = online("ann");
  Device& bob = online("bob");
  meet(ann, bob);
  bob.client->setLocalProperties({{"State", std::string("play")}});
  ann.client->setLocalProperties({{"State", std::string("play")}});
  // Each player hears of both changes, its own included, so a client can react to its own change
  // through the same event as to the other's.
  for (Device* d : {&ann, &bob}) {
    ASSERT_TRUE(waitFor(*d, "props " + bob.id() + " State=play"));
    ASSERT_TRUE(waitFor(*d, "props " + ann.id() + " State=play"));
  }
  // The event alone is not enough: the stored copy of the other player must hold the new value
  // too.
  EXPECT_EQ(*findRoomProp(ann.client->others()[0].props, "State"), RoomValue("play"));
  ann.client->setRoomOpen(false);
  ASSERT_TRUE(waitFor(bob, "room "));
  EXPECT_FALSE(bob.client->room()->open);
}

TEST_F(RoomClientServer, RemoteCallsArriveInOneOrderOnBothAndReplayToALaterJoiner) {
  Device& ann = online("ann");
  Device& bob = online("bob");
  ann.client->createRoom("r1", {});
  ASSERT_TRUE(waitFor(ann, "joined"));
  ann.client->rpc("SetLimitTimeRPC", {287.5f, 1});
  // The caller receives its own call as an event as well, which is what lets both sides see the
  // same sequence.
  ASSERT_TRUE(waitFor(ann, "rpc " + ann.id() + " SetLimitTimeRPC 287.5 1"));
  bob.client->joinRoom("r1");
  ASSERT_TRUE(waitFor(bob, "joined"));
  // bob was not in the room when the call was made, yet gets it on joining, exactly once and with
  // ann as the sender.
  EXPECT_EQ(bob.log.starting("rpc"), Lines{"rpc " + ann.id() + " SetLimitTimeRPC 287.5 1"});

  // Both send at once, in bursts, without waiting for each other.
  for (int i = 0; i < 12; ++i) {
    ann.client->rpc("PutBallRPC", {i});
    bob.client->rpc("ChangeTurnRPC", {i});
    // Polls after i = 3, 7 and 11, so the calls go out in bursts of four from each client.
    if (i % 4 == 3) {
      ann.client->poll();
      bob.client->poll();
    }
  }
  // Twelve calls from each client make 24, and the earlier SetLimitTimeRPC makes 25. Both logs
  // must be complete before they are compared, or one that is merely behind would look different.
  ASSERT_TRUE(until([&] {
    return ann.log.starting("rpc").size() == 25 && bob.log.starting("rpc").size() == 25;
  }));
  // How the two senders' calls interleave is left open; what matters is that both clients see the
  // same interleaving.
  EXPECT_EQ(ann.log.starting("rpc"), bob.log.starting("rpc"));
}

TEST_F(RoomClientServer, DeparturesAndAServerThatGoesAway) {
  Device& ann = online("ann");
  Device& bob = online("bob");
  meet(ann, bob);
  bob.client->leaveRoom();
  ASSERT_TRUE(waitFor(ann, "left " + bob.id()));
  bob.client->joinRandomRoom();
  // The first "joined" is still in bob's log from the meeting, so the test counts lines rather
  // than waiting for the text.
  ASSERT_TRUE(until([&] { return bob.log.starting("joined").size() == 2; }));
  // Read while bob is still connected. He returns under the same number, so both departures in
  // ann's log carry it.
  const std::string bobId = bob.id();
  bob.client->disconnect();
  ASSERT_TRUE(until([&] { return ann.log.starting("left").size() == 2; }));
  EXPECT_EQ(ann.log.starting("left"), (Lines{"left " + bobId, "left " + bobId}));
  EXPECT_EQ(ann.client->room()->playerCount, 1);

  // The server waits for its last words to be answered: stop it aside.
  std::thread stopping([&] { server_->stop(); });
  EXPECT_TRUE(waitFor(ann, "disconnected ServerClosed"));
  stopping.join();
  // Losing the server must leave the client idle and out of its room, so that the same object can
  // try to connect again.
  EXPECT_FALSE(ann.client->busy());
  EXPECT_FALSE(ann.client->room());
  // The server object still exists and can give its address, but nothing listens there, so the
  // failure arrives as a log line.
  ann.client->connect({.url = server_->url(), .appVersion = "4", .region = ""});
  ASSERT_TRUE(waitFor(ann, "disconnected ConnectFailed"));
}

TEST_F(RoomClientServer, TheConcurrentUserLimitRefusesWithItsCause) {
  // Replaces the server from SetUp with one that admits a single user; ann then takes the only
  // place.
  start({.maxUsers = 1});
  Device& ann = online("ann");
  Device& bob = device("bob");
  bob.connect(server_->url());
  ASSERT_TRUE(waitFor(bob, "disconnected MaxCcu"));
  // The whole log is compared: a refused client must not be told that it was connected first.
  EXPECT_EQ(bob.log.lines, Lines{"disconnected MaxCcu"});
  ann.client->disconnect();
  // Waits until the server itself has counted ann out. If bob tried sooner, her place might still
  // be taken and he would be refused again.
  ASSERT_TRUE(until([&] { return server_->service().users() == 0; }));
  bob.connect(server_->url());
  ASSERT_TRUE(waitFor(bob, "connected"));
}

// The room service behind TLS with a self-signed certificate, as
// talvorine-server runs it for local play.
class RoomClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing a directory; anything
    // left there under the same name is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("tv-rooms-tls-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::string error;
    ASSERT_TRUE(tvs::ensureSelfSignedCert(dir_ / "server", {}, error)) << error;
    // A second, equally valid certificate that the server does not use, for the case where a
    // client trusts the wrong one.
    ASSERT_TRUE(tvs::ensureSelfSignedCert(dir_ / "other", {}, error)) << error;
  }
  void TearDown() override {
    // The server may not exist if the setup failed early, hence the check.
    if (http_) http_->stop();
    std::filesystem::remove_all(dir_);
  }
  // False when `host` cannot be listened on here.
  bool serve(const std::string& host) {
    std::string error;
    tvs::ServerOptions options;
    options.host = host;
    // Port 0 lets the system pick a free port; url() asks the server which one it got.
    options.port = 0;
    options.workers = 0;
    options.addressRate = 0;
    options.tls = tvs::makeServerTlsContext((dir_ / "server/cert.pem").string(),
                                            (dir_ / "server/key.pem").string(), error);
    EXPECT_TRUE(options.tls) << error;
    auto metrics = std::make_shared<tvs::Metrics>();
    service_ = std::make_shared<tvs::rooms::RoomService>(tvs::rooms::RoomSettings{}, metrics);
    http_ = std::make_unique<tvs::HttpServer>(
        options, [](const tvs::HttpRequest&) { return tvs::HttpResponse{}; }, metrics);
    // Plain requests get an empty answer; upgrades on this path are handed to the room service.
    http_->setUpgradeService(tvp::rooms::kPath, service_);
    if (!http_->listen(error)) return false;
    http_->start();
    return true;
  }
  std::string outcome(const std::string& url, const std::string& caFile) {
    // A new client for each attempt, so nothing from an earlier connection can affect the result.
    // The first line in its log is the outcome.
    Device d("tls", {.caFile = caFile});
    d.connect(url);
    EXPECT_TRUE(pollUntil({d.client.get()}, [&] { return !d.log.lines.empty(); }));
    return d.log.lines.empty() ? "" : d.log.lines[0];
  }
  std::string url(const std::string& host) const {
    return "wss://" + host + ":" + std::to_string(http_->port()) + "/rooms";
  }

  std::filesystem::path dir_;
  std::shared_ptr<tvs::rooms::RoomService> service_;
  std::unique_ptr<tvs::HttpServer> http_;
};

TEST_F(RoomClientTls, TrustsOnlyItsCertificatesAndTheirNames) {
  ASSERT_TRUE(serve("127.0.0.1"));
  const std::string ca = (dir_ / "server/cert.pem").string();
  EXPECT_EQ(outcome(url("127.0.0.1"), ca), "connected");
  // The same certificate has to cover the name as well as the address, since either may be used to
  // reach a local server.
  EXPECT_EQ(outcome(url("localhost"), ca), "connected");
  EXPECT_EQ(outcome(url("127.0.0.1"), (dir_ / "other/cert.pem").string()),
            "disconnected ConnectFailed");
  EXPECT_EQ(outcome(url("127.0.0.1"), ""), "disconnected ConnectFailed")
      << "the system's trust store does not know the certificate";
}

TEST_F(RoomClientTls, ChecksTheHostName) {
  // 127.0.0.2 reaches the loopback too, but the certificate does not name it.
  if (!serve("127.0.0.2")) GTEST_SKIP() << "127.0.0.2 cannot be listened on here";
  // The client trusts the right certificate here, so the mismatched host name is what makes the
  // connection fail.
  EXPECT_EQ(outcome(url("127.0.0.2"), (dir_ / "server/cert.pem").string()),
            "disconnected ConnectFailed");
}

}  // namespace
}  // namespace tv
