// The loopback admin endpoint of the room service and the command that asks it.
#include "server/rooms/rooms_admin.hpp"

#include <filesystem>

#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace tvs::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Json = nlohmann::ordered_json;

// Both ends of the admin query live here. On the server `answerRoomsAdmin` checks the request and
// turns a snapshot into JSON; on the command side `printRooms` works out the address from the
// settings, `askRooms` sends the token and reads the answer, and `printSnapshot` prints it as
// tab-separated rows. The JSON keys are the contract between the two, so a key renamed in
// `snapshotJson` must be renamed in `printSnapshot` as well.
nlohmann::ordered_json snapshotJson(const RoomsSnapshot& snapshot) {
  Json rooms = Json::array();
  for (const auto& r : snapshot.rooms) {
    Json players = Json::array();
    for (const auto& p : r.players)
      players.push_back({{"actor", p.actor}, {"nickname", p.nickname}});
    rooms.push_back({{"appVersion", r.ns.appVersion},
                     {"region", r.ns.region},
                     {"name", r.name},
                     {"maxPlayers", r.maxPlayers},
                     {"open", r.open},
                     {"visible", r.visible},
                     {"calls", r.bufferedCalls},
                     {"players", std::move(players)}});
  }
  return {{"users", snapshot.users}, {"rooms", std::move(rooms)}};
}

namespace {

// `text` is both the body and the metric result, so it should be one of a few fixed words.
HttpResponse plain(unsigned status, const char* text) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain";
  r.body = std::string(text) + "\n";
  r.metricEndpoint = "admin.rooms";
  r.metricResult = text;
  return r;
}

bool loopback(const std::string& peer) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(peer, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

// The sizes must be equal before the comparison, which reads `given.size()` bytes from both.
// `CRYPTO_memcmp` takes the same time wherever the bytes differ.
bool sameSecret(std::string_view given, const std::string& token) {
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), given.size()) == 0;
}

}  // namespace

// nullopt means the path is not this endpoint and the caller should go on. An empty token switches
// the endpoint off, which also keeps a bare "Bearer " from matching it.
std::optional<HttpResponse> answerRoomsAdmin(const HttpRequest& req, const RoomService& rooms,
                                             const std::string& adminToken) {
  if (req.path() != kAdminPath) return std::nullopt;
  if (adminToken.empty()) return plain(404, "NotFound");
  // A proxy on this host would make every client look local.
  const bool forwarded = !req.header("x-forwarded-for").empty() ||
                         !req.header("forwarded").empty() || !req.header("x-real-ip").empty();
  if (!loopback(req.peer) || forwarded) return plain(403, "Forbidden");
  std::string_view auth = req.header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The second `substr` runs only once the prefix has matched, so its start is never past the end,
  // which would throw.
  if (auth.substr(0, kBearer.size()) != kBearer ||
      !sameSecret(auth.substr(kBearer.size()), adminToken))
    return plain(401, "Unauthorized");
  if (req.method != "GET") return plain(405, "MethodNotAllowed");
  HttpResponse r;
  // With the default handler `dump` throws on invalid UTF-8; here such bytes in a name are
  // replaced, so one odd name cannot spoil the whole answer.
  r.body = snapshotJson(rooms.snapshot()).dump(-1, ' ', false, Json::error_handler_t::replace);
  r.metricEndpoint = "admin.rooms";
  r.metricResult = "ok";
  return r;
}

namespace {

// Works on the plain and the TLS stream alike. Failure is told through `ec`, and `res` is to be
// used only when that is clear, since it is filled even after a failed read.
template <class Stream>
bool askRooms(Stream& stream, const std::string& host, const std::string& token,
              http::response<http::string_body>& res, beast::error_code& ec) {
  http::request<http::empty_body> req{http::verb::get, kAdminPath, 11};
  req.set(http::field::host, host);
  req.set(http::field::authorization, "Bearer " + token);
  req.keep_alive(false);
  http::write(stream, req, ec);
  if (ec) return false;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body above 16 MiB fails the read with an error instead of growing without bound.
  parser.body_limit(16 * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  res = parser.release();
  return !ec;
}

void printSnapshot(const Json& j, std::ostream& out) {
  out << "users " << j.value("users", 0) << ", rooms " << j["rooms"].size() << '\n';
  if (j["rooms"].empty()) return;
  out << "version\tregion\troom\tplayers\topen\tvisible\tcalls\n";
  for (const auto& r : j["rooms"]) {
    out << r["appVersion"].get<std::string>() << '\t' << r["region"].get<std::string>() << '\t'
        << r["name"].get<std::string>() << '\t' << r["players"].size() << '/'
        << r["maxPlayers"].get<int>() << '\t' << (r["open"].get<bool>() ? "open" : "closed") << '\t'
        << (r["visible"].get<bool>() ? "visible" : "hidden") << '\t'
        << r["calls"].get<std::size_t>() << '\n';
    for (const auto& p : r["players"])
      out << "\t" << p["actor"].get<int>() << '\t' << p["nickname"].get<std::string>() << '\n';
  }
}

}  // namespace

// Returns 0 when the rooms were printed, 2 when the settings rule the query out before any
// connection, and 1 when the exchange itself fails.
int printRooms(const ServeConfig& cfg, std::ostream& out, std::ostream& err) {
  if (cfg.adminToken.empty()) {
    err << "admin rooms: the settings file sets no admin_token\n";
    return 2;
  }
  std::string host;
  unsigned short port = 0;
  if (!splitHostPort(cfg.listen, host, port)) {
    err << "admin rooms: listen is not HOST:PORT: \"" << cfg.listen << "\"\n";
    return 2;
  }
  // A wildcard is an address to listen on, not one to connect to, so the loopback of the same
  // family takes its place. Any other host is turned down below, before the token is sent.
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host != "localhost" && !loopback(host)) {
    err << "admin rooms: the server must listen on a loopback or wildcard address\n";
    return 2;
  }
  try {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    beast::tcp_stream tcp(ioc);
    tcp.expires_after(std::chrono::seconds(10));
    tcp.connect(resolver.resolve(host, std::to_string(port)));
    http::response<http::string_body> res;
    beast::error_code ec;
    if (cfg.plainHttp) {
      askRooms(tcp, host, cfg.adminToken, res, ec);
    } else {
      // The server's own certificate is the one trust anchor: pinned, whoever signed it.
      asio::ssl::context tls(asio::ssl::context::tls_client);
      std::string cert = cfg.tlsCert.empty()
                             ? (std::filesystem::path(cfg.dataDir) / "cert.pem").string()
                             : cfg.tlsCert;
      tls.load_verify_file(cert);
      // By default OpenSSL wants a chain that ends in a self-signed root. This flag lets the
      // loaded certificate end it even when another authority issued it.
      X509_STORE_set_flags(SSL_CTX_get_cert_store(tls.native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
      tls.set_verify_mode(asio::ssl::verify_peer);
      beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), tls);
      stream.handshake(asio::ssl::stream_base::client);
      askRooms(stream, host, cfg.adminToken, res, ec);
    }
    // Turned into an exception so that the handler below reports it along with connect, handshake
    // and parse failures.
    if (ec) throw beast::system_error(ec);
    if (res.result() != http::status::ok) {
      err << "admin rooms: the server answered " << res.result_int() << ": " << res.body();
      return 1;
    }
    printSnapshot(Json::parse(res.body()), out);
    return 0;
  } catch (const std::exception& e) {
    err << "admin rooms: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace tvs::rooms
