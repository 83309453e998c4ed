// The libcurl client against a one-connection loopback server: what goes on
// the wire (method, path, form body, headers), what comes back (status, body,
// headers), error statuses, time-outs, refused connections and cancels; and
// the form encoding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/http/http_client.hpp"
#include "engine/http/scripted_http_client.hpp"

namespace tv {
namespace {

// Accepts one connection, reads one request, answers with `reply` (or
// nothing, holding the connection until stopped).
class OneShotServer {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back. Listening starts
  // before the thread does, so a client can connect as soon as the constructor returns.
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ ends a held connection, shutdown wakes an accept that no client ever
  // reached, and the descriptor is closed only after the thread that uses it has been joined.
  ~OneShotServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request as received (complete once the reply went out).
  std::string received() {
    // Joining first means the server thread has finished writing request_. An empty thread takes
    // its place so that the destructor still has something to join. Not for a server with an empty
    // reply: its thread runs until the destructor sets stop_, so this would wait forever.
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // Reads until the blank line and then as many body bytes as Content-Length names, since a
    // request may arrive in several pieces. For the form "mode=update&name=Ann+%26+Lee" that is 28
    // bytes after the head; a GET without the header needs none.
    for (;;) {
      const auto head = request_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t length = 0;
        if (auto at = request_.find("Content-Length: "); at != std::string::npos)
          length = std::stoul(request_.substr(at + 16));
        if (request_.size() >= head + 4 + length) break;
      }
      const auto n = ::recv(c, buf, sizeof buf, 0);
      // Zero means the client closed the connection and a negative value an error; either way no
      // more will come.
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    if (reply_.empty()) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::string reply_;
  std::string request_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while the server thread polls it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls until the transfer ends (at most 10 s of real time).
HttpResponse await(HttpClient& client, HttpRequest req) {
  bool done = false;
  HttpResponse out;
  client.send(std::move(req), [&](const HttpResponse& r) {
    out = r;
    done = true;
  });
  // The steady clock keeps the limit right even if the system's time is changed during the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    // The client makes progress only when polled, so the loop both drives the transfer and waits
    // for it.
    client.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(done) << "the transfer never ended";
  return out;
}

TEST(CurlHttpClient, PostsTheFormWithItsHeadersAndReadsTheReply) {
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nX-Talvorine-Credential: abc123\r\n"
      "Connection: close\r\n\r\n[{\"a\":\"b c\"}]");
  auto client = createCurlHttpClient();
  HttpRequest req;
  req.url = server.url("/appli/TALVORINE/mysql_UserData.php");
  req.form = {{"mode", "update"}, {"name", "Ann & Lee"}};
  req.headers = {{"X-Talvorine-Credential", "secret"}};
  const HttpResponse r = await(*client, req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"a":"b c"}])");
  // Header names are matched without regard to case: the server sent this one with capitals.
  EXPECT_EQ(r.header("x-talvorine-credential"), "abc123");
  EXPECT_EQ(r.header("X-Missing"), std::nullopt);

  const std::string got = server.received();
  // No method was set on the request, so this also shows that POST is the default.
  EXPECT_EQ(got.rfind("POST /appli/TALVORINE/mysql_UserData.php HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\nX-Talvorine-Credential: secret\r\n"), std::string::npos);
  // The body follows the blank line directly, with spaces as + and the ampersand inside the name
  // as %26, so it cannot be read as a separator.
  EXPECT_TRUE(got.ends_with("\r\n\r\nmode=update&name=Ann+%26+Lee")) << got;
  EXPECT_EQ(client->pending(), 0u);
}

TEST(CurlHttpClient, GetPutsTheFormInTheQuery) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  auto client = createCurlHttpClient();
  HttpRequest req;
  req.method = HttpRequest::Method::Get;
  req.url = server.url("/country");
  req.form = {{"q", "a b"}};
  EXPECT_TRUE(await(*client, req).ok);
  // The encoded form follows a question mark in the request line.
  EXPECT_EQ(server.received().rfind("GET /country?q=a+b HTTP/1.1\r\n", 0), 0u);
}

