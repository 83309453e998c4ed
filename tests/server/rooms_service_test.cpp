// The room service over real sockets: greeting and refusals, random and named
// joins, namespaces, property events, the order and the replay of remote
// calls, departures, the WebSocket itself to a hand-written client, shutdown,
// and the hook over TLS.
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/common/tls.hpp"
#include "server/rooms/room_service.hpp"
#include "tests/server/rooms_client.hpp"

namespace {

using namespace roomtest;
using tvs::rooms::LocalRoomServer;
using tvs::rooms::RoomSettings;

RoomSettings unlimited() {
  RoomSettings s;
  s.messageRate = 0;
  return s;
}

// Gives each test a fresh server without a rate limit. A test that needs other settings calls
// start() again before it connects anyone. The server belongs to the fixture, so it outlives the
// clients, which are locals of the test body.
class Rooms : public ::testing::Test {
 protected:
  void SetUp() override { start(unlimited()); }
  void start(RoomSettings settings) {
    // The old server is gone before the new one is made, so clients must not be carried across a
    // call to start().
    server_.reset();
    server_ = std::make_unique<LocalRoomServer>(settings, 2);
    std::string error;
    // A fatal failure here leaves only start(), not the test that called it.
    ASSERT_TRUE(server_->start(error)) << error;
  }
  // Connects without a Hello, for tests that send their own greeting or none; player() greets as
  // well.
  std::unique_ptr<Client> connect() { return std::make_unique<Client>(server_->port()); }
  // An empty region asks for the server's default, so players made with the defaults share one
  // namespace and can meet.
  std::unique_ptr<Client> player(const std::string& nickname, const std::string& version = "4",
                                 const std::string& region = "") {
    auto c = connect();
    c->hello(nickname, version, region);
    return c;
  }
  // `guest` joins `host`'s new room; both have read everything so far.
  void pair(Client& host, Client& guest, const std::string& room = "r1") {
    host.create(room);
    guest.send(wire::JoinRoom{room});
    guest.expect<wire::Joined>();
    host.expect<wire::PlayerEntered>();
  }
  std::string metrics() { return server_->metrics().render(); }

