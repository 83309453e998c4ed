#pragma once
// The real-time room service as the game sees it: connect with an application
// version and an optional region, random join, create and join rooms by name,
// player nicknames and properties with change events, named remote calls that
// the server relays to every player of the room (the sender included) in one
// order, departure and disconnection events.
//
// Nothing here runs on a thread of its own as far as the caller can tell:
// network completions are gathered by poll(), which the App calls once a
// frame on the main loop, and every listener callback runs inside poll().
// Requests made while not connected (or not in a room) are logged and
// dropped; the listener is then told nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tv {

using RoomValue = std::variant<std::int32_t, float, std::string>;
// Properties in the order they were first written; keys are unique.
using RoomProps = std::vector<std::pair<std::string, RoomValue>>;
using RpcArg = std::variant<std::int32_t, float>;

struct RoomPlayer {
  int actor = 0;  // the server's number for the player's connection
  std::string nickname;
  RoomProps props;
  bool isLocal = false;
};

struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 2;
  bool open = true;
  bool visible = true;
  RoomProps props;
};

struct RoomOptions {
  int maxPlayers = 2;
  bool visible = true;  // offered to random joins
  RoomProps props;
};

struct RoomConnectOptions {
  std::string url;  // wss://HOST:PORT/rooms (ws:// only for local tests)
  std::string appVersion;
  std::string region;  // empty: the service's default choice
};

// Why a connection ended, as far as the game branches on it.
enum class DisconnectCause {
  ClientLeft,      // disconnect() was called
  MaxCcu,          // the service's limit of concurrent users is reached
  ConnectFailed,   // the service could not be reached (refused, TLS, time-out)
  ServerClosed,    // the server ended the connection (shutdown, idle, protocol)
  ConnectionLost,  // the connection broke
};
const char* toString(DisconnectCause cause);

// Callbacks, all run inside RoomClient::poll() on the caller's thread.
class RoomListener {
 public:
  virtual ~RoomListener() = default;
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(DisconnectCause) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(const std::string& /*cause*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRandomFailed(const std::string& /*cause*/) {}
  virtual void OnJoinRoomFailed(const std::string& /*cause*/) {}
  virtual void OnPlayerEnteredRoom(const RoomPlayer&) {}
  // `changed` holds only the keys of this change; the player holds them all.
  virtual void OnPlayerPropertiesUpdate(const RoomPlayer&, const RoomProps& /*changed*/) {}
  virtual void OnPlayerLeftRoom(const RoomPlayer&) {}
  virtual void OnRoomPropertiesUpdate(const RoomProps& /*changed*/) {}
  // A remote call relayed by the server, in the server's order.
  virtual void OnRpc(int /*senderActor*/, const std::string& /*name*/,
                     const std::vector<RpcArg>& /*args*/) {}
};

class RoomClient {
 public:
  virtual ~RoomClient() = default;

  void setListener(RoomListener* listener) { listener_ = listener; }
  RoomListener* listener() const { return listener_; }

  // Starts connecting; OnConnectedToMaster or OnDisconnected follows. False
  // (and nothing follows) when a connection is already up or under way.
  virtual bool connect(const RoomConnectOptions& options) = 0;
  virtual void disconnect() = 0;
  // The connection is up (the service greeted us).
  virtual bool connected() const = 0;
  // Connected, or connecting.
  virtual bool busy() const = 0;

  virtual void joinRandomRoom() = 0;
  virtual void createRoom(const std::string& name, const RoomOptions& options) = 0;
  virtual void joinRoom(const std::string& name) = 0;
  virtual void leaveRoom() = 0;

  virtual void setNickname(const std::string& nickname) = 0;
  // Merges `props` into the local player's properties and publishes them.
  virtual void setLocalProperties(const RoomProps& props) = 0;
  virtual void setRoomOpen(bool open) = 0;
  // A named remote call to every player of the room, this one included.
  virtual void rpc(const std::string& name, const std::vector<RpcArg>& args) = 0;

  virtual const RoomPlayer& localPlayer() const = 0;
  // Everyone in the room but the local player, in order of entry.
  virtual std::vector<RoomPlayer> others() const = 0;
  // Everyone in the room, the local player included.
  virtual std::vector<RoomPlayer> players() const = 0;
  // The current room, or nothing when not in one.
  virtual std::optional<RoomInfo> room() const = 0;

  // Delivers what arrived since the last call. Called by the App each frame.
  virtual void poll() = 0;

 protected:
  RoomListener* listener_ = nullptr;
};

// The value of `key`, or null.
const RoomValue* findRoomProp(const RoomProps& props, const std::string& key);

}  // namespace tv
