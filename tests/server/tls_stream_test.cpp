// The server's TLS stream against Asio's own TLS client on loopback, in TLS
// 1.2 and 1.3: the handshake and an HTTP exchange, records, a read beside a
// write, the ends of a stream, peers that do not speak TLS, and the wait for
// input. One io_context runs both ends on the test's thread, so a case
// decides the order things happen in. A disabled case prints what an idle
// connection costs the server (run it with --gtest_also_run_disabled_tests).
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "server/common/tls.hpp"
#include "server/common/tls_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Client = beast::ssl_stream<beast::tcp_stream>;
using namespace std::chrono_literals;

// The certificate pair, made once for the run.
struct CertDir {
  fs::path dir = fs::temp_directory_path() / ("tv-tls-stream-" + std::to_string(::getpid()));
  CertDir() {
    std::string error;
    if (!tvs::ensureSelfSignedCert(dir, {}, error)) throw std::runtime_error(error);
  }
  ~CertDir() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string cert() const { return (dir / "cert.pem").string(); }
  std::string key() const { return (dir / "key.pem").string(); }
};

const CertDir& certs() {
  static const CertDir dir;
  return dir;
}

void pinVersion(ssl::context& ctx, int version) {
  SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
}

// What an operation ended with, once it has.
struct Outcome {
  std::optional<error_code> ec;
  std::size_t n = 0;
  bool done() const { return ec.has_value(); }
  auto handler() {
    return [this](error_code e, std::size_t bytes = 0) {
      ec = e;
      n = bytes;
    };
  }
};

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// An application data record whose 64 bytes decrypt to nothing.
std::string noiseRecord() {
  return std::string("\x17\x03\x03\x00\x40", 5) + pattern(64);
}

class TlsStreamTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string error;
    serverCtx_ = tvs::makeServerTlsContext(certs().cert(), certs().key(), error);
    ASSERT_TRUE(serverCtx_) << error;
    clientCtx_.load_verify_file(certs().cert());
    clientCtx_.set_verify_mode(ssl::verify_peer);
    pinVersion(clientCtx_, GetParam());
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }

  // A connected pair before the handshake.
  void connect() {
    client_.emplace(ioc_, clientCtx_);
    beast::get_lowest_layer(*client_).connect(acceptor_.local_endpoint());
    server_.emplace(beast::tcp_stream(acceptor_.accept()), *serverCtx_);
  }

  void handshake() {
    connect();
    shakeHands();
  }

  void shakeHands() {
    Outcome server, client;
    server_->async_handshake(ssl::stream_base::server, server.handler());
    client_->async_handshake(ssl::stream_base::client, client.handler());
    runUntil([&] { return server.done() && client.done(); });
    ASSERT_FALSE(*server.ec) << server.ec->message();
    ASSERT_FALSE(*client.ec) << client.ec->message();
  }

  // Runs both ends until `done`; a minute without a single step is a hang.
  template <class Done>
  void runUntil(Done done) {
    ioc_.restart();
    while (!done())
      if (ioc_.run_one_for(60s) == 0) {
        ADD_FAILURE() << "nothing moves";
        return;
      }
  }

  // Runs whatever can run: what is left waits on the other end.
  void settle() {
    ioc_.restart();
    while (ioc_.poll() > 0) {
    }
  }

  // A pair on a Unix socket pair with little room: a write waits only on the
  // reader there (no acknowledgement timers as on TCP), so one that the
  // client does not read stays stuck.
  void connectTight() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    tcp::socket serverSide(ioc_), clientSide(ioc_);
    serverSide.assign(tcp::v4(), fds[0]);
    clientSide.assign(tcp::v4(), fds[1]);
    serverSide.set_option(asio::socket_base::send_buffer_size(32 * 1024));
    client_.emplace(beast::tcp_stream(std::move(clientSide)), clientCtx_);
    server_.emplace(beast::tcp_stream(std::move(serverSide)), *serverCtx_);
    shakeHands();
  }

  // A large server write that the client does not read, and a server read
  // beside it, both left waiting on a tight pair.
  struct Stuck {
    explicit Stuck(std::size_t size) : data(pattern(size)) {}
    std::string data;
    std::string got = std::string(64, '\0');
    Outcome write, read;
  };
  void startStuck(Stuck& stuck) {
    connectTight();
    asio::async_write(*server_, asio::buffer(stuck.data), stuck.write.handler());
    server_->async_read_some(asio::buffer(stuck.got), stuck.read.handler());
    settle();
    ASSERT_FALSE(stuck.write.done());
    ASSERT_FALSE(stuck.read.done());
  }

  void clientWrite(const std::string& text) {
    Outcome w;
    asio::async_write(*client_, asio::buffer(text), w.handler());
    runUntil([&] { return w.done(); });
    ASSERT_FALSE(*w.ec) << w.ec->message();
  }

  std::string serverRead(std::size_t most = 4096) {
    std::string got(most, '\0');
    Outcome r;
    server_->async_read_some(asio::buffer(got), r.handler());
    runUntil([&] { return r.done(); });
    EXPECT_FALSE(*r.ec) << r.ec->message();
    got.resize(r.n);
    return got;
  }

  asio::io_context ioc_;
  std::shared_ptr<ssl::context> serverCtx_;
  ssl::context clientCtx_{ssl::context::tls_client};
  tcp::acceptor acceptor_{ioc_};
  std::optional<Client> client_;
  std::optional<tvs::TlsStream> server_;
};