  std::unique_ptr<LocalRoomServer> server_;
};

TEST_F(Rooms, GreetsWithTheDefaultRegionOrTheOneNamed) {
  auto a = player("Ann");
  auto b = player("Bob", "4", "jp");
  // Ann named no region and is told the one she was given.
  EXPECT_EQ(a->region(), "global");
  EXPECT_EQ(b->region(), "jp");
  EXPECT_EQ(server_->service().users(), 2);
}

TEST_F(Rooms, RefusesWhatIsNotAGreeting) {
  struct Case {
    const char* what;
    std::vector<wire::ClientMessage> messages;
    const char* cause;
  };
  // Valid by itself; sent twice below, it is the second one that breaks the protocol.
  const wire::Hello good{wire::kProtocolVersion, "4", "", "Ann", {}};
  // The cause tells the kinds of refusal apart: Version for another wire version, Invalid for a
  // well-formed request the server does not serve, Protocol for malformed fields or messages out
  // of order.
  std::vector<Case> cases = {
      {"another wire version", {wire::Hello{2, "4", "", "Ann", {}}}, wire::cause::kVersion},
      {"a region not served", {wire::Hello{1, "4", "mars", "Ann", {}}}, wire::cause::kInvalid},
      {"no app version", {wire::Hello{1, "", "", "Ann", {}}}, wire::cause::kProtocol},
      {"a space in the version", {wire::Hello{1, "4 1", "", "Ann", {}}}, wire::cause::kProtocol},
      {"a request before Hello", {wire::JoinRandom{}}, wire::cause::kProtocol},
      {"Hello twice", {good, good}, wire::cause::kProtocol},
  };
  for (const auto& c : cases) {
    auto client = connect();
    for (const auto& m : c.messages) client->send(m);
    EXPECT_EQ(client->byeCause(), c.cause) << c.what;
  }
}

TEST_F(Rooms, RefusesUsersOverTheLimitUntilOneLeaves) {
  auto s = unlimited();
  s.maxUsers = 2;
  start(s);
  auto a = player("Ann");
  auto b = player("Bob");
  // Ann and Bob share a room so that Bob is told when Ann goes; that event is the signal that her
  // slot is free.
  pair(*a, *b);
  auto c = connect();
  c->send(wire::Hello{1, "4", "", "Cid", {}});
  EXPECT_EQ(c->byeCause(), wire::cause::kMaxCcu);
  EXPECT_NE(metrics().find("tvs_rooms_refused_total{cause=\"MaxCcu\"} 1"), std::string::npos);

  a.reset();  // the slot is free by the time Bob hears of it
  EXPECT_EQ(b->expect<wire::PlayerLeft>().cause, wire::cause::kDisconnect);
  auto d = player("Dee");
  // Bob and Dee: neither Ann nor the refused Cid is still counted.
  EXPECT_EQ(server_->service().users(), 2);
}

TEST_F(Rooms, RandomJoinPairsInOpenVisibleRoomsOnly) {
  auto a = player("Ann");
  a->send(wire::JoinRandom{});
  // With no room to join, a random join fails and does not create one; the client has to ask for
  // that itself.
  auto failed = a->expect<wire::Failed>();
  EXPECT_EQ(failed.op, wire::Op::JoinRandom);
  EXPECT_EQ(failed.cause, wire::cause::kNoMatch);

  const std::string room = a->create();  // named by the server
  EXPECT_TRUE(wire::validRoomName(room)) << room;
  auto b = player("Bob");
  b->send(wire::JoinRandom{});
  auto joined = b->expect<wire::Joined>();
  EXPECT_EQ(joined.room, room);
  // The joiner finds itself in the list, after the player who was there first.
  ASSERT_EQ(joined.players.size(), 2u);
  EXPECT_EQ(joined.players[0].nickname, "Ann");
  EXPECT_EQ(joined.players[1].nickname, "Bob");
  EXPECT_EQ(a->expect<wire::PlayerEntered>().player.nickname, "Bob");

  auto c = player("Cid");  // the only room is full
  c->send(wire::JoinRandom{});
  EXPECT_EQ(c->expect<wire::Failed>().cause, wire::cause::kNoMatch);
  // Also shows that a failed join leaves Cid free to create a room on the same connection.
  EXPECT_NE(c->create(), room);  // server names are unique
}

TEST_F(Rooms, FriendRoomsAreJoinedByNameOnly) {
  auto a = player("Ann");
  // The false makes the room invisible: random joins pass it over, while its exact name still lets
  // a player in.
  a->create("123456789012", false);
  auto b = player("Bob");
  b->send(wire::JoinRandom{});
  EXPECT_EQ(b->expect<wire::Failed>().cause, wire::cause::kNoMatch);

  struct Case {
    const char* name;
    const char* cause;
  } refusals[] = {{"999999999999", wire::cause::kNotFound}};
  for (const auto& r : refusals) {
    b->send(wire::JoinRoom{r.name});
    auto f = b->expect<wire::Failed>();
    EXPECT_EQ(f.op, wire::Op::JoinRoom);
    EXPECT_EQ(f.cause, r.cause) << r.name;
  }
  // An invisible room still occupies its name, so a create with that name is refused and not
  // turned into a join.
  b->send(wire::CreateRoom{"123456789012", 2, false, {}});
  EXPECT_EQ(b->expect<wire::Failed>().cause, wire::cause::kNameTaken);

  b->send(wire::JoinRoom{"123456789012"});
  auto joined = b->expect<wire::Joined>();
  EXPECT_FALSE(joined.visible);
  a->expect<wire::PlayerEntered>();
  auto c = player("Cid");
  c->send(wire::JoinRoom{"123456789012"});
  EXPECT_EQ(c->expect<wire::Failed>().cause, wire::cause::kFull);
}

TEST_F(Rooms, AClosedRoomTakesNobody) {
  auto a = player("Ann");
  a->create("lobby");
  // The first field opens or closes the room and the second holds property changes, none here.
  a->send(wire::SetRoom{false, {}});
  EXPECT_EQ(a->expect<wire::RoomChanged>().open, std::optional<bool>(false));
  auto b = player("Bob");
  b->send(wire::JoinRoom{"lobby"});
  // A join by name learns that the room is closed, while a random join just finds no match.
  EXPECT_EQ(b->expect<wire::Failed>().cause, wire::cause::kClosed);
  b->send(wire::JoinRandom{});
  EXPECT_EQ(b->expect<wire::Failed>().cause, wire::cause::kNoMatch);
  a->send(wire::SetRoom{true, {}});
  a->expect<wire::RoomChanged>();
  // Reopening makes the same room available to random joins again. Ann's RoomChanged is read
  // first, so the change has taken effect before Bob asks.
  b->send(wire::JoinRandom{});
  EXPECT_EQ(b->expect<wire::Joined>().room, "lobby");
}

TEST_F(Rooms, VersionsAndRegionsAreApart) {
  auto host = player("Ann", "4", "");
  host->create("same");
  // Each pair differs from the host in one part only, first the version, then the region, so
  // either one alone must keep the rooms apart.
  for (auto [version, region] : {std::pair{"5", ""}, std::pair{"4", "jp"}}) {
    auto other = player("Bob", version, region);
    other->send(wire::JoinRoom{"same"});
    EXPECT_EQ(other->expect<wire::Failed>().cause, wire::cause::kNotFound) << version << region;
    other->send(wire::JoinRandom{});
    EXPECT_EQ(other->expect<wire::Failed>().cause, wire::cause::kNoMatch);
    other->create("same");  // a name per namespace
  }
  // Naming "global" leads to the same namespace as the host's empty region, so this join finds the
  // host's room.
  auto sameNamespace = player("Cid", "4", "global");
  sameNamespace->send(wire::JoinRoom{"same"});
  EXPECT_EQ(sameNamespace->expect<wire::Joined>().players.size(), 2u);
}

TEST_F(Rooms, PropertyChangesReachBothPlayersTheSenderIncluded) {
  // Greets by hand to set a property and to keep the actor number that hello() returns. The space
  // after \x01 matters to the compiler too: a hex escape takes every hex digit that follows, and
  // the A of Ann is one.
  auto a = connect();
  const int ann = a->hello("\x01 Ann\u202e ", "4", "", {{"State", std::string("wait")}});
  auto b = player("Bob");
  pair(*a, *b);

  a->send(wire::SetPlayer{"  Annie\x07", {{"State", std::string("play")}}});
  for (Client* c : {a.get(), b.get()}) {
    auto changed = c->expect<wire::PlayerChanged>();
    EXPECT_EQ(changed.actor, ann);
    // The leading spaces and the control character are removed before anyone sees the name, the
    // sender included.
    EXPECT_EQ(changed.nickname, std::optional<std::string>("Annie"));
    ASSERT_EQ(changed.changed.size(), 1u);
    EXPECT_EQ(std::get<std::string>(changed.changed[0].second), "play");
  }
  b->send(wire::SetRoom{std::nullopt, {{"turn", 2}}});
  for (Client* c : {a.get(), b.get()}) {
    auto changed = c->expect<wire::RoomChanged>();
    // `open` is an optional and this checks that it is empty: the message changed properties only.
    // It does not say that the room is closed.
    EXPECT_FALSE(changed.open);
    EXPECT_EQ(std::get<std::int32_t>(changed.changed.at(0).second), 2);
  }

  // A later joiner sees the merged state, the nickname cleaned.
  b->send(wire::Leave{});
  b->expect<wire::Left>();
  // Once Ann has read this, Bob's seat is free and Cid can take it.
  a->expect<wire::PlayerLeft>();
  auto c = player("Cid");
  c->send(wire::JoinRoom{"r1"});
  auto joined = c->expect<wire::Joined>();
  // Bob set this property and has left: room properties belong to the room, not to the player who
  // wrote them.
  EXPECT_EQ(std::get<std::int32_t>(*wire::findProp(joined.props, "turn")), 2);
  EXPECT_EQ(joined.players.at(0).nickname, "Annie");
  EXPECT_EQ(std::get<std::string>(*wire::findProp(joined.players.at(0).props, "State")), "play");
}

TEST_F(Rooms, PropertySetsStayWithinTheirLimits) {
  auto a = player("Ann");
  wire::Props half, rest;
  // Ten keys, then seven others. Each message is within the limit by itself, so neither is a
  // protocol breach; only the merged set of 10 + 7 = 17 is too large, and the second message is
  // answered with Failed.
  for (int i = 0; i < 10; ++i) half.emplace_back("k" + std::to_string(i), i);
  for (int i = 10; i < 17; ++i) rest.emplace_back("k" + std::to_string(i), i);
  a->send(wire::SetPlayer{std::nullopt, half});
  a->send(wire::SetPlayer{std::nullopt, rest});  // 17 keys in all
  EXPECT_EQ(a->expect<wire::Failed>().op, wire::Op::SetPlayer);
  wire::Props big;
  // Five values of 250 characters make 1250 bytes of text under only five keys, so it is the size
  // that is refused and not the number of properties.
  for (int i = 0; i < 5; ++i) big.emplace_back("t" + std::to_string(i), std::string(250, 'x'));
  a->send(wire::CreateRoom{"", 2, true, big});  // over kMaxPropsBytes
  auto f = a->expect<wire::Failed>();
  EXPECT_EQ(f.op, wire::Op::CreateRoom);
  EXPECT_EQ(f.cause, wire::cause::kInvalid);
}

TEST_F(Rooms, CallsArriveInOneOrderForBothUnderInterleavedSends) {
  auto a = player("Ann");
  auto b = player("Bob");
  pair(*a, *b);
  constexpr int kEach = 100;
  // Tags each call with its sender and a running number, from which the checks below rebuild the
  // order.
  auto sendAll = [](Client& c, int tag) {
    for (int i = 0; i < kEach; ++i) c.rpc("PutBallRPC", {tag, i});
  };
  std::thread ta(sendAll, std::ref(*a), 1);
  std::thread tb(sendAll, std::ref(*b), 2);
  // Both senders finish before anyone reads. Until then each client is used by its own thread
  // only, and afterwards by this one only.
  ta.join();
  tb.join();
  std::vector<std::pair<int, std::string>> seen[2];
  Client* clients[2] = {a.get(), b.get()};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2 * kEach; ++i) {
      // Each client receives all 200 calls, its own 100 among them.
      auto e = clients[k]->expect<wire::RpcEvent>();
      seen[k].emplace_back(e.sender, e.payload);
    }
  // Which interleaving comes out differs from run to run, but both players must see the same one,
  // payload by payload.
  EXPECT_EQ(seen[0], seen[1]);
  // Indexed by tag, 1 for Ann and 2 for Bob; slot 0 is unused. Calls tagged 1 must carry 0, 1, 2
  // and so on, however many of Bob's lie between them.
  int nextOf[3] = {0, 0, 0};
  for (const auto& [sender, payload] : seen[0]) {
    auto call = wire::decodeCall(payload);
    ASSERT_TRUE(call);
    const int tag = std::get<std::int32_t>(call->args[0]);
    EXPECT_EQ(std::get<std::int32_t>(call->args[1]), nextOf[tag]++);  // each sender's own order
  }
  // Relays are counted per recipient: 200 calls to two players make 400.
  EXPECT_NE(metrics().find("tvs_rooms_relays_total " + std::to_string(4 * kEach)),
            std::string::npos);
}

