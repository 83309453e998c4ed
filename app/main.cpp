// talvorine: the game client.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "app/analyse.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/backend/database_mng.hpp"
#include "game/online/net_mng.hpp"
#include "game/talvorine_game.hpp"

namespace {

// Picks the first base folder that is set: XDG_DATA_HOME, then HOME, then a folder relative to the
// working directory.
std::string defaultDataDir() {
  // An empty variable counts as unset; without the second test it would give "/talvorine" at the
  // root of the file system.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::string(xdg) + "/talvorine";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/talvorine";
  return ".talvorine";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"TALVORINE: four in a row in three dimensions"};
  tv::AppConfig config;
  // Kept as text until the parse is over, because the render mode also depends on --headless.
  std::string render;
  std::string lang;
  uint64_t seed = 0;
  talvorine::GameOptions game;
  cli.add_flag("--headless", config.headless,
               "No window; a virtual frame clock that only the automation channel advances");
  cli.add_option("--automation", config.automation, "Automation channel: stdio or unix:PATH");
  cli.add_option("--render", render, "none or offscreen (headless only; default none)")
      ->check(CLI::IsMember({"none", "offscreen"}));
  cli.add_option("--data-dir", config.dataDir,
                 "Folder for the settings store and every file the game writes");
  cli.add_option("--lang", lang, "Language of the texts: en or ja (default: the system's)")
      ->check(CLI::IsMember({"en", "ja"}));
  // The option's handle is kept so that count() can tell an explicit --seed 0 from no seed at all.
  // The same pattern serves the other options below whose absence has a meaning of its own.
  auto* seedOpt = cli.add_option("--seed", seed, "Seed of the random numbers");
  cli.add_option("--start-mode", game.startMode,
                 "After start-up, straight into a match: pvc or pvp, or online (a random match, "
                 "as the start menu's online button) (default: the title)")
      ->check(CLI::IsMember({"pvp", "pvc", "online"}));
  cli.add_option("--cpu-nodes", game.cpuNodes,
                 "Stop the computer's and the hints' searches after this many positions instead "
                 "of after their think time, so a scripted run plays the same on any machine")
      ->check(CLI::Range(std::uint64_t{1000}, std::uint64_t{1'000'000'000}));
  cli.add_option("--width", config.width, "Window or offscreen width in pixels")
      ->check(CLI::Range(64, 8192));
  cli.add_option("--height", config.height, "Window or offscreen height in pixels")
      ->check(CLI::Range(64, 8192));
  cli.add_flag("--verbose", config.verbose, "Debug logging");
  std::string server;
  auto* serverOpt = cli.add_option(
      "--server", server,
      "Game backend origin, https://HOST[:PORT] (default: the built-in host; with --automation "
      "and no --server the backend is off)");
  std::string appService;
  auto* appServiceOpt =
      cli.add_option("--app-service", appService,
                     "App service origin (country, properties, notices), https://HOST[:PORT] "
                     "(default: the build's setting, else the --server origin)");
  std::string rooms;
  auto* roomsOpt = cli.add_option(
      "--rooms", rooms,
      "Room service, wss://HOST[:PORT][/PATH] or ws:// (default: the --server origin's host and "
      "port with wss:// and /rooms, ws:// for an http:// server)");
  cli.add_option("--ca-file", config.caFile,
                 "PEM certificates to trust for HTTPS, e.g. a local server's self-signed one")
      ->check(CLI::ExistingFile);
  cli.add_option("--webview-helper", config.webViewHelper,
                 "The web page helper program (default: $TALVORINE_WEBVIEW, else "
                 "talvorine-webview beside the game)");
  // capture_default_str puts the field's present value in the help text, so the figure shown comes
  // from the config's own default and need not be repeated here.
  cli.add_option("--ad-seconds", config.ads.seconds,
                 "Length of the rewarded video clip in seconds; its end earns the reward")
      ->check(CLI::Range(1.0f, 600.0f))
      ->capture_default_str();
  cli.add_option("--ad-fill", config.ads.fillRate,
                 "Chance, 0 to 1, that a rewarded video is found when one is loaded")
      ->check(CLI::Range(0.0f, 1.0f))
      ->capture_default_str();
  cli.add_option("--ad-cooldown", config.ads.cooldownSeconds,
                 "Seconds after a rewarded video before the next can load")
      ->check(CLI::Range(0.0f, 86400.0f))
      ->capture_default_str();
  cli.add_option("--ad-init-delay", config.ads.initDelaySeconds,
                 "Seconds the rewarded video service takes to initialise")
      ->check(CLI::Range(0.0f, 600.0f))
      ->capture_default_str();
  // Zero is a valid offset (UTC itself), so this value alone cannot show whether the option was
  // given; utcOpt's count decides that.
  int utcOffset = 0;
  auto* utcOpt = cli.add_option("--utc-offset", utcOffset,
                                "The device's local time minus UTC in minutes, e.g. 540 for UTC+9 "
                                "(default: the system's zone)")
                     ->check(CLI::Range(tv::kMinUtcOffsetMinutes, tv::kMaxUtcOffsetMinutes));
  // Filled during the parse and used only if the subcommand was named. Its node default comes from
  // AnalyseOptions and appears in the help.
  talvorine::AnalyseOptions analyse;
  auto* analyseCmd = cli.add_subcommand(
      "analyse", "Print each position's proved value or best guess along a move list");
  analyseCmd->add_flag("--json", analyse.json, "One JSON object a line");
  analyseCmd->add_option("--nodes", analyse.nodes, "Search nodes a position")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40))
      ->capture_default_str();
  analyseCmd->add_option("moves", analyse.moves,
                         "Poles 0..15, apart or as one comma or space separated list (default: "
                         "read from standard input)");
  // The macro returns from main when the parse ends early, for --help as well as for a bad
  // argument, so everything below can rely on checked values.
  CLI11_PARSE(cli, argc, argv);
  // Runs before logging, the data folder and the App are set up, so the subcommand needs none of
  // them. Only its own options reach it; game options on the same command line are parsed and then
  // ignored. Its result becomes the exit status.
  if (analyseCmd->parsed()) return talvorine::RunAnalyse(analyse, std::cin, std::cout, std::cerr);
  // Without the option the config keeps its initial value, which leaves the choice of zone to the
  // default.
  if (utcOpt->count()) config.utcOffsetMinutes = utcOffset;
  // There are three outcomes: a given origin must parse or the program exits with 2; with neither
  // --server nor --automation the built-in host is used; with --automation alone game.server keeps
  // its initial value, so a scripted run does not contact the built-in host by accident.
  if (serverOpt->count()) {
    std::string why;
    auto origin = talvorine::DatabaseMng::ParseServer(server, &why);
    if (!origin) {
      std::cerr << "talvorine: --server " << server << ": " << why << '\n';
      return 2;
    }
    game.server = *origin;
  } else if (config.automation.empty()) {
    game.server = std::string("https://") + talvorine::DatabaseMng::kDefaultHost;
  }
  // There is no else branch: when the option is absent game.appService stays as constructed, and
  // the default described in the help is not resolved here.
  if (appServiceOpt->count()) {
    std::string why;
    auto origin = talvorine::DatabaseMng::ParseServer(appService, &why);
    if (!origin) {
      std::cerr << "talvorine: --app-service " << appService << ": " << why << '\n';
      return 2;
    }
    game.appService = *origin;
  }

  // This needs a parser of its own, since a room URL has a ws or wss scheme and may carry a path,
  // unlike the two origins above.
  if (roomsOpt->count()) {
    std::string why;
    auto url = talvorine::net_rules::ParseRoomsUrl(rooms, &why);
    if (!url) {
      std::cerr << "talvorine: --rooms " << rooms << ": " << why << '\n';
      return 2;
    }
    game.rooms = *url;
  }

  // Logging starts only now that --verbose is known and the addresses have parsed; the errors
  // above go straight to standard error.
  tv::log::init(config.verbose);
  config.lang = lang;
  if (seedOpt->count()) config.seed = seed;
  // An explicit --data-dir wins, and the environment is looked at only when the folder is still
  // empty.
  if (config.dataDir.empty()) config.dataDir = defaultDataDir();
  // Headless, anything but "offscreen" means no rendering, including the empty string left when
  // --render is absent. With a window, --render has no effect.
  if (config.headless)
    config.render = render == "offscreen" ? tv::RenderMode::Offscreen : tv::RenderMode::None;
  else
    config.render = tv::RenderMode::Window;
  // Headless, time moves only as the channel runs frames: the wall clock too,
  // 1/60 s a frame, besides "clock set" and "clock advance".
  config.wallTime = config.headless ? tv::WallTime::Frames : tv::WallTime::System;

  // The App is built from config here, so every field has to be settled before this line.
  tv::App app(config);
  std::string error;
  // A failed start exits with 1, which lets a script tell it from the 2 given for an address that
  // does not parse.
  if (!app.init(error)) {
    std::cerr << "talvorine: " << error << '\n';
    return 1;
  }
  // The game is handed over only after init has succeeded and before run starts the loop; run's
  // result is the exit status.
  app.setGame(std::make_unique<talvorine::TalvorineGame>(game));
  return app.run();
}
