// The HTTP session over Beast's in-memory stream: pipelined requests, caps,
// and a fault loop in which the n-th stream operation fails, for every n.
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "server/common/session.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace tvs;

struct Harness {
  HttpHandler handler = [](const HttpRequest& r) {
    HttpResponse res;
    res.contentType = "text/plain";
    res.body = r.method + " " + r.target + " " + r.body;
    return res;
  };
  Metrics metrics;
  SessionEnv env;
  Harness() {
    env.handler = &handler;
    env.metrics = &metrics;
  }

  // Feeds `input` to a session, closes the input and returns what it wrote.
  std::string run(const std::string& input, beast::test::fail_count* fc = nullptr) {
    asio::io_context ioc;
    auto server = fc ? beast::test::stream(ioc, *fc) : beast::test::stream(ioc);
    beast::test::stream client(ioc);
    server.connect(client);
    client.write_size(input.size());
    asio::write(client, asio::buffer(input));
    client.close();  // the client sent all it had
    bool done = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          co_await serveHttp(server, env, "test");
          done = true;
        },
        asio::detached);
    ioc.run();
    EXPECT_TRUE(done);
    return std::string(client.str());
  }
};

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
  EXPECT_NE(
      h.run("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'a'))
          .find("HTTP/1.1 413"),
      std::string::npos);
  EXPECT_NE(h.run("GET /a HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n")
                .find("HTTP/1.1 431"),
            std::string::npos);
  EXPECT_NE(h.run("NOT HTTP AT ALL\r\n\r\n").find("HTTP/1.1 400"), std::string::npos);
}

TEST(SessionTest, EndsCleanlyWhicheverOperationFails) {
  Harness h;
  const std::string input = kPost + kPost;
  for (std::size_t n = 0; n < 40; ++n) {
    beast::test::fail_count fc(n);
    h.run(input, &fc);  // must return: no hang, no crash
  }
  // With enough room, both replies come back.
  beast::test::fail_count never(1000);
  std::string out = h.run(input, &never);
  std::size_t replies = 0;
  for (auto pos = out.find("HTTP/1.1 200"); pos != std::string::npos;
       pos = out.find("HTTP/1.1 200", pos + 1))
    ++replies;
  EXPECT_EQ(replies, 2u) << out;
}

}  // namespace