INSTANTIATE_TEST_SUITE_P(Versions, TlsStreamTest, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto& version) {
                           return std::string(version.param == TLS1_2_VERSION ? "Tls12" : "Tls13");
                         });

TEST_P(TlsStreamTest, HandshakesAndServesHttp) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  EXPECT_EQ(SSL_version(server_->native_handle()), GetParam());
  EXPECT_EQ(&beast::get_lowest_layer(*server_), &server_->next_layer());

  http::request<http::string_body> req{http::verb::post, "/echo", 11};
  req.body() = "mode=search";
  req.prepare_payload();
  http::request<http::string_body> got;
  http::response<http::string_body> answer;
  beast::flat_buffer serverBuffer, clientBuffer;
  Outcome sent, read, replied, received;
  http::async_write(*client_, req, sent.handler());
  http::async_read(*server_, serverBuffer, got, [&](error_code ec, std::size_t n) {
    read.handler()(ec, n);
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    res->body() = got.body();
    res->prepare_payload();
    http::async_write(*server_, *res,
                      [&, res](error_code e, std::size_t m) { replied.handler()(e, m); });
  });
  http::async_read(*client_, clientBuffer, answer, received.handler());
  runUntil([&] { return received.done() && replied.done(); });
  EXPECT_FALSE(*read.ec);
  EXPECT_FALSE(*replied.ec);
  ASSERT_FALSE(*received.ec) << received.ec->message();
  EXPECT_EQ(answer.body(), "mode=search");
  // Between requests the stream keeps no ciphertext buffer.
  EXPECT_EQ(server_->buffered(), 0u);
}

TEST_P(TlsStreamTest, LargeWritesGoOutOneRecordAtATime) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  // Out: pieces of many sizes, as write_some calls of at most one record each.
  const std::string data = pattern(1 << 20);
  const std::vector<std::size_t> cuts = {1, 300, 16383, 16385, 40000, 700000};
  std::vector<asio::const_buffer> pieces;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(asio::buffer(data.data() + at, cut));
    at += cut;
  }
  pieces.push_back(asio::buffer(data.data() + at, data.size() - at));
  beast::buffers_suffix<std::vector<asio::const_buffer>> rest(pieces);
  std::vector<std::size_t> writes;
  std::optional<error_code> writeEc;
  std::function<void()> writeMore = [&] {
    server_->async_write_some(rest, [&](error_code ec, std::size_t n) {
      writes.push_back(n);
      rest.consume(n);
      if (ec || beast::buffer_bytes(rest) == 0) return void(writeEc = ec);
      writeMore();
    });
  };
  writeMore();
  std::string received(data.size(), '\0');
  Outcome read;
  asio::async_read(*client_, asio::buffer(received), read.handler());
  runUntil([&] { return writeEc && read.done(); });
  ASSERT_FALSE(*writeEc) << writeEc->message();
  ASSERT_FALSE(*read.ec) << read.ec->message();
  EXPECT_TRUE(received == data);
  for (std::size_t n : writes) {
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 16384u);
  }

  // In: a large client write arrives as reads of at most a record each.
  const std::string upload = pattern(600000);
  Outcome sent;
  asio::async_write(*client_, asio::buffer(upload), sent.handler());
  std::string got;
  while (got.size() < upload.size()) {
    const std::string part = serverRead(64 * 1024);
    ASSERT_FALSE(part.empty());
    EXPECT_LE(part.size(), 16384u);
    got += part;
  }
  runUntil([&] { return sent.done(); });
  EXPECT_TRUE(got == upload);
}

