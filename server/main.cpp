// talvorine-server: `serve` runs the game backend over HTTPS (or plain HTTP
// when asked) with its data in SQLite or PostgreSQL; `admin` manages the
// same data (events, players, leaderboards) from the command line.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "server/backend/backend.hpp"
#include "server/backend/text.hpp"
#include "server/common/config.hpp"
#include "server/common/http_server.hpp"
#include "server/common/tls.hpp"
#include "server/store/store.hpp"

namespace {

using namespace tvs;

Time nowUtc() {
  return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

std::unique_ptr<Store> openOrSay(const std::string& dataDir, const std::string& database,
                                 int poolSize) {
  if (dataDir.empty() && database.empty()) {
    std::cerr << "give --data-dir DIR or --database postgresql://...\n";
    return nullptr;
  }
  std::string error;
  StoreOptions options;
  options.poolSize = poolSize;
  auto store = openStore(database.empty() ? dataDir : database, error, options);
  if (!store) std::cerr << "cannot open the store: " << error << '\n';
  return store;
}

int serve(ServeConfig cfg) {
  spdlog::set_level(spdlog::level::from_str(cfg.logLevel));
  std::string host;
  unsigned short port = 0;
  if (!splitHostPort(cfg.listen, host, port)) {
    std::cerr << "--listen wants HOST:PORT, got \"" << cfg.listen << "\"\n";
    return 2;
  }
  if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
    std::cerr << "--tls-cert and --tls-key go together\n";
    return 2;
  }
  if (cfg.dataDir.empty() && (cfg.database.empty() || (!cfg.plainHttp && cfg.tlsCert.empty()))) {
    std::cerr << "--data-dir DIR is required (it holds the database and the certificate)\n";
    return 2;
  }
  if (!cfg.dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cfg.dataDir, ec);
  }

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
  std::string error;
  if (!cfg.plainHttp) {
    std::string cert = cfg.tlsCert, key = cfg.tlsKey;
    if (cert.empty()) {
      if (!ensureSelfSignedCert(cfg.dataDir, {host}, error)) {
        std::cerr << error << '\n';
        return 1;
      }
      cert = (std::filesystem::path(cfg.dataDir) / "cert.pem").string();
      key = (std::filesystem::path(cfg.dataDir) / "key.pem").string();
    }
    options.tls = makeServerTlsContext(cert, key, error);
    if (!options.tls) {
      std::cerr << error << '\n';
      return 1;
    }
  }

  std::shared_ptr<Store> store = openOrSay(cfg.dataDir, cfg.database, std::max(cfg.workers, 2));
  if (!store) return 1;
  auto metrics = std::make_shared<Metrics>();
  BackendOptions backendOptions;
  backendOptions.playerRate = cfg.playerRate;
  backendOptions.playerBurst = cfg.playerBurst;
  auto backend = std::make_shared<Backend>(store, metrics, backendOptions);

