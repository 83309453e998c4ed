#pragma once
// The HTTP(S) server: an acceptor, and one io_context with one thread for each
// network thread; connections are dealt out to them in turn, one coroutine per
// connection. A connection thus never needs a strand and the threads share no
// scheduler lock (with two threads on one context, that lock and the strands
// cost half the throughput). It answers /healthz and /metrics itself and hands
// every other request to the service handler. stop() closes the acceptor, ends
// idle connections at once, lets busy ones finish their reply, and waits a
// bounded time before forcing the rest. A WebSocket upgrade of one path is
// handed over to the upgrade service (the room service) with the connection's
// socket or TLS stream, and the connection's coroutine ends there: a ticket
// keeps the connection counted until the service lets it go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/common/http_types.hpp"
#include "server/common/metrics.hpp"
#include "server/common/rate_limit.hpp"
#include "server/common/session.hpp"
#include "server/common/tls_stream.hpp"

namespace tvs {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8443;  // 0 picks a free port (tests)
  int threads = 1;             // io threads
  int workers = 16;            // threads that run the handler (0: run it on the io threads)
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  SessionLimits limits;
  double addressRate = 50;  // requests per second per remote address; <= 0 disables
  double addressBurst = 200;
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::milliseconds shutdownGrace{5000};
};

namespace detail {
struct OpenConnections;
}

// Held by whoever serves an upgraded connection, until it ends: the server's
// stop() waits for it, and /metrics counts it as open. Releasing it (or
// destroying it) says the connection is gone.
class UpgradeTicket {
 public:
  UpgradeTicket() = default;
  explicit UpgradeTicket(std::shared_ptr<detail::OpenConnections> open);
  UpgradeTicket(UpgradeTicket&& other) noexcept = default;
  UpgradeTicket& operator=(UpgradeTicket&& other) noexcept;
  ~UpgradeTicket() { release(); }
  void release();

 private:
  std::shared_ptr<detail::OpenConnections> open_;
};

// Takes over the connections upgraded to WebSocket on one path.
class UpgradeService {
 public:
  virtual ~UpgradeService() = default;
  // Takes the connection from the upgrade request (not yet answered) to its
  // end. Called on the connection's executor, which the connection keeps;
  // returns at once.
  virtual void adopt(boost::asio::ip::tcp::socket socket, Upgrade upgrade, std::string peer,
                     UpgradeTicket ticket) = 0;
  virtual void adopt(TlsStream stream, Upgrade upgrade, std::string peer, UpgradeTicket ticket) = 0;
  // stop() has begun: end the connections; the server then waits its grace.
  virtual void stopping() = 0;
  // The grace is over: cut what is still open, without last words.
  virtual void cut() = 0;
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, HttpHandler service, std::shared_ptr<Metrics> metrics);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; false with `error` set when the address is unusable.
  bool listen(std::string& error);
  unsigned short port() const { return boundPort_; }
  // Starts the threads and returns.
  void start();
  // Graceful, bounded, idempotent; joins the threads.
  void stop();

  // Requests that `quick` answers skip the worker threads (call before start()).
  void setQuickHandler(QuickHandler quick) { quickService_ = std::move(quick); }
  // Answers "ok" on /healthz while this returns true (e.g. the store answers).
  void setHealthCheck(std::function<bool()> check) { health_ = std::move(check); }
  // WebSocket upgrades of `path` go to `service` (call before start()).
  void setUpgradeService(std::string path, std::shared_ptr<UpgradeService> service) {
    env_.upgradePath = std::move(path);
    upgrade_ = std::move(service);
  }
  Metrics& metrics() { return *metrics_; }

 private:
  struct Connection;
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> runConnection(boost::asio::ip::tcp::socket socket);
  HttpResponse dispatch(const HttpRequest& req);
  std::optional<HttpResponse> quickDispatch(const HttpRequest& req);
  void closeConnections(bool idleOnly);

  ServerOptions options_;
  HttpHandler service_;
  HttpHandler dispatch_;
  QuickHandler quickService_;
  QuickHandler quickDispatch_;
  std::shared_ptr<Metrics> metrics_;
  std::function<bool()> health_;
  std::shared_ptr<UpgradeService> upgrade_;
  RateLimiter addressLimiter_;
  SessionEnv env_;

  // Declared before the io_contexts so that it outlives the coroutine frames
  // which those contexts destroy at their end.
  std::unique_ptr<boost::asio::thread_pool> workers_;
  // The connections' loops outlive the acceptor's context: its accept loop's
  // frame, destroyed with it, holds a socket of one of them.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  boost::asio::io_context ioc_;  // the acceptor's
  std::atomic<unsigned> nextLoop_{0};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short boundPort_ = 0;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;

  // Its lock guards connections_; it counts the connections handed over, and
  // is shared with their tickets, which may outlive the server's members.
  std::shared_ptr<detail::OpenConnections> open_;
  std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace tvs
