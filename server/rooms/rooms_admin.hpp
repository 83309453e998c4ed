#pragma once
// `talvorine-server admin rooms`: the rooms and players of a running server.
// The server answers GET /admin/rooms only to a loopback peer that no proxy
// forwarded, with the admin token of its settings file as a bearer token,
// and not at all while no token is set. The command reads the same settings
// file for the address, the certificate and the token, so the token never
// travels on a command line.
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "server/common/config.hpp"
#include "server/common/http_types.hpp"
#include "server/rooms/room_service.hpp"

namespace tvs::rooms {

inline constexpr const char* kAdminPath = "/admin/rooms";
inline constexpr std::size_t kMinAdminToken = 16;

nlohmann::ordered_json snapshotJson(const RoomsSnapshot& snapshot);

// The answer to a request of kAdminPath; nullopt for any other path.
std::optional<HttpResponse> answerRoomsAdmin(const HttpRequest& req, const RoomService& rooms,
                                             const std::string& adminToken);

// Asks the server of `cfg` and prints its rooms to `out`; the exit code (0
// done, 1 the server did not answer, 2 the settings do not allow it).
int printRooms(const ServeConfig& cfg, std::ostream& out, std::ostream& err);

}  // namespace tvs::rooms
