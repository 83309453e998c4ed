// `admin rooms` and its endpoint: only a loopback peer with the token gets
// the list, and the command prints the rooms and players of a running server.
#include <sstream>

#include <gtest/gtest.h>

#include "server/rooms/rooms_admin.hpp"
#include "tests/server/rooms_client.hpp"

namespace {

using namespace roomtest;
using tvs::HttpRequest;

// The "a prefix of it" case sends "0123", so a new value here must still begin with those
// characters.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// An empty `auth` leaves the authorization header out altogether, which is how the case without a
// credential is made.
HttpRequest adminRequest(std::string peer, std::string auth) {
  HttpRequest r;
  r.method = "GET";
  r.target = tvs::rooms::kAdminPath;
  r.peer = std::move(peer);
  if (!auth.empty()) r.headers.emplace_back("authorization", std::move(auth));
  return r;
}

TEST(RoomsAdmin, OnlyALoopbackPeerWithTheTokenIsAnswered) {
  tvs::rooms::RoomService rooms({}, nullptr);
  // `token` is what the server side is configured with; the credential the client presents travels
  // in the headers of `req`.
  struct Case {
    const char* what;
    HttpRequest req;
    std::string token;
    unsigned status;
  };
  // Peer and token match the accepted v4 case, so the forwarding header alone must turn the 200
  // into a 403.
  auto forwarded = adminRequest("127.0.0.1", "Bearer " + kToken);
  forwarded.headers.emplace_back("x-forwarded-for", "203.0.113.9");
  auto posted = adminRequest("127.0.0.1", "Bearer " + kToken);
  posted.method = "POST";
  // Tokens one character too long and cut to four characters both get 401, so the match has to be
  // exact.
  const Case cases[] = {
      {"no token set: no endpoint", adminRequest("127.0.0.1", "Bearer "), "", 404},
      {"a remote peer", adminRequest("203.0.113.9", "Bearer " + kToken), kToken, 403},
      {"through a local proxy", forwarded, kToken, 403},
      {"no credential", adminRequest("127.0.0.1", ""), kToken, 401},
      {"a wrong token", adminRequest("::1", "Bearer " + kToken + "x"), kToken, 401},
      {"a prefix of it", adminRequest("::1", "Bearer 0123"), kToken, 401},
      {"another scheme", adminRequest("::1", "Basic " + kToken), kToken, 401},
      {"not a GET", posted, kToken, 405},
      {"loopback v4", adminRequest("127.0.0.1", "Bearer " + kToken), kToken, 200},
      {"loopback v6", adminRequest("::1", "Bearer " + kToken), kToken, 200},
      {"loopback v4 in v6", adminRequest("::ffff:127.0.0.1", "Bearer " + kToken), kToken, 200},
  };
  for (const auto& c : cases) {
    auto answer = tvs::rooms::answerRoomsAdmin(c.req, rooms, c.token);
    // Stops the test on an empty answer, before the next line dereferences it.
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
  }
  // For a path other than kAdminPath the answer is empty rather than an error status.
  HttpRequest other = adminRequest("127.0.0.1", "");
  other.target = "/metrics";
  EXPECT_FALSE(tvs::rooms::answerRoomsAdmin(other, rooms, kToken));
}

TEST(RoomsAdmin, TheCommandListsTheRoomsOfARunningServer) {
  tvs::rooms::RoomSettings settings;
  settings.messageRate = 0;
  tvs::rooms::LocalRoomServer server(settings);
  // Installed before start(); the lambda holds `server` by reference and looks the service up on
  // each request.
  server.http().setQuickHandler([&](const HttpRequest& r) {
    return tvs::rooms::answerRoomsAdmin(r, server.service(), kToken);
  });
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  // Declared after the server, so both connections are destroyed before it.
  Client ann(server.port()), bob(server.port());
  ann.hello("Ann");
  // Bob says hello but joins no room, hence two users in the listing and yet 1/2 players in Ann's
  // room.
  bob.hello("Bob", "4", "jp");
  ann.create("123456789012", false);
  ann.rpc("PutBallRPC", {5});
  // The call comes back to its sender; waiting for it ensures the relay has happened before the
  // listing expects one call.
  ann.expect<wire::RpcEvent>();

  tvs::ServeConfig cfg;
  cfg.listen = "127.0.0.1:" + std::to_string(server.port());
  cfg.plainHttp = true;
  cfg.adminToken = kToken;
  std::ostringstream out, err;
  EXPECT_EQ(tvs::rooms::printRooms(cfg, out, err), 0) << err.str();
  EXPECT_EQ(out.str(),
            "users 2, rooms 1\n"
            "version\tregion\troom\tplayers\topen\tvisible\tcalls\n"
            "4\tglobal\t123456789012\t1/2\topen\thidden\t1\n"
            "\t" +
                std::to_string(ann.actor()) + "\tAnn\n");

  // A refusal by the server gives exit code 1 with the HTTP status in the error text; an empty
  // token gives 2.
  cfg.adminToken = "a-wrong-token-of-some-length";
  std::ostringstream out2, err2;
  EXPECT_EQ(tvs::rooms::printRooms(cfg, out2, err2), 1);
  EXPECT_NE(err2.str().find("401"), std::string::npos) << err2.str();
  cfg.adminToken = "";
  EXPECT_EQ(tvs::rooms::printRooms(cfg, out2, err2), 2);

  // Both clients are still connected here: the players figure counts Bob too, while joins counts
  // only Ann.
  const std::string metrics = server.metrics().render();
  for (const char* line : {"tvs_rooms_open 1", "tvs_rooms_players 2", "tvs_rooms_joins_total 1",
                           "tvs_rooms_created_total 1", "tvs_rooms_relays_total 1"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
}

}  // namespace
