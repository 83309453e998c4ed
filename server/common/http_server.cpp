/*
 * Accepts connections on one thread and serves each on a network loop, up to its last reply or its
 * handover to the upgrade service. acceptLoop passes an admitted socket and its cap slot to
 * runConnection, which registers the connection, runs servePlain or serveTls, and unregisters it.
 * Requests come back through the wrappers that the constructor puts in env_, which lead to
 * quickDispatch, the asynchronous service and dispatch. OpenConnections holds the lock, count and
 * condition variable by which stop() learns that served and handed-over connections are gone.
 * listen() must succeed before start(), or the accept loop ends at once.
 */
#include "server/common/http_server.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <spdlog/spdlog.h>

namespace tvs {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace detail {

struct OpenConnections {
  explicit OpenConnections(std::shared_ptr<Metrics> m) : metrics(std::move(m)) {}
  std::mutex mutex;
  std::condition_variable gone;  // a connection ended
  int upgraded = 0;              // handed over, tickets not yet released
  std::shared_ptr<Metrics> metrics;
};

}  // namespace detail

// The connections_open gauge is not raised here: runConnection has already counted the connection
// and leaves the matching decrement to release().
UpgradeTicket::UpgradeTicket(std::shared_ptr<detail::OpenConnections> open,
                             ConnectionCaps::Slot slot)
    : open_(std::move(open)), slot_(std::move(slot)) {
  std::lock_guard lock(open_->mutex);
  ++open_->upgraded;
}

// Ends the connection this ticket stood for before taking the other one. Merely overwriting open_
// would leave upgraded one too high, and stop() would wait out its whole grace.
UpgradeTicket& UpgradeTicket::operator=(UpgradeTicket&& other) noexcept {
  if (this != &other) {
    release();
    open_ = std::move(other.open_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void UpgradeTicket::release() {
  if (!open_) return;
  // Emptying open_ first makes a second call, or the destructor after it, do nothing. The local
  // copy keeps the mutex and condition variable alive to the last line, even if the server is gone
  // by then.
  auto open = std::move(open_);
  open_ = nullptr;
  slot_.release();
  open->metrics->gaugeAdd("connections_open", -1);
  {
    std::lock_guard lock(open->mutex);
    --open->upgraded;
  }
  open->gone.notify_all();
}

// Book-keeping of one connection, touched from its strand (close) and from
// stop() (which only posts to that strand).
struct HttpServer::Connection {
  asio::any_io_executor executor;
  // Starts true, so a connection still in its TLS handshake is closed in the first round of
  // stop().
  std::atomic<bool> idle{true};
  std::function<void()> close;  // set and cleared on the strand
};

HttpServer::HttpServer(ServerOptions options, HttpHandler service, std::shared_ptr<Metrics> metrics)
    : options_(std::move(options)),
      service_(std::move(service)),
      metrics_(metrics ? std::move(metrics) : std::make_shared<Metrics>()),
      addressLimiter_(options_.addressRate, options_.addressBurst),
      caps_(ConnectionCaps::make({options_.maxConnections, options_.maxConnectionsPerAddress,
                                  options_.loopbackReserve, options_.trustedProxies})),
      refusedOverTotal_(metrics_->counter("connections_refused_total{reason=\"total\"}")),
      refusedOverAddress_(metrics_->counter("connections_refused_total{reason=\"address\"}")),
      acceptFailures_(metrics_->counter("accept_failures_total")),
      ioc_(1),
      acceptor_(ioc_),
      open_(std::make_shared<detail::OpenConnections>(metrics_)) {
  // At least one loop even when threads is 0, since acceptLoop takes its turn modulo
  // loops_.size().
  for (int i = 0; i < std::max(options_.threads, 1); ++i)
    loops_.push_back(std::make_unique<asio::io_context>(1));
  dispatch_ = [this](const HttpRequest& req) { return dispatch(req); };
  env_.handler = &dispatch_;
  quickDispatch_ = [this](const HttpRequest& req) { return quickDispatch(req); };
  env_.quick = &quickDispatch_;
  // Reached only through the pointer that setAsyncHandler stores in env_, so asyncService_ has
  // been set by then. /healthz is declined here so that it goes on to dispatch().
  asyncDispatch_ = [this](const HttpRequest& req, Responder done) {
    return req.path() != "/healthz" && asyncService_(req, std::move(done));
  };
  env_.metrics = metrics_.get();
  env_.addressLimiter = addressLimiter_.enabled() ? &addressLimiter_ : nullptr;
  env_.unlimitedPaths = {"/healthz", "/metrics"};
  // Clients behind one proxy share its peer address, so the request limit is keyed by the client's
  // raw address bytes instead; when clientAddress finds none, the peer text is the key.
  if (!options_.trustedProxies.empty())
    env_.limitKey = [proxies = options_.trustedProxies](const HttpRequest& r) {
      auto client = app::clientAddress(r, proxies);
      return client ? std::string(reinterpret_cast<const char*>(client->bytes.data()),
                                  client->bytes.size())
                    : r.peer;
    };
  env_.gate = std::make_shared<ReplyGate>();
  env_.limits = options_.limits;
  env_.stopping = &stopping_;
  if (options_.workers > 0) {
    workers_ = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(options_.workers));
    env_.worker = workers_->get_executor();
  }
}

HttpServer::~HttpServer() {
  // This joins the threads, so no coroutine is running any more when the gate closes and the
  // members are destroyed.
  stop();
  // Replies still on their way from the store must not resume into the
  // contexts destroyed next.
  env_.gate->close();
}

bool HttpServer::listen(std::string& error) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(options_.host, ec);
  if (ec) {
    // A host name: take its first address.
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(options_.host, std::to_string(options_.port), ec);
    if (ec || results.empty()) {
      error = "cannot resolve " + options_.host;
      return false;
    }
    address = results.begin()->endpoint().address();
  }
  tcp::endpoint endpoint(address, options_.port);
  // Each step runs only if the one before succeeded, so ec still holds the first failure for the
  // message.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
            ec.message();
    return false;
  }
  boundPort_ = acceptor_.local_endpoint().port();
  return true;
}

void HttpServer::start() {
  // Spawned before the thread starts: the acceptor's context has no work guard, and its run()
  // would return at once with nothing queued.
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
  if (options_.trimInterval.count() > 0)
    asio::co_spawn(acceptor_.get_executor(), trimLoop(), asio::detached);
  threads_.emplace_back([this] { ioc_.run(); });
  for (auto& loop : loops_)
    threads_.emplace_back([ctx = loop.get()] {
      auto busy = asio::make_work_guard(*ctx);  // runs until stop(), with or without connections
      ctx->run();
    });
}

asio::awaitable<void> HttpServer::acceptLoop() {
  auto lastWarning = std::chrono::steady_clock::time_point{};
  while (!stopping_.load()) {
    boost::system::error_code ec;
    // The new socket belongs to this loop, although the accept itself runs on the acceptor's
    // context. With three loops the turns go 0, 1, 2, 0; a failed or refused accept uses up its
    // turn too.
    asio::io_context& loop = *loops_[nextLoop_++ % loops_.size()];
    tcp::socket socket =
        co_await acceptor_.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Closing the acceptor in stop() ends the pending accept with an error, so this is the usual
      // way out.
      if (!acceptor_.is_open() || stopping_.load()) break;
      // Out of descriptors and the like (the caps keep some in reserve, so
      // this is rare): count, warn once a second, breathe, go on.
      acceptFailures_.fetch_add(1, std::memory_order_relaxed);
      if (std::chrono::steady_clock::now() - lastWarning > std::chrono::seconds(1)) {
        spdlog::warn("accept failed: {}", ec.message());
        lastWarning = std::chrono::steady_clock::now();
      }
      // Without the pause a lasting error would make this loop spin, as the next accept could fail
      // at once.
      asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    ConnectionCaps::Slot slot;
    std::string peer;
    if (!admit(socket, slot, peer)) continue;
    socket.set_option(tcp::no_delay(true), ec);
    // The connection's frames are made on its own thread: the acceptor's heap
    // then holds little beside the reactor's per-socket state (which it keeps
    // for reuse), so the pages a wave used can go back to the system.
    auto executor = socket.get_executor();
    asio::post(executor, [this, socket = std::move(socket), slot = std::move(slot),
                          peer = std::move(peer)]() mutable {
      auto ex = socket.get_executor();
      asio::co_spawn(ex, runConnection(std::move(socket), std::move(slot), std::move(peer)),
                     asio::detached);
    });
  }
}

// On true, slot holds the connection's place under the caps and peer its address; on false the
// socket is closed and the caller just goes on to the next accept.
bool HttpServer::admit(tcp::socket& socket, ConnectionCaps::Slot& slot, std::string& peer) {
  boost::system::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) {
    socket.close(ec);  // gone already
    return false;
  }
  switch (caps_->admit(remote.address(), slot)) {
    case ConnectionCaps::Verdict::Admitted:
      peer = remote.address().to_string();
      return true;
    case ConnectionCaps::Verdict::OverTotal:
      refusedOverTotal_.fetch_add(1, std::memory_order_relaxed);
      break;
    case ConnectionCaps::Verdict::OverAddress:
      refusedOverAddress_.fetch_add(1, std::memory_order_relaxed);
      break;
  }
  socket.close(ec);
  return false;
}

