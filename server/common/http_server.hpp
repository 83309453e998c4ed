#pragma once
// The HTTP(S) server: an acceptor, and one io_context with one thread for each
// network thread; connections are dealt out to them in turn, one coroutine per
// connection. A connection thus never needs a strand and the threads share no
// scheduler lock (with two threads on one context, that lock and the strands
// cost half the throughput). New connections over the caps (all open, and per
// peer address) are closed at accept and counted, before any TLS handshake.
// It answers /healthz and /metrics itself, outside the per-address request
// limit, and hands every other request to the services: the quick one and
// the asynchronous one on the network thread, the blocking one on the worker
// pool. stop() closes the acceptor, ends idle connections at once, lets busy
// ones finish their reply, and waits a bounded time before forcing the rest.
// A WebSocket upgrade of one path is handed over to the upgrade service (the
// room service) with the connection's socket or TLS stream, and the
// connection's coroutine ends there: a ticket keeps the connection counted
// (and under the caps) until the service lets it go. A timer gives freed
// memory back to the system after a wave of connections.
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

#include "server/common/connection_caps.hpp"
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
  // Open connections at once, HTTP and upgraded; over it a new one is closed.
  std::size_t maxConnections = 20000;
  std::size_t maxConnectionsPerAddress = 2000;  // by the socket's peer; 0: none
  std::size_t loopbackReserve = 16;             // 127.0.0.1 and ::1, above maxConnections
  // Their X-Forwarded-For names the client for the per-address request limit,
  // and they skip the per-address connection cap.
  std::vector<app::IpRange> trustedProxies;
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::milliseconds shutdownGrace{5000};
  std::chrono::milliseconds trimInterval{1000};  // how often to look for a past wave; 0: never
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
  UpgradeTicket(std::shared_ptr<detail::OpenConnections> open, ConnectionCaps::Slot slot);
  UpgradeTicket(UpgradeTicket&& other) noexcept = default;
  UpgradeTicket& operator=(UpgradeTicket&& other) noexcept;
  ~UpgradeTicket() { release(); }
  void release();

 private:
  std::shared_ptr<detail::OpenConnections> open_;
  ConnectionCaps::Slot slot_;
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
  // Then `async` may take a request and answer it later from any thread; what
  // it passes on goes to the worker threads (call before start()).
  void setAsyncHandler(AsyncHandler async) {
    asyncService_ = std::move(async);
    env_.async = &asyncDispatch_;
  }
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
  bool admit(boost::asio::ip::tcp::socket& socket, ConnectionCaps::Slot& slot, std::string& peer);
  boost::asio::awaitable<void> trimLoop();
  boost::asio::awaitable<void> runConnection(boost::asio::ip::tcp::socket socket,
                                             ConnectionCaps::Slot slot, std::string peer);
  // Serve the connection until it ends; true when it was handed over.
  boost::asio::awaitable<bool> servePlain(boost::beast::tcp_stream& stream, Connection& conn,
                                          ConnectionCaps::Slot& slot, const std::string& peer);
  boost::asio::awaitable<bool> serveTls(boost::beast::tcp_stream&& tcp, Connection& conn,
                                        ConnectionCaps::Slot& slot, const std::string& peer);
  HttpResponse dispatch(const HttpRequest& req);
  std::optional<HttpResponse> quickDispatch(const HttpRequest& req);
  void closeConnections(bool idleOnly);

  ServerOptions options_;
  HttpHandler service_;
  HttpHandler dispatch_;
  QuickHandler quickService_;
  QuickHandler quickDispatch_;
  AsyncHandler asyncService_;
  AsyncHandler asyncDispatch_;
  std::shared_ptr<Metrics> metrics_;
  std::function<bool()> health_;
  std::shared_ptr<UpgradeService> upgrade_;
  RateLimiter addressLimiter_;
  std::shared_ptr<ConnectionCaps> caps_;
  WaveTrim trim_;
  std::atomic<std::uint64_t>& refusedOverTotal_;
  std::atomic<std::uint64_t>& refusedOverAddress_;
  std::atomic<std::uint64_t>& acceptFailures_;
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
