// The store's rules, written once over the connection layer (sql.hpp) for both engines.
// The cold paths (creates, events, snapshots, app tables) run statements directly; the
// hot writes go through the log: checked against the hot state (hot_state.hpp), group-
// committed by the appender (appender.hpp), applied in memory after their commit, and
// written back to the tables by the background writer (write_back.hpp).
//
// Opening: the schema, then the claim on the hot state (one owner per store). The owner
// loads what it keeps in memory, replays the log rows after the position the tables
// hold, writes them back and trims the log. Another process (an admin command beside
// the server) reads the tables, and a player's fields from the log's newer rows.
#include <spdlog/spdlog.h>

#include <future>
#include <mutex>
#include <utility>

#include "server/store/app_tables.hpp"
#include "server/store/appender.hpp"
#include "server/store/boards.hpp"
#include "server/store/event_tables.hpp"
#include "server/store/held_snapshots.hpp"
#include "server/store/hot_state.hpp"
#include "server/store/log_rows.hpp"
#include "server/store/points_tables.hpp"
#include "server/store/schema.hpp"
#include "server/store/secrets.hpp"
#include "server/store/sql.hpp"
#include "server/store/write_back.hpp"

namespace tvs::sql {

namespace {

using namespace std::chrono;

constexpr auto kFingerprintKeep = days{60};

// The blocking form of an asynchronous write.
template <class T, class Start>
T waitFor(Start start) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  start(Completion<T>([promise](T result, std::exception_ptr error) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(result));
    }
  }));
  return future.get();
}

std::uint64_t storedPosition(Db& db) {
  std::uint64_t pos = 0;
  db.read([&](Tx& tx) {
    auto rows = tx.query("SELECT value FROM store_meta WHERE name = 'log_position'", {});
    if (!rows.empty()) pos = static_cast<std::uint64_t>(rows[0].i64(0));
  });
  return pos;
}

class SqlStore final : public Store {
 public:
  SqlStore(std::unique_ptr<Db> db, const StoreOptions& options)
      : db_(std::move(db)),
        app_(*db_),
        points_(makePointsTables(*db_)),
        options_(options),
        credentials_(options.credentialCache),
        snapshots_(*db_, options.eventTrusted) {}
  ~SqlStore() override { close(); }

  void open() {
    db_->write([&](Tx& tx) {
      if (tx.postgres()) {
        tx.query("SELECT pg_advisory_xact_lock(7254100)", {});
        tx.script(logSchema(true));
      }
      tx.script(tablesSchema(tx.postgres()));
      tx.script(AppTables::schema(tx.postgres()));
      tx.script(pointsSchema(tx.postgres()));
    });
    postgres_ = db_->engine() == "postgresql";
    if (!postgres_) db_->link(LinkTo::Log)->tx().script(logSchema(false));
    owner_ = db_->claim(options_.serve);
    if (!owner_ && options_.serve) {
      throw StoreError("store: another process is serving this store (one server per store)");
    }
    if (owner_) startHot();
  }

  std::string_view engine() const override { return db_->engine(); }

  // ---- players

  CreateResult createPlayer(std::string_view uuid, std::string_view credential,
                            const PlayerFields& f, Time now) override {
    if (uuid.empty() || credential.empty()) {
      spdlog::warn("store: create without a UUID or a credential refused");
      return {CreateResult::Kind::Invalid, 0};
    }
    CreateResult out;
    std::string u(uuid);
    db_->write([&](Tx& tx) {
      // Two creates of one device racing on two PostgreSQL connections: one waits.
      if (tx.postgres()) tx.query("SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))", {u});
      for (const Row& r :
           tx.query("SELECT id, salt, cred_hash FROM players WHERE uuid = ?1", {u})) {
        if (sameHash(credentialHash(r.text(1), credential), r.text(2))) {
          out = {CreateResult::Kind::Existing, r.i64(0)};
          return;
        }
      }
      std::string salt = newSalt();
      auto rows = tx.query(
          "INSERT INTO players(uuid, salt, cred_hash, name, lvl, ball, stage, back, coin, stone, "
          "ticket, os, last_play, event_play, created_at, updated_at) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15) "
          "RETURNING id",
          {u, salt, credentialHash(salt, credential), f.name, f.level, f.ball, f.stage, f.back,
           f.coin, f.stone, f.ticket, f.os, f.lastPlay, f.eventPlay, secs(now)});
      out = {CreateResult::Kind::Created, rows.at(0).i64(0)};
    });
    if (owner_) state_->playersCreated(out.id, 1);
    return out;
  }

