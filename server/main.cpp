// talvorine-server: `serve` runs the game backend over HTTPS (or plain HTTP
// when asked) with its data in SQLite or PostgreSQL; `admin` manages the
// same data (events, players, leaderboards) from the command line.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>

#include "server/admin.hpp"
#include "server/serve.hpp"

int main(int argc, char** argv) {
  // Standard output carries results (the listening line, admin output); logs go to stderr.
  spdlog::set_default_logger(spdlog::stderr_color_mt("tvs"));
  CLI::App app{"talvorine-server: the game backend of TALVORINE, and its admin commands"};
  app.require_subcommand(1);
  tvs::ServeCommand serve(app);
  tvs::AdminCommand admin(app);
  CLI11_PARSE(app, argc, argv);
  return serve.chosen() ? serve.run() : admin.run();
}
