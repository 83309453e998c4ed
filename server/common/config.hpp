#pragma once
// Settings of `talvorine-server serve`, from flags or a TOML file (flags win).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvs {

struct ServeConfig {
  std::string dataDir;
  std::string database;  // postgresql://... ; empty: SQLite in dataDir
  std::string listen = "127.0.0.1:8443";
  std::string tlsCert, tlsKey;
  bool plainHttp = false;
  int threads = 2;
  int workers = 16;
  double addressRate = 50, addressBurst = 200;
  double playerRate = 10, playerBurst = 40;
  int requestTimeoutMs = 15000;
  int firstByteTimeoutMs = 5000;
  // Open connections: all at once (cut to what the descriptor limit allows), and
  // from one peer address.
  int maxConnections = 20000;
  int maxConnectionsPerAddress = 2000;
  int shutdownGraceMs = 5000;
  std::string logLevel = "info";
  // The app service.
  std::string locationDb = "/usr/share/libloc-location/location.db";  // libloc-database's file
  std::string defaultCountry;               // for local and unknown addresses; "": none
  std::vector<std::string> trustedProxies;  // addresses or ranges whose X-Forwarded-For counts
  std::string contactAddress = "support@talvorine.invalid";  // shown on the privacy pages
  // The room service (defaults as tvs::rooms::RoomSettings).
  int roomsMaxUsers = 5000;
  std::string roomsDefaultRegion = "global";
  std::vector<std::string> roomsRegions = {"global", "jp"};
  double roomsMessageRate = 20, roomsMessageBurst = 60;
  int roomsQueueBytes = 64 * 1024;
  int roomsIdleTimeoutMs = 600000;
  int roomsPingTimeoutMs = 30000;
  // Bearer token of the loopback admin endpoint; from the settings file only,
  // never a flag (a command line is visible to every local user). "": off.
  std::string adminToken;
  // The reward-point service (docs/points.md). The app secret and its mission
  // secrets (play, video, win) come from the settings file only; the defaults
  // are the game's public dev build settings, so a dev game works out of the box.
  std::string pointsAppSecret = "TalvorineDevApp1";
  std::string pointsMissionPlay = "TalvorineDevMissionPlay000000001";
  std::string pointsMissionVideo = "TalvorineDevMissionVideo00000001";
  std::string pointsMissionWin = "TalvorineDevMissionWin0000000001";
  int pointsPlayTarget = 3, pointsPlayPoints = 30;
  int pointsVideoTarget = 1, pointsVideoPoints = 20;
  int pointsWinTarget = 1, pointsWinPoints = 50;
  std::string pointsProviderOrigin;  // the sign-in step's origin; "": this server
  std::string pointsOrigin;          // the service's public origin, for the way back
  std::string pointsDataScript = "mv_data";
};

// Where each key of the settings file goes (the long flag names with '_' for '-').
using SettingMember =
    std::variant<std::string ServeConfig::*, int ServeConfig::*, double ServeConfig::*,
                 std::vector<std::string> ServeConfig::*, bool ServeConfig::*>;
struct ServeSetting {
  std::string_view key;
  SettingMember member;
};
std::span<const ServeSetting> serveSettings();

// Reads `file` into `cfg`, skipping every key for which `setOnCommandLine(key)` is
// true. Keys are the long flag names with '_' for '-' (data_dir, listen, ...).
// Unknown keys and wrong types are errors. A list (trusted_proxies) is an array
// of strings or one comma-separated string.
bool applyTomlConfig(const std::string& file, ServeConfig& cfg,
                     const std::function<bool(std::string_view key)>& setOnCommandLine,
                     std::string& error);

// "a, b,c" -> {"a", "b", "c"}; empty items are dropped.
std::vector<std::string> splitList(std::string_view text);

// "host:port" or "[v6]:port"; false when it is neither.
bool splitHostPort(std::string_view text, std::string& host, unsigned short& port);

// As applyTomlConfig, from TOML text; `source` names it in errors.
bool applyTomlText(std::string_view text, const std::string& source, ServeConfig& cfg,
                   const std::function<bool(std::string_view key)>& setOnCommandLine,
                   std::string& error);

}  // namespace tvs
