// The WebSocket room client against a scripted peer on a loopback socket:
// addresses, connect failures, coalesced writes, the local view, frames and
// calls that do not decode, and the ways a server ends a connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "engine/net/beast_room_client.hpp"
#include "engine/net/room_event_log.hpp"
#include "protocol/rooms.hpp"
#include "tests/net/room_wait.hpp"

namespace tv {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace rooms = tvp::rooms;
using tcp = asio::ip::tcp;
using Lines = std::vector<std::string>;
using testing::pollUntil;

TEST(RoomUrl, TakesApartWhatTheClientCanReach) {
  struct Case {
    const char* url;
    bool ok;
    bool tls = false;
    const char* host = "";
    const char* port = "";
    const char* target = "";
  };
  // With no port given, wss falls back to 443 and ws to 80. An IPv6 host loses its brackets, and
  // the query stays part of the target. Among the refused are another scheme, a user name, ports 0
  // and 70000, an empty port or host, a space in the path and an unclosed bracket.
  const Case cases[] = {
      {"wss://rooms.example:8443/rooms", true, true, "rooms.example", "8443", "/rooms"},
      {"wss://rooms.example", true, true, "rooms.example", "443", "/rooms"},
      {"ws://127.0.0.1:9000/x?y=1", true, false, "127.0.0.1", "9000", "/x?y=1"},
      {"ws://[::1]:81/rooms", true, false, "::1", "81", "/rooms"},
      {"ws://[::1]/rooms", true, false, "::1", "80", "/rooms"},
      {"https://rooms.example/rooms", false},
      {"wss://user@rooms.example/rooms", false},
      {"wss://rooms.example:0/rooms", false},
      {"wss://rooms.example:70000/rooms", false},
      {"wss://rooms.example:/rooms", false},
      {"wss://:443/rooms", false},
      {"wss://rooms.example/a b", false},
      {"ws://[::1/rooms", false},
  };
  for (const Case& c : cases) {
    auto u = tvp::rooms::parseUrl(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

// One WebSocket connection served by a script on its own thread.
class ScriptedPeer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;
  // Port 0 lets the system pick a free port. The acceptor is already listening when the
  // constructor returns, so url() is valid and a client may connect before the thread reaches
  // accept().
  explicit ScriptedPeer(Script script, bool answer = true)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    listenFd_ = acceptor_.native_handle();
    if (!answer) return;  // connections wait in the backlog, unanswered
    thread_ = std::thread([this, script = std::move(script)] {
      // An exception that left the thread function would terminate the whole test program.
      // Blocking reads and writes throw once the client or the destructor ends the socket, so this
      // is also how a script normally stops early.
      try {
        ws_.emplace(acceptor_.accept());
        // Stored before the WebSocket handshake, so the destructor can also interrupt a peer stuck
        // in that handshake.
        fd_ = ws_->next_layer().native_handle();
        ws_->accept();
        ws_->binary(true);
        script(*this);
      } catch (const std::exception&) {
        // the client went away; the test checks what it saw
      }
    });
  }
  // The thread may be blocked in accept() or in a read, so the sockets are shut down first to wake
  // it and joined after. Joining first could wait forever, and the thread must be over before the
  // members it uses are destroyed.
  ~ScriptedPeer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/rooms";
  }
  // The client's next frame, message by message.
  std::vector<rooms::ClientMessage> read() {
    beast::flat_buffer buffer;
    ws_->read(buffer);
    std::vector<rooms::ClientMessage> out;
    const std::string frame = beast::buffers_to_string(buffer.data());
    // One frame can hold several messages. The size of the returned list is therefore what shows
    // whether the client coalesced its writes.
    rooms::decodeClientFrame(frame, [&](rooms::ClientMessage&& m) { out.push_back(std::move(m)); });
    return out;
  }
  void write(const std::string& frame) { ws_->write(asio::buffer(frame)); }
  // Packs all the messages into a single frame, so the client receives them together; separate
  // write calls make separate frames.
  void write(std::initializer_list<rooms::ServerMessage> messages) {
    std::string frame;
    for (const auto& m : messages) rooms::encode(m, frame);
    write(frame);
  }
  void close() { ws_->close(ws::close_code::normal); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ws::stream<tcp::socket>> ws_;
  std::thread thread_;
  int listenFd_ = -1;
  // Written by the script's thread and read by the destructor on another, hence atomic. It stays
  // -1 until a connection is accepted.
  std::atomic<int> fd_{-1};
};

struct Device {
  explicit Device(BeastRoomOptions options = {}) : client(createBeastRoomClient(options)) {
    client->setListener(&log);
  }
  bool connect(const std::string& url) {
    return client->connect({.url = url, .appVersion = "4", .region = ""});
  }
  bool waitFor(const std::string& line) {
    return pollUntil({client.get()}, [&] { return log.has(line); });
  }
  std::unique_ptr<RoomClient> client;
  RoomEventLog log;
};

TEST(BeastRoomClient, ConnectsThatCannotSucceedEndInConnectFailed) {
  Device bad;
  // connect() returns true even for an address it cannot use: the failure arrives through the
  // listener, like a network failure. False is kept for a client that is already busy, as checked
  // below.
  EXPECT_TRUE(bad.connect("http://127.0.0.1/rooms"));
  EXPECT_TRUE(bad.waitFor("disconnected ConnectFailed"));

  // Binding and then closing an acceptor yields a port number where nothing listens any more, so
  // the connect is refused.
  unsigned short closedPort = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = a.local_endpoint().port();
  }
  Device refused;
  refused.connect("ws://127.0.0.1:" + std::to_string(closedPort) + "/rooms");
  EXPECT_TRUE(refused.client->busy());
  // The refused second call must not disturb the first attempt, which still reports its own
  // failure afterwards.
  EXPECT_FALSE(refused.connect("ws://127.0.0.1:1/rooms")) << "one connection at a time";
  EXPECT_TRUE(refused.waitFor("disconnected ConnectFailed"));
  EXPECT_FALSE(refused.client->busy());

  // The system completes the TCP connection from the backlog, but nobody answers the WebSocket
  // handshake, so it is the 50 ms timeout that has to end the attempt.
  ScriptedPeer silent({}, false);
  Device waiting({.caFile = "", .connectTimeout = std::chrono::milliseconds(50)});
  waiting.connect(silent.url());
  EXPECT_TRUE(waiting.waitFor("disconnected ConnectFailed"));

  Device untrusted({.caFile = "/nonexistent/ca.pem"});
  untrusted.connect("wss://127.0.0.1:1/rooms");
  EXPECT_TRUE(untrusted.waitFor("disconnected ConnectFailed"));
}

// Asks for a room as soon as it is greeted.
struct Joiner : RoomEventLog {
  RoomClient* client = nullptr;
  // Both requests are made within one callback, so they should leave in one frame; the test
  // expects the peer's second read to hold 2 messages.
  void OnConnectedToMaster() override {
    RoomEventLog::OnConnectedToMaster();
    client->setLocalProperties({{"State", std::string("wait")}});
    client->joinRandomRoom();
  }
};

TEST(BeastRoomClient, CoalescesWritesKeepsTheViewAndEndsOnAFrameThatDoesNotDecode) {
  std::vector<std::size_t> frames;  // messages per frame the peer read
  std::string hello;
  // The script fills frames and hello from its own thread without a lock. The peer is held by
  // pointer so that the test can destroy it, and thereby join the thread, before looking at them.
  auto peer = std::make_unique<ScriptedPeer>([&](ScriptedPeer& p) {
    auto first = p.read();
    frames.push_back(first.size());
    hello = std::get<rooms::Hello>(first.at(0)).nickname;
    p.write({rooms::Welcome{.actor = 5, .region = "global"}});
    frames.push_back(p.read().size());
    // The first call's payload does not decode. It must be skipped alone: the call after it and
    // the property change in the same frame still have to arrive.
    p.write({rooms::Joined{.room = "r1",
                           .players = {{.actor = 5, .nickname = "me", .props = {}},
                                       {.actor = 9, .nickname = "bob", .props = {{"ID", 3}}}}},
             rooms::RpcEvent{.sender = 9, .payload = "\xc1"},
             rooms::RpcEvent{.sender = 9, .payload = rooms::encodeCall({"PutBallRPC", {5}})},
             rooms::PlayerChanged{.actor = 9, .changed = {{"State", std::string("play")}}}});
    frames.push_back(p.read().size());
    // Here the frame itself does not decode, which ends the connection, unlike a bad payload
    // inside a good frame. It is sent only after the client's call was read, so that call is
    // counted.
    p.write(std::string("\xc1\xc1"));
    // Keeps the peer's side open, so the loss is the client's decision and not a close by the
    // server.
    p.read();
  });
  Device d;
  Joiner joiner;
  joiner.client = d.client.get();
  // Replaces the log that Device installed, so d.log stays empty here and the waits look at joiner
  // instead.
  d.client->setListener(&joiner);
  d.client->setNickname("me");
  d.connect(peer->url());
  // The property change is the last message of its frame; once it is logged, the earlier ones have
  // been handled and the whole log can be compared.
  ASSERT_TRUE(pollUntil({d.client.get()}, [&] { return joiner.has("props 9 State=play"); }));
  EXPECT_EQ(joiner.lines,
            (Lines{"connected", "joined", "rpc 9 PutBallRPC 5", "props 9 State=play"}));
  auto room = d.client->room();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->name, "r1");
  // The count includes the local player, while others() leaves out actor 5. The local "State" set
  // before joining survives, although the joined message listed actor 5 without properties.
  EXPECT_EQ(room->playerCount, 2);
  ASSERT_EQ(d.client->others().size(), 1u);
  EXPECT_EQ(*findRoomProp(d.client->others()[0].props, "ID"), RoomValue(3));
  EXPECT_EQ(d.client->localPlayer().actor, 5);
  EXPECT_EQ(*findRoomProp(d.client->localPlayer().props, "State"), RoomValue("wait"));

