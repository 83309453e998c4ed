// The WebSocket room client (see beast_room_client.hpp). One Link a
// connection: resolve, TCP, TLS (wss://), the WebSocket handshake, then one
// read loop and one write at a time. Outgoing messages wait in the link's
// queue and leave coalesced, as many whole messages a frame as fit in
// kMaxFrame. Every completion runs inside poll(); a link that has been
// closed ignores its late completions, so nothing of an ended connection
// reaches the listener.
#include "engine/net/beast_room_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "engine/core/log.hpp"
#include "engine/net/protocol_room_client.hpp"

namespace tv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
namespace rooms = tvp::rooms;

namespace {

using Plain = beast::tcp_stream;
using Secure = beast::ssl_stream<beast::tcp_stream>;

// Carries the room protocol over one WebSocket connection at a time. open() builds a link over
// plain TCP or TLS, queues the hello and starts a chain of asynchronous steps, each begun from the
// completion handler of the one before. Frames that arrive are decoded into messages for the base
// class's inbox; requests go the other way through the link's outbox. The handlers run on the
// thread that calls poll(), so the flags they share need no lock. An error in the chain goes to
// failed(), which queues one Ended and drops the link.
class BeastRoomClient final : public ProtocolRoomClient {
 public:
  explicit BeastRoomClient(BeastRoomOptions options)
      : options_(std::move(options)), work_(asio::make_work_guard(io_)) {}
  // Pending handlers hold shared pointers to their link, and the link refers back to this client,
  // so they are run here, before the members go. With the guard released, poll() runs what is
  // ready and returns.
  ~BeastRoomClient() override {
    close();
    work_.reset();
    io_.restart();
    io_.poll();  // the cancelled operations finish while the client exists
  }

 private:
  class Link;
  template <class Next>
  class LinkOver;

  void open() override;
  void send(rooms::ClientMessage message) override;
  void close() override;
  // The first half of a poll(). polling_ stays true until flush() at its end, so requests made in
  // listener callbacks only queue up and then share frames.
  void pump() override {
    polling_ = true;
    io_.poll();
  }
  void flush() override;

  // From a link, inside poll().
  void arrived(Link& link, std::string_view frame);
  void failed(Link& link, DisconnectCause cause, const std::string& why);
  ssl::context* tls(std::string& error);

  BeastRoomOptions options_;
  // Declared before io_ and link_, so it is destroyed after them: a TLS stream refers to this
  // context for as long as it lives.
  std::unique_ptr<ssl::context> tls_;  // made at the first wss:// connection
  asio::io_context io_;
  // Without this guard, a poll() that found nothing pending would stop the context, and later
  // polls would run nothing until a restart().
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<Link> link_;
  bool polling_ = false;  // inside poll(): writes wait for the flush at its end
};

// What a connection is whatever its layers: state, queue, connect timer.
class BeastRoomClient::Link : public std::enable_shared_from_this<Link> {
 public:
  Link(BeastRoomClient& owner, rooms::Url url)
      : owner_(owner), url_(std::move(url)), timer_(owner.io_), resolver_(owner.io_) {}
  virtual ~Link() = default;

  virtual void start() = 0;
  // Starts a write of what is queued unless one runs.
  virtual void flush() = 0;
  // Only stores the message; a flush() has to follow for it to leave.
  void queue(std::string message) { outbox_.push_back(std::move(message)); }
  // Sets closed_ before cancelling, so the handlers of the cancelled operations see it and return.
  // Messages still in outbox_ are not sent. A second call does nothing.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    resolver_.cancel();
    cut();
  }
  bool closed() const { return closed_; }
  bool greeted() const { return greeted_; }
  // Ends the connect phase: the timer that start() set stops, and from now on failed() keeps the
  // cause it is given.
  void greet() {
    greeted_ = true;
    timer_.cancel();
  }

 protected:
  virtual void cut() = 0;
  void fail(DisconnectCause cause, const std::string& why) { owner_.failed(*this, cause, why); }
  // One timer spans resolving, connecting, TLS, the upgrade and the wait for Welcome; only greet()
  // or close() stops it.
  void startTimer() {
    timer_.expires_after(owner_.options_.connectTimeout);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A timer that expired just before cancel() may still complete without an error, so the
      // flags are checked as well as ec.
      if (!ec && !self->closed_ && !self->greeted_)
        self->fail(DisconnectCause::ConnectFailed, "no greeting in time");
    });
  }
  // Whole messages, oldest first, as many as fit in one frame.
  std::string& nextFrame() {
    frame_.clear();
    // With queued sizes 30, 40 and kMaxFrame - 60, the first two leave together as 70 bytes; the
    // third would make kMaxFrame + 10 and waits for the next frame.
    while (!outbox_.empty() && frame_.size() + outbox_.front().size() <= rooms::kMaxFrame) {
      frame_ += outbox_.front();
      outbox_.pop_front();
    }
    return frame_;
  }

  BeastRoomClient& owner_;
  rooms::Url url_;
  asio::steady_timer timer_;
  tcp::resolver resolver_;
  std::deque<std::string> outbox_;
  std::string frame_;  // the frame being written
  beast::flat_buffer in_;
  bool closed_ = false;
  bool greeted_ = false;
  bool open_ = false;  // the WebSocket handshake is done
  // A stream takes one async_write at a time, and frame_ must stay unchanged until that write
  // completes.
  bool writing_ = false;
};