  bool updatePlayer(PlayerId id, const PlayerFields& f, Time now) override {
    return waitFor<bool>([&](Completion<bool> done) { updatePlayerAsync(id, f, now, done); });
  }

  void updatePlayerAsync(PlayerId id, const PlayerFields& f, Time now,
                         Completion<bool> done) override {
    Pending p;
    p.done = [done](const Outcome& o, std::exception_ptr e) { done(!e && o.kind != 0, e); };
    if (checked(p, [&] { state_->checkUpdate(id, f, now, p); })) appender_->submit(std::move(p));
  }

  // Memory first: an update leaves it only once the table holds it.
  std::optional<Player> getPlayer(PlayerId id) override {
    PlayerFields pending;
    Time updatedAt{};
    const bool newer = owner_ ? state_->pendingFields(id, pending, updatedAt)
                              : loggedFields(id, pending, updatedAt);
    std::optional<Player> out;
    db_->read([&](Tx& tx) {
      auto rows = tx.query(
          "SELECT id, uuid, name, lvl, ball, stage, back, coin, stone, ticket, os, last_play, "
          "event_play, created_at, updated_at FROM players WHERE id = ?1",
          {id});
      if (rows.empty()) return;
      const Row& r = rows[0];
      Player p;
      p.id = r.i64(0);
      p.uuid = r.text(1);
      p.fields = {r.text(2), r.i64(3), r.i64(4),   r.i64(5),   r.i64(6),  r.i64(7),
                  r.i64(8),  r.i64(9), r.text(10), r.text(11), r.text(12)};
      p.createdAt = at(r.i64(13));
      p.updatedAt = at(r.i64(14));
      out = std::move(p);
    });
    if (out && newer) {
      out->fields = std::move(pending);
      out->updatedAt = updatedAt;
    }
    return out;
  }

  bool verifyCredential(PlayerId id, std::string_view credential) override {
    if (credential.empty()) return false;
    if (auto cached = credentials_.check(id, credential)) return *cached;
    std::string salt, hash;
    db_->read([&](Tx& tx) {
      auto rows = tx.query("SELECT salt, cred_hash FROM players WHERE id = ?1", {id});
      if (rows.empty()) return;
      salt = rows[0].text(0);
      hash = rows[0].text(1);
    });
    if (salt.empty()) return false;
    credentials_.put(id, salt, hash);
    return sameHash(credentialHash(salt, credential), hash);
  }

  // ---- events

  EventId addEvent(const NewEvent& e) override {
    EventId id = 0;
    db_->write([&](Tx& tx) {
      id = tx.query(
                 "INSERT INTO events(title, disp_start, disp_end, start_at, end_at, ref_score, "
                 "tickets, ads) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id",
                 {e.title, secs(e.dispStart), secs(e.dispEnd), secs(e.start), secs(e.end),
                  e.refScore, e.tickets, e.ads})
               .at(0)
               .i64(0);
    });
    return id;
  }

  std::vector<Event> listEvents() override {
    std::vector<Event> out;
    db_->read([&](Tx& tx) {
      for (const Row& r :
           tx.query(std::string("SELECT ") + kEventCols + " FROM events ORDER BY id", {})) {
        out.push_back(eventFrom(r));
      }
    });
    return out;
  }

  bool endEvent(EventId id, Time now) override {
    bool found = false;
    db_->write([&](Tx& tx) {
      found = !tx.query(
                     "UPDATE events SET "
                     "end_at = CASE WHEN end_at > ?2 THEN ?2 ELSE end_at END, "
                     "start_at = CASE WHEN start_at > ?2 THEN ?2 ELSE start_at END "
                     "WHERE id = ?1 RETURNING id",
                     {id, secs(now)})
                   .empty();
    });
    snapshots_.expire(id);
    return found;
  }