asio::awaitable<void> HttpServer::trimLoop() {
  asio::steady_timer timer(acceptor_.get_executor());
  while (!stopping_.load()) {
    timer.expires_after(options_.trimInterval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Each round gives trim_ the peak and the present number of open connections, and memory is
    // returned only when it says so.
    if (trim_.due(caps_->takePeak(), caps_->open())) returnFreeMemory();
  }
}

asio::awaitable<void> HttpServer::runConnection(tcp::socket socket, ConnectionCaps::Slot slot,
                                                std::string peer) {
  auto conn = std::make_shared<Connection>();
  conn->executor = socket.get_executor();
  {
    std::lock_guard lock(open_->mutex);
    connections_.insert(conn);
  }
  metrics_->gaugeAdd("connections_open", 1);
  // An upgraded connection leaves with its stream; its ticket keeps it
  // counted as open until the upgrade service lets it go.
  bool handedOver = false;
  // Registering comes before this test. If stop() walks connections_ after the insert, it posts a
  // close to this connection; if it walked them earlier, stopping_ was already set and nothing is
  // served. No connection slips between the two.
  if (!stopping_.load()) {
    beast::tcp_stream tcpStream(std::move(socket));
    if (options_.tls)
      handedOver = co_await serveTls(std::move(tcpStream), *conn, slot, peer);
    else
      handedOver = co_await servePlain(tcpStream, *conn, slot, peer);
  }
  conn->close = nullptr;
  slot.release();
  if (!handedOver) metrics_->gaugeAdd("connections_open", -1);
  {
    std::lock_guard lock(open_->mutex);
    // For a handed-over connection the ticket raised upgraded before this erase, so stop() cannot
    // find both empty while the connection lives on.
    connections_.erase(conn);
  }
  open_->gone.notify_all();
}

asio::awaitable<bool> HttpServer::servePlain(beast::tcp_stream& stream, Connection& conn,
                                             ConnectionCaps::Slot& slot, const std::string& peer) {
  // The closure refers to the stream, so it has to be cleared before the socket is released or the
  // stream ends.
  conn.close = [&stream] {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
  };
  std::optional<Upgrade> upgraded;
  co_await serveHttp(stream, env_, peer, &conn.idle, upgrade_ ? &upgraded : nullptr);
  conn.close = nullptr;
  if (upgraded) {
    upgrade_->adopt(stream.release_socket(), std::move(*upgraded), peer,
                    UpgradeTicket(open_, std::move(slot)));
    co_return true;
  }
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_return false;
}

// Uses only the TLS stream's own surface: construction from the TCP stream,
// handshake, reads and writes, shutdown and the lowest layer.
asio::awaitable<bool> HttpServer::serveTls(beast::tcp_stream&& tcp, Connection& conn,
                                           ConnectionCaps::Slot& slot, const std::string& peer) {
  TlsStream stream(std::move(tcp), *options_.tls);
  conn.close = [&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  };
  boost::system::error_code ec;
  // A client that opens and says nothing is let go as soon as over plain HTTP.
  beast::get_lowest_layer(stream).expires_after(options_.limits.firstByteTimeout);
  co_await stream.async_wait_readable(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    // The first bytes have come, so the deadline starts afresh: the handshake gets its full time,
    // not what was left of the first wait.
    beast::get_lowest_layer(stream).expires_after(options_.handshakeTimeout);
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!ec) {
    std::optional<Upgrade> upgraded;
    co_await serveHttp(stream, env_, peer, &conn.idle, upgrade_ ? &upgraded : nullptr);
    if (upgraded) {
      conn.close = nullptr;
      upgrade_->adopt(std::move(stream), std::move(*upgraded), peer,
                      UpgradeTicket(open_, std::move(slot)));
      co_return true;
    }
    // Bounds the closing TLS exchange to two seconds. conn.close is still set, so stop() can cut
    // it shorter.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  conn.close = nullptr;  // it closes this frame's stream
  co_return false;
}

HttpResponse HttpServer::dispatch(const HttpRequest& req) {
  auto path = req.path();
  if (path == "/healthz") {
    HttpResponse r;
    r.contentType = "text/plain";
    r.metricEndpoint = "healthz";
    bool ok = !health_ || health_();
    r.status = ok ? 200 : 503;
    r.body = ok ? "ok\n" : "unavailable\n";
    r.metricResult = ok ? "ok" : "unavailable";
    return r;
  }
  return service_(req);
}

std::optional<HttpResponse> HttpServer::quickDispatch(const HttpRequest& req) {
  if (req.path() == "/metrics") {
    HttpResponse r;
    r.contentType = "text/plain; version=0.0.4";
    r.body = metrics_->render();
    r.metricEndpoint = "metrics";
    r.metricResult = "ok";
    return r;
  }
  // /healthz is passed on before quickService_ is asked, so that service cannot claim it;
  // dispatch() answers it, where the health check may block.
  if (req.path() == "/healthz" || !quickService_) return std::nullopt;
  return quickService_(req);
}

void HttpServer::closeConnections(bool idleOnly) {
  std::lock_guard lock(open_->mutex);
  for (const auto& conn : connections_) {
    std::weak_ptr<Connection> weak = conn;
    // Streams are touched only on their own loop's thread, so the close is posted there. idle is
    // read when the posted step runs, which spares a connection that has turned busy meanwhile. An
    // empty close means the stream has ended or been handed over.
    asio::post(conn->executor, [weak, idleOnly] {
      auto c = weak.lock();
      if (c && c->close && (!idleOnly || c->idle.load())) c->close();
    });
  }
}

// Must not be called from one of the server's own threads, since it joins them.
void HttpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
  // The accept loop uses the acceptor on its own thread, so the close is posted there too.
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  if (upgrade_) upgrade_->stopping();
  closeConnections(true);
  {
    std::unique_lock lock(open_->mutex);
    const auto allGone = [&] { return connections_.empty() && open_->upgraded == 0; };
    if (!open_->gone.wait_for(lock, options_.shutdownGrace, allGone)) {
      spdlog::warn("{} connections still open after the grace period; closing them",
                   connections_.size() + static_cast<std::size_t>(open_->upgraded));
      // closeConnections() takes this mutex itself, and so does any ticket released during cut();
      // holding it here would deadlock.
      lock.unlock();
      closeConnections(false);
      if (upgrade_) upgrade_->cut();
      lock.lock();
      open_->gone.wait_for(lock, std::chrono::seconds(1), allGone);
    }
  }
  // Coroutines still suspended are not resumed after this; their frames are destroyed with the
  // contexts.
  ioc_.stop();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Handlers may still be running on the pool and use this server's members, so wait for them.
  if (workers_) workers_->join();
}

}  // namespace tvs
