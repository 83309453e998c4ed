#pragma once
// One HTTP/1.1 connection as a coroutine, templated over the stream so the
// same code runs over TCP, TLS or an in-memory test stream. It reads one
// request at a time within a deadline (a slow client is cut off), caps the
// header and the body, applies the per-address limit, hands the request to
// the handler and writes the reply. A closed connection is a normal end.
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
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
  std::chrono::milliseconds readTimeout{15000};  // idle wait plus the whole request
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

struct SessionEnv {
  const HttpHandler* handler = nullptr;
  const QuickHandler* quick = nullptr;  // may be null
  Metrics* metrics = nullptr;
  RateLimiter* addressLimiter = nullptr;  // may be null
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

}  // namespace detail

template <class Stream>
boost::asio::awaitable<void> serveHttp(Stream& stream, const SessionEnv& env, std::string peer,
                                       std::atomic<bool>* idle = nullptr,
                                       std::optional<Upgrade>* upgraded = nullptr) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;

  beast::flat_buffer buffer(env.limits.headerLimit + env.limits.bodyLimit);
  for (unsigned n = 0; n < env.limits.maxRequestsPerConnection; ++n) {
    if (idle) idle->store(true);
    if (env.stopping && env.stopping->load()) break;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(env.limits.headerLimit));
    parser.body_limit(env.limits.bodyLimit);
    beast::error_code ec;
    detail::setDeadline(stream, env.limits.readTimeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && parser.get()[http::field::expect] == "100-continue") {
      http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
      co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec && !parser.is_done())
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (idle) idle->store(false);

    HttpResponse reply;
    bool keepAlive = false;
    auto start = Clock::now();
    if (ec == http::error::end_of_stream || ec == asio::error::eof) break;
    if (ec == http::error::body_limit) {
      reply = detail::errorReply(413, "TooLarge");
    } else if (ec == http::error::header_limit) {
      reply = detail::errorReply(431, "TooLarge");
    } else if (ec && ec.category() == http::make_error_code(http::error::bad_method).category()) {
      reply = detail::errorReply(400, "BadRequest");
    } else if (ec) {
      break;  // timed out, reset or cancelled by shutdown
    } else {
      const auto& msg = parser.get();
      keepAlive = msg.keep_alive();
      if (env.addressLimiter && !env.addressLimiter->allow(peer)) {
        reply = detail::errorReply(429, "RateLimited");
        reply.headers.emplace_back("Retry-After", "1");
      } else if (upgraded && !env.upgradePath.empty() && beast::websocket::is_upgrade(msg) &&
                 msg.target().substr(0, msg.target().find('?')) == env.upgradePath) {
        const auto rest = buffer.cdata();
        *upgraded = Upgrade{parser.release(),
                            std::string(static_cast<const char*>(rest.data()), rest.size())};
        break;
      } else {
        HttpRequest req = detail::toRequest(msg, peer);
        auto call = [&]() -> HttpResponse {
          try {
            return (*env.handler)(req);
          } catch (const std::exception&) {
            return detail::errorReply(500, "ServerError");
          }
        };
        std::optional<HttpResponse> fast;
        if (env.quick) {
          try {
            fast = (*env.quick)(req);
          } catch (const std::exception&) {
            fast = detail::errorReply(500, "ServerError");
          }
        }
        if (fast)
          reply = std::move(*fast);
        else if (env.worker)
          reply = co_await asio::co_spawn(
              *env.worker, [&]() -> asio::awaitable<HttpResponse> { co_return call(); },
              asio::use_awaitable);
        else
          reply = call();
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
    detail::setDeadline(stream, env.limits.writeTimeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (env.metrics)
      env.metrics->observeRequest(reply.metricEndpoint, reply.metricResult, Clock::now() - start);
    if (ec) break;
    if (reply.status == 413 || reply.status == 431 || reply.status == 400) {
      // The client may still be sending what we refused; closing on unread bytes
      // would reset the connection and could destroy the reply before it is read.
      co_await detail::drain(stream);
      break;
    }
    if (!keepAlive) break;
  }
  detail::clearDeadline(stream);
  co_return;
}

}  // namespace tvs