  std::optional<Event> getEvent(EventId id) override {
    std::optional<Event> out;
    db_->read([&](Tx& tx) { out = loadEvent(tx, id); });
    return out;
  }

  std::optional<Event> currentEvent(Time now) override {
    std::optional<Event> out;
    db_->read([&](Tx& tx) {
      auto rows = tx.query(std::string("SELECT ") + kEventCols +
                               " FROM events WHERE disp_start <= ?1 AND disp_end > ?1 "
                               "ORDER BY disp_start DESC, id DESC LIMIT 1",
                           {secs(now)});
      if (!rows.empty()) out = eventFrom(rows[0]);
    });
    return out;
  }

  // ---- event scores

  ScoreResult addEventScore(const ScoreRequest& req, Time now) override {
    return waitFor<ScoreResult>(
        [&](Completion<ScoreResult> done) { addEventScoreAsync(req, now, done); });
  }

  void addEventScoreAsync(const ScoreRequest& req, Time now,
                          Completion<ScoreResult> done) override {
    Pending p;
    p.done = [done](const Outcome& o, std::exception_ptr e) {
      done(e ? ScoreResult{} : ScoreResult{static_cast<ScoreResult::Kind>(o.kind), o.total}, e);
    };
    if (checked(p, [&] { state_->checkEventScore(req, now, p); })) {
      appender_->submit(std::move(p));
    }
  }

  std::int64_t eventScore(EventId event, PlayerId player) override {
    requireOwner();
    return liveScore(event, player);
  }

  std::optional<Leaderboard> eventLeaderboard(EventId event, PlayerId player, Time now,
                                              std::uint64_t knownRows) override {
    requireOwner();
    using Asker = HeldSnapshots::Asker;
    if (auto held = fromMemory(event, player, now, knownRows, Asker::Blocking)) {
      return held;
    }
    std::optional<Leaderboard> lb;
    Time dispEnd{};
    {
      std::lock_guard builds(snapshotBuilds_);
      // Another caller may have read it again while this one waited.
      if (auto held = fromMemory(event, player, now, knownRows, Asker::Blocking)) {
        return held;
      }
      auto current = currentSnapshot(event, now);
      if (!current) return std::nullopt;
      dispEnd = current->first.dispEnd;
      snapshots_.hold(current->first, current->second);
      lb = snapshots_.answer(event, player, now, knownRows, Asker::JustRead);
    }
    if (!lb) throw StoreError("store: event " + std::to_string(event) + " snapshot not held");
    // An event on display keeps its live scores in memory, so the next read needs no table.
    if (now < dispEnd + days{1} && !state_->eventScore(event, player)) state_->holdEvent(event);
    lb->playerScore = liveScore(event, player);
    return lb;
  }

  std::optional<Leaderboard> heldEventLeaderboard(EventId event, PlayerId player, Time now,
                                                  std::uint64_t knownRows) override {
    return fromMemory(event, player, now, knownRows, HeldSnapshots::Asker::Network);
  }

  // Memory only: the snapshot as held, the score as the hot state holds it.
  std::optional<Leaderboard> fromMemory(EventId event, PlayerId player, Time now,
                                        std::uint64_t knownRows, HeldSnapshots::Asker asker) {
    if (!owner_) return std::nullopt;
    std::optional<Leaderboard> lb = snapshots_.answer(event, player, now, knownRows, asker);
    if (!lb) return std::nullopt;
    std::optional<std::int64_t> score = state_->eventScore(event, player);
    if (!score) return std::nullopt;
    lb->playerScore = *score;
    return lb;
  }

  std::optional<PastResult> pastResult(EventId event, PlayerId player, Time now) override {
    requireOwner();
    std::optional<Event> e = getEvent(event);
    if (!e || now < e->end) return std::nullopt;
    {
      std::lock_guard builds(snapshotBuilds_);
      currentSnapshot(event, now);
    }
    PastResult out{event, e->title, e->start, e->end, 0, 0};
    db_->read([&](Tx& tx) {
      auto own =
          tx.query("SELECT rnk, score FROM event_ranks WHERE event_id = ?1 AND player_id = ?2",
                   {event, player});
      if (!own.empty()) {
        out.rank = own[0].i64(0);
        out.score = own[0].i64(1);
      }
    });
    return out;
  }

  // ---- rankings

