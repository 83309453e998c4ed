#pragma once
// The real-time room service of talvorine-server: WebSocket connections at
// "/rooms" on the HTTP server's port (protocol/rooms.hpp, docs/rooms-protocol.md),
// rooms of up to two players, random and named joins through the room
// directory, player and room properties with change events, remote calls
// relayed in each room's one order and kept for later joiners, departure
// events with causes, and the limits: concurrent users, frame size, a capped
// outgoing queue per connection, a message rate, a ping and an idle time-out.
//
// Starting one in a test, plain ws on a free loopback port:
//
//   tvs::rooms::RoomSettings settings;            // defaults, or a smaller maxUsers, ...
//   tvs::rooms::LocalRoomServer server(settings);
//   std::string error;
//   ASSERT_TRUE(server.start(error)) << error;
//   // connect a WebSocket to ws://127.0.0.1:<server.port()>/rooms, binary frames
//   // of tvp::rooms messages; server.service().snapshot() shows the rooms.
//   server.stop();                                // also done by the destructor
//
// In talvorine-server, serve.cpp makes a RoomService and hands it to the
// HttpServer with setUpgradeService(tvp::rooms::kPath, service).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rooms.hpp"
#include "server/common/http_server.hpp"
#include "server/common/metrics.hpp"
#include "server/common/tls_stream.hpp"
#include "server/rooms/room_directory.hpp"

namespace tvs::rooms {

struct RoomSettings {
  // Greeted connections at once; a Hello beyond is answered Bye(MaxCcu).
  int maxUsers = 5000;
  // The region of a Hello that names none; always one of `regions`.
  std::string defaultRegion = "global";
  std::vector<std::string> regions = {"global", "jp"};
  // Messages a second one connection may send, and how many at once above
  // that rate; beyond: Bye(RateLimited). A rate <= 0 switches the limit off.
  double messageRate = 20;
  double messageBurst = 60;
  // Bytes queued for a connection and not yet written; beyond: Bye(SlowReader).
  std::size_t queueBytes = 64 * 1024;
  // From the upgrade to the Hello; then between two messages of the client.
  // Beyond: Bye(Idle).
  std::chrono::milliseconds helloTimeout{10000};
  std::chrono::milliseconds idleTimeout{600000};
  // WebSocket keep-alive: a ping after half of it without a frame from the
  // peer, the connection cut after all of it (a peer that is gone).
  std::chrono::milliseconds pingTimeout{30000};
  // Time for the WebSocket handshake, and for the last words (Bye, close
  // handshake) before the socket is cut.
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::milliseconds closeTimeout{2000};
};

// Why settings cannot be used; nullopt when they can.
std::optional<std::string> checkSettings(const RoomSettings& settings);

struct PlayerSummary {
  int actor = 0;
  std::string nickname;
};

struct RoomSummary {
  Namespace ns;
  std::string name;
  int maxPlayers = 2;
  bool open = true;
  bool visible = true;
  std::size_t bufferedCalls = 0;
  std::vector<PlayerSummary> players;  // in order of entry
};

struct RoomsSnapshot {
  int users = 0;                   // greeted connections
  std::vector<RoomSummary> rooms;  // by namespace, then name
};

class RoomService final : public UpgradeService {
 public:
  // `directory` null: a LocalRoomDirectory. `metrics` null: counted nowhere shown.
  RoomService(RoomSettings settings, std::shared_ptr<Metrics> metrics,
              std::shared_ptr<RoomDirectory> directory = nullptr);
  ~RoomService() override;
  RoomService(const RoomService&) = delete;
  RoomService& operator=(const RoomService&) = delete;

  // Serves one upgraded connection until it ends (called by the HttpServer on
  // the connection's executor; returns at once).
  void adopt(boost::asio::ip::tcp::socket socket, Upgrade upgrade, std::string peer,
             UpgradeTicket ticket) override;
  void adopt(TlsStream stream, Upgrade upgrade, std::string peer, UpgradeTicket ticket) override;
  // The server is stopping: every connection gets Bye(Shutdown) and is closed;
  // new ones are refused the same way. Returns at once.
  void stopping() override;
  // Every connection is cut at once. Returns at once.
  void cut() override;

  // The rooms and their players now (`talvorine-server admin rooms`).
  RoomsSnapshot snapshot() const;
  int users() const;
  const RoomSettings& settings() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// An HttpServer on 127.0.0.1 with a free port, plain HTTP, serving the room
// service at "/rooms" (and /healthz, /metrics); for tests and benchmarks.
class LocalRoomServer {
 public:
  explicit LocalRoomServer(RoomSettings settings = {}, int threads = 1);
  ~LocalRoomServer();
  LocalRoomServer(const LocalRoomServer&) = delete;
  LocalRoomServer& operator=(const LocalRoomServer&) = delete;

  // Listens and starts the threads; false with `error` set when it cannot.
  bool start(std::string& error);
  // Bounded and idempotent: the connections get Bye(Shutdown) first.
  void stop();
  unsigned short port() const;
  // "ws://127.0.0.1:PORT/rooms"
  std::string url() const;

  RoomService& service() { return *service_; }
  Metrics& metrics() { return *metrics_; }
  HttpServer& http() { return *http_; }

 private:
  std::shared_ptr<Metrics> metrics_;
  std::shared_ptr<RoomService> service_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace tvs::rooms