// While a write waits on the socket for the client to read, a read still
// completes; in TLS 1.3 the client also asks for new keys, which the server
// answers behind that write.
TEST_P(TlsStreamTest, AReadCompletesWhileAWriteWaitsOnTheSocket) {
  Stuck stuck(4 << 20);
  ASSERT_NO_FATAL_FAILURE(startStuck(stuck));
  const std::string& data = stuck.data;
  Outcome &write = stuck.write, &read = stuck.read;
  const std::string& got = stuck.got;

  if (GetParam() == TLS1_3_VERSION) {
    ASSERT_EQ(SSL_key_update(client_->native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
  }
  clientWrite("ping");
  settle();
  ASSERT_TRUE(read.done());
  EXPECT_FALSE(*read.ec);
  EXPECT_EQ(got.substr(0, read.n), "ping");
  EXPECT_FALSE(write.done());

  std::string received(data.size(), '\0');
  Outcome all;
  asio::async_read(*client_, asio::buffer(received), all.handler());
  runUntil([&] { return write.done() && all.done(); });
  EXPECT_FALSE(*write.ec);
  ASSERT_FALSE(*all.ec) << all.ec->message();
  EXPECT_TRUE(received == data);

  // Both ends still understand each other (under new keys in TLS 1.3).
  std::string pong(4, '\0');
  Outcome sent, heard;
  asio::async_write(*server_, asio::buffer("pong", 4), sent.handler());
  asio::async_read(*client_, asio::buffer(pong), heard.handler());
  runUntil([&] { return sent.done() && heard.done(); });
  EXPECT_FALSE(*heard.ec);
  EXPECT_EQ(pong, "pong");
  EXPECT_EQ(SSL_get_key_update_type(server_->native_handle()), SSL_KEY_UPDATE_NONE);
}

// A record of noise while a write waits on the socket: the read's alert is
// queued behind that write, so the read ends only once the client has read
// what was on its way, and then the alert.
TEST_P(TlsStreamTest, AReadThatMustAnswerWaitsForTheWriteOnTheSocket) {
  Stuck stuck(1 << 20);
  ASSERT_NO_FATAL_FAILURE(startStuck(stuck));
  const std::string& data = stuck.data;
  Outcome &write = stuck.write, &read = stuck.read;

  asio::write(beast::get_lowest_layer(*client_).socket(), asio::buffer(noiseRecord()));
  settle();
  EXPECT_FALSE(read.done());

  std::string received(data.size(), '\0');
  Outcome all;
  asio::async_read(*client_, asio::buffer(received), all.handler());
  runUntil([&] { return write.done() && all.done() && read.done(); });
  EXPECT_EQ(read.ec->category(), asio::error::get_ssl_category()) << read.ec->message();
  EXPECT_TRUE(*write.ec);  // no write after a fatal alert
  // The client has the records sent before the alert, then the alert.
  EXPECT_EQ(all.ec->category(), asio::error::get_ssl_category()) << all.ec->message();
  EXPECT_GT(all.n, 0u);
  EXPECT_TRUE(received.compare(0, all.n, data, 0, all.n) == 0);
}

// Without async_handshake, a write and a read drive the handshake between
// them: the write reads what it needs, the read waits on the write's socket
// read or makes its own.
TEST_P(TlsStreamTest, AWriteBeforeTheHandshakeReadsWhatItNeeds) {
  connect();
  SSL_set_accept_state(server_->native_handle());
  Outcome write, read, client;
  std::string got(16, '\0');
  asio::async_write(*server_, asio::buffer("hello", 5), write.handler());
  server_->async_read_some(asio::buffer(got), read.handler());
  client_->async_handshake(ssl::stream_base::client, client.handler());
  runUntil([&] { return client.done(); });
  ASSERT_FALSE(*client.ec) << client.ec->message();
  std::string hello(5, '\0');
  Outcome heard;
  asio::async_read(*client_, asio::buffer(hello), heard.handler());
  runUntil([&] { return heard.done() && write.done(); });
  EXPECT_FALSE(*write.ec);
  EXPECT_EQ(hello, "hello");
  clientWrite("back");
  runUntil([&] { return read.done(); });
  EXPECT_FALSE(*read.ec);
  EXPECT_EQ(got.substr(0, read.n), "back");
}

// A close notify ends the reads with eof and lets both shutdowns complete; a
// socket closed without one ends them with stream_truncated. Either way the
// wait for input completes first, without error.
TEST_P(TlsStreamTest, TheEndsOfAStream) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close notify" : "closed socket");
    ASSERT_NO_FATAL_FAILURE(handshake());
    Outcome clientShutdown;
    if (notify)
      client_->async_shutdown(clientShutdown.handler());
    else
      beast::get_lowest_layer(*client_).socket().shutdown(tcp::socket::shutdown_send);
    Outcome wait;
    server_->async_wait_readable(wait.handler());
    runUntil([&] { return wait.done(); });
    EXPECT_FALSE(*wait.ec);
    std::string got(16, '\0');
    Outcome read;
    server_->async_read_some(asio::buffer(got), read.handler());
    runUntil([&] { return read.done(); });
    EXPECT_EQ(*read.ec,
              notify ? error_code(asio::error::eof) : error_code(ssl::error::stream_truncated));
    Outcome shutdown;
    server_->async_shutdown(shutdown.handler());
    runUntil([&] { return shutdown.done() && (!notify || clientShutdown.done()); });
    if (notify) {
      EXPECT_FALSE(*shutdown.ec) << shutdown.ec->message();
      EXPECT_FALSE(*clientShutdown.ec) << clientShutdown.ec->message();
    } else {
      EXPECT_TRUE(*shutdown.ec);
    }
  }
}

