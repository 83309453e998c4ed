#pragma once
// A small room-service client for the tests: a Beast WebSocket over plain TCP
// and the shared codec. Writes are synchronous; each read runs the client's
// own io_context until a frame arrives, with a long guard so that a fault
// fails the test instead of hanging it (nothing waits on time otherwise).
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

}  // namespace roomtest
