// The HTTP session over Beast's in-memory stream (pipelined requests, caps, a
// fault loop in which the n-th stream operation fails for every n, replies
// that come later from another thread), and the HTTP server on loopback with a
// plain handler: connection caps, the first-byte time-out, what the
// per-address request limit counts.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "server/common/config.hpp"
#include "server/common/http_server.hpp"
#include "server/common/session.hpp"
#include "server/common/tls.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace tvs;
using namespace std::chrono_literals;

// Puts method, target and body into the reply, so a test can tell from the output which request
// was answered, as in "POST /a k=v".
HttpResponse echo(const HttpRequest& r) {
  HttpResponse res;
  res.contentType = "text/plain";
  res.body = r.method + " " + r.target + " " + r.body;
  return res;
}

// `env` holds pointers to this object's own members, so a copy would still point into the
// original: use it in place. For the same reason a test can assign a new `handler` later and the
// next run uses it.
struct Harness {
  HttpHandler handler = echo;
  Metrics metrics;
  SessionEnv env;
  Harness() {
    env.handler = &handler;
    env.metrics = &metrics;
  }

  // Feeds `input` to a session, closes the input and returns what it wrote.
  std::string run(const std::string& input, beast::test::fail_count* fc = nullptr) {
    asio::io_context ioc;
    // Only the server's side gets the fail counter, so the input always arrives in full and the
    // failures hit the session's own operations.
    auto server = fc ? beast::test::stream(ioc, *fc) : beast::test::stream(ioc);
    beast::test::stream client(ioc);
    server.connect(client);
    client.write_size(input.size());
    // A blocking write works before the io_context runs, because the in-memory stream puts the
    // bytes straight into the peer's buffer. After the close below, the session still reads these
    // bytes first and only then meets the end of the stream.
    asio::write(client, asio::buffer(input));
    client.close();  // the client sent all it had
    bool done = false;
    // The lambda refers to locals of this method, which is sound because run() below works the
    // coroutine before they go out of scope. `detached` discards an exception, so `done` staying
    // false is the only sign that serveHttp threw or never came to its end.
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          co_await serveHttp(server, env, "test");
          done = true;
        },
        asio::detached);
    ioc.run();
    EXPECT_TRUE(done);
    // Copied, since str() is a view into `client`, which is destroyed on return.
    return std::string(client.str());
  }
};

// Content-Length matches the three bytes of "k=v" exactly, so another request can be appended
// directly behind it.
const std::string kPost =
    "POST /a HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 3\r\n\r\nk=v";