TEST(CurlHttpClient, ErrorStatusTimeOutAndRefusalFail) {
  auto client = createCurlHttpClient();
  {
    OneShotServer server(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
    HttpRequest req;
    req.url = server.url("/x");
    const HttpResponse r = await(*client, req);
    EXPECT_FALSE(r.ok);
    // The status is still reported for a failed request, so a caller can tell a server's refusal
    // from a lost connection, where it is 0.
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.error.empty());
  }
  {
    OneShotServer silent("");
    HttpRequest req;
    req.url = silent.url("/x");
    // Far below the 10 s limit of await, so it is the client's own time-out that ends the
    // transfer.
    req.timeoutSeconds = 0.3;
    const HttpResponse r = await(*client, req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  }
  {
    std::string url;
    { url = OneShotServer("x").url("/gone"); }  // nothing listens there any more
    HttpRequest req;
    req.url = url;
    const HttpResponse r = await(*client, req);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(CurlHttpClient, CancelledTransferNeverCallsBack) {
  OneShotServer silent("");
  auto client = createCurlHttpClient();
  HttpRequest req;
  req.url = silent.url("/x");
  bool called = false;
  const HttpRequestId id = client->send(req, [&](const HttpResponse&) { called = true; });
  // One poll lets the transfer get going before it is cancelled; the silent server cannot have
  // answered it.
  client->poll();
  client->cancel(id);
  EXPECT_EQ(client->pending(), 0u);
  // Further polls give a late callback the chance to show itself.
  for (int i = 0; i < 20; ++i) client->poll();
  EXPECT_FALSE(called);
}

TEST(CurlHttpClient, HttpsVerifiesThePeer) {
  // A plain server behind an https URL: the handshake fails, it is never
  // taken as a reply.
  OneShotServer plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto client = createCurlHttpClient({.caFile = "/nonexistent/ca.pem"});
  HttpRequest req;
  // Dropping the first four characters, "http", and putting "https" in front keeps the same host,
  // port and path.
  req.url = "https" + plain.url("/x").substr(4);
  req.timeoutSeconds = 5;
  const HttpResponse r = await(*client, req);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

TEST(FormEncode, KeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(formEncode({}), "");
  // Letters, digits and - _ . * pass unchanged, a space becomes +, and ~ is escaped as %7E.
  EXPECT_EQ(formEncode({{"mode", "this week"}, {"a-b_c.d*", "x~y"}}),
            "mode=this+week&a-b_c.d*=x%7Ey");
  // The three UTF-8 bytes are escaped one by one, and so are =, &, + and %, which would otherwise
  // change how the form is split or decoded.
  EXPECT_EQ(formEncode({{"name", "\xE5\xA4\xAA=&+%"}}), "name=%E5%A4%AA%3D%26%2B%25");
}

TEST(ScriptedHttpClient, DeliversRepliesAtThePollAfterThem) {
  ScriptedHttpClient client;
  int calls = 0;
  HttpRequest req;
  req.url = "https://x/";
  const HttpRequestId a = client.send(req, [&](const HttpResponse& r) {
    ++calls;
    EXPECT_EQ(r.body, "A");
  });
  // A poll before any reply must not call back; the request stays waiting.
  client.poll();
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(client.nextWaiting()->id, a);
  EXPECT_TRUE(client.reply(a, HttpResponse::Ok("A")));
  // A request takes one reply; the second is refused and does not replace the first, as the
  // callback still sees "A".
  EXPECT_FALSE(client.reply(a, HttpResponse::Ok("again")));
  EXPECT_EQ(calls, 0);
  client.poll();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client.nextWaiting(), nullptr);
  EXPECT_EQ(client.pending(), 0u);
  // Despite the helper's name, ok follows the status, so a 404 is not a success.
  EXPECT_FALSE(HttpResponse::Ok("", 404).ok);
}

}  // namespace
}  // namespace tv
