#pragma once
// One HTTP/1.1 connection as a coroutine, templated over the stream so the
// same code runs over TCP, TLS or an in-memory test stream. Between requests
// it holds no parser and no read buffer: it waits for the first byte of the
// next request (within the first-byte time-out), then reads the request within
// the request time-out (a slow client is cut off), caps the header and the
// body, applies the per-address limit, hands the request to the service and
// writes the reply. The service answers on the network thread, later from a
// store thread (the coroutine resumes on its own thread), or on a worker
// thread when it may block. A closed connection is a normal end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/common/http_types.hpp"
#include "server/common/metrics.hpp"
#include "server/common/rate_limit.hpp"

namespace tvs {

struct SessionLimits {
  std::size_t bodyLimit = 8 * 1024;
  std::size_t headerLimit = 8 * 1024;
  // From accept, or the end of the previous reply, to the next request's first byte.
  std::chrono::milliseconds firstByteTimeout{5000};
  std::chrono::milliseconds readTimeout{15000};  // the whole request, once begun
  std::chrono::milliseconds writeTimeout{15000};
  unsigned maxRequestsPerConnection = 1000000;
};

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A WebSocket upgrade, handed over as it was read: the request, not yet
// answered, and whatever the client sent after it.
struct Upgrade {
  UpgradeRequest request;
  std::string early;
};

// Lets replies finished on other threads back onto the network threads until
// the server's contexts are gone; a reply that comes later is dropped
// unfinished (its coroutine would resume into a destroyed context).
class ReplyGate {
 public:
  template <class Executor, class Fn>
  void post(const Executor& ex, Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (open_) {
      boost::asio::post(ex, std::forward<Fn>(fn));
      return;
    }
    // Destroying it would touch the destroyed context: keep it, once, at exit.
    new std::decay_t<Fn>(std::forward<Fn>(fn));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

struct SessionEnv {
  const HttpHandler* handler = nullptr;
  const QuickHandler* quick = nullptr;  // may be null
  const AsyncHandler* async = nullptr;  // may be null; asked after `quick`
  std::shared_ptr<ReplyGate> gate;      // may be null (then replies always post)
  Metrics* metrics = nullptr;
  RateLimiter* addressLimiter = nullptr;  // may be null
  // The per-address limit's key for a request (the client's address); none: the peer.
  std::function<std::string(const HttpRequest&)> limitKey;
  std::vector<std::string> unlimitedPaths;  // never rate-limited (health, metrics)
  SessionLimits limits;
  const std::atomic<bool>* stopping = nullptr;  // may be null
  // Where the handler runs when it may block (store calls); none: on the session's thread.
  std::optional<boost::asio::any_io_executor> worker;
  // A WebSocket upgrade of this path leaves the loop (empty: none does).
  std::string upgradePath;
};

namespace detail {

template <class Stream, class Duration>
void setDeadline(Stream& stream, Duration d) {
  auto& low = boost::beast::get_lowest_layer(stream);
  if constexpr (requires { low.expires_after(d); }) low.expires_after(d);
}

template <class Stream>
void clearDeadline(Stream& stream) {
  auto& low = boost::beast::get_lowest_layer(stream);
  if constexpr (requires { low.expires_never(); }) low.expires_never();
}

inline HttpResponse errorReply(unsigned status, const char* result) {
  HttpResponse r;
  r.status = status;
  r.body = std::string("[{\"result\":\"") + result + "\"}]";
  r.metricEndpoint = "http";
  r.metricResult = result;
  return r;
}

inline HttpRequest toRequest(const boost::beast::http::request<boost::beast::http::string_body>& m,
                             const std::string& peer) {
  HttpRequest req;
  req.method = std::string(m.method_string());
  req.target = std::string(m.target());
  req.body = m.body();
  req.peer = peer;
  for (const auto& field : m) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "content-type") req.contentType = std::string(field.value());
    req.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  return req;
}

// Reads and drops what the peer still sends, for at most a second and 64 KiB.
template <class Stream>
boost::asio::awaitable<void> drain(Stream& stream) {
  namespace asio = boost::asio;
  char scrap[4096];
  std::size_t total = 0;
  setDeadline(stream, std::chrono::seconds(1));
  while (total < 64 * 1024) {
    boost::beast::error_code ec;
    std::size_t n = co_await stream.async_read_some(asio::buffer(scrap),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
}

// A plain socket stream: it can wait for input without a buffer.
template <class Stream>
concept PlainSocketStream = std::is_same_v<
    std::decay_t<decltype(boost::beast::get_lowest_layer(std::declval<Stream&>()))>, Stream> &&
    requires(Stream& s) {
  s.socket().async_wait(s.socket().wait_read, boost::asio::use_awaitable);
};

// Waits until the peer sends the first byte of a request, at most `timeout`;
// beast::error::timeout when it did not come. A TLS stream waits with its own
// call, a plain socket with the socket's; other streams read that byte (and
// what follows) into `buffer`.
template <class Stream>
boost::asio::awaitable<boost::beast::error_code> awaitFirstByte(Stream& stream,
                                                                boost::beast::flat_buffer& buffer,
                                                                std::chrono::milliseconds timeout) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  beast::error_code ec;
  if constexpr (requires { stream.async_wait_readable(asio::use_awaitable); }) {
    setDeadline(stream, timeout);
    co_await stream.async_wait_readable(asio::redirect_error(asio::use_awaitable, ec));
  } else if constexpr (PlainSocketStream<Stream>) {
    // The stream's own expiry covers only its reads and writes: a timer cancels the wait.
    auto& socket = stream.socket();
    struct Watch {
      bool over = false;   // the wait has ended
      bool fired = false;  // the time-out cancelled it
    };
    auto watch = std::make_shared<Watch>();  // the timer's handler may outlive this frame
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(timeout);
    timer.async_wait([watch, &socket](beast::error_code tec) {
      // A connection's handlers run one at a time: `over` still false means
      // the wait (and the socket) is still there.
      if (tec || watch->over) return;
      watch->fired = true;
      beast::error_code ignored;
      socket.cancel(ignored);
    });
    co_await socket.async_wait(socket.wait_read, asio::redirect_error(asio::use_awaitable, ec));
    watch->over = true;
    timer.cancel();
    if (watch->fired) ec = beast::error::timeout;
  } else {
    setDeadline(stream, timeout);
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(std::min<std::size_t>(4096, buffer.max_size() - buffer.size())),
        asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
  }
  co_return ec;
}

// One reply on its way back from another thread to the connection's: handed
// over exactly once (a second answer is dropped; a responder dropped without
// answering answers "ServerError").
template <class Handler>
class PendingReply {
 public:
  PendingReply(Handler handler, std::shared_ptr<ReplyGate> gate)
      : handler_(std::move(handler)),
        // Keeps the connection's context running while the reply is away.
        work_(boost::asio::prefer(boost::asio::get_associated_executor(*handler_),
                                  boost::asio::execution::outstanding_work.tracked)),
        gate_(std::move(gate)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { deliver(errorReply(500, "ServerError")); }

  void deliver(std::optional<HttpResponse> reply) {
    if (delivered_.exchange(true)) return;
    auto ex = boost::asio::get_associated_executor(*handler_);
    auto resume = [h = std::move(*handler_), r = std::move(reply),
                   work = std::move(*work_)]() mutable { std::move(h)(std::move(r)); };
    handler_.reset();
    work_.reset();
    if (gate_)
      gate_->post(ex, std::move(resume));
    else
      boost::asio::post(ex, std::move(resume));
  }

 private:
  using Work = std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler>>(),
      boost::asio::execution::outstanding_work.tracked))>;
  std::optional<Handler> handler_;
  std::optional<Work> work_;
  std::shared_ptr<ReplyGate> gate_;
  std::atomic<bool> delivered_{false};
};

// Asks the asynchronous service; completes with its reply, or with nullopt
// when it passed the request on.
struct AskAsync {
  template <class Handler>
  void operator()(Handler&& handler, const SessionEnv* env, const HttpRequest* req) const {
    auto pending = std::make_shared<PendingReply<std::decay_t<Handler>>>(
        std::forward<Handler>(handler), env->gate);
    bool taken = false;
    try {
      taken = (*env->async)(*req, [pending](HttpResponse r) { pending->deliver(std::move(r)); });
    } catch (const std::exception&) {
      pending->deliver(errorReply(500, "ServerError"));
      return;
    }
    if (!taken) pending->deliver(std::nullopt);
  }
};

inline boost::asio::awaitable<std::optional<HttpResponse>> askAsync(const SessionEnv& env,
                                                                    const HttpRequest& req) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<HttpResponse>)>(
      AskAsync{}, asio::use_awaitable, &env, &req);
}

// The service's reply: at once, from another thread, or from a worker.
inline boost::asio::awaitable<HttpResponse> answer(const SessionEnv& env, const HttpRequest& req) {
  namespace asio = boost::asio;
  if (env.quick) {
    std::optional<HttpResponse> fast;
    try {
      fast = (*env.quick)(req);
    } catch (const std::exception&) {
      fast = errorReply(500, "ServerError");
    }
    if (fast) co_return std::move(*fast);
  }
  if (env.async) {
    if (auto later = co_await askAsync(env, req)) co_return std::move(*later);
  }
  auto call = [&]() -> HttpResponse {
    try {
      return (*env.handler)(req);
    } catch (const std::exception&) {
      return errorReply(500, "ServerError");
    }
  };
  if (env.worker)
    co_return co_await asio::co_spawn(
        *env.worker, [&]() -> asio::awaitable<HttpResponse> { co_return call(); },
        asio::use_awaitable);
  co_return call();
}

inline bool rateLimited(const SessionEnv& env, const HttpRequest& req) {
  if (!env.addressLimiter) return false;
  const auto path = req.path();
  for (const auto& free : env.unlimitedPaths)
    if (path == free) return false;
  return !env.addressLimiter->allow(env.limitKey ? env.limitKey(req) : req.peer);
}

enum class Step { Next, Close };

// One request, from its first byte (in `buffer` or still on the stream) to the
// end of its reply. Its parser lives in this frame, only while it runs.
template <class Stream>
boost::asio::awaitable<Step> serveOne(Stream& stream, const SessionEnv& env,
                                      const std::string& peer, boost::beast::flat_buffer& buffer,
                                      std::optional<Upgrade>* upgraded) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;

  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(env.limits.headerLimit));
  parser.body_limit(env.limits.bodyLimit);
  beast::error_code ec;
  setDeadline(stream, env.limits.readTimeout);
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && parser.get()[http::field::expect] == "100-continue") {
    http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
    co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!ec && !parser.is_done())
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));

  HttpResponse reply;
  bool keepAlive = false;
  // Refused before it was read whole: the rest of it may still be on its way.
  bool unread = true;
  auto start = Clock::now();
  if (ec == http::error::end_of_stream || ec == asio::error::eof) co_return Step::Close;
  if (ec == http::error::body_limit) {
    reply = errorReply(413, "TooLarge");
  } else if (ec == http::error::header_limit) {
    reply = errorReply(431, "TooLarge");
  } else if (ec && ec.category() == http::make_error_code(http::error::bad_method).category()) {
    reply = errorReply(400, "BadRequest");
  } else if (ec) {
    co_return Step::Close;  // timed out, reset or cancelled by shutdown
  } else {
    const auto& msg = parser.get();
    keepAlive = msg.keep_alive();
    unread = false;
    HttpRequest req = toRequest(msg, peer);
    if (rateLimited(env, req)) {
      reply = errorReply(429, "RateLimited");
      reply.headers.emplace_back("Retry-After", "1");
    } else if (upgraded && !env.upgradePath.empty() && beast::websocket::is_upgrade(msg) &&
               req.path() == env.upgradePath) {
      const auto rest = buffer.cdata();
      *upgraded = Upgrade{parser.release(),
                          std::string(static_cast<const char*>(rest.data()), rest.size())};
      co_return Step::Close;
    } else {
      reply = co_await answer(env, req);
    }
  }
  if (env.stopping && env.stopping->load()) keepAlive = false;

  http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::server, "talvorine-server");
  res.set(http::field::content_type, reply.contentType);
  res.set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = std::move(reply.body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  // Counted before the write: a client that has read its reply finds it counted.
  if (env.metrics)
    env.metrics->observeRequest(reply.metricEndpoint, reply.metricResult, Clock::now() - start);
  setDeadline(stream, env.limits.writeTimeout);
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Step::Close;
  if (unread) {
    // The client may still be sending what we refused; closing on unread bytes
    // would reset the connection and could destroy the reply before it is read.
    co_await drain(stream);
    co_return Step::Close;
  }
  co_return keepAlive ? Step::Next : Step::Close;
}

}  // namespace detail

template <class Stream>
boost::asio::awaitable<void> serveHttp(Stream& stream, const SessionEnv& env, std::string peer,
                                       std::atomic<bool>* idle = nullptr,
                                       std::optional<Upgrade>* upgraded = nullptr) {
  // Allocated from the first byte of a request; freed when a reply leaves
  // nothing behind, so an idle connection holds no buffer.
  boost::beast::flat_buffer buffer(env.limits.headerLimit + env.limits.bodyLimit);
  for (unsigned n = 0; n < env.limits.maxRequestsPerConnection; ++n) {
    if (idle) idle->store(true);
    if (env.stopping && env.stopping->load()) break;
    if (buffer.size() == 0) {
      buffer.shrink_to_fit();
      if (co_await detail::awaitFirstByte(stream, buffer, env.limits.firstByteTimeout)) break;
    }
    if (idle) idle->store(false);
    if (co_await detail::serveOne(stream, env, peer, buffer, upgraded) == detail::Step::Close)
      break;
  }
  detail::clearDeadline(stream);
  co_return;
}

}  // namespace tvs