  RankingSendResult addRankingScore(const RankingSend& send) override {
    return waitFor<RankingSendResult>(
        [&](Completion<RankingSendResult> done) { addRankingScoreAsync(send, done); });
  }

  void addRankingScoreAsync(const RankingSend& send, Completion<RankingSendResult> done) override {
    Pending p;
    p.done = [done](const Outcome& o, std::exception_ptr e) {
      done(
          e ? RankingSendResult{} : RankingSendResult{static_cast<RankingSendResult::Kind>(o.kind)},
          e);
    };
    if (checked(p, [&] { state_->checkRanking(send, p); })) appender_->submit(std::move(p));
  }

  Leaderboard ranking(RankingPeriod period, PlayerId player, Time now,
                      std::uint64_t knownRows) override {
    requireOwner();
    return state_->ranking(periodBoard(period, now), player, now, knownRows);
  }

  // ---- app service and analytics (app_tables.cpp)

  void setAppRelease(std::string_view bundle, const AppRelease& release) override {
    app_.setRelease(bundle, release);
  }
  void setAppMaintenance(std::string_view bundle, bool on, Time now) override {
    app_.setMaintenance(bundle, on, now);
  }
  AppBundle appBundle(std::string_view bundle) override { return app_.bundle(bundle); }
  std::int64_t addNotice(const NewNotice& notice, Time now) override {
    return app_.addNotice(notice, now);
  }
  std::vector<Notice> listNotices() override { return app_.listNotices(); }
  bool removeNotice(std::int64_t id) override { return app_.removeNotice(id); }
  std::vector<Notice> dueNotices(std::string_view bundle, std::string_view os, Time now) override {
    return app_.dueNotices(bundle, os, now);
  }
  void recordAnalytics(const AnalyticsHit& hit) override { app_.recordAnalytics(hit); }
  std::vector<AnalyticsCount> analyticsCounts(sys_days from, sys_days to) override {
    return app_.analyticsCounts(from, to);
  }

  PointsStore& points() override { return *points_; }

  // ---- maintenance

  int rebuildLeaderboards(Time now) override {
    requireOwner();
    std::lock_guard builds(snapshotBuilds_);
    std::lock_guard rounds(writeBack_->rounds());
    writeBack_->roundHeld();
    std::vector<EventId> ids;
    db_->read([&](Tx& tx) {
      auto rows = tx.query(
          "SELECT e.id FROM events e LEFT JOIN event_snapshots s ON s.event_id = e.id "
          "WHERE s.built_at IS NULL OR s.built_at < e.end_at "
          "OR (e.disp_start <= ?1 AND e.disp_end > ?1) ORDER BY e.id",
          {secs(now)});
      for (const Row& r : rows) ids.push_back(r.i64(0));
    });
    for (EventId id : ids) {
      db_->write([&](Tx& tx) { buildSnapshot(tx, id, now); });
      snapshots_.forget(id);
    }
    state_->reloadBoards();
    db_->write([&](Tx& tx) {
      tx.query("DELETE FROM score_requests WHERE created_at < ?1", {secs(now - kFingerprintKeep)});
    });
    spdlog::info("store: rebuilt {} event snapshots and the ranking boards", ids.size());
    return static_cast<int>(ids.size());
  }

  void flush() override {
    if (owner_) writeBack_->round();
  }

  SeedResult seedPlayers(const SeedPlan& plan) override {
    requireOwner();
    SeedResult out;
    if (plan.players <= 0 || plan.credential.empty()) return out;
    const std::string salt = newSalt();
    const std::string hash = credentialHash(salt, plan.credential);
    std::lock_guard builds(snapshotBuilds_);
    std::lock_guard rounds(writeBack_->rounds());
    writeBack_->roundHeld();
    db_->write([&](Tx& tx) { out = seedTables(tx, plan, salt, hash); });
    if (plan.event != 0) {
      db_->write([&](Tx& tx) { buildSnapshot(tx, plan.event, plan.now); });
      snapshots_.forget(plan.event);
    }
    state_->forgetLoaded();
    state_->playersCreated(out.firstId, out.players);
    state_->preload(plan.now);
    spdlog::info("store: seeded {} players from id {}", out.players, out.firstId);
    return out;
  }

