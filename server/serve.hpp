#pragma once
// `talvorine-server serve`: its options (flags or a TOML file) and the
// running server until SIGINT or SIGTERM.
#include <string>
#include <vector>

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
  // An integer setting with its bounds, which hold for the settings file too.
  struct Bounded {
    std::string flag;
    int* value;
    int lo, hi;
  };
  void ranged(const std::string& flag, int& value, int lo, int hi, const std::string& help);
  void addPointsFlags();
  // The first setting outside its bounds, as a message; "" when all hold.
  std::string outOfBounds() const;

  CLI::App* cmd_ = nullptr;
  std::vector<Bounded> bounded_;
  ServeConfig cfg_;
  std::string configFile_;
};

}  // namespace tvs