// Peers that do not speak TLS fail the operation with OpenSSL's reason, and
// a peer that leaves mid-handshake with stream_truncated.
TEST_P(TlsStreamTest, PeersThatDoNotSpeakTls) {
  struct Case {
    const char* name;
    bool afterHandshake;
    std::string bytes;  // empty: the peer just closes
  };
  const std::vector<Case> cases = {
      {"an HTTP request instead of a hello", false, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a record of noise after the handshake", true, noiseRecord()},
      {"nothing before the end", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome result;
    std::string got(16, '\0');
    if (c.afterHandshake) {
      ASSERT_NO_FATAL_FAILURE(handshake());
      server_->async_read_some(asio::buffer(got), result.handler());
    } else {
      connect();
      server_->async_handshake(ssl::stream_base::server, result.handler());
    }
    auto& raw = beast::get_lowest_layer(*client_).socket();
    if (!c.bytes.empty()) asio::write(raw, asio::buffer(c.bytes));
    raw.shutdown(tcp::socket::shutdown_send);
    runUntil([&] { return result.done(); });
    ASSERT_TRUE(*result.ec);
    if (c.bytes.empty())
      EXPECT_EQ(*result.ec, error_code(ssl::error::stream_truncated));
    else
      EXPECT_EQ(result.ec->category(), asio::error::get_ssl_category()) << result.ec->message();
  }
}

TEST_P(TlsStreamTest, WaitsForThePeerHoldingNoBuffer) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  clientWrite("one");
  EXPECT_EQ(serverRead(), "one");

  Outcome wait;
  server_->async_wait_readable(wait.handler());
  settle();
  EXPECT_FALSE(wait.done());
  EXPECT_EQ(server_->buffered(), 0u);
  clientWrite("two");
  runUntil([&] { return wait.done(); });
  EXPECT_FALSE(*wait.ec);
  EXPECT_EQ(serverRead(), "two");

  // Plaintext already decrypted counts as input.
  clientWrite("abcdef");
  EXPECT_EQ(serverRead(2), "ab");
  Outcome pending;
  server_->async_wait_readable(pending.handler());
  settle();
  ASSERT_TRUE(pending.done());
  EXPECT_FALSE(*pending.ec);
  EXPECT_EQ(serverRead(), "cdef");

  // The tcp_stream's expiry bounds the wait.
  beast::get_lowest_layer(*server_).expires_after(0ms);
  Outcome late;
  server_->async_wait_readable(late.handler());
  runUntil([&] { return late.done(); });
  EXPECT_EQ(*late.ec, error_code(beast::error::timeout));
}

// ---- what an idle connection costs ----

struct Usage {
  long long heap = 0;  // bytes in use by malloc
  long long rss = 0;
};

Usage usageNow() {
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  Usage u;
  u.heap = static_cast<long long>(info.uordblks + info.hblkhd);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.rss = std::stoll(line.substr(6)) * 1024;
  return u;
}

// The server end: connections that shake hands, answer one request and
// then wait idle for the peer, as a keep-alive HTTP connection does.
struct IdleServer {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::steady_timer changed{ioc};
  int open = 0;
  int idle = 0;

  void touch() { changed.cancel(); }

  asio::awaitable<void> until(std::function<bool()> holds) {
    while (!holds()) {
      changed.expires_at(asio::steady_timer::time_point::max());
      error_code ignored;
      co_await changed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
};

template <class Stream>
asio::awaitable<void> serveIdle(IdleServer& s, ssl::context& ctx, tcp::socket socket) {
  ++s.open;
  {
    Stream stream(beast::tcp_stream(std::move(socket)), ctx);
    error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await stream.async_handshake(ssl::stream_base::server, token);
    if (!ec) {
      auto request = std::make_unique<char[]>(1024);
      co_await stream.async_read_some(asio::buffer(request.get(), 1024), token);
      request.reset();
    }
    if (!ec) co_await asio::async_write(stream, asio::buffer("pong\n", 5), token);
    if (!ec) {
      ++s.idle;
      s.touch();
      if constexpr (std::is_same_v<Stream, tvs::TlsStream>) {
        co_await stream.async_wait_readable(token);
      } else {
        char byte = 0;
        co_await stream.async_read_some(asio::buffer(&byte, 1), token);
      }
      --s.idle;
    }
  }
  --s.open;
  s.touch();
}

template <class Stream>
asio::awaitable<void> acceptIdle(IdleServer& s, ssl::context& ctx) {
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await s.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(s.ioc, serveIdle<Stream>(s, ctx, std::move(socket)), asio::detached);
  }
}

void tell(int fd, char what) {
  if (::write(fd, &what, 1) != 1) std::abort();
}

char hear(int fd) {
  char what = 0;
  if (::read(fd, &what, 1) != 1) std::_Exit(1);
  return what;
}

// The client end, in a process of its own so that its memory is not counted.
[[noreturn]] void runClients(tcp::endpoint server, int version, int count, int warm,
                             int fromParent) {
  try {
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_none);
    pinVersion(ctx, version);
    const auto open = [&](int n) {
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<Client>(ioc, ctx);
        beast::get_lowest_layer(*c).connect(server);
        c->handshake(ssl::stream_base::client);
        asio::write(*c, asio::buffer("ping\n", 5));
        char reply[5];
        asio::read(*c, asio::buffer(reply));
        clients.push_back(std::move(c));
      }
      return clients;
    };
    auto warmup = open(warm);
    hear(fromParent);
    warmup.clear();
    hear(fromParent);
    auto idle = open(count);
    hear(fromParent);
    idle.clear();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "client: %s\n", e.what());
    std::_Exit(1);
  }
  std::_Exit(0);
}

