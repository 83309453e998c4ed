// A room-service connection from its upgrade to its end, as a chain of
// callbacks on its executor, and the sweep of each network thread that keeps
// its connections' deadlines.
#include "server/rooms/session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "server/rooms/service_impl.hpp"
#include "server/rooms/ws_frame.hpp"

namespace tvs::rooms {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace cause = tvp::rooms::cause;
namespace close_code = ws::close_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

constexpr std::size_t kReadSize = 64 * 1024;     // a plain read, into the thread's scratch
constexpr std::size_t kTlsReadSize = 16 * 1024;  // a TLS read: up to a record, while it runs
constexpr std::size_t kWriteSize = 32 * 1024;    // frames gathered for one write

// What a network thread lends the connection it is running, never across a
// wait: room for the bytes just read, and for the frames of the next write.
struct Scratch {
  std::unique_ptr<char[]> in{new char[kReadSize]};
  std::string out;
  std::vector<Chunk> batch;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

std::uint16_t closeCodeOf(std::string_view why) {
  if (why == cause::kShutdown) return close_code::kGoingAway;
  if (why == cause::kProtocol) return close_code::kProtocolError;
  return close_code::kPolicy;
}

// Often enough for the shortest of the deadlines a connection keeps.
Clock::duration sweepInterval(const RoomSettings& s) {
  const Clock::duration shortest =
      std::min({Clock::duration(s.helloTimeout), Clock::duration(s.idleTimeout),
                Clock::duration(s.pingTimeout / 2), Clock::duration(s.handshakeTimeout),
                Clock::duration(s.closeTimeout)});
  return std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(5),
                                     std::chrono::seconds(1));
}

class Session;

// The connections of one io_context (one network thread), and the timer that
// sweeps their deadlines. Lives as long as the io_context; touched from its
// thread only.
class Sweeper final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit Sweeper(asio::io_context& ioc) : asio::execution_context::service(ioc), timer_(ioc) {}
  static Sweeper& of(const asio::any_io_executor& executor) {
    const auto* target = executor.target<asio::io_context::executor_type>();
    if (!target) throw std::logic_error("room connections run on an io_context");
    return asio::use_service<Sweeper>(target->context());
  }

  void add(Session& s, Clock::duration interval);
  void remove(Session& s);

 private:
  void shutdown() override { stopped_ = true; }
  void arm();
  void tick();

  asio::steady_timer timer_;
  Session* head_ = nullptr;
  Clock::duration interval_ = std::chrono::seconds(1);
  bool armed_ = false;
  bool stopped_ = false;
};

asio::execution_context::id Sweeper::id;

// The transport-free part of a connection: the handshake, the frames both
// ways, the deadlines and the end. A transport below it reads, writes and
// closes. States, in order: the answer to the handshake is written (a refused
// one ends there); open; closing (a close frame sent, received, or the
// connection failed); tearing down (the transport's end); finished.
class Session : public std::enable_shared_from_this<Session>, private ws::FrameSink {
 public:
  Session(std::shared_ptr<RoomService::Impl> service, UpgradeTicket ticket)
      : service_(std::move(service)), ticket_(std::move(ticket)), reader_(tvp::rooms::kMaxFrame) {}
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start(Upgrade upgrade);
  // The sweeper's call, every interval.
  void sweep(Clock::time_point now);

  // The sweeper's list.
  Session* prev = nullptr;
  Session* next = nullptr;

 protected:
  virtual asio::any_io_executor executor() = 0;
  // Waits for the client's bytes: they go to input(), a broken or ended
  // stream to finish().
  virtual void awaitInput() = 0;
  // Whether to go on reading once input() has had its bytes.
  virtual bool wantsInput() const = 0;
  // Writes what it can of `bytes` without waiting; how much.
  virtual std::size_t writeNow(std::string_view bytes, error_code& ec) = 0;
  // Writes all of *pending_, then calls written().
  virtual void writeLater() = 0;
  // The transport's own end after the closing handshake; it ends in finish().
  virtual void teardown() = 0;
  // Cuts the socket; whatever waits on it ends with an error.
  virtual void closeSocket() = 0;

  void input(char* data, std::size_t size);
  void written(const error_code& ec);
  // The connection is over: the service is told (`brokeBy`: why, when the
  // server sent no Bye), and the socket cut.
  void finish(const char* brokeBy = "");

  template <class T>
  std::shared_ptr<T> selfAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

