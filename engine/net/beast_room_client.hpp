#pragma once
// The room service client over WebSocket (wss://, or ws:// for local tests):
// Boost.Beast on an io_context that the client owns and runs only from
// poll(), on the caller's thread; name resolution is Asio's, whose result is
// handed back through that io_context. The server's certificate is checked
// against the CA file (or the system's trust store) and the host name.
// Only beast_room_client.cpp sees Asio.
#include <chrono>
#include <memory>
#include <string>

#include "engine/net/room_client.hpp"

namespace tv {

struct BeastRoomOptions {
  std::string caFile;  // certificates trusted for wss:// ("" : the system's)
  // From connect() to the server's greeting.
  std::chrono::milliseconds connectTimeout{10000};
  // Nothing from the server for half of it: a ping; for all of it: the
  // connection is lost.
  std::chrono::milliseconds idleTimeout{30000};
};

std::unique_ptr<RoomClient> createBeastRoomClient(BeastRoomOptions options);

}  // namespace tv
