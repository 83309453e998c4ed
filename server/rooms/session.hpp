#pragma once
// The WebSocket side of one room-service connection, over TCP or TLS: the
// handshake, a reader that hands each binary frame to the service, a writer
// that writes everything queued (up to a frame's worth) as one message, the
// Hello and idle deadlines, and the end: the Bye, the close handshake within
// closeTimeout, then the socket is cut. Everything here runs on the
// connection's executor; other threads reach it only through the peer's queue.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/rooms/service_impl.hpp"

namespace tvs::rooms {

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  using Clock = std::chrono::steady_clock;

  Session(Stream& stream, std::shared_ptr<RoomService::Impl> service)
      : ws_(stream),
        service_(std::move(service)),
        wake_(ws_.get_executor()),
        writerDone_(ws_.get_executor()),
        deadline_(ws_.get_executor()),
        idle_(ws_.get_executor()) {}

  boost::asio::awaitable<void> run(UpgradeRequest request) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    auto self = this->shared_from_this();
    const auto& s = service_->settings;
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = s.handshakeTimeout;
    timeouts.idle_timeout = s.pingTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set("Server", "talvorine-server"); }));
    ws_.read_message_max(tvp::rooms::kMaxFrame);
    ws_.auto_fragment(false);
    ws_.binary(true);
    boost::beast::error_code ec;
    co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    peer_ = service_->open(ws_.get_executor());
    peer_->setWaker([this] { onWake(); });
    lastReceive_ = Clock::now();
    asio::co_spawn(ws_.get_executor(), writeLoop(), [self](std::exception_ptr) {
      self->writerFinished_ = true;
      self->writerDone_.cancel();
    });
    asio::co_spawn(ws_.get_executor(), watchIdle(), asio::detached);

    const auto readError = co_await readLoop();
    readerDone_ = true;
    if (!peer_->ending()) peer_->drop();
    onWake();
    while (!writerFinished_) {
      writerDone_.expires_at(Clock::time_point::max());
      co_await writerDone_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    finished_ = true;
    deadline_.cancel();
    idle_.cancel();
    // Beast's keep-alive found the peer silent, or Beast failed the connection
    // itself (a frame over the limit: 1009; a text frame not UTF-8: 1007).
    const char* brokeBy = readError == boost::beast::error::timeout ? tvp::rooms::cause::kIdle
                          : readError == websocket::condition::protocol_violation
                              ? tvp::rooms::cause::kProtocol
                              : "";
    service_->close(peer_, brokeBy);
    peer_->drop();
    peer_->setWaker(nullptr);
  }

  ~Session() {
    // Torn down with its io_context before it could end: nothing more to send.
    if (!peer_) return;
    peer_->drop();
    peer_->setWaker(nullptr);
  }

 private:
  // Until the connection breaks or the peer ends; the read's error.
  boost::asio::awaitable<boost::beast::error_code> readLoop() {
    namespace asio = boost::asio;
    // Unbounded here: read_message_max is the limit, and Beast closes with
    // 1009 past it (a full buffer would end the read without a word).
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    while (!peer_->ending()) {
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      lastReceive_ = Clock::now();
      const auto data = buffer.cdata();
      if (!ws_.got_binary())
        peer_->end(tvp::rooms::cause::kProtocol);
      else
        service_->receiveFrame(
            peer_, std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer.consume(buffer.size());
    }
    co_return ec;
  }

  boost::asio::awaitable<void> writeLoop() {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    auto self = this->shared_from_this();
    std::vector<Chunk> batch;
    std::vector<asio::const_buffer> buffers;
    boost::beast::error_code ec;
    for (;;) {
      switch (peer_->take(batch)) {
        case Peer::Next::Wait:
          wake_.expires_at(Clock::time_point::max());
          co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          continue;
        case Peer::Next::Quit:
          co_return;
        case Peer::Next::Close: {
          const std::string cause = peer_->endCause();
          websocket::close_reason reason(closeCode(cause), cause);
          co_await ws_.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
        case Peer::Next::Write:
          buffers.clear();
          for (const auto& chunk : batch) buffers.emplace_back(chunk->data(), chunk->size());
          co_await ws_.async_write(buffers, asio::redirect_error(asio::use_awaitable, ec));
          batch.clear();
          if (ec) {
            peer_->drop();
            co_return;
          }
      }
    }
  }

  // Ends the peer with Idle when the client says nothing for too long: the
  // Hello's deadline first, then the idle time-out.
  boost::asio::awaitable<void> watchIdle() {
    namespace asio = boost::asio;
    auto self = this->shared_from_this();
    const auto& s = service_->settings;
    boost::beast::error_code ec;
    while (!finished_ && !peer_->ending()) {
      const auto due = lastReceive_ + (peer_->greeted ? s.idleTimeout : s.helloTimeout);
      if (Clock::now() >= due) {
        peer_->end(tvp::rooms::cause::kIdle);
        co_return;
      }
      idle_.expires_at(due);
      co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Something was queued, or the peer began to end: wake the writer. Once
  // the peer ends or its reader is done, the rest takes at most closeTimeout.
  void onWake() {
    wake_.cancel();
    if (deadlineArmed_ || finished_ || !(readerDone_ || peer_->ending())) return;
    deadlineArmed_ = true;
    deadline_.expires_after(service_->settings.closeTimeout);
    deadline_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
      if (ec || self->finished_) return;
      boost::beast::error_code ignored;
      boost::beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  static boost::beast::websocket::close_code closeCode(const std::string& cause) {
    namespace websocket = boost::beast::websocket;
    if (cause == tvp::rooms::cause::kShutdown) return websocket::close_code::going_away;
    if (cause == tvp::rooms::cause::kProtocol) return websocket::close_code::protocol_error;
    return websocket::close_code::policy_error;
  }

  boost::beast::websocket::stream<Stream&> ws_;
  std::shared_ptr<RoomService::Impl> service_;
  std::shared_ptr<Peer> peer_;
  boost::asio::steady_timer wake_, writerDone_, deadline_, idle_;
  Clock::time_point lastReceive_{};
  bool readerDone_ = false;
  bool writerFinished_ = false;
  bool finished_ = false;
  bool deadlineArmed_ = false;
};

}  // namespace tvs::rooms