  std::unique_ptr<std::string> pending_;  // bytes of a write that could not be made at once
  bool refused_ = false;                  // the upgrade was refused
  bool closeSent_ = false;                // our close frame is written or on its way
  bool closeReceived_ = false;
  bool failing_ = false;  // the client broke the framing
  bool tearingDown_ = false;
  bool finished_ = false;

 private:
  void onMessage(bool text, std::string_view payload) override;
  void onPing(std::string_view payload) override;
  void onPong() override {}
  void onClose(std::uint16_t code, std::string_view reason) override;

  // Writes the control frames, then what the peer has queued.
  void flush();
  // Takes the peer's queue into `out` as frames, up to kWriteSize.
  void gather(std::string& out);
  // Everything is written: the next step of the end, if one is due.
  void afterWrites();
  void fail(std::uint16_t code);
  // The service is done with the connection: it leaves its room, its slot is
  // freed, nothing more is queued for it.
  void release(const char* brokeBy);
  void onWake();
  // The connection is ending: it is cut if it has not ended in closeTimeout.
  void armCut();

  std::shared_ptr<RoomService::Impl> service_;
  std::shared_ptr<Peer> peer_;
  UpgradeTicket ticket_;
  Sweeper* sweeper_ = nullptr;
  ws::FrameReader reader_;
  std::string control_;              // control frames (and the handshake's answer) not yet written
  Clock::time_point lastMessage_{};  // the last data message: the Hello and idle time-outs
  Clock::time_point lastHeard_{};    // any bytes: the ping time-out
  Clock::time_point cutAt_ = Clock::time_point::max();
  bool writing_ = false;      // writeLater() runs
  bool pinged_ = false;       // since lastHeard_
  bool handshaking_ = false;  // the handshake's answer is still being written
  bool cutArmed_ = false;
};

void Sweeper::add(Session& s, Clock::duration interval) {
  s.prev = nullptr;
  s.next = head_;
  if (head_) head_->prev = &s;
  head_ = &s;
  if (interval < interval_) interval_ = interval;
  if (!armed_) arm();
}

void Sweeper::remove(Session& s) {
  if (s.prev)
    s.prev->next = s.next;
  else if (head_ == &s)
    head_ = s.next;
  if (s.next) s.next->prev = s.prev;
  s.prev = s.next = nullptr;
}

void Sweeper::arm() {
  if (stopped_) return;
  armed_ = true;
  timer_.expires_after(interval_);
  timer_.async_wait([this](const error_code& ec) {
    armed_ = false;
    if (!ec) tick();
  });
}

void Sweeper::tick() {
  if (stopped_) return;
  const auto now = Clock::now();
  for (Session* s = head_; s;) {
    Session* following = s->next;  // s may leave the list
    if (auto keep = s->weak_from_this().lock()) keep->sweep(now);
    s = following;
  }
  if (head_) arm();
}

Session::~Session() {
  if (sweeper_) sweeper_->remove(*this);
  // Torn down with its io_context before it could end: nothing more to send.
  if (peer_) {
    peer_->drop();
    peer_->setWaker(nullptr);
  }
}

void Session::start(Upgrade upgrade) {
  auto answer = ws::answerUpgrade(upgrade.request, "talvorine-server");
  upgrade.request = {};  // the headers are not kept
  const auto now = Clock::now();
  const auto& s = service_->settings;
  sweeper_ = &Sweeper::of(executor());
  sweeper_->add(*this, sweepInterval(s));
  control_ = std::move(answer.response);
  cutAt_ = now + s.handshakeTimeout;  // for the answer, lifted once it is written
  handshaking_ = true;
  if (!answer.accepted) {
    refused_ = true;
    flush();
    return;
  }
  peer_ = service_->open(executor());
  peer_->setWaker([this] { onWake(); });
  lastMessage_ = lastHeard_ = now;
  flush();
  if (finished_) return;
  if (!upgrade.early.empty()) input(upgrade.early.data(), upgrade.early.size());
  if (!finished_ && wantsInput()) awaitInput();
}

void Session::input(char* data, std::size_t size) {
  lastHeard_ = Clock::now();
  pinged_ = false;
  if (const auto code = reader_.feed(data, size, *this)) return fail(code);
  if (!control_.empty()) flush();
}

void Session::onMessage(bool text, std::string_view payload) {
  if (!peer_ || closeSent_ || peer_->ending()) return;  // only the client's close matters now
  lastMessage_ = lastHeard_;
  if (text)
    peer_->end(cause::kProtocol);
  else
    service_->receiveFrame(peer_, payload);
}