template <class Next>
class BeastRoomClient::LinkOver final : public Link {
 public:
  static constexpr bool kTls = std::is_same_v<Next, Secure>;

  template <class... Layer>
  LinkOver(BeastRoomClient& owner, rooms::Url url, Layer&... layer)
      : Link(owner, std::move(url)), ws_(owner.io_, layer...) {}

  // The handlers capture self, which keeps the link alive until they have run, even after the
  // client has dropped link_.
  void start() override {
    startTimer();
    resolver_.async_resolve(
        url_.host, url_.port,
        [self = self()](beast::error_code ec, const tcp::resolver::results_type& found) {
          if (self->closed_) return;
          if (ec) return self->fail(DisconnectCause::ConnectFailed, "resolve: " + ec.message());
          beast::get_lowest_layer(self->ws_).async_connect(
              found, [self](beast::error_code e, const tcp::endpoint&) { self->connected(e); });
        });
  }

  void flush() override {
    // Safe to call at any time: before the handshake or during a write the queue simply waits,
    // because the upgrade and each finished write call flush() again.
    if (!open_ || writing_ || closed_ || outbox_.empty()) return;
    writing_ = true;
    ws_.async_write(asio::buffer(nextFrame()), [self = self()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) return self->fail(DisconnectCause::ConnectionLost, "write: " + ec.message());
      self->flush();
    });
  }

 private:
  std::shared_ptr<LinkOver> self() {
    return std::static_pointer_cast<LinkOver>(shared_from_this());
  }

  void connected(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail(DisconnectCause::ConnectFailed, "connect: " + ec.message());
    // Chosen at compile time, since a plain TCP layer has no native_handle() or TLS handshake to
    // call.
    if constexpr (kTls) {
      SSL* ssl = ws_.next_layer().native_handle();
      beast::error_code notAddress;
      asio::ip::make_address(url_.host, notAddress);
      // Server names go in SNI; addresses may not.
      if (notAddress && !SSL_set_tlsext_host_name(ssl, url_.host.c_str()))
        return fail(DisconnectCause::ConnectFailed, "TLS: the host name is not usable");
      // The verify mode of the context checks the certificate chain; this callback adds that the
      // certificate was issued for this host.
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
      ws_.next_layer().async_handshake(
          ssl::stream_base::client, [self = self()](beast::error_code e) {
            if (self->closed_) return;
            if (e) return self->fail(DisconnectCause::ConnectFailed, "TLS: " + e.message());
            self->upgrade();
          });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    ws::stream_base::timeout t{};
    t.handshake_timeout = ws::stream_base::none();  // the connect timer covers it
    // Beast closes the stream after this much silence, and the pending read then completes with an
    // error that ends the connection.
    t.idle_timeout = owner_.options_.idleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // A larger message from the server makes the read fail instead of growing in_ without limit.
    ws_.read_message_max(rooms::kMaxFrame);
    ws_.binary(true);
    const bool v6 = url_.host.find(':') != std::string::npos;
    const std::string host =
        (v6 ? "[" + url_.host + "]" : url_.host) +
        ((url_.port == "443" && kTls) || (url_.port == "80" && !kTls) ? "" : ":" + url_.port);
    ws_.async_handshake(host, url_.target, [self = self()](beast::error_code ec) {
      if (self->closed_) return;
      if (ec) return self->fail(DisconnectCause::ConnectFailed, "upgrade: " + ec.message());
      // From here flush() may write; the call below sends the hello that open() queued before the
      // link started.
      self->open_ = true;
      self->read();
      self->flush();
    });
  }

  void read() {
    // Completes once a whole message is in in_. The next read starts from this handler, so there
    // is one read at a time.
    ws_.async_read(in_, [self = self()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec)
        return self->fail(ec == ws::error::closed ? DisconnectCause::ServerClosed
                                                  : DisconnectCause::ConnectionLost,
                          "read: " + ec.message());
      if (!self->ws_.got_binary())
        return self->fail(DisconnectCause::ConnectionLost, "a text frame");
      // A view into in_, valid only until consume(), so arrived() has to decode the frame before
      // it returns.
      const auto data = self->in_.cdata();
      self->owner_.arrived(*self, {static_cast<const char*>(data.data()), data.size()});
      self->in_.consume(self->in_.size());
      // arrived() may have closed this link over a frame that does not decode; the loop stops
      // then.
      if (!self->closed_) self->read();
    });
  }

  // Ends the TCP connection at once, with no WebSocket close frame or TLS shutdown. Errors are
  // ignored because the socket may not be connected yet or may be broken already.
  void cut() override {
    auto& tcp = beast::get_lowest_layer(ws_);
    beast::error_code ignored;
    tcp.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp.close();
  }

  ws::stream<Next> ws_;
};

