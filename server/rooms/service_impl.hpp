#pragma once
// Inside the room service: the handling of each client message, the rooms
// by id, the connections, the counts. The WebSocket I/O (session.cpp) calls
// open(), receiveFrame() and close() from the connection's executor.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "protocol/rooms.hpp"
#include "server/common/metrics.hpp"
#include "server/rooms/peer.hpp"
#include "server/rooms/room.hpp"
#include "server/rooms/room_service.hpp"

namespace tvs::rooms {

struct RoomService::Impl {
  Impl(RoomSettings s, std::shared_ptr<Metrics> m, std::shared_ptr<RoomDirectory> d);

  // A new connection's peer, registered; ending with Shutdown when the service stops.
  std::shared_ptr<Peer> open(boost::asio::any_io_executor executor);
  // Decodes and handles one binary frame of the peer.
  void receiveFrame(const std::shared_ptr<Peer>& peer, std::string_view frame);
  // The connection has ended (`brokeBy`: why, when the server sent no Bye):
  // it leaves its room, its user slot is freed, the end is counted.
  void close(const std::shared_ptr<Peer>& peer, std::string_view brokeBy);
  void stopping();
  void cut();
  RoomsSnapshot snapshot() const;

  RoomSettings settings;
  std::shared_ptr<Metrics> metrics;
  std::shared_ptr<RoomDirectory> directory;
  // Deliveries of relayed calls: the hot path adds to it without a lookup.
  std::atomic<std::uint64_t>& relays;
  std::atomic<bool> isStopping{false};
  std::atomic<int> users{0};

 private:
  void handle(const std::shared_ptr<Peer>& peer, tvp::rooms::ClientMessage&& message);
  void hello(Peer& peer, tvp::rooms::Hello&& m);
  void setPlayer(Peer& peer, tvp::rooms::SetPlayer&& m);
  void joinRandom(const std::shared_ptr<Peer>& peer);
  void createRoom(const std::shared_ptr<Peer>& peer, tvp::rooms::CreateRoom&& m);
  void joinRoom(const std::shared_ptr<Peer>& peer, const tvp::rooms::JoinRoom& m);
  void setRoom(Peer& peer, tvp::rooms::SetRoom&& m);
  void rpc(Peer& peer, const tvp::rooms::Rpc& m);
  void leave(Peer& peer, const char* cause, bool tellLeaver);
  // Enters the room of a claimed seat.
  void enter(const std::shared_ptr<Peer>& peer, RoomId id, tvp::rooms::Op op);
  std::shared_ptr<Room> find(RoomId id) const;
  bool takeToken(Peer& peer);
  void fail(Peer& peer, tvp::rooms::Op op, const char* cause);
  std::string freshName();

  std::atomic<int> nextActor_{1};
  std::atomic<RoomId> nextRoom_{1};
  mutable std::mutex mutex_;
  std::unordered_map<RoomId, std::shared_ptr<Room>> rooms_;
  std::unordered_map<Peer*, std::weak_ptr<Peer>> peers_;
};

}  // namespace tvs::rooms
