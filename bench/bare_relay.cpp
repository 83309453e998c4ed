// The reference of the room benchmarks (bench/rooms_bench.sh): a bare
// Boost.Beast WebSocket relay on one thread, with one async_write for every
// message it sends and no coalescing. It speaks just enough of the room
// service's wire format for bench/rooms_load to drive it: Hello gets Welcome,
// CreateRoom or JoinRoom by name seats the connection in that room of two and
// gets Joined, Leave gets Left, and each Rpc goes to both seats as an
// RpcEvent. Nothing is checked beyond what the codec checks.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "protocol/rooms.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace rooms = tvp::rooms;
using tcp = asio::ip::tcp;

class Session;

struct Room {
  // These pointers do not own their sessions, and null marks a free seat. A session must give up
  // its seat through leave() before it is destroyed, or the room would keep a dangling pointer.
  std::array<Session*, rooms::kMaxPlayers> seats{};
};

// The state shared by all sessions. It has no lock because every handler runs on the one thread in
// ioc.run().
struct Relay {
  std::unordered_map<std::string, Room> rooms;
  int nextActor = 1;
};

// A session is kept alive by the shared_ptr captured in its pending handlers. Once no accept, read
// or write is pending, the last reference goes and the socket closes with it, so ending a
// connection simply means starting no further read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Relay& relay) : ws_(std::move(socket)), relay_(relay) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void start() {
    ws_.binary(true);
    ws_.read_message_max(rooms::kMaxFrame);
    ws_.async_accept([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->read();
    });
  }

  // One message, one write: queued only while an earlier write is in flight.
  void send(std::string message) {
    queue_.push_back(std::move(message));
    // The message being written stays at the front until its write completes, so a size of 1 after
    // the push means that nothing is in flight. Starting a write in any other case would overlap
    // two writes, which a Beast stream does not allow.
    if (queue_.size() == 1) writeFront();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      // Leaving the room here frees the seat, and returning without another read lets the session
      // end.
      if (ec) return self->leave();
      auto data = self->buffer_.data();
      bool ok = rooms::decodeClientFrame({static_cast<const char*>(data.data()), data.size()},
                                         [&](rooms::ClientMessage&& m) { self->handle(m); });
      // The decoder reads straight from buffer_, so the bytes may be dropped only after the frame
      // has been decoded and handled. Without this the next message would be appended to the old
      // one.
      self->buffer_.consume(self->buffer_.size());
      if (!ok) return self->leave();
      self->read();
    });
  }

  void writeFront() {
    // asio::buffer only refers to the string. It stays valid while send() adds more, because
    // push_back on a deque does not move the existing elements.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->queue_.pop_front();
                      if (ec) return self->leave();
                      if (!self->queue_.empty()) self->writeFront();
                    });
  }

  void handle(const rooms::ClientMessage& message) {
    if (std::holds_alternative<rooms::Hello>(message)) {
      actor_ = relay_.nextActor++;
      send(rooms::encode(rooms::ServerMessage{rooms::Welcome{actor_, ""}}));
    } else if (auto* create = std::get_if<rooms::CreateRoom>(&message)) {
      enter(create->name, rooms::Op::CreateRoom);
    } else if (auto* join = std::get_if<rooms::JoinRoom>(&message)) {
      enter(join->name, rooms::Op::JoinRoom);
    } else if (std::holds_alternative<rooms::Leave>(message)) {
      leave();
      // Left is sent even if the connection had no seat, as leave() then does nothing.
      send(rooms::encode(rooms::ServerMessage{rooms::Left{}}));
    } else if (auto* rpc = std::get_if<rooms::Rpc>(&message)) {
      if (room_.empty()) return;
      // The sender's own seat is included, so it receives its event back as well. The lookup finds
      // an existing room, since a room is erased only when its last seat is freed.
      for (Session* seat : relay_.rooms[room_].seats) {
        if (!seat) continue;
        // Encoded anew for each seat because send() takes the string over.
        std::string event;
        rooms::encodeRpcEvent(actor_, rpc->payload, event);
        seat->send(std::move(event));
      }
    }
  }

  // Creating and joining are the same here: the first to name a room makes it and the next takes
  // the other seat. The op only matters in the Failed reply to a full room. A connection that
  // already has a seat, or an empty name, gets no reply.
  void enter(const std::string& name, rooms::Op op) {
    if (!room_.empty() || name.empty()) return;
    auto& room = relay_.rooms[name];
    for (Session*& seat : room.seats) {
      if (seat) continue;
      seat = this;
      room_ = name;
      send(rooms::encode(
          rooms::ServerMessage{rooms::Joined{name, rooms::kMaxPlayers, true, false, {}, {}}}));
      return;
    }
    send(rooms::encode(rooms::ServerMessage{rooms::Failed{op, rooms::cause::kFull}}));
  }

  // May be called more than once, by a failed read, a failed write and a Leave message; room_ is
  // cleared the first time, so later calls return at once.
  void leave() {
    if (room_.empty()) return;
    auto it = relay_.rooms.find(room_);
    room_.clear();
    if (it == relay_.rooms.end()) return;
    bool empty = true;
    for (Session*& seat : it->second.seats) {
      // The own seat is cleared before the test below, so a lone player leaving makes the room
      // empty, while a second player keeps it.
      if (seat == this) seat = nullptr;
      if (seat) empty = false;
    }
    if (empty) relay_.rooms.erase(it);
  }

  websocket::stream<tcp::socket> ws_;
  Relay& relay_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::string room_;
  int actor_ = 0;
};

// Takes one connection and then calls itself for the next, also after a failed accept. The handler
// holds references, so acceptor and relay must outlive the run of the io_context.
void accept(tcp::acceptor& acceptor, Relay& relay) {
  acceptor.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), relay)->start();
    }
    if (acceptor.is_open()) accept(acceptor, relay);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view listen = argc == 3 && std::string_view(argv[1]) == "--listen" ? argv[2] : "";
  // The last colon splits host from port, so an IPv6 address keeps its own: "::1:9000" gives "::1"
  // and 9000. Wrong arguments leave listen empty, which has no colon and ends in the usage text.
  auto colon = listen.rfind(':');
  if (colon == listen.npos) {
    std::fprintf(stderr, "usage: bare_relay --listen HOST:PORT\n");
    return 2;
  }
  try {
    asio::io_context ioc(1);
    tcp::endpoint endpoint(asio::ip::make_address(std::string(listen.substr(0, colon))),
                           static_cast<unsigned short>(std::atoi(listen.data() + colon + 1)));
    // This constructor opens, binds and listens, and throws if the address cannot be used, which
    // ends in the catch below with status 1.
    tcp::acceptor acceptor(ioc, endpoint);
    Relay relay;
    accept(acceptor, relay);
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code, int) { ioc.stop(); });
    // The port is asked of the acceptor and not of endpoint, so that with port 0 the line shows
    // the one the system chose.
    std::printf("bare_relay listening on ws://%s:%u%s\n", endpoint.address().to_string().c_str(),
                acceptor.local_endpoint().port(), rooms::kPath);
    // Into a pipe or file the output is buffered, and a script waiting for this line would not see
    // it while run() blocks.
    std::fflush(stdout);
    ioc.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