TEST_F(Rooms, KeptCallsAreReplayedToALaterJoinerAndCallsPastTheCapStillRelay) {
  auto a = player("Ann");
  const int ann = a->actor();
  a->create("keep");
  for (std::size_t i = 0; i < wire::kMaxBufferedCalls; ++i) a->rpc("PutBallRPC", {int(i)});
  // Once the last echo is back the server has handled all the calls, so the room holds exactly as
  // many as it can keep before Bob joins.
  for (std::size_t i = 0; i < wire::kMaxBufferedCalls; ++i) a->expect<wire::RpcEvent>();
  auto b = player("Bob");
  b->send(wire::JoinRoom{"keep"});
  // Taken before Joined is read, so the frame that carries Joined is part of the count below.
  const int framesBefore = b->frames();
  b->expect<wire::Joined>();
  for (std::size_t i = 0; i < wire::kMaxBufferedCalls; ++i) {
    auto e = b->expect<wire::RpcEvent>();
    // A replayed call keeps its original sender and place, so a newcomer handles it like a live
    // one.
    EXPECT_EQ(e.sender, ann);
    auto call = wire::decodeCall(e.payload);
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<std::int32_t>(call->args.at(0)), int(i));
  }
  // Queued at once, they leave coalesced: a few full frames, not 257 messages.
  EXPECT_LE(b->frames() - framesBefore, 3);

  // Past the cap calls are still relayed, and the room, which could not
  // replay them to a newcomer, takes nobody more.
  a->expect<wire::PlayerEntered>();
  // One call more than the room can keep. Both players still get it, but the kept calls are now
  // incomplete.
  a->rpc("TimeOverPRC", {1});
  EXPECT_EQ(wire::decodeCall(a->expect<wire::RpcEvent>().payload)->name, "TimeOverPRC");
  EXPECT_EQ(wire::decodeCall(b->expect<wire::RpcEvent>().payload)->name, "TimeOverPRC");
  // Frees a seat, so that the refusal below can only come from the lost replay and not from a full
  // room.
  b->send(wire::Leave{});
  b->expect<wire::Left>();
  a->expect<wire::PlayerLeft>();
  auto c = player("Cal");
  c->send(wire::JoinRoom{"keep"});
  EXPECT_EQ(c->expect<wire::Failed>().cause, wire::cause::kClosed);
}