  bool healthy() override {
    try {
      db_->read([](Tx& tx) { tx.query("SELECT 1", {}); });
      return true;
    } catch (const StoreError& e) {
      spdlog::warn("store: health check failed: {}", e.what());
      return false;
    }
  }

 private:
  void requireOwner() const {
    if (!owner_) {
      throw StoreError(
          "store: another process owns this store's hot state (a running server); this call "
          "needs it");
    }
  }

  // Runs a hot write's check; a failure completes it at once.
  template <class Fn>
  bool checked(Pending& p, Fn check) {
    try {
      requireOwner();
      check();
      return true;
    } catch (...) {
      Done done = std::move(p.done);
      done({}, std::current_exception());
      return false;
    }
  }

  void startHot() {
    state_ = std::make_unique<HotState>(*db_);
    const std::uint64_t position = storedPosition(*db_);
    state_->loadCore(position);
    std::unique_ptr<Link> log = db_->link(LinkTo::Log);
    std::size_t replayed = 0;
    readLog(log->tx(), position, [&](const LogRow& r) {
      state_->replay(r);
      ++replayed;
    });
    const std::uint64_t nextSeq = std::max(position, lastLogged(log->tx())) + 1;
    writeBack_ = std::make_unique<WriteBack>(
        db_->link(LinkTo::Tables), postgres_ ? nullptr : db_->link(LinkTo::Log), *state_,
        WriteBack::Options{options_.writeBackEvery, options_.keepLog});
    writeBack_->setWritten(position);
    if (replayed > 0) {
      spdlog::info("store: replayed {} writes from the log", replayed);
      writeBack_->round();
    }
    if (!options_.keepLog) trimLog(log->tx(), writeBack_->written());
    Appender::Options ao{options_.beforeCommit, options_.writeBackAfter,
                         [this] { writeBack_->poke(); }};
    appender_ =
        std::make_unique<Appender>(std::move(log), *state_, nextSeq,
                                   options_.keepLog ? 0 : writeBack_->written(), std::move(ao));
    writeBack_->start(appender_.get());
    if (options_.loadAtOpen) {
      const Time now = floor<seconds>(Clock::now());
      state_->preload(now);
      loadCredentials();
      loadSnapshots(now);
    }
  }

  // The salts and hashes into the cache, as far as it holds them: the server's first
  // request of each player then reads no table on its network thread.
  void loadCredentials() {
    db_->read([&](Tx& tx) {
      tx.each("SELECT id, salt, cred_hash FROM players", {},
              [&](const Row& r) { credentials_.put(r.i64(0), r.text(1), r.text(2)); });
    });
  }

  // The current snapshots of the events on display, so that their first reads wait on
  // no load; a stale one is left to its first read, which rebuilds it.
  void loadSnapshots(Time now) {
    std::vector<std::pair<Event, Time>> current;
    db_->read([&](Tx& tx) {
      auto rows = tx.query(std::string("SELECT ") + kEventCols +
                               " FROM events WHERE disp_start <= ?1 AND disp_end > ?1",
                           {secs(now)});
      for (const Row& r : rows) {
        Event e = eventFrom(r);
        std::optional<Time> built = snapshotTime(tx, e.id);
        if (!snapshotStale(e, built, now)) current.emplace_back(std::move(e), *built);
      }
    });
    std::lock_guard builds(snapshotBuilds_);
    for (const auto& [e, built] : current) snapshots_.hold(e, built);
  }

  // Every queued write commits and completes; then the last round and the trim (a
  // close like a crash stops after the commits).
  void close() {
    if (!owner_) return;
    if (appender_) appender_->stop(0);
    if (writeBack_) writeBack_->stop(!options_.crashOnClose);
    if (appender_ && !options_.crashOnClose && !options_.keepLog) {
      appender_->stop(writeBack_->written());
    }
    appender_.reset();
    writeBack_.reset();
    state_.reset();
    db_->release();
    owner_ = false;
  }