void Session::onPing(std::string_view payload) {
  if (!closeSent_) ws::appendControl(control_, ws::Opcode::Pong, payload);
}

void Session::onClose(std::uint16_t code, std::string_view) {
  closeReceived_ = true;
  if (!closeSent_) {
    // The client's close is answered with its code; what was queued is dropped.
    release("");
    ws::appendClose(control_, code == close_code::kNone ? close_code::kNormal : code);
    closeSent_ = true;
  }
  armCut();
  flush();
}

// A frame over the limit is no breach of the room protocol: it is counted as
// nothing but its close code, as it always was.
void Session::fail(std::uint16_t code) {
  failing_ = true;
  release(code == close_code::kTooBig ? "" : cause::kProtocol);
  if (!closeSent_) {
    ws::appendClose(control_, code);
    closeSent_ = true;
  }
  armCut();
  flush();
}

void Session::onWake() {
  if (finished_) return;
  if (peer_->cutRequested()) return finish();
  if (peer_->ending()) armCut();
  flush();
}

void Session::armCut() {
  if (cutArmed_) return;
  cutArmed_ = true;
  cutAt_ = std::min(cutAt_, Clock::now() + service_->settings.closeTimeout);
}

void Session::gather(std::string& out) {
  auto& batch = scratch().batch;
  while (out.size() < kWriteSize) {
    switch (peer_->take(batch)) {
      case Peer::Next::Write: {
        std::size_t bytes = 0;
        for (const auto& chunk : batch) bytes += chunk->size();
        ws::appendHeader(out, ws::Opcode::Binary, bytes);
        for (const auto& chunk : batch) out += *chunk;
        batch.clear();
        break;
      }
      case Peer::Next::Close: {
        const std::string why = peer_->endCause();
        ws::appendClose(out, closeCodeOf(why), why);
        closeSent_ = true;
        return;
      }
      case Peer::Next::Wait:
      case Peer::Next::Quit:
        return;
    }
  }
}

