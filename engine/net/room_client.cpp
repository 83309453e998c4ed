// The room client interface's small helpers (see room_client.hpp).
#include "engine/net/room_client.hpp"

#include "protocol/rooms.hpp"

namespace tv {

// Turns a disconnect cause into its enumerator's name, and looks up a room property by handing the
// search to the protocol's own helper.
const char* toString(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::ClientLeft:
      return "ClientLeft";
    case DisconnectCause::MaxCcu:
      return "MaxCcu";
    case DisconnectCause::ConnectFailed:
      return "ConnectFailed";
    case DisconnectCause::ServerClosed:
      return "ServerClosed";
    case DisconnectCause::ConnectionLost:
      return "ConnectionLost";
  }
  // Reached just for a value outside the enumeration, such as a cast integer.
  return "?";
}

const RoomValue* findRoomProp(const RoomProps& props, const std::string& key) {
  return tvp::rooms::findProp(props, key);
}

}  // namespace tv