  d.client->rpc("ChangeTurnRPC", {2});
  ASSERT_TRUE(
      pollUntil({d.client.get()}, [&] { return joiner.has("disconnected ConnectionLost"); }));
  EXPECT_FALSE(d.client->room());
  EXPECT_FALSE(d.client->busy());
  peer.reset();  // the script's thread has ended: its findings can be read
  EXPECT_EQ(hello, "me");
  EXPECT_EQ(frames, (std::vector<std::size_t>{1, 2, 1}));
}

TEST(BeastRoomClient, TheServersWayOfEndingDecidesTheCause) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    Lines expected;
  };
  // A Bye names the cause itself and wins over the close that follows. A bare close counts as
  // ServerClosed after the greeting, but as ConnectFailed before it.
  const Case cases[] = {
      {"concurrent-user limit",
       [](ScriptedPeer& p) {
         p.read();
         p.write({rooms::Bye{rooms::cause::kMaxCcu}});
         p.close();
       },
       {"disconnected MaxCcu"}},
      {"closed after the greeting",
       [](ScriptedPeer& p) {
         p.read();
         p.write({rooms::Welcome{.actor = 1, .region = "global"}});
         p.close();
       },
       {"connected", "disconnected ServerClosed"}},
      {"closed before the greeting",
       [](ScriptedPeer& p) {
         p.read();
         p.close();
       },
       {"disconnected ConnectFailed"}},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(c.script);
    Device d;
    d.connect(peer.url());
    EXPECT_TRUE(d.waitFor(c.expected.back())) << c.name;
    // Comparing the whole log also catches extra lines, such as a "connected" when the server
    // closed before greeting.
    EXPECT_EQ(d.log.lines, c.expected) << c.name;
  }
}

TEST(BeastRoomClient, DisconnectEndsTheConnectionAtOnce) {
  ScriptedPeer peer([](ScriptedPeer& p) {
    p.read();
    p.write({rooms::Welcome{.actor = 1, .region = "global"}});
    p.read();  // until the client goes
  });
  Device d;
  d.connect(peer.url());
  ASSERT_TRUE(d.waitFor("connected"));
  d.client->disconnect();
  // The client is free as soon as disconnect() returns, with no polling in between. The listener
  // still hears of it, as a single ClientLeft line.
  EXPECT_FALSE(d.client->busy());
  EXPECT_TRUE(d.waitFor("disconnected ClientLeft"));
  EXPECT_EQ(d.log.lines, (Lines{"connected", "disconnected ClientLeft"}));
}

}  // namespace
}  // namespace tv
