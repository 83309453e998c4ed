#pragma once
// The WebSocket side of the room service's connections, over TCP or TLS, on
// our own framing (ws_frame.hpp): the handshake's answer, the client's frames
// handed to the service, everything queued for the client written as few
// frames and writes as it fits in, pings and the idle and Hello deadlines,
// and the end: the Bye, the closing handshake within closeTimeout, then the
// socket is cut. An idle connection holds no buffer and no coroutine frame:
// a plain one waits for its socket to become readable and reads into its
// thread's scratch buffer, a TLS one waits on its stream and reads into a
// buffer kept only for that read; one sweep a network thread checks the
// deadlines of that thread's connections. Everything of a connection runs on
// its executor; other threads reach it only through the peer's queue.
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "server/common/http_server.hpp"
#include "server/common/tls_stream.hpp"
#include "server/rooms/room_service.hpp"

namespace tvs::rooms {

// Serves an upgraded connection to its end. Called on the connection's
// executor (an io_context run by one thread); returns at once.
void serveWebSocket(std::shared_ptr<RoomService::Impl> service, boost::asio::ip::tcp::socket socket,
                    Upgrade upgrade, UpgradeTicket ticket);
void serveWebSocket(std::shared_ptr<RoomService::Impl> service, TlsStream stream, Upgrade upgrade,
                    UpgradeTicket ticket);

}  // namespace tvs::rooms