template <class Stream>
double bytesPerIdleConnection(int version, int count, double& rssEach) {
  constexpr int kWarm = 64;  // OpenSSL's and Asio's first-use state is not a connection's
  std::string error;
  auto ctx = tvs::makeServerTlsContext(certs().cert(), certs().key(), error);
  if (!ctx) throw std::runtime_error(error);
  IdleServer s;
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[1]);
    runClients(s.acceptor.local_endpoint(), version, count, kWarm, pipeFds[0]);
  }
  ::close(pipeFds[0]);
  Usage before, after;
  asio::co_spawn(s.ioc, acceptIdle<Stream>(s, *ctx), asio::detached);
  asio::co_spawn(
      s.ioc,
      [&]() -> asio::awaitable<void> {
        co_await s.until([&] { return s.idle == kWarm; });
        tell(pipeFds[1], 'c');  // the warm-up connections close
        co_await s.until([&] { return s.open == 0; });
        before = usageNow();
        tell(pipeFds[1], 'g');
        co_await s.until([&] { return s.idle == count; });
        after = usageNow();
        tell(pipeFds[1], 'e');
        co_await s.until([&] { return s.open == 0; });
        s.acceptor.close();
      },
      asio::detached);
  s.ioc.run();
  ::close(pipeFds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("clients failed");
  rssEach = static_cast<double>(after.rss - before.rss) / count;
  return static_cast<double>(after.heap - before.heap) / count;
}

TEST(TlsStreamMemory, DISABLED_PrintsWhatAnIdleConnectionCosts) {
  const char* env = std::getenv("TV_IDLE_CONNECTIONS");
  const int count = env ? std::atoi(env) : 1000;
  ASSERT_GT(count, 0);
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    double rssOurs = 0;
    double rssAsio = 0;
    const double ours = bytesPerIdleConnection<tvs::TlsStream>(version, count, rssOurs);
    const double theirs = bytesPerIdleConnection<Client>(version, count, rssAsio);
    std::printf(
        "%d idle TLS %s connections, bytes each: TlsStream heap %.0f, RSS %.0f; "
        "beast::ssl_stream heap %.0f, RSS %.0f\n",
        count, version == TLS1_3_VERSION ? "1.3" : "1.2", ours, rssOurs, theirs, rssAsio);
  }
}

}  // namespace