  // Beside a running server: its newest logged update of the player, if the tables do
  // not hold it yet. The log is read before the position, so a write-back in between
  // can only make the position newer, never hide a row.
  bool loggedFields(PlayerId id, PlayerFields& fields, Time& updatedAt) {
    std::optional<LogRow> last;
    auto log = db_->link(LinkTo::Log);
    readLog(log->tx(), 0, [&](const LogRow& r) {
      if (r.kind == LogKind::PlayerUpdate && r.player == id) last = r;
    });
    if (!last || last->seq <= storedPosition(*db_)) return false;
    fields = fieldsOf(*last);
    updatedAt = timeOf(*last);
    return true;
  }

  std::int64_t liveScore(EventId event, PlayerId player) {
    if (auto held = state_->eventScore(event, player)) return *held;
    std::int64_t score = 0;
    db_->read([&](Tx& tx) {
      auto rows = tx.query("SELECT score FROM event_scores WHERE event_id = ?1 AND player_id = ?2",
                           {event, player});
      if (!rows.empty()) score = rows[0].i64(0);
    });
    return score;
  }

  // The event and its snapshot's build time, the snapshot rebuilt first when stale (the
  // hot scores written back before); nullopt for an unknown event. Under
  // snapshotBuilds_, which keeps every build and load of a snapshot in turn.
  std::optional<std::pair<Event, Time>> currentSnapshot(EventId event, Time now) {
    std::optional<Event> e;
    std::optional<Time> built;
    db_->read([&](Tx& tx) {
      e = loadEvent(tx, event);
      if (e) built = snapshotTime(tx, event);
    });
    if (!e) return std::nullopt;
    if (snapshotStale(*e, built, now)) {
      writeBack_->round();
      db_->write([&](Tx& tx) { buildSnapshot(tx, event, now); });
      snapshots_.forget(event);
      built = now;
    }
    return std::pair{std::move(*e), *built};
  }

  std::unique_ptr<Db> db_;
  AppTables app_;
  std::unique_ptr<PointsStore> points_;
  StoreOptions options_;
  CredentialCache credentials_;
  bool postgres_ = false, owner_ = false;
  std::unique_ptr<HotState> state_;
  std::unique_ptr<WriteBack> writeBack_;
  std::unique_ptr<Appender> appender_;
  HeldSnapshots snapshots_;
  std::mutex snapshotBuilds_;  // before the write-back's rounds when both are taken
};

}  // namespace

std::unique_ptr<Store> makeSqlStore(std::unique_ptr<Db> db, const StoreOptions& options,
                                    std::string& error) {
  auto store = std::make_unique<SqlStore>(std::move(db), options);
  try {
    store->open();
  } catch (const StoreError& e) {
    error = e.what();
    return nullptr;
  }
  return store;
}

}  // namespace tvs::sql

namespace tvs {

std::optional<RankingPeriod> parseRankingPeriod(std::string_view mode) {
  static constexpr std::pair<std::string_view, RankingPeriod> names[] = {
      {"today", RankingPeriod::Today},          {"yesterday", RankingPeriod::Yesterday},
      {"this week", RankingPeriod::ThisWeek},   {"last week", RankingPeriod::LastWeek},
      {"this month", RankingPeriod::ThisMonth}, {"last month", RankingPeriod::LastMonth}};
  for (const auto& [name, p] : names) {
    if (name == mode) return p;
  }
  return std::nullopt;
}

std::string_view rankingPeriodName(RankingPeriod p) {
  switch (p) {
    case RankingPeriod::Today:
      return "today";
    case RankingPeriod::Yesterday:
      return "yesterday";
    case RankingPeriod::ThisWeek:
      return "this week";
    case RankingPeriod::LastWeek:
      return "last week";
    case RankingPeriod::ThisMonth:
      return "this month";
    case RankingPeriod::LastMonth:
      return "last month";
  }
  return "";
}

std::unique_ptr<Store> openStore(const std::string& dataDirOrUrl, std::string& error,
                                 const StoreOptions& options) {
  const bool pg =
      dataDirOrUrl.rfind("postgresql://", 0) == 0 || dataDirOrUrl.rfind("postgres://", 0) == 0;
  std::unique_ptr<sql::Db> db = pg ? sql::openPostgres(dataDirOrUrl, options, error)
                                   : sql::openSqlite(dataDirOrUrl, options, error);
  if (!db) return nullptr;
  return sql::makeSqlStore(std::move(db), options, error);
}

}  // namespace tvs
