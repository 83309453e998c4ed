#pragma once
// What every room client shares, whatever carries its messages: requests
// turned into protocol messages (or logged and dropped when there is no
// connection or no room), the local view of the room kept from the server's
// messages, and the listener called in their order. A transport (the
// in-process hub, the WebSocket client) sends what it is given and queues
// what arrives; poll() hands the queue to the listener.
//
// The local player's nickname and properties are this client's own: set
// before a connection, they go with its greeting; set in a room, they are
// published and the server's echo is reported as a property change.
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

#include "engine/net/room_client.hpp"
#include "protocol/rooms.hpp"

namespace tv {

class ProtocolRoomClient : public RoomClient {
 public:
  bool connect(const RoomConnectOptions& options) final;
  void disconnect() final;
  bool connected() const final { return phase_ == Phase::Connected; }
  bool busy() const final { return phase_ != Phase::Idle; }

  void joinRandomRoom() final;
  void createRoom(const std::string& name, const RoomOptions& options) final;
  void joinRoom(const std::string& name) final;
  void leaveRoom() final;

  void setNickname(const std::string& nickname) final;
  void setLocalProperties(const RoomProps& props) final;
  void setRoomOpen(bool open) final;
  void rpc(const std::string& name, const std::vector<RpcArg>& args) final;

  const RoomPlayer& localPlayer() const final { return local_; }
  std::vector<RoomPlayer> others() const final;
  std::vector<RoomPlayer> players() const final;
  std::optional<RoomInfo> room() const final { return room_; }

  void poll() final;

 protected:
  // The transport's end of a connection; `cause` is what the listener hears.
  struct Ended {
    DisconnectCause cause = DisconnectCause::ConnectionLost;
  };
  using Event = std::variant<tvp::rooms::ServerMessage, Ended>;

  // Queues what arrived, for the next poll().
  void queue(Event event) { inbox_.push_back(std::move(event)); }
  // The greeting a new connection opens with.
  tvp::rooms::Hello hello() const;
  const RoomConnectOptions& options() const { return options_; }

  // Starts a connection; what follows is queued (Welcome, Bye or Ended).
  virtual void open() = 0;
  virtual void send(tvp::rooms::ClientMessage message) = 0;
  // Ends the connection at once; nothing of it is queued afterwards.
  virtual void close() = 0;
  // Gathers completed network work into the queue (before delivery).
  virtual void pump() {}
  // Sends what the listener asked for during delivery (after it).
  virtual void flush() {}

 private:
  enum class Phase { Idle, Connecting, Connected };
  // A queued disconnect() notice: the session is already over.
  struct Notice {
    DisconnectCause cause;
  };

  bool requireConnected(const char* what) const;
  bool requireRoom(const char* what) const;
  // Answers a request that cannot be valid with Failed(Invalid), at the next poll.
  void refuse(tvp::rooms::Op op);
  void deliver(Event& event);
  void handle(tvp::rooms::ServerMessage& message);
  void handle(tvp::rooms::Joined& joined);
  void handle(tvp::rooms::PlayerChanged& changed);
  void handle(const tvp::rooms::RpcEvent& event);
  void handle(const tvp::rooms::Failed& failed);
  void endSession(DisconnectCause cause);
  // Back to no connection, with nothing left to deliver.
  void reset();
  void leaveView();
  RoomPlayer* findPlayer(int actor);
  void syncLocal();

  RoomConnectOptions options_;
  Phase phase_ = Phase::Idle;
  RoomPlayer local_{.isLocal = true};
  std::optional<RoomInfo> room_;
  std::vector<RoomPlayer> members_;  // in order of entry, the local player included
  std::deque<std::variant<Event, Notice>> inbox_;
};

}  // namespace tv
