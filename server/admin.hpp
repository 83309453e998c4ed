#pragma once
// `talvorine-server admin`: the operator's commands on the stored data
// (events, players, leaderboards, seeding for benchmarks; the app service's
// versions, maintenance and notices; analytics counts; reward points; the
// rooms of a running server).
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "server/appservice/admin_commands.hpp"
#include "server/points/admin_points.hpp"
#include "server/store/store.hpp"

namespace tvs {

class AdminCommand {
 public:
  explicit AdminCommand(CLI::App& app);
  bool chosen() const { return cmd_->parsed(); }
  // Runs the chosen subcommand; the process's exit code.
  int run();

 private:
  CLI::App* cmd_ = nullptr;
  std::string dataDir_, database_;
  NewEvent draft_;
  std::string dispStart_, dispEnd_, start_, end_;
  EventId endId_ = 0;
  PlayerId showId_ = 0;
  SeedPlan seed_;
  CLI::App *eventAdd_ = nullptr, *eventList_ = nullptr, *eventEnd_ = nullptr;
  CLI::App *playerShow_ = nullptr, *boardRebuild_ = nullptr, *seedCmd_ = nullptr;
  // The app service and analytics.
  void addAppCommands();
  int runAppCommand(Store& store);
  app::ReleaseArgs release_;
  app::MaintenanceArgs maintenance_;
  app::NoticeArgs notice_;
  std::string noticeId_, showBundle_, analyticsDays_;
  CLI::App *appVersion_ = nullptr, *appMaintenance_ = nullptr, *noticeAdd_ = nullptr;
  CLI::App *noticeList_ = nullptr, *noticeRemove_ = nullptr, *appShow_ = nullptr;
  CLI::App* analytics_ = nullptr;
  // The reward-point service.
  std::unique_ptr<points::PointsAdmin> points_;
  // The room service of a running server.
  CLI::App* rooms_ = nullptr;
  std::string roomsConfig_;
};

}  // namespace tvs