TEST_F(Rooms, DeparturesSayWhy) {
  auto a = player("Ann");
  auto b = player("Bob");
  pair(*a, *b, "dep");
  // Read now, because Bob's client is destroyed further down and his number is still needed after
  // that.
  const int ann = a->actor(), bob = b->actor();
  a->send(wire::Leave{});
  a->expect<wire::Left>();
  auto left = b->expect<wire::PlayerLeft>();
  EXPECT_EQ(left.actor, ann);
  EXPECT_EQ(left.cause, wire::cause::kLeave);
  // Leaving a room keeps the connection, so a second Leave gets an answer: a Failed, not a Bye.
  a->send(wire::Leave{});
  EXPECT_EQ(a->expect<wire::Failed>().cause, wire::cause::kNotInRoom);

  a->send(wire::JoinRoom{"dep"});
  a->expect<wire::Joined>();
  b->expect<wire::PlayerEntered>();
  b.reset();  // the connection ends without a word
  left = a->expect<wire::PlayerLeft>();
  EXPECT_EQ(left.actor, bob);
  // A dropped connection is reported as Disconnect, in contrast to the Leave above, so the other
  // player can tell the two apart.
  EXPECT_EQ(left.cause, wire::cause::kDisconnect);

  a->send(wire::Leave{});
  a->expect<wire::Left>();  // the room was emptied: deleted, its name free
  // Ann was the last one in. Her Left is only sent once the room is gone, so the snapshot needs no
  // wait.
  EXPECT_TRUE(server_->service().snapshot().rooms.empty());
  auto c = player("Cid");
  c->create("dep");
}

