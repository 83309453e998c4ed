/*
 * Turns the parsed `serve` settings into a running HTTP server with its store, game backend, app,
 * reward-point and room services, and stays in it until SIGINT or SIGTERM. The command's
 * constructor binds the flags straight to the config, run() lays the settings file under the
 * flags, and serve() takes the result. There the settings are checked before the store is opened,
 * then the services are built over one shared store and metrics object, and the handlers route
 * each request by its path. Exit code 2 means a setting was refused, 1 that something could not be
 * opened or listened on, 0 a shutdown by signal.
 */
#include "server/serve.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include <spdlog/spdlog.h>

#include "server/appservice/app_service.hpp"
#include "server/appservice/rules.hpp"
#include "server/backend/backend.hpp"
#include "server/common/http_server.hpp"
#include "server/common/tls.hpp"
#include "server/points/points_service.hpp"
#include "server/rooms/room_service.hpp"
#include "server/rooms/rooms_admin.hpp"
#include "server/store_cli.hpp"

namespace tvs {
namespace {

// The app service's settings, checked; false with `error` set when one is unusable.
bool appServiceOptions(const ServeConfig& cfg, app::AppServiceOptions& out, std::string& error) {
  // The check functions return a message when the value is bad and nothing when it is good; the
  // flag's name is put in front so that the printed line says what to change.
  if (auto why = app::checkCountry(cfg.defaultCountry)) {
    error = "--default-country: " + *why;
    return false;
  }
  if (auto why = app::checkMailAddress(cfg.contactAddress)) {
    error = "--contact-address: " + *why;
    return false;
  }
  out.defaultCountry = cfg.defaultCountry;
  out.contactAddress = cfg.contactAddress;
  // One bad range refuses the whole list. Ranges before it are already in `out` by then, so `out`
  // is not to be used after a false return.
  for (const auto& text : cfg.trustedProxies) {
    auto range = app::IpRange::parse(text);
    if (!range) {
      error = "--trusted-proxies: not an address or ADDRESS/BITS range: \"" + text + "\"";
      return false;
    }
    out.trustedProxies.push_back(*range);
  }
  return true;
}

// The room service's settings, checked; false with `error` set when one is unusable.
bool roomSettings(const ServeConfig& cfg, rooms::RoomSettings& out, std::string& error) {
  out.maxUsers = cfg.roomsMaxUsers;
  out.defaultRegion = cfg.roomsDefaultRegion;
  out.regions = cfg.roomsRegions;
  out.messageRate = cfg.roomsMessageRate;
  out.messageBurst = cfg.roomsMessageBurst;
  // Clamped before the cast: a negative int turned into size_t would wrap to a huge limit, -1
  // becoming the largest size there is. As 0 it reaches checkSettings below like any other value.
  out.queueBytes = static_cast<std::size_t>(std::max(cfg.roomsQueueBytes, 0));
  out.idleTimeout = std::chrono::milliseconds(cfg.roomsIdleTimeoutMs);
  out.pingTimeout = std::chrono::milliseconds(cfg.roomsPingTimeoutMs);
  if (auto why = rooms::checkSettings(out)) {
    error = "room service: " + *why;
    return false;
  }
  // An empty token passes, since it means that none was set; only a token that is there has to
  // have the minimum length.
  if (!cfg.adminToken.empty() && cfg.adminToken.size() < rooms::kMinAdminToken) {
    error = "admin_token: at least 16 characters (openssl rand -hex 32 makes one)";
    return false;
  }
  return true;
}

// Descriptors the server keeps beside its connections: the store's files or
// sockets, the listener, the contexts' own, the location database, logs.
constexpr std::size_t kDescriptorsKept = 256;

// Raises the soft descriptor limit to the hard one and says how many
// connections fit under it (the loopback probes' reserve included).
std::size_t connectionRoom(std::size_t loopbackReserve) {
  rlimit lim{};
  // Returning 0 makes connectionOptions refuse to start, as if no descriptor were free.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  rlimit raised = lim;
  // A process may raise its soft limit as far as the hard one without privileges, so this needs no
  // root.
  raised.rlim_cur = lim.rlim_max;
  // Above fs.nr_open the kernel says no (an unlimited hard limit): halve until it fits.
  while (raised.rlim_cur > lim.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) != 0)
    raised.rlim_cur = std::max(lim.rlim_cur, raised.rlim_cur / 2);
  // Read again, so that the count below rests on the limit in force and not on the one asked for.
  getrlimit(RLIMIT_NOFILE, &lim);
  const std::size_t kept = kDescriptorsKept + loopbackReserve;
  // The comparison comes first because the subtraction is unsigned and would wrap. With a limit of
  // 1024 and a reserve of 16, 1024 - (256 + 16) leaves 752 connections; with a limit of 272 or
  // less the answer is 0.
  return lim.rlim_cur > kept ? static_cast<std::size_t>(lim.rlim_cur) - kept : 0;
}

// The connection settings, checked and fitted under the descriptor limit;
// false with `error` set when one is unusable.
bool connectionOptions(const ServeConfig& cfg, ServerOptions& options, std::string& error) {
  // Checked before the casts to size_t below, where a negative number would become an enormous
  // limit. 0 is valid for the per-address limit only, where it means no limit.
  if (cfg.maxConnections < 1 || cfg.maxConnectionsPerAddress < 0) {
    error = "--max-connections wants at least 1, --max-connections-per-address at least 0";
    return false;
  }
  if (cfg.firstByteTimeoutMs < 1 || cfg.firstByteTimeoutMs > 600000) {
    error = "--first-byte-timeout-ms wants 1 to 600000";
    return false;
  }
  options.limits.firstByteTimeout = std::chrono::milliseconds(cfg.firstByteTimeoutMs);
  options.maxConnections = static_cast<std::size_t>(cfg.maxConnections);
  options.maxConnectionsPerAddress = static_cast<std::size_t>(cfg.maxConnectionsPerAddress);
  const std::size_t room = connectionRoom(options.loopbackReserve);
  // Below 16 the server refuses to start; from 16 up it starts with the smaller number and a
  // warning. This also catches the 0 that connectionRoom returns on failure.
  if (room < 16) {
    error = "too few file descriptors for connections (ulimit -n): raise the limit";
    return false;
  }
  // The wish is cut, not refused: with a descriptor limit of 4096 and a reserve of 16 the room is
  // 3824, so --max-connections 10000 becomes 3824, while 2000 stays as it is.
  if (options.maxConnections > room) {
    spdlog::warn("--max-connections {} does not fit the descriptor limit: {} it is",
                 cfg.maxConnections, room);
    options.maxConnections = room;
  }
  return true;
}

// Blocks the calling thread for the server's whole life. `cfg` is a copy, so nothing done here
// reaches the command object.
int serve(ServeConfig cfg) {
  spdlog::set_level(spdlog::level::from_str(cfg.logLevel));
  std::string host;
  unsigned short port = 0;
  if (!splitHostPort(cfg.listen, host, port)) {
    std::cerr << "--listen wants HOST:PORT, got \"" << cfg.listen << "\"\n";
    return 2;
  }
  // True when exactly one of the two is empty; both empty is fine and leads to the self-signed
  // certificate, unless plain HTTP is on.
  if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
    std::cerr << "--tls-cert and --tls-key go together\n";
    return 2;
  }
  // The folder can be left out only when nothing would be put in it: the data goes to --database,
  // and either TLS is off or a certificate is given. So --database with --plain-http is enough,
  // but --database alone is not.
  if (cfg.dataDir.empty() && (cfg.database.empty() || (!cfg.plainHttp && cfg.tlsCert.empty()))) {
    std::cerr << "--data-dir DIR is required (it holds the database and the certificate)\n";
    return 2;
  }
  if (!cfg.dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cfg.dataDir, ec);
  }

  app::AppServiceOptions appOptions;
  std::string appError;
  if (!appServiceOptions(cfg, appOptions, appError)) {
    std::cerr << appError << '\n';
    return 2;
  }

  rooms::RoomSettings roomOptions;
  if (!roomSettings(cfg, roomOptions, appError)) {
    std::cerr << appError << '\n';
    return 2;
  }
  // An empty result means refused settings, with the reason in `appError`; past this check the
  // later dereferences of `pointsOptions` hold.
  auto pointsOptions = points::pointsOptions(cfg, appError);
  if (!pointsOptions) {
    std::cerr << appError << '\n';
    return 2;
  }
  if (points::usesDevAppSecret(*pointsOptions) && host != "127.0.0.1" && host != "::1" &&
      host != "localhost")
    spdlog::warn(
        "the reward-point service uses the game's public dev app secret "
        "(set points_app_secret and its mission secrets in the settings file)");

  ServerOptions options;
  options.host = host;
  options.port = port;
  options.threads = cfg.threads;
  options.workers = cfg.workers;
  options.addressRate = cfg.addressRate;
  options.addressBurst = cfg.addressBurst;
  options.limits.readTimeout = std::chrono::milliseconds(cfg.requestTimeoutMs);
  options.limits.writeTimeout = std::chrono::milliseconds(cfg.requestTimeoutMs);
  options.shutdownGrace = std::chrono::milliseconds(cfg.shutdownGraceMs);
  // The ranges as parsed by appServiceOptions, so the HTTP server and the app service go by the
  // same list of proxies.
  options.trustedProxies = appOptions.trustedProxies;
  std::string error;
  // Has to follow the assignments to `options` it reads from and comes before the listener exists,
  // since it may raise the process's descriptor limit and lower maxConnections.
  if (!connectionOptions(cfg, options, error)) {
    std::cerr << error << '\n';
    return 2;
  }
  if (!cfg.plainHttp) {
    std::string cert = cfg.tlsCert, key = cfg.tlsKey;
    // The earlier check ensures that an empty certificate means an empty key too, and that dataDir
    // is set here. The host of --listen is handed over for the certificate that is made.
    if (cert.empty()) {
      if (!ensureSelfSignedCert(cfg.dataDir, {host}, error)) {
        std::cerr << error << '\n';
        return 1;
      }
      cert = (std::filesystem::path(cfg.dataDir) / "cert.pem").string();
      key = (std::filesystem::path(cfg.dataDir) / "key.pem").string();
    }
    // With --plain-http options.tls stays null, which is also what the start-up line below uses to
    // choose between http and https.
    options.tls = makeServerTlsContext(cert, key, error);
    if (!options.tls) {
      std::cerr << error << '\n';
      return 1;
    }
  }

  // Asks for at least 2 even when --workers is 0 or 1.
  std::shared_ptr<Store> store = openOrSay(cfg.dataDir, cfg.database, std::max(cfg.workers, 2));
  if (!store) return 1;
  auto metrics = std::make_shared<Metrics>();
  BackendOptions backendOptions;
  backendOptions.playerRate = cfg.playerRate;
  backendOptions.playerBurst = cfg.playerBurst;
  auto backend = std::make_shared<Backend>(store, metrics, backendOptions);
  std::string locError;
  auto countries = std::make_shared<const app::CountryLookup>(cfg.locationDb, locError);
  // A location database that does not load is no reason to stop: the check goes on with the
  // default country for everyone.
  if (!countries->loaded())
    spdlog::warn("{}; the country check answers \"{}\" to everyone", locError,
                 appOptions.defaultCountry);
  auto appService = std::make_shared<app::AppService>(store, metrics, countries, appOptions);
  auto roomService = std::make_shared<rooms::RoomService>(roomOptions, metrics);
  auto pointsService = std::make_shared<points::PointsService>(store, *pointsOptions);

  // Signals are taken by sigwait below, never by a thread of the pool.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before server.start(): a new thread inherits the mask of the thread that creates it.
  // A signal that arrives between here and sigwait stays pending and is taken there, so a Ctrl-C
  // during start-up still leads to an orderly stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Without this, writing to a socket whose peer has gone could end the process; ignored, the
  // write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);

  // One port: the app service's and the reward-point service's paths, and the
  // backend for everything else.
  HttpServer server(
      options,
      [backend, appService, pointsService](const HttpRequest& r) {
        // Reward-point paths are tested first, then the app service's; the backend takes what
        // neither claims. The quick and async handlers must split the paths the same way, or a
        // request would reach the wrong service. The lambdas hold shared pointers, which keep the
        // services alive as long as the handlers.
        if (points::PointsService::serves(r.path())) return pointsService->handle(r);
        return app::AppService::serves(r.path()) ? appService->handle(r) : backend->handle(r);
      },
      metrics);
  server.setQuickHandler([backend, appService, roomService, token = cfg.adminToken](
                             const HttpRequest& r) -> std::optional<HttpResponse> {
    // Tried before any path test; an empty answer lets the request go on to the services. The
    // token is copied into the lambda.
    if (auto admin = rooms::answerRoomsAdmin(r, *roomService, token)) return admin;
    if (points::PointsService::serves(r.path())) return std::nullopt;  // all need the store
    return app::AppService::serves(r.path()) ? appService->quick(r) : backend->quick(r);
  });
  // The backend's hot writes answer from the store's completions, its reads from
  // memory; the app service's and the reward-point service's pages go on to the workers.
  server.setAsyncHandler([backend](const HttpRequest& r, Responder done) {
    // False means the request was not taken. The && stops at the first failed test, so `done` is
    // moved from only when the request is really offered to the backend.
    return !app::AppService::serves(r.path()) && !points::PointsService::serves(r.path()) &&
           backend->handleAsync(r, std::move(done));
  });
  server.setUpgradeService(tvp::rooms::kPath, roomService);
  server.setHealthCheck([store] {
    // An exception from the store counts as unhealthy and does not leave the health check.
    try {
      return store->healthy();
    } catch (const std::exception&) {
      return false;
    }
  });
  // A failure to listen ends the run here, before start() and before the line that announces the
  // server.
  if (!server.listen(error)) {
    std::cerr << error << '\n';
    return 1;
  }
  server.start();
  std::printf("talvorine-server listening on %s://%s:%u (%s store)\n",
              options.tls ? "https" : "http", host.c_str(), server.port(),
              std::string(store->engine()).c_str());
  // Stdout is buffered in full when it is a pipe or a file, so without the flush a script waiting
  // for this line would not see it while the server runs.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  spdlog::info("signal {}: shutting down", sig);
  // Stopped while the store and the services still exist. `server` is declared after them, so it
  // is also destroyed before these local pointers on return.
  server.stop();
  return 0;
}

}  // namespace