  // Signals are taken by sigwait below, never by a thread of the pool.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  HttpServer server(
      options, [backend](const HttpRequest& r) { return backend->handle(r); }, metrics);
  server.setQuickHandler([backend](const HttpRequest& r) { return backend->quick(r); });
  server.setHealthCheck([store] {
    try {
      return store->healthy();
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!server.listen(error)) {
    std::cerr << error << '\n';
    return 1;
  }
  server.start();
  std::printf("talvorine-server listening on %s://%s:%u (%s store)\n",
              options.tls ? "https" : "http", host.c_str(), server.port(),
              std::string(store->engine()).c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  spdlog::info("signal {}: shutting down", sig);
  server.stop();
  return 0;
}

nlohmann::ordered_json playerJson(const Player& p) {
  return {{"id", p.id},
          {"uuid", p.uuid},
          {"name", p.fields.name},
          {"rank", p.fields.level},
          {"ball", p.fields.ball},
          {"stage", p.fields.stage},
          {"back", p.fields.back},
          {"coin", p.fields.coin},
          {"stone", p.fields.stone},
          {"ticket", p.fields.ticket},
          {"os", p.fields.os},
          {"lastPlay", p.fields.lastPlay},
          {"eventPlay", p.fields.eventPlay},
          {"createdAt", formatIsoUtc(p.createdAt)},
          {"updatedAt", formatIsoUtc(p.updatedAt)}};
}

bool parseTimeOption(const std::string& flag, const std::string& text, Time& out) {
  auto t = parseIsoUtc(text);
  if (!t) {
    std::cerr << flag << ": not an ISO 8601 UTC time: \"" << text << "\"\n";
    return false;
  }
  out = *t;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries results (the listening line, admin output); logs go to stderr.
  spdlog::set_default_logger(spdlog::stderr_color_mt("tvs"));
  CLI::App app{"talvorine-server: the game backend of TALVORINE, and its admin commands"};
  app.require_subcommand(1);

  // --- serve
  ServeConfig cfg;
  std::string configFile;
  auto* serveCmd = app.add_subcommand("serve", "Run the game backend");
  serveCmd
      ->add_option("--config", configFile,
                   "TOML file with any of the settings below (keys as the flag names with "
                   "'_' for '-'); flags given on the command line win")
      ->check(CLI::ExistingFile);
  serveCmd->add_option("--data-dir", cfg.dataDir,
                       "Folder for the SQLite database and the self-signed certificate "
                       "(cert.pem, key.pem); created when missing");
  serveCmd->add_option("--database", cfg.database,
                       "postgresql://... URL: keep the data in PostgreSQL instead of SQLite");
  serveCmd->add_option("--listen", cfg.listen, "Address and port to listen on, HOST:PORT")
      ->capture_default_str();
  serveCmd->add_option("--tls-cert", cfg.tlsCert,
                       "PEM certificate chain (default: DATA_DIR/cert.pem, made on first run)");
  serveCmd->add_option("--tls-key", cfg.tlsKey, "PEM private key of --tls-cert");
  serveCmd->add_flag("--plain-http", cfg.plainHttp,
                     "Serve plain HTTP without TLS (only for tests behind a trusted proxy)");
  serveCmd->add_option("--threads", cfg.threads, "Network threads")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  serveCmd
      ->add_option("--workers", cfg.workers,
                   "Threads that run requests against the store (they block on it)")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  serveCmd
      ->add_option("--rate-per-address", cfg.addressRate,
                   "Requests per second allowed from one remote address (0: no limit)")
      ->capture_default_str();
  serveCmd
      ->add_option("--burst-per-address", cfg.addressBurst,
                   "Requests one address may send at once above its rate")
      ->capture_default_str();
  serveCmd
      ->add_option("--rate-per-player", cfg.playerRate,
                   "Requests per second allowed for one player id (0: no limit)")
      ->capture_default_str();
  serveCmd
      ->add_option("--burst-per-player", cfg.playerBurst,
                   "Requests one player may send at once above its rate")
      ->capture_default_str();
  serveCmd
      ->add_option("--request-timeout-ms", cfg.requestTimeoutMs,
                   "Time a client gets to send a whole request (and to read the reply)")
      ->check(CLI::Range(100, 600000))
      ->capture_default_str();
  serveCmd
      ->add_option("--shutdown-grace-ms", cfg.shutdownGraceMs,
                   "On SIGINT/SIGTERM, how long requests in progress may take to finish")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  serveCmd->add_option("--log-level", cfg.logLevel, "trace, debug, info, warn, error or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();

  // --- admin
  std::string dataDir, database;
  auto* adminCmd = app.add_subcommand("admin", "Manage the stored data");
  adminCmd->add_option("--data-dir", dataDir, "Folder of the SQLite database");
  adminCmd->add_option("--database", database, "postgresql://... URL of the database");
  adminCmd->require_subcommand(1);

  auto* eventCmd = adminCmd->add_subcommand("event", "Events")->require_subcommand(1);
  NewEvent draft;
  std::string dispStart, dispEnd, start, end;
  auto* eventAdd = eventCmd->add_subcommand("add", "Add an event; prints its id");
  eventAdd->add_option("--title", draft.title, "Title shown to players")->required();
  eventAdd
      ->add_option("--disp-start", dispStart,
                   "Start of the display window (ISO 8601 UTC, e.g. 2024-05-01T00:00:00Z)")
      ->required();
  eventAdd->add_option("--disp-end", dispEnd, "End of the display window")->required();
  eventAdd->add_option("--start", start, "Start of the playable period")->required();
  eventAdd->add_option("--end", end, "End of the playable period")->required();
  eventAdd->add_option("--ref-score", draft.refScore, "Base score of a match")
      ->required()
      ->check(CLI::Range(1, 1000000));
  eventAdd->add_option("--tickets", draft.tickets, "Tickets the daily top-up restores")
      ->required()
      ->check(CLI::Range(0, 1000));
  eventAdd->add_option("--ads", draft.ads, "Entries by video per day")
      ->required()
      ->check(CLI::Range(0, 1000));
  auto* eventList = eventCmd->add_subcommand("list", "List every event");
  EventId endId = 0;
  auto* eventEnd = eventCmd->add_subcommand("end", "Close an event's play now");
  eventEnd->add_option("ID", endId, "Event id")->required();

  auto* playerCmd = adminCmd->add_subcommand("player", "Players")->require_subcommand(1);
  PlayerId showId = 0;
  auto* playerShow = playerCmd->add_subcommand("show", "Print a stored player as JSON");
  playerShow->add_option("ID", showId, "Player id")->required();

  auto* boardCmd = adminCmd->add_subcommand("leaderboard", "Leaderboards")->require_subcommand(1);
  auto* boardRebuild =
      boardCmd->add_subcommand("rebuild", "Rebuild event snapshots and rank histograms now");

  SeedPlan seed;
  auto* seedCmd = adminCmd->add_subcommand(
      "seed", "Add many players with ranking totals, for benchmarks (not for live data)");
  seedCmd->add_option("--players", seed.players, "How many")
      ->required()
      ->check(CLI::Range(1, 100000000));
  seedCmd->add_option("--credential", seed.credential, "Credential shared by the seeded players")
      ->required();
  seedCmd->add_option("--event", seed.event, "Also give each a score in this event");

  CLI11_PARSE(app, argc, argv);

  if (*serveCmd) {
    if (!configFile.empty()) {
      std::string error;
      auto onCli = [&](std::string_view key) {
        std::string flag = "--" + std::string(key);
        for (auto& ch : flag)
          if (ch == '_') ch = '-';
        auto* opt = serveCmd->get_option_no_throw(flag);
        return opt && opt->count() > 0;
      };
      if (!applyTomlConfig(configFile, cfg, onCli, error)) {
        std::cerr << error << '\n';
        return 2;
      }
    }
    return serve(cfg);
  }

  auto store = openOrSay(dataDir, database, 2);
  if (!store) return 1;
  try {
    if (*eventAdd) {
      if (!parseTimeOption("--disp-start", dispStart, draft.dispStart) ||
          !parseTimeOption("--disp-end", dispEnd, draft.dispEnd) ||
          !parseTimeOption("--start", start, draft.start) ||
          !parseTimeOption("--end", end, draft.end))
        return 2;
      if (draft.dispStart > draft.start || draft.start >= draft.end || draft.end > draft.dispEnd) {
        std::cerr << "times must satisfy disp-start <= start < end <= disp-end\n";
        return 2;
      }
      std::cout << store->addEvent(draft) << '\n';
    } else if (*eventList) {
      std::cout << "id\ttitle\tdisp-start\tdisp-end\tstart\tend\tref-score\ttickets\tads\n";
      for (const auto& e : store->listEvents())
        std::cout << e.id << '\t' << e.title << '\t' << formatIsoUtc(e.dispStart) << '\t'
                  << formatIsoUtc(e.dispEnd) << '\t' << formatIsoUtc(e.start) << '\t'
                  << formatIsoUtc(e.end) << '\t' << e.refScore << '\t' << e.tickets << '\t' << e.ads
                  << '\n';
    } else if (*eventEnd) {
      if (!store->endEvent(endId, nowUtc())) {
        std::cerr << "no event " << endId << '\n';
        return 1;
      }
      std::cout << "event " << endId << " ended\n";
    } else if (*playerShow) {
      auto p = store->getPlayer(showId);
      if (!p) {
        std::cerr << "no player " << showId << '\n';
        return 1;
      }
      std::cout << playerJson(*p).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
    } else if (*boardRebuild) {
      int n = store->rebuildLeaderboards(nowUtc());
      std::cout << "rebuilt " << n << " event leaderboards and the ranking histograms\n";
    } else if (*seedCmd) {
      seed.now = nowUtc();
      SeedResult r = store->seedPlayers(seed);
      std::cout << r.firstId << ' ' << r.players << '\n';
    }
  } catch (const StoreError& e) {
    std::cerr << "store error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