TEST_F(Rooms, StopSaysShutdownToEveryConnection) {
  auto a = player("Ann");
  auto b = player("Bob");
  pair(*a, *b);
  auto quiet = connect();  // not greeted yet
  // stop() runs on a thread of its own because it waits for the connections to end, and they end
  // in good order only if the clients read their Bye and answer the close meanwhile.
  std::thread stopper([&] { server_->stop(); });
  EXPECT_EQ(a->byeCause(), wire::cause::kShutdown);
  EXPECT_EQ(b->byeCause(), wire::cause::kShutdown);
  EXPECT_EQ(quiet->byeCause(), wire::cause::kShutdown);
  stopper.join();
  // Shutdown closes with going_away (1001), not with the code for a protocol error.
  EXPECT_EQ(a->reason().code, boost::beast::websocket::close_code::going_away);
}

TEST_F(Rooms, AHandWrittenClientGetsTheWebSocketOfTheRfc) {
  RawClient client(server_->port());
  // The Hello right behind the upgrade request, in the same write.
  const std::string head =
      client.upgrade("13", clientFrame(2, wire::encode(wire::Hello{1, "4", "", "Ann", {}})));
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  // The server derives this value from the client's key, so a constant can be expected only
  // because upgrade() sends the same key each time. It is the accept value of the example in RFC
  // 6455.
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << head;
  auto welcome = client.messages();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<wire::Welcome>(welcome[0]));

  // A request in two fragments with a ping between them.
  const std::string create = wire::encode(wire::CreateRoom{"frag", 2, true, {}});
  // A binary frame (2) not marked final with the first three bytes, then a ping (9), then a final
  // continuation (0) with the rest. Control frames may come between fragments, so the server must
  // answer the ping without losing the part of the message it already holds.
  client.send(clientFrame(2, create.substr(0, 3), false) + clientFrame(9, "p1") +
              clientFrame(0, create.substr(3)));
  // The pong (10) arrives first, since the request is complete only after the ping, and it has to
  // repeat the ping's payload.
  const auto pong = client.frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->op, 10u);
  EXPECT_EQ(pong->payload, "p1");
  std::vector<wire::ServerMessage> answers;
  // Created and Joined may share a frame or come in two, so frames are read until both are there.
  // An empty result ends the loop, and the size check below then fails.
  while (answers.size() < 2) {
    const auto more = client.messages();
    if (more.empty()) break;
    answers.insert(answers.end(), more.begin(), more.end());
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<wire::Created>(answers[0]).room, "frag");
  EXPECT_TRUE(std::holds_alternative<wire::Joined>(answers[1]));

  // The client's close is answered with its code, then the stream ends.
  client.send(clientFrame(8, closePayload(4000, "done")));
  const auto close = client.frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->op, 8u);
  // Only the code is returned; the reason "done" is left out.
  EXPECT_EQ(close->payload, closePayload(4000));
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(server_->service().users(), 0);

  // Another version of WebSocket is refused, naming the one spoken.
  RawClient old(server_->port());
  const std::string refusal = old.upgrade("8");
  EXPECT_EQ(refusal.rfind("HTTP/1.1 426 ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << refusal;
  EXPECT_TRUE(old.ended());
}

TEST(RoomsStop, CutsAConnectionThatDoesNotCloseWithinTheGrace) {
  tvs::ServerOptions options;
  // Port 0 lets the system choose a free port, which server.port() then reports.
  options.port = 0;
  options.workers = 0;
  // Much shorter than the one minute closeTimeout below, so only this grace can explain why the
  // connection ends soon.
  options.shutdownGrace = std::chrono::milliseconds(50);
  auto settings = unlimited();
  settings.closeTimeout = std::chrono::minutes(1);
  auto metrics = std::make_shared<tvs::Metrics>();
  // The test keeps its own pointer to the service, to ask for its users after the server has
  // stopped.
  auto service = std::make_shared<tvs::rooms::RoomService>(settings, metrics);
  tvs::HttpServer server(
      options, [](const tvs::HttpRequest&) { return tvs::HttpResponse{}; }, metrics);
  server.setUpgradeService(wire::kPath, service);
  std::string error;
  ASSERT_TRUE(server.listen(error)) << error;
  server.start();
  RawClient client(server.port());
  ASSERT_EQ(client.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  client.send(wire::Hello{1, "4", "", "Ann", {}});
  ASSERT_EQ(client.messages().size(), 1u);  // Welcome
  // Makes sure that there is a user to remove; otherwise the count of 0 after stop() would prove
  // nothing.
  ASSERT_EQ(service->users(), 1);

  // Called from the test's only thread, unlike in StopSaysShutdownToEveryConnection, so nobody can
  // read or answer meanwhile.
  server.stop();  // the client never answers the close
  EXPECT_EQ(service->users(), 0) << "cut, and gone from the service, before stop() returned";
  // What the server sent before the cut still waits in the client's socket, so the Bye and the
  // close can be read after stop() has returned.
  const auto bye = client.messages();
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(std::get<wire::Bye>(bye[0]).cause, wire::cause::kShutdown);
  const auto close = client.frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->op, 8u);
  EXPECT_TRUE(client.ended());
}

TEST(RoomsOverTls, TheUpgradeTakesTheTlsStream) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tv-rooms-tls-" + std::to_string(::getpid()));
  std::string error;
  // Writes the cert.pem and key.pem that the server's TLS context loads below.
  ASSERT_TRUE(tvs::ensureSelfSignedCert(dir, {}, error)) << error;
  tvs::ServerOptions options;
  options.port = 0;
  options.workers = 0;
  options.tls =
      tvs::makeServerTlsContext((dir / "cert.pem").string(), (dir / "key.pem").string(), error);
  ASSERT_TRUE(options.tls) << error;
  auto metrics = std::make_shared<tvs::Metrics>();
  tvs::HttpServer server(
      options, [](const tvs::HttpRequest&) { return tvs::HttpResponse{}; }, metrics);
  server.setUpgradeService(wire::kPath,
                           std::make_shared<tvs::rooms::RoomService>(unlimited(), metrics));
  ASSERT_TRUE(server.listen(error)) << error;
  server.start();

  asio::io_context ioc;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // A self-signed certificate is its own issuer, so the client takes it as the root to verify
  // against. With verify_peer set, the handshake fails if the server shows another one.
  tls.load_verify_file((dir / "cert.pem").string());
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(ioc, tls);
  // The layers are brought up from the bottom: TCP here, then TLS, then the WebSocket upgrade
  // inside the encrypted stream. Each needs the one before it.
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), server.port()});
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake("127.0.0.1", wire::kPath);
  // Beast sends text frames by default, and the service ends a connection over a text frame.
  ws.binary(true);
  ws.write(asio::buffer(wire::encode(wire::Hello{1, "4", "", "Ann", {}})));
  beast::flat_buffer buffer;
  ws.read(buffer);
  bool welcomed = false;
  // One frame can carry several messages, so the decoder hands each to the callback. `welcomed`
  // stays false if none comes out.
  wire::decodeServerFrame(beast::buffers_to_string(buffer.data()), [&](wire::ServerMessage&& m) {
    welcomed = std::holds_alternative<wire::Welcome>(m);
  });
  EXPECT_TRUE(welcomed);
  // Completes the closing handshake while the server is still running, so stop() has no open
  // connection to wait for.
  ws.close(beast::websocket::close_code::normal);
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
