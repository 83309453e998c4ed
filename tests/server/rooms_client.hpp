#pragma once
// Small room-service clients for the tests: a Beast WebSocket over plain TCP
// and the shared codec; and a WebSocket client written by hand, for what a
// library client never sends. Writes are synchronous; each read waits until
// bytes arrive, with a long guard so that a fault fails the test instead of
// hanging it (nothing waits on time otherwise).
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "protocol/rooms.hpp"

namespace roomtest {

namespace wire = tvp::rooms;

inline const char* name(const wire::ServerMessage& m) {
  static const char* names[] = {"Welcome",     "Bye",           "Joined",        "Created",
                                "Failed",      "PlayerEntered", "PlayerChanged", "PlayerLeft",
                                "RoomChanged", "RpcEvent",      "Left"};
  return names[m.index()];
}

class Client {
 public:
  static constexpr std::chrono::seconds kGuard{60};

  // Connects to ws://127.0.0.1:port/rooms. `receiveBuffer` > 0 shrinks the
  // socket's receive buffer (a reader that falls behind sooner).
  explicit Client(unsigned short port, int receiveBuffer = 0) : ws_(ioc_) {
    namespace asio = boost::asio;
    auto& socket = ws_.next_layer();
    socket.open(asio::ip::tcp::v4());
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(asio::ip::tcp::no_delay(true));
    ws_.read_message_max(wire::kMaxFrame);  // the server keeps to it, or the read fails
    ws_.handshake("127.0.0.1:" + std::to_string(port), wire::kPath);
    ws_.binary(true);
  }

  // One message in a frame of its own.
  void send(const wire::ClientMessage& m) { sendRaw(wire::encode(m)); }
  // Messages coalesced into one frame.
  void sendAll(const std::vector<wire::ClientMessage>& messages) {
    std::string frame;
    for (const auto& m : messages) wire::encode(m, frame);
    sendRaw(frame);
  }
  void sendRaw(std::string_view bytes, bool text = false) {
    ws_.text(text);
    boost::beast::error_code ec;
    ws_.write(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    ws_.binary(true);
  }
  void rpc(const std::string& call, std::vector<wire::Arg> args = {}) {
    send(wire::Rpc{wire::encodeCall({call, std::move(args)})});
  }

  // The next message; nullopt once the connection is closed.
  std::optional<wire::ServerMessage> next() {
    while (pending_.empty() && !closed_) readFrame();
    if (pending_.empty()) return std::nullopt;
    auto m = std::move(pending_.front());
    pending_.pop_front();
    return m;
  }

  // The next message, which must be a T.
  template <class T>
  T expect() {
    auto m = next();
    if (!m) {
      ADD_FAILURE() << "connection closed (" << reason().reason << ") while waiting";
      return T{};
    }
    if (auto* t = std::get_if<T>(&*m)) return std::move(*t);
    std::string extra;
    if (auto* f = std::get_if<wire::Failed>(&*m)) extra = " " + f->cause;
    if (auto* b = std::get_if<wire::Bye>(&*m)) extra = " " + b->cause;
    ADD_FAILURE() << "unexpected " << name(*m) << extra;
    return T{};
  }

  // Reads to the end of the connection; the cause of the Bye on the way ("" if none).
  std::string byeCause() {
    std::string cause;
    while (auto m = next())
      if (auto* b = std::get_if<wire::Bye>(&*m)) cause = b->cause;
    return cause;
  }

  // Connects, says Hello, expects Welcome; the actor.
  int hello(const std::string& nickname, const std::string& appVersion = "4",
            const std::string& region = "", wire::Props props = {}) {
    send(wire::Hello{wire::kProtocolVersion, appVersion, region, nickname, std::move(props)});
    auto w = expect<wire::Welcome>();
    region_ = w.region;
    actor_ = w.actor;
    return w.actor;
  }

  // Creates a room (name "" lets the server name it); its name.
  std::string create(const std::string& room = "", bool visible = true, wire::Props props = {}) {
    send(wire::CreateRoom{room, wire::kMaxPlayers, visible, std::move(props)});
    auto created = expect<wire::Created>();
    expect<wire::Joined>();
    return created.room;
  }

  // A WebSocket close from this side, then the rest of what the server sends.
  void close() {
    boost::beast::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
    closed_ = true;
  }

  const std::string& region() const { return region_; }
  int actor() const { return actor_; }
  bool closed() const { return closed_; }
  int frames() const { return frames_; }
  boost::beast::websocket::close_reason reason() const { return ws_.reason(); }

 private:
  void readFrame() {
    boost::beast::error_code ec;
    bool done = false;
    ws_.async_read(buffer_, [&](boost::beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(kGuard);
    if (!done) {
      ADD_FAILURE() << "nothing arrived within the guard";
      boost::beast::error_code ignored;
      ws_.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run();
    }
    if (!done || ec) {
      closed_ = true;
      return;
    }
    ++frames_;
    const auto data = buffer_.cdata();
    std::string error;
    bool ok = wire::decodeServerFrame(
        std::string_view(static_cast<const char*>(data.data()), data.size()),
        [&](wire::ServerMessage&& m) { pending_.push_back(std::move(m)); }, &error);
    EXPECT_TRUE(ok) << error;
    buffer_.consume(buffer_.size());
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<wire::ServerMessage> pending_;
  std::string region_;
  int actor_ = 0;
  bool closed_ = false;
  int frames_ = 0;
};

// A client's frame: masked unless told otherwise; `rsv` sets the reserved
// bits; `longForm` (126 or 127) writes the length in 2 or 8 bytes whatever it is.
inline std::string clientFrame(unsigned op, std::string_view payload, bool fin = true,
                               bool mask = true, unsigned rsv = 0, unsigned longForm = 0) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | op));
  const std::uint64_t n = payload.size();
  const unsigned form = longForm ? longForm : n < 126 ? 0 : n <= 0xFFFF ? 126 : 127;
  const unsigned maskBit = mask ? 0x80 : 0;
  if (form == 0) {
    f.push_back(static_cast<char>(maskBit | n));
  } else {
    f.push_back(static_cast<char>(maskBit | form));
    for (int shift = form == 126 ? 8 : 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (mask) f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0)));
  return f;
}

// A close frame's payload: the code, then the reason.
inline std::string closePayload(std::uint16_t code, std::string_view reason = {}) {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return p.append(reason);
}

// The WebSocket handshake and frames written by hand over a plain socket.
class RawClient {
 public:
  struct Frame {
    unsigned op = 0;
    std::string payload;
  };

