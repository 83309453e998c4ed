#pragma once
// The reward-point service of talvorine-server, on the backend's port: the
// portal's pages under /points/ (sign-in, missions, points, items, account),
// the sign-in step standing for the external provider at /ap/signin, and the
// data endpoint /points/mysql/<script>.php that the game posts to (modes
// "Complete", "Yet", "Action", and "Claim", which pays an exchange once).
// docs/points.md describes it.
//
// Every page takes AppSecret in its query and refuses an unknown app. A page's
// player comes from a login token: the query's or form's "Token", else the
// cookie that sign-in sets. Nothing a client sends is logged or used as a
// metrics label; every answer is made on a worker thread (each needs the
// store), and nothing a client sends can make it throw.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/common/config.hpp"
#include "server/common/http_types.hpp"
#include "server/store/points_tables.hpp"
#include "server/store/store.hpp"

namespace tvs::points {

struct PointsOptions {
  std::string appSecret;                                  // 16 letters and digits
  std::array<std::string, kMissionKinds> missionSecrets;  // play, video, win: 32 each
  std::array<MissionRule, kMissionKinds> rules;           // each mission's target and points
  std::string providerOrigin;  // where the sign-in step lives; "": this server
  std::string serviceOrigin;   // this service's public origin; "": the provider's (relative)
  std::string dataScript = "mv_data";
  std::size_t maxBody = 2048;
};

// The options of the settings (`points_...`), checked; nullopt and `error`
// set when one is unusable.
std::optional<PointsOptions> pointsOptions(const ServeConfig& cfg, std::string& error);
// True when the settings still hold the game's public dev app secret.
bool usesDevAppSecret(const PointsOptions& options);

class PointsService {
 public:
  using NowFn = std::function<Time()>;

  PointsService(std::shared_ptr<Store> store, PointsOptions options, NowFn now = {});

  // True for the paths this service answers: /points/... and /ap/...
  static bool serves(std::string_view path);
  // Answers one request of serves(); never throws. May block on the store.
  HttpResponse handle(const HttpRequest& req);

 private:
  std::shared_ptr<Store> store_;
  PointsOptions options_;
  NowFn now_;
};

}  // namespace tvs::points
