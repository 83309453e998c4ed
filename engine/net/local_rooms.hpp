#pragma once
// An in-process room service for tests and local play: the hub keeps
// namespaces, rooms, seats, properties, buffered calls and a limit of
// concurrent users with the service's own rules, and LocalRoomClients attach
// to it as connections. A request is handled by the hub at once, in one hub
// order; what it causes is queued per client and reaches the listener only
// in that client's poll(), as it would from the network. No threads.
//
//   tv::LocalRoomHub hub;
//   auto mine = hub.client();   // e.g. handed to App::setRooms
//   auto other = hub.client();  // the other device, driven by the test
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/net/protocol_room_client.hpp"

namespace tv {

class LocalRoomClient;

// A room as the hub sees it.
struct LocalRoomView {
  std::string appVersion;
  std::string region;  // the namespace's region (the default one filled in)
  RoomInfo info;
  std::vector<int> actors;  // in order of entry
  std::size_t bufferedCalls = 0;
};

class LocalRoomHub {
 public:
  struct State;

  LocalRoomHub();
  ~LocalRoomHub();
  LocalRoomHub(const LocalRoomHub&) = delete;
  LocalRoomHub& operator=(const LocalRoomHub&) = delete;

  // A new client of this hub, not connected. It may outlive the hub.
  std::unique_ptr<LocalRoomClient> client();

  // Connections beyond `limit` are refused with MaxCcu; 0: no limit.
  void setMaxCcu(int limit);
  // While set, every connect ends in OnDisconnected(ConnectFailed).
  void setConnectsFail(bool fail);
  // The region of clients that ask for none ("global" by default).
  void setDefaultRegion(std::string region);

  // Connections greeted and not ended.
  int connectionCount() const;
  // Every room, oldest first.
  std::vector<LocalRoomView> rooms() const;
  // The room named `name` in any namespace, or nothing.
  std::optional<LocalRoomView> findRoom(const std::string& name) const;

  // The connection of `actor` breaks: its client hears ConnectionLost, its
  // room PlayerLeft(Disconnect). False when there is no such connection.
  bool dropConnection(int actor);
  // The service goes away: every client hears ServerClosed.
  void shutdown();

 private:
  std::shared_ptr<State> state_;
};

class LocalRoomClient final : public ProtocolRoomClient {
 public:
  explicit LocalRoomClient(std::shared_ptr<LocalRoomHub::State> hub);
  ~LocalRoomClient() override;
  LocalRoomClient(const LocalRoomClient&) = delete;
  LocalRoomClient& operator=(const LocalRoomClient&) = delete;

 private:
  friend struct LocalRoomHub::State;
  void open() override;
  void send(tvp::rooms::ClientMessage message) override;
  void close() override;

  std::shared_ptr<LocalRoomHub::State> hub_;
  int actor_ = 0;  // the hub's number for this connection; 0: none
};

}  // namespace tv