TEST(SessionTest, AnswersPipelinedRequestsInOrder) {
  Harness h;
  std::string out = h.run(kPost + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  auto first = out.find("POST /a k=v");
  auto second = out.find("GET /b ");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
}

TEST(SessionTest, CapsHeaderAndBody) {
  Harness h;
  // 9000 bytes are meant to exceed the default caps: as a body they give 413, as a header 431. The
  // third input isn't a request at all and gives 400. Each run starts a new session.
  EXPECT_NE(
      h.run("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'a'))
          .find("HTTP/1.1 413"),
      std::string::npos);
  EXPECT_NE(h.run("GET /a HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n")
                .find("HTTP/1.1 431"),
            std::string::npos);
  EXPECT_NE(h.run("NOT HTTP AT ALL\r\n\r\n").find("HTTP/1.1 400"), std::string::npos);
}

// A refusal of the parser closes the connection and says so; a service's own 400
// came after the whole request was read, so the connection goes on.
TEST(SessionTest, OnlyAnUnreadRequestEndsTheConnection) {
  Harness h;
  std::string out = h.run("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
  // Takes effect without touching `env`, which points at this member.
  h.handler = [](const HttpRequest& r) {
    HttpResponse res = echo(r);
    if (r.path() == "/bad") res.status = 400;
    return res;
  };
  // The good request behind the bad one shows that the connection went on: its echo can appear
  // only if the session read further after sending the 400.
  out = h.run("GET /bad HTTP/1.1\r\nHost: x\r\n\r\n" + kPost);
  EXPECT_NE(out.find("HTTP/1.1 400"), std::string::npos) << out;
  EXPECT_EQ(out.find("Connection: close"), std::string::npos) << out;
  EXPECT_NE(out.find("POST /a k=v"), std::string::npos) << out;
}

TEST(SessionTest, EndsCleanlyWhicheverOperationFails) {
  Harness h;
  const std::string input = kPost + kPost;
  // Each pass needs its own counter, as the count advances with use and, once reached, makes the
  // later operations fail too. run() also checks that the session came to its end, so a coroutine
  // left hanging is noticed.
  for (std::size_t n = 0; n < 40; ++n) {
    beast::test::fail_count fc(n);
    h.run(input, &fc);  // must return: no hang, no crash
  }
  // With enough room, both replies come back.
  beast::test::fail_count never(1000);
  // The same input with a limit that isn't reached, to show that the loop above broke off sessions
  // that would otherwise have answered twice.
  std::string out = h.run(input, &never);
  std::size_t replies = 0;
  for (auto pos = out.find("HTTP/1.1 200"); pos != std::string::npos;
       pos = out.find("HTTP/1.1 200", pos + 1))
    ++replies;
  EXPECT_EQ(replies, 2u) << out;
}

// The asynchronous service holds POST /later until the test answers it from
// another thread; everything else it passes on to the plain handler.
TEST(SessionTest, ALaterReplyWaitsForItsCompletionAndTheConnectionGoesOn) {
  Harness h;
  std::vector<Responder> held;
  // Returning false leaves the request to the plain handler. Returning true takes it over, and the
  // session then waits until the stored Responder is called.
  AsyncHandler later = [&held](const HttpRequest& r, Responder done) {
    if (r.target != "/later") return false;
    held.push_back(std::move(done));
    return true;
  };
  h.env.async = &later;
  h.env.gate = std::make_shared<ReplyGate>();

  asio::io_context ioc;
  beast::test::stream server(ioc), client(ioc);
  server.connect(client);
  // The GET is pipelined behind the held POST, so it could be answered at once; replies have to
  // keep the order of the requests, so it must wait.
  const std::string input =
      "POST /later HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
      "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  client.write_size(input.size());
  asio::write(client, asio::buffer(input));
  client.close();
  bool ended = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await serveHttp(server, h.env, "test");
        ended = true;
      },
      asio::detached);
  // Runs one step at a time until the handler has the request. It gives up when 10 seconds pass
  // without a step or no work is left, and the assertion below then reports it instead of the test
  // hanging.
  while (held.empty() && ioc.run_one_for(10s) > 0) {
  }
  ASSERT_EQ(held.size(), 1u);
  ioc.poll();  // whatever else is ready: nothing may be written yet
  // Empty output covers both requests: neither the held POST nor the GET behind it may have been
  // answered.
  EXPECT_EQ(client.str(), "");
  EXPECT_FALSE(ended);

  std::thread store([&] {
    HttpResponse r;
    r.body = "from the store";
    held[0](std::move(r));
    held[0](HttpResponse{});  // a second answer is dropped
  });
  // Joined before the loop runs again, so both calls have been made by then and the result doesn't
  // depend on thread timing.
  store.join();
  ioc.run();
  EXPECT_TRUE(ended);
  const std::string out(client.str());
  const auto first = out.find("from the store");
  const auto second = out.find("GET /b ");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  // The echoed bodies don't contain "HTTP/1.1 ", so each match is one status line.
  std::size_t replies = 0;
  for (auto pos = out.find("HTTP/1.1 "); pos != std::string::npos;
       pos = out.find("HTTP/1.1 ", pos + 1))
    ++replies;
  EXPECT_EQ(replies, 2u) << out;  // the second answer was dropped
}

// ---- the server on loopback

// A blocking client bound to one loopback address (Linux routes all of 127/8
// to loopback), so that tests can play several peers.
class Client {
 public:
  Client(unsigned short port, const std::string& from = "127.0.0.1") : stream_(ioc_) {
    auto& socket = stream_.socket();
    socket.open(tcp::v4());
    // Binding before the connect sets the address that the server sees as the peer; port 0 lets
    // the system choose a free one.
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.expires_after(60s);  // a safety limit only: the server ends what it refuses
  }

  // One keep-alive request; the status, or 0 when the connection is gone.
  unsigned get(const std::string& target, const std::string& forwardedFor = "") {
    // HTTP/1.1 keeps the connection open by default, so repeated calls on one Client use the same
    // connection.
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "x");
    if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
    beast::error_code ec;
    http::write(stream_, req, ec);
    if (ec) return 0;
    http::response<http::string_body> res;
    // `buffer_` is a member because a read may take in bytes beyond this response, which the next
    // call needs. `res` must be new each time, since a response is parsed into an empty message.
    http::read(stream_, buffer_, res, ec);
    if (ec) return 0;
    body_ = res.body();
    return res.result_int();
  }
  // True when the server closed the connection without a word.
  bool closedByServer() {
    // Blocks until a byte, a close or an error comes. A byte means that the server said something,
    // so the result is false. A reset counts as closed too, because closing a socket with unread
    // input can send one instead of an orderly end.
    char byte;
    beast::error_code ec;
    stream_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  void sendRaw(const std::string& bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }
  const std::string& body() const { return body_; }
  tcp::socket& socket() { return stream_.socket(); }

 private:
  // Declared before `stream_`, which is constructed from it and must be destroyed first.
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string body_;
};

class ServerTest : public ::testing::Test {
 protected:
  // Common base that each test adjusts. Port 0 takes any free port, which port() reads back once
  // the server listens. The address rate is 0 here, so the tests about that limit set their own.
  static ServerOptions options() {
    ServerOptions o;
    o.port = 0;
    o.threads = 2;
    o.workers = 0;
    o.addressRate = 0;
    o.shutdownGrace = 2s;
    return o;
  }
  // Makes new metrics and a new server each time, so counters begin again after a restart. A test
  // that starts twice stops the old server first and must ask port() again. A failed ASSERT in
  // here returns from start() only, not from the test that called it.
  void start(const ServerOptions& o) {
    metrics_ = std::make_shared<Metrics>();
    server_ = std::make_unique<HttpServer>(o, echo, metrics_);
    // Registered before the server listens, so no upgrade request can arrive ahead of its service.
    // A test must therefore fill `upgrades_` before it calls start().
    if (upgrades_) server_->setUpgradeService("/up", upgrades_);
    std::string error;
    ASSERT_TRUE(server_->listen(error)) << error;
    server_->start();
  }
  // Also runs when an ASSERT ended the test early. The pointer is null if the test never came to
  // start().
  void TearDown() override {
    if (server_) server_->stop();
  }
  bool showsMetric(const std::string& line) const {
    return metrics_->render().find(line) != std::string::npos;
  }
  // The count of open connections settles after a client has gone: waits
  // (boundedly) until the server shows `n`.
  bool settlesAtOpen(int n) {
    // The newline ends the number, so waiting for 3 doesn't match 30.
    const std::string line = "tvs_connections_open " + std::to_string(n) + "\n";
    // At least ten seconds in all, but the usual case returns after a few looks.
    for (int i = 0; i < 10000; ++i) {
      if (showsMetric(line)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  unsigned short port() const { return server_->port(); }

  std::shared_ptr<Metrics> metrics_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<UpgradeService> upgrades_;
};

TEST_F(ServerTest, NewConnectionsOverTheCapsAreClosedAndCounted) {
  ServerOptions o = options();
  o.maxConnections = 4;
  o.maxConnectionsPerAddress = 3;
  start(o);
  std::vector<std::unique_ptr<Client>> held;
  // Waiting for each reply makes sure that the server has taken in and counted the connection
  // before the next one comes.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(port(), "127.0.0.2"));
    EXPECT_EQ(held.back()->get("/a"), 200u);
  }
  // The fourth from this address. With three open the total cap of 4 still has room, so only the
  // address cap can refuse it.
  Client overAddress(port(), "127.0.0.2");
  EXPECT_TRUE(overAddress.closedByServer());
  held.push_back(std::make_unique<Client>(port(), "127.0.0.3"));
  EXPECT_EQ(held.back()->get("/a"), 200u);
  // Four are open now, and this address has none of them, so the total cap is the reason here. The
  // two refusals thus land in different counters.
  Client overTotal(port(), "127.0.0.4");
  EXPECT_TRUE(overTotal.closedByServer());
  {
    Client probe(port());  // 127.0.0.1 still gets in
    EXPECT_EQ(probe.get("/healthz"), 200u);
  }
  EXPECT_TRUE(showsMetric("tvs_connections_refused_total{reason=\"address\"} 1\n"));
  EXPECT_TRUE(showsMetric("tvs_connections_refused_total{reason=\"total\"} 1\n"));

  // A connection that ends gives its place back.
  held[0].reset();
  // Needed because the server notices a client's end in its own time. Four held connections less
  // the one just dropped make 3, with the probe gone as well; the new client then has room under
  // both caps.
  ASSERT_TRUE(settlesAtOpen(3));
  Client again(port(), "127.0.0.2");
  EXPECT_EQ(again.get("/a"), 200u);
}

TEST_F(ServerTest, LoopbackProbesMayGoSixteenAboveTheGlobalCap) {
  ServerOptions o = options();
  o.maxConnections = 2;
  o.maxConnectionsPerAddress = 0;  // none
  start(o);
  // These two fill the global cap, so each connection below depends on the extra room for loopback
  // probes.
  Client a(port(), "127.0.0.2"), b(port(), "127.0.0.2");
  EXPECT_EQ(a.get("/a"), 200u);
  EXPECT_EQ(b.get("/a"), 200u);
  std::vector<std::unique_ptr<Client>> probes;
  // Brings the open count to 18, the cap of 2 plus 16. The next probe is refused, and so is a peer
  // from another address, which gets none of the extra room; together they make the 2 in the
  // metric.
  for (int i = 0; i < 16; ++i) {
    probes.push_back(std::make_unique<Client>(port()));
    EXPECT_EQ(probes.back()->get("/healthz"), 200u) << i;
  }
  Client seventeenth(port());
  EXPECT_TRUE(seventeenth.closedByServer());
  Client other(port(), "127.0.0.3");
  EXPECT_TRUE(other.closedByServer());
  EXPECT_TRUE(showsMetric("tvs_connections_refused_total{reason=\"total\"} 2\n"));
}

// Holds every upgraded connection (and its ticket) until told to let go.
class HoldingUpgrades : public UpgradeService {
 public:
  // Runs on a server thread while letGo() runs on the test's, hence the mutex around `held_`.
  // Keeping the ticket beside the socket is what keeps the connection counted.
  void adopt(tcp::socket socket, Upgrade, std::string, UpgradeTicket ticket) override {
    // Held before the client hears of it, so that a letGo() it prompts finds it.
    std::lock_guard lock(mutex_);
    held_.emplace_back(std::move(socket), std::move(ticket));
    asio::write(held_.back().first, asio::buffer("adopted", 7));
  }
  // Nothing is held here, so socket and ticket go as soon as the call returns; the upgrade test
  // uses plain TCP.
  void adopt(TlsStream, Upgrade, std::string, UpgradeTicket) override {}
  void stopping() override {}
  void cut() override {}
  // On each connection's own thread, as the room service would.
  void letGo() {
    // The lock stays held through the waits below, so the posted work must not take it. Calling
    // this on a connection's own thread, or once those threads have stopped, would wait for ever.
    std::lock_guard lock(mutex_);
    for (auto& [socket, ticket] : held_) {
      std::promise<void> done;
      // The lambda works on references to the pair and to `done` on this stack frame; they stay
      // valid because the loop waits for it before going on. The socket is closed before the
      // ticket is released, so the place is given back only once the connection is over.
      asio::post(socket.get_executor(), [&socket = socket, &ticket = ticket, &done] {
        socket.close();
        ticket.release();
        done.set_value();
      });
      done.get_future().wait();
    }
    held_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<tcp::socket, UpgradeTicket>> held_;
};

TEST_F(ServerTest, AnUpgradedConnectionKeepsItsPlaceUntilItsTicketGoes) {
  auto upgrades = std::make_shared<HoldingUpgrades>();
  upgrades_ = upgrades;
  ServerOptions o = options();
  // With room for one connection per address, the second client's fate shows directly whether the
  // upgraded one is still counted.
  o.maxConnectionsPerAddress = 1;
  start(o);
  Client room(port(), "127.0.0.2");
  room.sendRaw(
      "GET /up HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  char word[7];
  // Reads exactly seven bytes. The service writes just this word and no handshake answer, so its
  // arrival shows that adopt() has stored the connection.
  asio::read(room.socket(), asio::buffer(word));
  ASSERT_EQ(std::string(word, 7), "adopted");
  Client second(port(), "127.0.0.2");
  EXPECT_TRUE(second.closedByServer());
  // Returns only after the ticket has been released, so the third client can connect without
  // polling the metrics.
  upgrades->letGo();
  Client third(port(), "127.0.0.2");
  EXPECT_EQ(third.get("/a"), 200u);
}

TEST_F(ServerTest, TheFirstByteTimeOutIsItsOwn) {
  ServerOptions o = options();
  // The other limit is far too long to fire during the test, so the close can only come from this
  // one.
  o.limits.firstByteTimeout = 1ms;
  o.limits.readTimeout = 10min;
  start(o);
  Client silent(port());
  EXPECT_TRUE(silent.closedByServer()) << "a client that never sends is let go";

  o.limits.firstByteTimeout = 10min;
  o.limits.readTimeout = 1ms;
  server_->stop();
  start(o);
  Client started(port());
  // The empty line that ends the headers is missing, so the request has begun but isn't complete.
  // The limits are now the other way round, and the close must come from the read time-out.
  started.sendRaw("GET /a HTTP/1.1\r\nHost: x\r\n");  // and no more
  EXPECT_TRUE(started.closedByServer()) << "a begun request has the request time-out";

  o.limits.readTimeout = 10min;
  server_->stop();
  start(o);
  // With both limits long, a normal client gets two replies on one connection, which shows that
  // the closes above came from the short values.
  Client prompt(port());
  EXPECT_EQ(prompt.get("/a"), 200u);
  EXPECT_EQ(prompt.get("/b"), 200u);
}

TEST_F(ServerTest, OverTlsAConnectionWaitsBetweenRequestsUnderTheFirstByteTimeOut) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tvs-session-tls-" + std::to_string(::getpid()));
  std::string error;
  ASSERT_TRUE(ensureSelfSignedCert(dir, {}, error)) << error;
  ServerOptions o = options();
  o.tls = makeServerTlsContext((dir / "cert.pem").string(), (dir / "key.pem").string(), error);
  ASSERT_TRUE(o.tls) << error;
  asio::ssl::context client(asio::ssl::context::tls_client);
  // The certificate is self-signed, so the client has to take it as its own trust root for
  // verify_peer to accept the server.
  client.load_verify_file((dir / "cert.pem").string());
  client.set_verify_mode(asio::ssl::verify_peer);
  // Both contexts have loaded the files by now, so the restarts below don't need them.
  std::filesystem::remove_all(dir);
  // Asks for port() at each call, since a restarted server may listen on another port. The calls
  // without an error code throw, so a failed handshake fails the test.
  auto connect = [&](asio::io_context& ioc) {
    auto stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc, client);
    beast::get_lowest_layer(*stream).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    beast::get_lowest_layer(*stream).expires_after(60s);  // a safety limit only
    stream->handshake(asio::ssl::stream_base::client);
    return stream;
  };
  // The caller owns the buffer, because bytes read past one reply belong to the next one on the
  // same connection.
  auto get = [](beast::ssl_stream<beast::tcp_stream>& stream, beast::flat_buffer& buffer) {
    http::request<http::empty_body> req{http::verb::get, "/a", 11};
    req.set(http::field::host, "x");
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res.result_int();
  };

  o.limits.firstByteTimeout = 10min;
  start(o);
  asio::io_context ioc;
  beast::flat_buffer buffer;
  auto busy = connect(ioc);
  // Two requests on one connection show that it survives the wait between them while the
  // first-byte limit is long.
  EXPECT_EQ(get(*busy, buffer), 200u);
  EXPECT_EQ(get(*busy, buffer), 200u);

  server_->stop();
  o.limits.firstByteTimeout = 1ms;
  o.limits.readTimeout = 10min;
  start(o);
  auto idle = connect(ioc);
  char byte;
  beast::error_code ec;
  // Over TLS a close can show up as a plain end, a truncated stream or a reset, so any error will
  // do except the client stream's own time-out.
  idle->read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "an idle TLS connection is let go";
  EXPECT_NE(ec, beast::error::timeout);
}

TEST_F(ServerTest, HealthAndMetricsAnswerWhileAnAddressIsRateLimited) {
  ServerOptions o = options();
  // The refill is so slow that no request is regained during the test: the burst of 2 lets two
  // through and the third gets 429.
  o.addressRate = 0.001;
  o.addressBurst = 2;
  start(o);
  Client c(port());
  EXPECT_EQ(c.get("/a"), 200u);
  EXPECT_EQ(c.get("/a"), 200u);
  EXPECT_EQ(c.get("/a"), 429u);
  // More calls than the whole burst, so these paths can't be drawing on it. The last 429 shows
  // that they didn't restore the allowance either.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.get("/healthz"), 200u);
    EXPECT_EQ(c.get("/metrics"), 200u);
  }
  EXPECT_EQ(c.get("/a"), 429u);
}

TEST_F(ServerTest, XForwardedForNamesTheClientOnlyFromATrustedProxy) {
  ServerOptions o = options();
  // One request for each client address, so a second 200 through the proxy can only mean that it
  // was counted under another name.
  o.addressRate = 0.001;
  o.addressBurst = 1;
  o.maxConnectionsPerAddress = 1;
  o.trustedProxies = {*app::IpRange::parse("127.0.0.5")};
  start(o);
  Client proxy(port(), "127.0.0.5");
  EXPECT_EQ(proxy.get("/a", "198.51.100.7"), 200u);
  EXPECT_EQ(proxy.get("/a", "198.51.100.7"), 429u);
  EXPECT_EQ(proxy.get("/a", "198.51.100.8"), 200u) << "another player behind the proxy";
  EXPECT_EQ(proxy.get("/a", "203.0.113.1, 198.51.100.9"), 200u) << "the hop the proxy wrote";
  Client proxy2(port(), "127.0.0.5");  // a trusted proxy has no per-address cap
  EXPECT_EQ(proxy2.get("/a", "198.51.100.10"), 200u);

  // Two different forwarded names but one allowance: the header is ignored and both requests count
  // against the peer's own address, so the second gets 429.
  Client direct(port(), "127.0.0.6");
  EXPECT_EQ(direct.get("/a", "198.51.100.11"), 200u);
  EXPECT_EQ(direct.get("/a", "198.51.100.12"), 429u) << "an untrusted peer names no one";
  Client secondDirect(port(), "127.0.0.6");
  EXPECT_TRUE(secondDirect.closedByServer());
}

TEST(ServeConfigTest, TheConnectionSettingsComeFromTheSettingsFile) {
  ServeConfig cfg;
  std::string error;
  // Three different values, so a setting stored in the wrong field would show.
  ASSERT_TRUE(applyTomlText(
      "max_connections = 900\nmax_connections_per_address = 30\nfirst_byte_timeout_ms = 250\n",
      "test.toml", cfg, [](std::string_view) { return false; }, error))
      << error;
  EXPECT_EQ(cfg.maxConnections, 900);
  EXPECT_EQ(cfg.maxConnectionsPerAddress, 30);
  EXPECT_EQ(cfg.firstByteTimeoutMs, 250);
  // A string where a number belongs makes the whole call fail instead of being converted or
  // skipped.
  EXPECT_FALSE(applyTomlText(
      "max_connections = \"many\"\n", "test.toml", cfg, [](std::string_view) { return false; },
      error));
}

TEST(WaveTrimTest, TrimsOnceTheOpenCountHasFallenWellBelowItsPeak) {
  // One object sees all the rows in order and remembers the peak between them, so moving or
  // removing a row changes what the later ones should give.
  WaveTrim trim(100);
  // In the fourth row 4000 is more than half of the 7000 passed with it but less than half of the
  // 9000 seen before, so the remembered peak decides. Once a trim was due, counting restarts: 3990
  // is close to the new peak of 4000, while 1000 is below half of it and is due again.
  struct Look {
    std::size_t peak, open;
    bool due;
  } looks[] = {
      {50, 10, false},      // too small a wave
      {9000, 9000, false},  // the wave
      {9000, 6000, false},  // still above half of the peak
      {7000, 4000, true},   // fallen to half
      {4000, 3990, false},  // the peak starts again from there
      {4000, 1000, true},  {1000, 1000, false},
  };
  for (const auto& l : looks) EXPECT_EQ(trim.due(l.peak, l.open), l.due) << l.peak << " " << l.open;
}

}  // namespace
