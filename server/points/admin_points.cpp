// `admin points show|set|missions` (admin_points.hpp). Numbers are read as text
// and checked here, so that every bad value gets its own message and exit code 2.
#include "server/points/admin_points.hpp"

#include <nlohmann/json.hpp>

#include "server/backend/text.hpp"
#include "server/common/form.hpp"
#include "server/store/points_tables.hpp"

namespace tvs::points {

namespace {

// Turns the parsed `points` subcommand into store calls and prints the outcome. The constructor
// binds the command line to the member strings and the flag, the parse fills them, and run() then
// hands over to the one chosen command, so the object must stay in place from construction until
// run(). Each command checks its numbers before it touches the store, writes results to `out` and
// complaints to `err`, and returns the exit code. The caller passes `now` in, and it alone decides
// which day counts as today.
constexpr int kUnknown = 1, kBadInput = 2;
constexpr std::int64_t kMaxStored = 1'000'000'000'000;
// Indexed by mission kind: name k labels missions[k] in both the JSON and the plain listing, so
// the order here must follow the order of the kinds.
constexpr const char* kMissionNames[kMissionKinds] = {"play", "video", "win"};

// Writes the complaint itself, naming the argument and its range, so a caller has only to return
// on an empty result. Zero is a valid number where `lo` allows it: test the optional, not the
// value.
std::optional<std::int64_t> number(std::ostream& err, const char* what, const std::string& text,
                                   std::int64_t lo, std::int64_t hi) {
  auto n = parseInt(text, lo, hi);
  if (!n) err << what << ": a whole number from " << lo << " to " << hi << "\n";
  return n;
}

nlohmann::ordered_json dayJson(const PointsDayState& d, PointsDay day) {
  nlohmann::ordered_json missions = nlohmann::ordered_json::object();
  for (std::size_t k = 0; k < kMissionKinds; ++k)
    missions[kMissionNames[k]] = {{"count", d.missions[k].count},
                                  {"complete", d.missions[k].complete}};
  // A day is a count of days since 1970-01-01; the first ten characters of the ISO time are its
  // date, so day 1 prints as 1970-01-02.
  return {{"day", formatIsoUtc(Time{std::chrono::sys_days{std::chrono::days{day}}}).substr(0, 10)},
          {"missions", missions},
          {"earned", d.earned},
          {"bonusTaken", d.bonusTaken},
          {"bonus", d.bonus}};
}

nlohmann::ordered_json exchangeJson(const Exchange& e) {
  // A time not set yet becomes JSON null, so the key is present in every exchange.
  auto when = [](const std::optional<Time>& t) {
    return t ? nlohmann::ordered_json(formatIsoUtc(*t)) : nlohmann::ordered_json(nullptr);
  };
  return {{"id", e.id},
          {"item", e.item.key},
          {"kind", e.item.kind},
          {"nums", e.item.nums},
          {"cost", e.item.cost},
          {"createdAt", formatIsoUtc(e.createdAt)},
          {"paidAt", when(e.paidAt)},
          {"shownAt", when(e.shownAt)}};
}

}  // namespace

PointsAdmin::PointsAdmin(CLI::App& admin) {
  // Exactly one subcommand must follow `points`, so a bare `admin points` is refused by the parser
  // and not by run().
  auto* cmd =
      admin.add_subcommand("points", "The reward-point service's players")->require_subcommand(1);
  show_ = cmd->add_subcommand("show", "Print a player's points, today's missions and exchanges");
  set_ = cmd->add_subcommand("set", "Set a player's points (and those not yet collected)");
  missions_ = cmd->add_subcommand("missions", "Print (or --reset) a player's missions of today");
  // All three commands write the same user_; only one of them can be chosen in a run, so they
  // cannot overwrite each other.
  for (auto* c : {show_, set_, missions_})
    c->add_option("USERID", user_, "The service's user id (see the account page)")->required();
  // Not marked required for the parser; set() finds the empty string and answers with its own
  // message and code.
  set_->add_option("--points", points_, "Collected points (required)");
  set_->add_option("--yet", yet_, "Points not yet collected");
  missions_->add_flag("--reset", reset_,
                      "Start today's missions and video bonus again from zero (points stay)");
}

int PointsAdmin::run(Store& store, Time now, std::ostream& out, std::ostream& err) const {
  // An App converts to true once the command line has named it, so these tests ask which command
  // was parsed, not whether the pointer is set.
  if (*show_) return show(store, now, out, err);
  if (*set_) return set(store, now, out, err);
  if (*missions_) return missions(store, now, out, err);
  return -1;
}

int PointsAdmin::show(Store& store, Time now, std::ostream& out, std::ostream& err) const {
  auto id = number(err, "USERID", user_, 1, INT64_MAX);
  if (!id) return kBadInput;
  PointsStore& p = store.points();
  auto u = p.user(*id);
  if (!u) {
    err << "no user " << *id << '\n';
    return kUnknown;
  }
  nlohmann::ordered_json exchanges = nlohmann::ordered_json::array();
  // At most 50 exchanges are asked for, so a long history may not be printed whole.
  for (const Exchange& e : p.exchanges(*id, 50)) exchanges.push_back(exchangeJson(e));
  nlohmann::ordered_json j = {{"id", u->id},
                              {"name", u->name},
                              {"points", u->points},
                              {"yet", u->yet},
                              {"createdAt", formatIsoUtc(u->createdAt)},
                              {"today", dayJson(p.day(*id, pointsDayOf(now)), pointsDayOf(now))},
                              {"exchanges", exchanges}};
  // The `replace` handler puts a replacement character where a string such as the name is not
  // valid UTF-8; the default handler would throw and print nothing.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}

int PointsAdmin::set(Store& store, Time now, std::ostream& out, std::ostream& err) const {
  auto id = number(err, "USERID", user_, 1, INT64_MAX);
  if (!id) return kBadInput;
  if (points_.empty()) {
    err << "--points is required\n";
    return kBadInput;
  }
  // The result is tested only after --yet has been read, so bad values in both usually give two
  // messages in one run.
  auto points = number(err, "--points", points_, 0, kMaxStored);
  std::optional<std::int64_t> yet;
  // Left out, `yet` stays empty and setPoints() is told of no value; `--yet 0` gives an optional
  // holding 0, which passes this test and is stored as zero.
  if (!yet_.empty() && !(yet = number(err, "--yet", yet_, 0, kMaxStored))) return kBadInput;
  if (!points) return kBadInput;
  if (!store.points().setPoints(*id, *points, yet, now)) {
    err << "no user " << *id << '\n';
    return kUnknown;
  }
  auto u = store.points().user(*id);
  out << "user " << *id << ": " << u->points << " points, " << u->yet << " not yet collected\n";
  return 0;
}

int PointsAdmin::missions(Store& store, Time now, std::ostream& out, std::ostream& err) const {
  auto id = number(err, "USERID", user_, 1, INT64_MAX);
  if (!id) return kBadInput;
  PointsStore& p = store.points();
  const PointsDay today = pointsDayOf(now);
  // The user is looked up first, and the reset runs only with --reset; either one failing is
  // reported as an unknown user.
  if (!p.user(*id) || (reset_ && !p.resetDay(*id, today))) {
    err << "no user " << *id << '\n';
    return kUnknown;
  }
  // Read after any reset, so with --reset the lines below show the day as it stands afterwards.
  const PointsDayState d = p.day(*id, today);
  for (std::size_t k = 0; k < kMissionKinds; ++k)
    out << kMissionNames[k] << '\t' << d.missions[k].count << '\t'
        << (d.missions[k].complete ? "complete" : "open") << '\n';
  out << "bonus\t" << d.bonus << '\t' << (d.bonusTaken ? "taken" : "open") << '\n';
  return 0;
}

}  // namespace tvs::points
