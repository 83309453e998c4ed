#pragma once
// `talvorine-server admin points ...`: a player's reward points, today's
// missions and exchanges (show), setting the points (set), and today's
// missions again from zero (missions --reset). Plain transactions: they may
// run beside a running server. Exit codes: 0 done, 1 unknown user, 2 bad input.
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "server/store/store.hpp"

namespace tvs::points {

class PointsAdmin {
 public:
  // Adds the "points" commands to `admin`.
  explicit PointsAdmin(CLI::App& admin);
  // The chosen command's exit code; -1 when none of these was chosen.
  int run(Store& store, Time now, std::ostream& out, std::ostream& err) const;

 private:
  int show(Store& store, Time now, std::ostream& out, std::ostream& err) const;
  int set(Store& store, Time now, std::ostream& out, std::ostream& err) const;
  int missions(Store& store, Time now, std::ostream& out, std::ostream& err) const;

  CLI::App *show_ = nullptr, *set_ = nullptr, *missions_ = nullptr;
  std::string user_, points_, yet_;
  bool reset_ = false;
};

}  // namespace tvs::points
