#include "server/common/http_server.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/ssl.hpp>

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

UpgradeTicket::UpgradeTicket(std::shared_ptr<detail::OpenConnections> open)
    : open_(std::move(open)) {
  std::lock_guard lock(open_->mutex);
  ++open_->upgraded;
}

UpgradeTicket& UpgradeTicket::operator=(UpgradeTicket&& other) noexcept {
  if (this != &other) {
    release();
    open_ = std::move(other.open_);
  }
  return *this;
}

void UpgradeTicket::release() {
  if (!open_) return;
  auto open = std::move(open_);
  open_ = nullptr;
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
  std::atomic<bool> idle{true};
  std::function<void()> close;  // set and cleared on the strand
};

HttpServer::HttpServer(ServerOptions options, HttpHandler service, std::shared_ptr<Metrics> metrics)
    : options_(std::move(options)),
      service_(std::move(service)),
      metrics_(metrics ? std::move(metrics) : std::make_shared<Metrics>()),
      addressLimiter_(options_.addressRate, options_.addressBurst),
      ioc_(1),
      acceptor_(ioc_),
      open_(std::make_shared<detail::OpenConnections>(metrics_)) {
  for (int i = 0; i < std::max(options_.threads, 1); ++i)
    loops_.push_back(std::make_unique<asio::io_context>(1));
  dispatch_ = [this](const HttpRequest& req) { return dispatch(req); };
  env_.handler = &dispatch_;
  quickDispatch_ = [this](const HttpRequest& req) { return quickDispatch(req); };
  env_.quick = &quickDispatch_;
  env_.metrics = metrics_.get();
  env_.addressLimiter = addressLimiter_.enabled() ? &addressLimiter_ : nullptr;
  env_.limits = options_.limits;
  env_.stopping = &stopping_;
  if (options_.workers > 0) {
    workers_ = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(options_.workers));
    env_.worker = workers_->get_executor();
  }
}

HttpServer::~HttpServer() {
  stop();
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
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
  threads_.emplace_back([this] { ioc_.run(); });
  for (auto& loop : loops_)
    threads_.emplace_back([ctx = loop.get()] {
      auto busy = asio::make_work_guard(*ctx);  // runs until stop(), with or without connections
      ctx->run();
    });
}

asio::awaitable<void> HttpServer::acceptLoop() {
  while (!stopping_.load()) {
    boost::system::error_code ec;
    asio::io_context& loop = *loops_[nextLoop_++ % loops_.size()];
    tcp::socket socket =
        co_await acceptor_.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor_.is_open() || stopping_.load()) break;
      // Out of descriptors and the like: log, breathe, go on.
      spdlog::warn("accept failed: {}", ec.message());
      asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, runConnection(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::runConnection(tcp::socket socket) {
  auto conn = std::make_shared<Connection>();
  conn->executor = socket.get_executor();
  {
    std::lock_guard lock(open_->mutex);
    connections_.insert(conn);
  }
  metrics_->gaugeAdd("connections_open", 1);
  boost::system::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  std::string peer = ec ? std::string("unknown") : remote.address().to_string();

  // An upgraded connection leaves with its stream; its ticket keeps it
  // counted as open until the upgrade service lets it go.
  bool handedOver = false;
  beast::tcp_stream tcpStream(std::move(socket));
  if (options_.tls) {
    TlsStream stream(std::move(tcpStream), *options_.tls);
    conn->close = [&stream] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
    };
    if (!stopping_.load()) {
      beast::get_lowest_layer(stream).expires_after(options_.handshakeTimeout);
      co_await stream.async_handshake(asio::ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        std::optional<Upgrade> upgraded;
        co_await serveHttp(stream, env_, peer, &conn->idle, upgrade_ ? &upgraded : nullptr);
        if (upgraded) {
          conn->close = nullptr;
          handedOver = true;
          upgrade_->adopt(std::move(stream), std::move(*upgraded), peer, UpgradeTicket(open_));
        } else {
          beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
          co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        }
      }
    }
    conn->close = nullptr;
  } else {
    conn->close = [&tcpStream] {
      boost::system::error_code ignored;
      tcpStream.socket().close(ignored);
    };
    if (!stopping_.load()) {
      std::optional<Upgrade> upgraded;
      co_await serveHttp(tcpStream, env_, peer, &conn->idle, upgrade_ ? &upgraded : nullptr);
      if (upgraded) {
        conn->close = nullptr;
        handedOver = true;
        upgrade_->adopt(tcpStream.release_socket(), std::move(*upgraded), peer,
                        UpgradeTicket(open_));
      } else {
        tcpStream.socket().shutdown(tcp::socket::shutdown_send, ec);
      }
    }
    conn->close = nullptr;
  }
  if (!handedOver) metrics_->gaugeAdd("connections_open", -1);
  {
    std::lock_guard lock(open_->mutex);
    connections_.erase(conn);
  }
  open_->gone.notify_all();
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
  if (req.path() == "/healthz" || !quickService_) return std::nullopt;
  return quickService_(req);
}

void HttpServer::closeConnections(bool idleOnly) {
  std::lock_guard lock(open_->mutex);
  for (const auto& conn : connections_) {
    std::weak_ptr<Connection> weak = conn;
    asio::post(conn->executor, [weak, idleOnly] {
      auto c = weak.lock();
      if (c && c->close && (!idleOnly || c->idle.load())) c->close();
    });
  }
}

void HttpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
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
      lock.unlock();
      closeConnections(false);
      if (upgrade_) upgrade_->cut();
      lock.lock();
      open_->gone.wait_for(lock, std::chrono::seconds(1), allGone);
    }
  }
  ioc_.stop();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  if (workers_) workers_->join();
}

}  // namespace tvs
