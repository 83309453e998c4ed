/*
 * Declares the operator's command tree and carries out the one command chosen from it. The
 * constructor binds options to members, the app's parse fills them, and run() then reads them, so
 * run() must come after parsing. Listing the rooms opens no store; the other commands share one
 * store opened in run(). It is offered first to the app and analytics commands, then to the point
 * commands, and last to the event, player, leaderboard and seed branches. Results go to stdout and
 * problems to stderr, with exit code 2 for bad input and 1 for an unknown id or a store failure.
 */
#include "server/admin.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "server/backend/text.hpp"
#include "server/rooms/rooms_admin.hpp"
#include "server/store_cli.hpp"

namespace tvs {
namespace {

// ordered_json prints the keys in the order written here, where plain json would sort them. The
// key "rank" carries the field called level.
nlohmann::ordered_json playerJson(const Player& p) {
  // A braced list of pairs that all start with a string becomes a JSON object; an entry of another
  // shape would turn the whole value into an array.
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

// The flag's name is passed in just for the message, as four options share this function. On
// failure `out` keeps its old value and the caller must stop.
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

// CLI11 keeps references to the members bound here and writes to them during the parse, so this
// object must stay alive and in place until then. The subcommand pointers belong to the parent
// CLI::App, which must outlive run().
AdminCommand::AdminCommand(CLI::App& app) {
  cmd_ = app.add_subcommand("admin", "Manage the stored data");
  cmd_->add_option("--data-dir", dataDir_, "Folder of the SQLite database");
  cmd_->add_option("--database", database_, "postgresql://... URL of the database");
  // Exactly one subcommand: a bare `admin` is refused by the parser and does not reach run().
  cmd_->require_subcommand(1);

  auto* eventCmd = cmd_->add_subcommand("event", "Events")->require_subcommand(1);
  eventAdd_ = eventCmd->add_subcommand("add", "Add an event; prints its id");
  eventAdd_->add_option("--title", draft_.title, "Title shown to players")->required();
  // The four times are taken as text and turned into draft_'s times in run(), which can then name
  // the flag at fault; the title and the numbers go straight into draft_.
  eventAdd_
      ->add_option("--disp-start", dispStart_,
                   "Start of the display window (ISO 8601 UTC, e.g. 2024-05-01T00:00:00Z)")
      ->required();
  eventAdd_->add_option("--disp-end", dispEnd_, "End of the display window")->required();
  eventAdd_->add_option("--start", start_, "Start of the playable period")->required();
  eventAdd_->add_option("--end", end_, "End of the playable period")->required();
  // The range is tested while parsing, so a score of 0 or 1000001 is refused before a store is
  // opened.
  eventAdd_->add_option("--ref-score", draft_.refScore, "Base score of a match")
      ->required()
      ->check(CLI::Range(1, 1000000));
  eventAdd_->add_option("--tickets", draft_.tickets, "Tickets the daily top-up restores")
      ->required()
      ->check(CLI::Range(0, 1000));
  eventAdd_->add_option("--ads", draft_.ads, "Entries by video per day")
      ->required()
      ->check(CLI::Range(0, 1000));
  eventList_ = eventCmd->add_subcommand("list", "List every event");
  eventEnd_ = eventCmd->add_subcommand("end", "Close an event's play now");
  // A name without dashes makes this a positional argument: `event end 12`.
  eventEnd_->add_option("ID", endId_, "Event id")->required();

  auto* playerCmd = cmd_->add_subcommand("player", "Players")->require_subcommand(1);
  playerShow_ = playerCmd->add_subcommand("show", "Print a stored player as JSON");
  playerShow_->add_option("ID", showId_, "Player id")->required();

  auto* boardCmd = cmd_->add_subcommand("leaderboard", "Leaderboards")->require_subcommand(1);
  boardRebuild_ = boardCmd->add_subcommand(
      "rebuild", "Rebuild event snapshots and ranking boards now (server stopped)");

  seedCmd_ = cmd_->add_subcommand(
      "seed", "Add many players with ranking totals, for benchmarks (not for live data)");
  seedCmd_->add_option("--players", seed_.players, "How many")
      ->required()
      ->check(CLI::Range(1, 100000000));
  seedCmd_->add_option("--credential", seed_.credential, "Credential shared by the seeded players")
      ->required();
  // Not required: without it seed_.event keeps the default it has in SeedPlan.
  seedCmd_->add_option("--event", seed_.event, "Also give each a score in this event");
  rooms_ = cmd_->add_subcommand(
      "rooms", "List the rooms and players of the running server (its loopback admin endpoint)");
  rooms_
      ->add_option("--config", roomsConfig_,
                   "The server's settings file: its listen, TLS, data_dir and admin_token")
      ->required()
      ->check(CLI::ExistingFile);
  addAppCommands();
  // The point commands hang under the same `admin` command and keep their own options; run() asks
  // this object later whether one of them was chosen.
  points_ = std::make_unique<points::PointsAdmin>(*cmd_);
}

// Options are read as text and checked by app::, so that every bad value gets
// its own message and exit code 2.
void AdminCommand::addAppCommands() {
  auto* appCmd = cmd_->add_subcommand("app", "The app service: versions, maintenance, notices")
                     ->require_subcommand(1);
  appVersion_ = appCmd->add_subcommand("version", "Set the newest version of an app on a platform");
  appVersion_->add_option("--bundle", release_.bundle, "The app's bundle (required)");
  appVersion_->add_option("--platform", release_.platform, "Android or iOS (required)");
  appVersion_->add_option("--version", release_.version, "Dotted decimal, e.g. 1.4.2 (required)");
  appVersion_->add_option("--store-id", release_.storeId,
                          "The app's id in the platform's store (letters, digits, '.', '_'; "
                          "default: the one set before, else the bundle)");

  appMaintenance_ = appCmd->add_subcommand("maintenance", "Switch maintenance on or off");
  appMaintenance_->add_option("--bundle", maintenance_.bundle,
                              "The app's bundle, or All for every app (required)");
  // Two flags instead of one, so that leaving both out can be told from switching off;
  // setMaintenance refuses neither and both.
  appMaintenance_->add_flag("--on", maintenance_.on, "Players see the maintenance notice");
  appMaintenance_->add_flag("--off", maintenance_.off, "End maintenance");

  auto* noticeCmd =
      appCmd->add_subcommand("notice", "News notices shown at start")->require_subcommand(1);
  noticeAdd_ = noticeCmd->add_subcommand("add", "Add a notice; prints its id");
  noticeAdd_->add_option("--bundle", notice_.bundle, "The app's bundle, or All (required)");
  noticeAdd_->add_option("--os", notice_.os, "Android, iOS or All (required)");
  noticeAdd_->add_option("--en", notice_.en, "English text; \\n is a line break (required)");
  noticeAdd_->add_option("--ja", notice_.ja, "Japanese text; \\n is a line break (required)");
  noticeAdd_->add_option("--link", notice_.link, "https:// address the notice's button opens");
  noticeAdd_->add_option("--from", notice_.from, "Shown from (ISO 8601 UTC; default now)");
  noticeAdd_->add_option("--until", notice_.until, "Shown until (ISO 8601 UTC; default always)");
  noticeList_ = noticeCmd->add_subcommand("list", "List every notice");
  noticeRemove_ = noticeCmd->add_subcommand("remove", "Remove a notice");
  // Kept as text, unlike the event and player ids, because removeNotice parses it and words the
  // refusal itself.
  noticeRemove_->add_option("ID", noticeId_, "Notice id (see notice list)");

  appShow_ = appCmd->add_subcommand("show", "Print what an app's players are answered now");
  appShow_->add_option("--bundle", showBundle_, "The app's bundle (required)");

  // Sits directly under `admin`, not under `admin app`, though runAppCommand runs it too.
  analytics_ = cmd_->add_subcommand("analytics", "Print the analytics counts per day and platform");
  analytics_->add_option("--days", analyticsDays_, "How many UTC days back, today included (7)");
}

// A CLI::App tests true once it was parsed, so at most one of these branches is taken. The result
// is the command's exit code, or -1 when none of these commands was chosen.
int AdminCommand::runAppCommand(Store& store) {
  std::ostream &out = std::cout, &err = std::cerr;
  if (*appVersion_) return app::setRelease(store, release_, nowUtc(), out, err);
  if (*appMaintenance_) return app::setMaintenance(store, maintenance_, nowUtc(), out, err);
  if (*noticeAdd_) return app::addNotice(store, notice_, nowUtc(), out, err);
  if (*noticeList_) return app::listNotices(store, out);
  if (*noticeRemove_) return app::removeNotice(store, noticeId_, out, err);
  if (*appShow_) return app::showApp(store, showBundle_, nowUtc(), out, err);
  if (*analytics_) return app::analyticsReport(store, analyticsDays_, nowUtc(), out, err);
  return -1;
}

int AdminCommand::run() {
  // Comes before the store is opened, because this command asks the running server and needs none
  // of the stored data here.
  if (*rooms_) {
    ServeConfig cfg;
    // The folder from the command line goes in first, then the settings file is applied to the
    // same cfg.
    cfg.dataDir = dataDir_;
    std::string error;
    if (!applyTomlConfig(
            roomsConfig_, cfg, [](std::string_view) { return false; }, error)) {
      std::cerr << error << '\n';
      return 2;
    }
    return rooms::printRooms(cfg, std::cout, std::cerr);
  }
  auto store = openOrSay(dataDir_, database_, 2, StoreUse::Admin);
  if (!store) return 1;
  try {
    // Zero is a finished command, so the test is >= 0: a bad version returns 2 and ends here,
    // while -1 lets the next group try. points_->run() follows the same convention.
    if (int code = runAppCommand(*store); code >= 0) return code;
    if (int code = points_->run(*store, nowUtc(), std::cout, std::cerr); code >= 0) return code;
    if (*eventAdd_) {
      // The || chain stops at the first time that does not parse, so one message is printed and
      // draft_ is not stored half filled.
      if (!parseTimeOption("--disp-start", dispStart_, draft_.dispStart) ||
          !parseTimeOption("--disp-end", dispEnd_, draft_.dispEnd) ||
          !parseTimeOption("--start", start_, draft_.start) ||
          !parseTimeOption("--end", end_, draft_.end))
        return 2;
      // The playable period may fill the display window but not stick out of it, and may not be
      // empty. Shown 10:00 to 12:00 and played 10:00 to 12:00 passes; a start equal to the end is
      // refused.
      if (draft_.dispStart > draft_.start || draft_.start >= draft_.end ||
          draft_.end > draft_.dispEnd) {
        std::cerr << "times must satisfy disp-start <= start < end <= disp-end\n";
        return 2;
      }
      // The bare id is all that goes to stdout, so a script can capture it.
      std::cout << store->addEvent(draft_) << '\n';
    } else if (*eventList_) {
      // The header's order must match the fields written in the loop below.
      std::cout << "id\ttitle\tdisp-start\tdisp-end\tstart\tend\tref-score\ttickets\tads\n";
      for (const auto& e : store->listEvents())
        std::cout << e.id << '\t' << e.title << '\t' << formatIsoUtc(e.dispStart) << '\t'
                  << formatIsoUtc(e.dispEnd) << '\t' << formatIsoUtc(e.start) << '\t'
                  << formatIsoUtc(e.end) << '\t' << e.refScore << '\t' << e.tickets << '\t' << e.ads
                  << '\n';
    } else if (*eventEnd_) {
      if (!store->endEvent(endId_, nowUtc())) {
        std::cerr << "no event " << endId_ << '\n';
        return 1;
      }
      std::cout << "event " << endId_ << " ended\n";
    } else if (*playerShow_) {
      auto p = store->getPlayer(showId_);
      if (!p) {
        std::cerr << "no player " << showId_ << '\n';
        return 1;
      }
      // With the replace handler, bytes that are not UTF-8 print as U+FFFD; the default handler
      // would throw a JSON exception, which the catch below does not name. The `false` leaves
      // non-ASCII names readable instead of escaping them.
      std::cout << playerJson(*p).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
    } else if (*boardRebuild_) {
      int n = store->rebuildLeaderboards(nowUtc());
      std::cout << "rebuilt " << n << " event leaderboards and the ranking boards\n";
    } else if (*seedCmd_) {
      // Set here and not at parse time, so the plan carries the time at which seeding starts.
      seed_.now = nowUtc();
      SeedResult r = store->seedPlayers(seed_);
      std::cout << r.firstId << ' ' << r.players << '\n';
    }
  } catch (const StoreError& e) {
    // Also reached from the app and point commands, since they run inside the same try block and
    // do not need a handler of their own.
    std::cerr << "store error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tvs
