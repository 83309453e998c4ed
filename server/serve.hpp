#pragma once
// `talvorine-server serve`: its options (flags or a TOML file) and the
// running server until SIGINT or SIGTERM.
#include <string>

#include <CLI/CLI.hpp>

#include "server/common/config.hpp"

namespace tvs {

class ServeCommand {
 public:
  explicit ServeCommand(CLI::App& app);
  bool chosen() const { return cmd_->parsed(); }
  // Runs the server; the process's exit code.
  int run();

 private:
  CLI::App* cmd_ = nullptr;
  ServeConfig cfg_;
  std::string configFile_;
};

}  // namespace tvs