// The options keep references to members of this object and write into them during parsing, so it
// must stay at its address from here on: no copy or move once built. `cmd_` belongs to `app`,
// which has to outlive it.
ServeCommand::ServeCommand(CLI::App& app) {
  cmd_ = app.add_subcommand("serve", "Run the game backend, the app service and the room service");
  cmd_->add_option("--config", configFile_,
                   "TOML file with any of the settings below (keys as the flag names with "
                   "'_' for '-'); flags given on the command line win")
      ->check(CLI::ExistingFile);
  cmd_->add_option("--data-dir", cfg_.dataDir,
                   "Folder for the SQLite database and the self-signed certificate "
                   "(cert.pem, key.pem); created when missing");
  cmd_->add_option("--database", cfg_.database,
                   "postgresql://... URL: keep the data in PostgreSQL instead of SQLite");
  // capture_default_str copies the value the member has now into the help text, so the defaults
  // shown are those of ServeConfig.
  cmd_->add_option("--listen", cfg_.listen, "Address and port to listen on, HOST:PORT")
      ->capture_default_str();
  cmd_->add_option("--tls-cert", cfg_.tlsCert,
                   "PEM certificate chain (default: DATA_DIR/cert.pem, made on first run)");
  cmd_->add_option("--tls-key", cfg_.tlsKey, "PEM private key of --tls-cert");
  cmd_->add_flag("--plain-http", cfg_.plainHttp,
                 "Serve plain HTTP without TLS (only for tests behind a trusted proxy)");
  ranged("--threads", cfg_.threads, 1, 1024, "Network threads");
  ranged("--workers", cfg_.workers, 0, 1024,
         "Threads that run the requests that may block on the store (create, the "
         "event leaderboard, past results, the app service); the hot writes answer "
         "from the store's completions and the rankings from memory, on the network "
         "threads");
  cmd_->add_option("--rate-per-address", cfg_.addressRate,
                   "Requests per second allowed from one remote address (0: no limit)")
      ->capture_default_str();
  cmd_->add_option("--burst-per-address", cfg_.addressBurst,
                   "Requests one address may send at once above its rate")
      ->capture_default_str();
  cmd_->add_option("--rate-per-player", cfg_.playerRate,
                   "Requests per second allowed for one player id (0: no limit)")
      ->capture_default_str();
  cmd_->add_option("--burst-per-player", cfg_.playerBurst,
                   "Requests one player may send at once above its rate")
      ->capture_default_str();
  ranged("--request-timeout-ms", cfg_.requestTimeoutMs, 100, 600000,
         "Time a client gets to send a whole request once its first byte came (and "
         "to read the reply)");
  ranged("--first-byte-timeout-ms", cfg_.firstByteTimeoutMs, 1, 600000,
         "Time from accepting a connection, or from the end of a reply, to the first "
         "byte of the next request; a connection that sends nothing is closed");
  ranged("--max-connections", cfg_.maxConnections, 1, 10000000,
         "Connections open at once (HTTP and room service); a new one above it is "
         "closed at once. Cut to what the descriptor limit allows (the soft limit is "
         "raised to the hard one at start); 127.0.0.1 and ::1 may open 16 more");
  ranged("--max-connections-per-address", cfg_.maxConnectionsPerAddress, 0, 10000000,
         "Connections open at once from one peer address (0: no limit). High, since "
         "a mobile carrier puts thousands of players behind one shared address; a "
         "trusted proxy has none");
  ranged("--shutdown-grace-ms", cfg_.shutdownGraceMs, 0, 600000,
         "On SIGINT/SIGTERM, how long requests in progress may take to finish");
  cmd_->add_option("--location-db", cfg_.locationDb,
                   "libloc location database for the app service's country check")
      ->capture_default_str();
  cmd_->add_option("--default-country", cfg_.defaultCountry,
                   "Two letters the country check answers for loopback, private and unknown "
                   "addresses (default none: the game then goes by its time zone)");
  cmd_->add_option("--trusted-proxies", cfg_.trustedProxies,
                   "Comma-separated addresses or ADDRESS/BITS ranges of proxies in front of the "
                   "server; only their X-Forwarded-For is believed (default: none)")
      ->delimiter(',');
  cmd_->add_option("--contact-address", cfg_.contactAddress,
                   "Support mail address shown on the privacy pages and the app list")
      ->capture_default_str();
  ranged("--rooms-max-users", cfg_.roomsMaxUsers, 0, 10000000,
         "Room service: users connected at once; beyond, a connection is refused "
         "(MaxCcu)");
  cmd_->add_option("--rooms-default-region", cfg_.roomsDefaultRegion,
                   "Room service: the region of a client that names none")
      ->capture_default_str();
  cmd_->add_option("--rooms-regions", cfg_.roomsRegions,
                   "Room service: comma-separated regions served, each its own namespace")
      ->delimiter(',');
  cmd_->add_option("--rooms-message-rate", cfg_.roomsMessageRate,
                   "Room service: messages per second one connection may send (0: no limit)")
      ->capture_default_str();
  cmd_->add_option("--rooms-message-burst", cfg_.roomsMessageBurst,
                   "Room service: messages one connection may send at once above its rate")
      ->capture_default_str();
  // The upper bound, 1 << 30, is 1073741824 bytes and still fits an int.
  ranged("--rooms-queue-bytes", cfg_.roomsQueueBytes, 8192, 1 << 30,
         "Room service: bytes queued for a client that does not read before it is "
         "disconnected (SlowReader)");
  ranged("--rooms-idle-timeout-ms", cfg_.roomsIdleTimeoutMs, 1000, 86400000,
         "Room service: a client that sends nothing this long is disconnected (Idle)");
  ranged("--rooms-ping-timeout-ms", cfg_.roomsPingTimeoutMs, 1000, 3600000,
         "Room service: WebSocket ping after half of this without a frame from the "
         "client, cut after all of it");
  addPointsFlags();
  cmd_->add_option("--log-level", cfg_.logLevel, "trace, debug, info, warn, error or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
}

// The reward-point service's flags; its secrets come from the settings file only.
void ServeCommand::addPointsFlags() {
  cmd_->add_option("--points-provider-origin", cfg_.pointsProviderOrigin,
                   "Reward points: origin of the sign-in step, https://HOST[:PORT] (default: this "
                   "server, which serves a stand-in at /ap/signin)");
  cmd_->add_option("--points-origin", cfg_.pointsOrigin,
                   "Reward points: this service's public origin, where the sign-in step sends "
                   "the player back (needed with --points-provider-origin)");
  cmd_->add_option("--points-data-script", cfg_.pointsDataScript,
                   "Reward points: name of the data endpoint, /points/mysql/NAME.php")
      ->capture_default_str();
  // One row per mission, with pointers into cfg_, so that a single loop makes both flags of each.
  // A new mission needs its two config fields and a row here.
  struct Mission {
    const char *name, *actions;
    int *target, *points;
  };
  for (const Mission& m :
       {Mission{"play", "matches", &cfg_.pointsPlayTarget, &cfg_.pointsPlayPoints},
        Mission{"video", "videos", &cfg_.pointsVideoTarget, &cfg_.pointsVideoPoints},
        Mission{"win", "wins", &cfg_.pointsWinTarget, &cfg_.pointsWinPoints}}) {
    const std::string name = m.name;
    // For "play" this gives --points-play-target, whose help reads "matches a day that complete
    // the play mission". The settings file's key follows from the flag name, so renaming a mission
    // here renames its keys as well.
    ranged("--points-" + name + "-target", *m.target, 1, 1000,
           "Reward points: " + std::string(m.actions) + " a day that complete the " + name +
               " mission");
    ranged("--points-" + name + "-points", *m.points, 0, 100000,
           "Reward points: points of the " + name + " mission");
  }
}

// The bounds are used twice: CLI::Range refuses a bad flag during parsing, and the entry in
// bounded_ lets outOfBounds check values from the settings file, which CLI11 never sees. The
// address of `value` is kept, so it must be a member that lives as long as the command.
void ServeCommand::ranged(const std::string& flag, int& value, int lo, int hi,
                          const std::string& help) {
  cmd_->add_option(flag, value, help)->check(CLI::Range(lo, hi))->capture_default_str();
  bounded_.push_back({flag, &value, lo, hi});
}

// Reads the values through the stored pointers, so it sees what cfg_ holds at the time of the
// call. Both bounds are inclusive, and the flag is turned back into the file's key:
// --points-play-target at 0 gives "points_play_target = 0: must be within [1, 1000]".
std::string ServeCommand::outOfBounds() const {
  for (const Bounded& b : bounded_) {
    if (*b.value >= b.lo && *b.value <= b.hi) continue;
    // Drops the leading "--"; every flag given to ranged() must start with it.
    std::string key = b.flag.substr(2);
    for (auto& ch : key)
      if (ch == '-') ch = '_';
    return key + " = " + std::to_string(*b.value) + ": must be within [" + std::to_string(b.lo) +
           ", " + std::to_string(b.hi) + "]";
  }
  return {};
}

// Call it after parsing, when chosen() is true. Without --config the flags and defaults go to
// serve() as they are.
int ServeCommand::run() {
  if (!configFile_.empty()) {
    std::string error;
    // Tells the file reader which keys the command line has set, so that flags win:
    // "rooms_max_users" is looked up as --rooms-max-users. A key with no such flag, like
    // admin_token, counts as not given.
    auto onCli = [&](std::string_view key) {
      std::string flag = "--" + std::string(key);
      for (auto& ch : flag)
        if (ch == '_') ch = '-';
      auto* opt = cmd_->get_option_no_throw(flag);
      return opt && opt->count() > 0;
    };
    if (!applyTomlConfig(configFile_, cfg_, onCli, error)) {
      std::cerr << error << '\n';
      return 2;
    }
    // Has to follow the reading of the file. Values from flags have passed the same bounds
    // already, which is why the message can name the file.
    if (std::string bad = outOfBounds(); !bad.empty()) {
      std::cerr << configFile_ << ": " << bad << '\n';
      return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // Only a warning, and only when the file sets a token: mode 0644 draws it, 0600 does not. If
    // the status cannot be read, `ec` is set and nothing is said.
    auto perms = fs::status(configFile_, ec).permissions();
    if (!cfg_.adminToken.empty() && !ec &&
        (perms & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none)
      spdlog::warn("{} holds admin_token and can be read by other users (chmod 600 it)",
                   configFile_);
  }
  return serve(cfg_);
}

}  // namespace tvs