void Session::flush() {
  while (!writing_ && !finished_) {
    std::string& out = scratch().out;
    out.clear();
    if (!control_.empty()) {
      out += control_;
      std::string().swap(control_);
    }
    if (peer_ && !closeSent_) gather(out);
    if (out.empty()) break;
    error_code ec;
    const std::size_t n = writeNow(out, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return finish();
    if (n < out.size()) {
      pending_ = std::make_unique<std::string>(out, n);
      writing_ = true;
      writeLater();
      return;
    }
  }
  if (!writing_ && !finished_) afterWrites();
}

void Session::written(const error_code& ec) {
  writing_ = false;
  pending_.reset();
  if (finished_) return;
  if (ec) return finish();
  flush();
}

void Session::afterWrites() {
  if (handshaking_) {
    handshaking_ = false;
    if (!cutArmed_) cutAt_ = Clock::time_point::max();
  }
  if (refused_) return finish();
  if (closeSent_ && (closeReceived_ || failing_) && !tearingDown_) {
    tearingDown_ = true;
    teardown();
  }
}

void Session::sweep(Clock::time_point now) {
  if (finished_) return;
  if (now >= cutAt_) return finish();
  if (!peer_ || closeSent_ || closeReceived_ || failing_) return;
  const auto& s = service_->settings;
  // The client is gone, or its network is.
  if (now - lastHeard_ >= s.pingTimeout) return finish(cause::kIdle);
  if (!pinged_ && now - lastHeard_ >= s.pingTimeout / 2) {
    pinged_ = true;
    ws::appendControl(control_, ws::Opcode::Ping, {});
    flush();
  }
  if (!peer_->ending() && now >= lastMessage_ + (peer_->greeted ? s.idleTimeout : s.helloTimeout))
    peer_->end(cause::kIdle);
}

void Session::release(const char* brokeBy) {
  if (!peer_) return;
  peer_->setWaker(nullptr);
  service_->close(peer_, brokeBy);
  peer_->drop();
  peer_.reset();
}

void Session::finish(const char* brokeBy) {
  if (finished_) return;
  finished_ = true;
  release(brokeBy);  // before the client can see the end
  closeSocket();
  if (sweeper_) sweeper_->remove(*this);
  sweeper_ = nullptr;
  std::string().swap(control_);
  ticket_.release();
}

// ---- over TCP ----

// Waits for readability and reads into the thread's scratch, so that an idle
// connection holds no buffer; writes at once, and waits only for what the
// socket would not take.
class PlainSession final : public Session {
 public:
  PlainSession(std::shared_ptr<RoomService::Impl> service, tcp::socket socket, UpgradeTicket ticket)
      : Session(std::move(service), std::move(ticket)), socket_(std::move(socket)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
  }

 private:
  asio::any_io_executor executor() override { return socket_.get_executor(); }
  bool wantsInput() const override { return !finished_ && !refused_; }

  void awaitInput() override {
    socket_.async_wait(tcp::socket::wait_read, [self = selfAs<PlainSession>()](
                                                   const error_code& ec) { self->readable(ec); });
  }

  void readable(const error_code& ec) {
    if (finished_) return;
    if (ec) return finish();
    char* in = scratch().in.get();
    for (int reads = 0; reads < 4; ++reads) {  // then the others of the thread have their turn
      error_code rc;
      const std::size_t n = socket_.read_some(asio::buffer(in, kReadSize), rc);
      if (rc == asio::error::would_block || rc == asio::error::try_again) break;
      if (rc) return finish();  // the end of the stream, or a broken one
      input(in, n);
      if (!wantsInput()) return;
      if (n < kReadSize) break;
    }
    awaitInput();
  }

  std::size_t writeNow(std::string_view bytes, error_code& ec) override {
    return socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  }

  void writeLater() override {
    asio::async_write(
        socket_, asio::buffer(*pending_),
        [self = selfAs<PlainSession>()](const error_code& ec, std::size_t) { self->written(ec); });
  }

  // The reads go on until the client ends its side of the stream.
  void teardown() override {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void closeSocket() override {
    error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
};

// ---- over TLS ----

// Waits for the client's bytes holding no buffer (the stream's own wait),
// then reads into a buffer that lives only as long as that read; the writes
// are all asynchronous.
class TlsSession final : public Session {
 public:
  using Stream = TlsStream;

  TlsSession(std::shared_ptr<RoomService::Impl> service, Stream stream, UpgradeTicket ticket)
      : Session(std::move(service), std::move(ticket)), stream_(std::move(stream)) {}

 private:
  asio::any_io_executor executor() override { return stream_.get_executor(); }
  // No read may run beside the TLS shutdown.
  bool wantsInput() const override {
    return !finished_ && !refused_ && !closeReceived_ && !failing_ && !tearingDown_;
  }

  void awaitInput() override {
    stream_.async_wait_readable([self = selfAs<TlsSession>()](const error_code& ec) {
      if (self->finished_) return;
      if (ec) return self->finish();
      self->readNow();
    });
  }

  void readNow() {
    buffer_.reset(new char[kTlsReadSize]);
    stream_.async_read_some(asio::buffer(buffer_.get(), kTlsReadSize),
                            [self = selfAs<TlsSession>()](const error_code& ec, std::size_t n) {
                              if (self->finished_) return;
                              if (ec) return self->finish();
                              self->input(self->buffer_.get(), n);
                              self->buffer_.reset();
                              if (self->wantsInput()) self->awaitInput();
                            });
  }

  std::size_t writeNow(std::string_view, error_code&) override { return 0; }

  void writeLater() override {
    asio::async_write(
        stream_, asio::buffer(*pending_),
        [self = selfAs<TlsSession>()](const error_code& ec, std::size_t) { self->written(ec); });
  }

  void teardown() override {
    stream_.async_shutdown([self = selfAs<TlsSession>()](const error_code&) { self->finish(); });
  }

  void closeSocket() override { beast::get_lowest_layer(stream_).close(); }

  Stream stream_;
  std::unique_ptr<char[]> buffer_;  // only while a read runs
};

}  // namespace

void serveWebSocket(std::shared_ptr<RoomService::Impl> service, tcp::socket socket, Upgrade upgrade,
                    UpgradeTicket ticket) {
  std::make_shared<PlainSession>(std::move(service), std::move(socket), std::move(ticket))
      ->start(std::move(upgrade));
}

void serveWebSocket(std::shared_ptr<RoomService::Impl> service, TlsStream stream, Upgrade upgrade,
                    UpgradeTicket ticket) {
  std::make_shared<TlsSession>(std::move(service), std::move(stream), std::move(ticket))
      ->start(std::move(upgrade));
}

}  // namespace tvs::rooms