// Reports failure by queueing Ended rather than calling the listener, so the caller hears of it in
// poll() like any other lost connection.
void BeastRoomClient::open() {
  auto url = rooms::parseUrl(options().url);
  if (!url) {
    log::warn("rooms: the service address is not a ws:// or wss:// address");
    queue(Ended{DisconnectCause::ConnectFailed});
    return;
  }
  if (url->tls) {
    std::string error;
    ssl::context* context = tls(error);
    if (!context) {
      log::warn("rooms: no TLS: {}", error);
      queue(Ended{DisconnectCause::ConnectFailed});
      return;
    }
    link_ = std::make_shared<LinkOver<Secure>>(*this, std::move(*url), *context);
  } else {
    link_ = std::make_shared<LinkOver<Plain>>(*this, std::move(*url));
  }
  // Queued before start(), so the hello is the first message on the wire.
  link_->queue(rooms::encode(rooms::ClientMessage{hello()}));
  link_->start();
}

void BeastRoomClient::send(rooms::ClientMessage message) {
  // After failed() has dropped the link, the base class stays in its connected phase until it
  // delivers Ended; requests made in between end here.
  if (!link_) return;
  std::string bytes = rooms::encode(message);
  // nextFrame() never takes a message over the limit, so one in the queue would hold back all
  // those behind it.
  if (bytes.size() > rooms::kMaxFrame) {
    log::warn("rooms: a message of {} bytes does not fit in a frame; dropped", bytes.size());
    return;
  }
  link_->queue(std::move(bytes));
  // Outside poll() nothing else would start the write soon, so it starts here; it completes in a
  // later poll().
  if (!polling_) link_->flush();
}

void BeastRoomClient::close() {
  if (!link_) return;
  link_->close();
  link_.reset();
}

void BeastRoomClient::flush() {
  polling_ = false;
  if (link_) link_->flush();
}

void BeastRoomClient::arrived(Link& link, std::string_view frame) {
  std::string error;
  const bool whole = rooms::decodeServerFrame(
      frame,
      [&](rooms::ServerMessage&& message) {
        if (std::holds_alternative<rooms::Welcome>(message)) link.greet();
        queue(std::move(message));
      },
      &error);
  // This ends the whole connection, not just the frame.
  if (!whole) failed(link, DisconnectCause::ConnectionLost, "a frame does not decode: " + error);
}

void BeastRoomClient::failed(Link& link, DisconnectCause cause, const std::string& why) {
  // A link reports at most once: close() below resets link_, so a later report from the same link,
  // or one from an earlier connection, does not match.
  if (&link != link_.get() || link.closed()) return;
  // Before Welcome, a lost or closed connection counts as a failed connect, whichever step noticed
  // it.
  if (!link.greeted()) cause = DisconnectCause::ConnectFailed;
  log::warn("rooms: connection ended ({}): {}", toString(cause), why);
  // Ended goes behind the messages already queued, so the listener still gets those first. The
  // link survives close() because the running handler holds it.
  queue(Ended{cause});
  close();
}

ssl::context* BeastRoomClient::tls(std::string& error) {
  if (tls_) return tls_.get();
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  // Leaves TLS 1.2 and newer.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context->set_verify_mode(ssl::verify_peer);
  beast::error_code ec;
  if (options_.caFile.empty())
    context->set_default_verify_paths(ec);
  else
    context->load_verify_file(options_.caFile, ec);
  if (ec) {
    error = "the trusted certificates do not load (" + options_.caFile + "): " + ec.message();
    return nullptr;
  }
  tls_ = std::move(context);
  return tls_.get();
}

}  // namespace

std::unique_ptr<RoomClient> createBeastRoomClient(BeastRoomOptions options) {
  return std::make_unique<BeastRoomClient>(std::move(options));
}

}  // namespace tv