  explicit RawClient(unsigned short port) : socket_(ioc_) {
    namespace asio = boost::asio;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
    timeval guard{60, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }

  // Sends the upgrade request (`early` in the same write, right after it);
  // the head of the answer.
  std::string upgrade(const std::string& version = "13", std::string_view early = {}) {
    std::string request =
        "GET /rooms HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: " +
        version + "\r\n\r\n";
    send(request.append(early));
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return in_;
    std::string head = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    return head;
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // One message in a masked binary frame of its own.
  void send(const wire::ClientMessage& m) { send(clientFrame(2, wire::encode(m))); }

  // The next frame from the server (which masks none); nullopt at the end of the stream.
  std::optional<Frame> frame() {
    while (in_.size() < 2)
      if (!fill()) return std::nullopt;
    const unsigned length7 = static_cast<unsigned char>(in_[1]) & 0x7F;
    EXPECT_EQ(static_cast<unsigned char>(in_[1]) & 0x80, 0) << "a masked frame from the server";
    const std::size_t header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
    while (in_.size() < header)
      if (!fill()) return std::nullopt;
    std::uint64_t n = length7;
    if (length7 >= 126) {
      n = 0;
      for (std::size_t i = 2; i < header; ++i) n = (n << 8) | static_cast<unsigned char>(in_[i]);
    }
    while (in_.size() < header + n)
      if (!fill()) return std::nullopt;
    Frame f{static_cast<unsigned>(in_[0] & 0x0F), in_.substr(header, n)};
    in_.erase(0, header + n);
    return f;
  }

  // The messages of the next frame, which must be binary.
  std::vector<wire::ServerMessage> messages() {
    std::vector<wire::ServerMessage> out;
    auto f = frame();
    if (!f) {
      ADD_FAILURE() << "the stream ended";
      return out;
    }
    EXPECT_EQ(f->op, 2u) << "not a binary frame";
    EXPECT_TRUE(wire::decodeServerFrame(
        f->payload, [&](wire::ServerMessage&& m) { out.push_back(std::move(m)); }));
    return out;
  }

  // Reads to the end of the stream; false if the guard ran out first.
  bool ended() {
    while (fill()) in_.clear();
    return !guardRanOut_;
  }

 private:
  bool fill() {
    char buffer[4096];
    const auto n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ADD_FAILURE() << "nothing arrived within the guard";
      guardRanOut_ = true;
    }
    return false;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string in_;
  bool guardRanOut_ = false;
};

}  // namespace roomtest
