// The room service's limits over real sockets: a peer that breaks the
// protocol or the framing, reads too slowly, sends too fast, says nothing or
// answers no ping is disconnected, and told why when it can be.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/rooms/room_service.hpp"
#include "tests/server/rooms_client.hpp"

namespace {

using namespace roomtest;
using tvs::rooms::LocalRoomServer;
using tvs::rooms::RoomSettings;

// Runs a room service on a free local port for one test. Each test declares it before its clients,
// so the clients are destroyed first and the server outlives them.
struct Server {
  explicit Server(RoomSettings s) : local(std::move(s), 2) {
    std::string error;
    // EXPECT, not ASSERT: a fatal assertion returns from the function it is in, which a
    // constructor does not allow. A failed start is therefore recorded and the test goes on.
    EXPECT_TRUE(local.start(error)) << error;
  }
  std::unique_ptr<Client> player(const std::string& nickname, int receiveBuffer = 0) {
    auto c = std::make_unique<Client>(local.port(), receiveBuffer);
    c->hello(nickname);
    return c;
  }
  // Finds the counter by its exact label in the rendered metrics and reads the number behind it:
  // the line `tvs_rooms_refused_total{cause="MaxCcu"} 1` gives 1. A cause with no line yet counts
  // as 0. The key ends in a space, so the digits start right after it.
  std::uint64_t refused(const std::string& cause) {
    const std::string key = "tvs_rooms_refused_total{cause=\"" + cause + "\"} ";
    const std::string text = local.metrics().render();
    auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
  }
  LocalRoomServer local;
};

// A messageRate of 0 means no rate limit, which the tests that send in bursts depend on.
RoomSettings unlimited() {
  RoomSettings s;
  s.messageRate = 0;
  return s;
}

std::string oneMessage(const wire::ClientMessage& m) {
  return wire::encode(m);
}

TEST(RoomLimits, ProtocolBreachesEndTheConnectionWithProtocol) {
  Server server(unlimited());
  // Keys k0 to k16. Seventeen in a single message is a breach and ends the connection, whereas a
  // total of 17 reached over two messages is only answered with Failed (see
  // PropertySetsStayWithinTheirLimits).
  wire::Props seventeen;
  for (int i = 0; i < 17; ++i) seventeen.emplace_back("k" + std::to_string(i), i);
  struct Case {
    const char* what;
    std::string frame;
    // Binary unless a case says otherwise; only binary frames carry the protocol.
    bool text = false;
  };
  const Case cases[] = {
      {"a text frame", "[3]", true},
      {"junk", "\xc1\xc1\xc1"},
      {"no message array", "\x05"},
      {"an unknown op", "\x91\x63"},
      {"an empty frame", ""},
      {"a good message, then a torn one", oneMessage(wire::JoinRandom{}) + "\x92\x04"},
      {"a room name with a space", oneMessage(wire::CreateRoom{"two words", 2, true, {}})},
      {"a room name with a path", oneMessage(wire::JoinRoom{"../etc"})},
      {"three seats", oneMessage(wire::CreateRoom{"", 3, true, {}})},
      {"no seat", oneMessage(wire::CreateRoom{"", 0, true, {}})},
      {"too many properties", oneMessage(wire::SetPlayer{std::nullopt, seventeen})},
      {"a payload over the limit", oneMessage(wire::Rpc{std::string(wire::kMaxPayload + 1, 'x')})},
  };
  // A breach ends the connection, so each case needs a client of its own. It has already said
  // Hello, so what is refused is the frame and not a missing greeting.
  for (const auto& c : cases) {
    auto client = server.player("Ann");
    client->sendRaw(c.frame, c.text);
    EXPECT_EQ(client->byeCause(), wire::cause::kProtocol) << c.what;
    EXPECT_EQ(client->reason().code, boost::beast::websocket::close_code::protocol_error);
  }
  // An exact count: twelve cases add twelve refusals, so a breach may be neither missed nor
  // counted twice. It is read before the cases below open further connections.
  EXPECT_EQ(server.refused(wire::cause::kProtocol), std::size(cases));

  // Beast fails these itself, with a close code and no Bye.
  struct Failing {
    const char* what;
    std::string frame;
    bool text;
    boost::beast::websocket::close_code code;
  };
  const Failing failing[] = {
      {"over the frame limit", std::string(wire::kMaxFrame + 1, '\x90'), false,
       boost::beast::websocket::close_code::too_big},
      {"a text frame not UTF-8", "\xc1\xc1", true,
       boost::beast::websocket::close_code::bad_payload},
  };
  for (const auto& f : failing) {
    auto client = server.player("Bob");
    client->sendRaw(f.frame, f.text);
    // An empty cause means that no Bye arrived before the close.
    EXPECT_EQ(client->byeCause(), "") << f.what;
    EXPECT_EQ(client->reason().code, f.code) << f.what;
  }
}

// What a library client never sends: each breach of the framing gets a close
// frame with 1002 and no Bye, and is counted as Protocol.
TEST(RoomLimits, BreachesOfTheFramingCloseWith1002AndNoBye) {
  Server server(unlimited());
  struct Case {
    const char* what;
    std::string frame;
  };
  // clientFrame() takes the opcode, the payload, whether the frame is final and whether it is
  // masked. By RFC 6455 a client must mask, opcode 3 is reserved, a control frame such as a ping
  // (9) may not be fragmented, a continuation (0) needs a message begun before it, and 1005 may
  // not be sent in a close frame.
  const Case cases[] = {
      {"an unmasked frame", clientFrame(2, oneMessage(wire::JoinRandom{}), true, false)},
      {"a reserved opcode", clientFrame(3, "")},
      {"a fragmented ping", clientFrame(9, "", false)},
      {"a continuation of nothing", clientFrame(0, oneMessage(wire::JoinRandom{}))},
      {"a close with a reserved code", clientFrame(8, closePayload(1005))},
  };
  for (const auto& c : cases) {
    RawClient client(server.local.port());
    ASSERT_EQ(client.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
    client.send(wire::Hello{wire::kProtocolVersion, "4", "", "Ann", {}});
    // The Welcome has to be read here, or client.frame() below would return it in place of the
    // close.
    ASSERT_EQ(client.messages().size(), 1u);  // Welcome
    client.send(c.frame);
    const auto close = client.frame();
    ASSERT_TRUE(close) << c.what;
    EXPECT_EQ(close->op, 8u) << c.what;
    EXPECT_EQ(close->payload, closePayload(1002)) << c.what;
    EXPECT_TRUE(client.ended()) << c.what;
  }
  EXPECT_EQ(server.refused(wire::cause::kProtocol), std::size(cases));
}

TEST(RoomLimits, ASlowReaderIsDisconnectedNotBuffered) {
  auto s = unlimited();
  // A small cap on what may wait for one connection, so that the test reaches it soon.
  s.queueBytes = 8192;
  s.closeTimeout = std::chrono::milliseconds(200);  // the Bye may never get through
  Server server(s);
  // The small receive buffer makes the kernel hold less for Slow, so the backlog reaches the
  // server's queue earlier.
  auto slow = server.player("Slow", 2048);
  slow->create("slow");
  auto fast = server.player("Fast");
  fast->send(wire::JoinRoom{"slow"});
  fast->expect<wire::Joined>();

  // Fast keeps changing its properties and reads its own echoes; Slow reads
  // nothing, so its share fills the sockets, then its capped queue.
  const std::vector<wire::ClientMessage> burst(
      8, wire::SetPlayer{std::nullopt, {{"pad", std::string(250, 'x')}}});
  std::optional<wire::PlayerLeft> left;
  int rounds = 0;
  for (; !left && rounds < 100000; ++rounds) {
    fast->sendAll(burst);
    // Reading all eight echoes before the next burst keeps Fast from becoming a slow reader
    // itself. The loop also ends on PlayerLeft, since that is what the test waits for.
    for (int echoes = 0; echoes < 8 && !left;) {
      auto m = fast->next();
      ASSERT_TRUE(m) << "Fast was disconnected";
      if (std::holds_alternative<wire::PlayerChanged>(*m)) ++echoes;
      if (auto* l = std::get_if<wire::PlayerLeft>(&*m)) left = *l;
    }
  }
  ASSERT_TRUE(left) << "still connected after " << rounds << " rounds";
  EXPECT_EQ(left->actor, slow->actor());
  EXPECT_EQ(left->cause, wire::cause::kDisconnect);
  EXPECT_EQ(server.refused(wire::cause::kSlowReader), 1u);
  // The cut is counted under its own cause alone.
  EXPECT_EQ(server.refused(wire::cause::kProtocol), 0u);
  std::printf("slow reader cut after %d rounds of 8 property changes\n", rounds);
}

TEST(RoomLimits, TooManyMessagesEndWithRateLimited) {
  RoomSettings s;
  s.messageRate = 0.001;  // nothing refills within the test
  s.messageBurst = 4;
  Server server(s);
  auto a = server.player("Ann");  // 1: Hello
  a->create("rate");              // 2
  // These are messages 3, 4 and 5 against a burst of 4, so the last one is refused.
  for (int i = 0; i < 3; ++i) a->send(wire::SetPlayer{std::nullopt, {{"n", i}}});
  int echoes = 0;
  std::string cause;
  // Reads until the connection ends, so the echoes that got through are counted before the Bye is
  // seen.
  while (auto m = a->next()) {
    if (std::holds_alternative<wire::PlayerChanged>(*m)) ++echoes;
    if (auto* b = std::get_if<wire::Bye>(&*m)) cause = b->cause;
  }
  EXPECT_EQ(echoes, 2);  // 3 and 4 went through, 5 did not
  EXPECT_EQ(cause, wire::cause::kRateLimited);
}

TEST(RoomLimits, ASilentConnectionIsPingedThenCut) {
  auto s = unlimited();
  s.pingTimeout = std::chrono::milliseconds(300);
  Server server(s);
  // A raw client, because a WebSocket library would answer the pings by itself and the connection
  // would never look dead.
  RawClient client(server.local.port());
  ASSERT_EQ(client.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  client.send(wire::Hello{wire::kProtocolVersion, "4", "", "Ann", {}});
  ASSERT_EQ(client.messages().size(), 1u);  // Welcome
  auto ping = client.frame();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->op, 9u);
  client.send(clientFrame(10, ping->payload));  // a pong: the connection lives on
  // A second ping shows that the pong started a new wait. This one is left unanswered, so the
  // server drops the connection.
  ping = client.frame();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->op, 9u);
  EXPECT_FALSE(client.frame()) << "cut, without a close frame";
  EXPECT_EQ(server.refused(wire::cause::kIdle), 1u);
}

TEST(RoomLimits, SilenceEndsWithIdle) {
  RoomSettings s;
  // Two separate limits: helloTimeout covers a connection that has not greeted, idleTimeout one
  // that has. Both end with the cause Idle, hence the count of 2 below.
  s.helloTimeout = std::chrono::milliseconds(100);
  s.idleTimeout = std::chrono::milliseconds(100);
  Server server(s);
  Client mute(server.local.port());  // never says Hello
  EXPECT_EQ(mute.byeCause(), wire::cause::kIdle);
  auto greeted = server.player("Ann");  // says Hello, then nothing
  EXPECT_EQ(greeted->byeCause(), wire::cause::kIdle);
  EXPECT_EQ(server.refused(wire::cause::kIdle), 2u);
}

}  // namespace
