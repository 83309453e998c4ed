// The store's rules, written once over the connection layer (sql.hpp) for both engines.
// Schema, credential hashing, score floors and dedupe, snapshots and rank histograms;
// the app service's tables are app_tables.cpp's.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <unordered_map>

#include "server/store/app_tables.hpp"
#include "server/store/sql.hpp"

namespace tvs::sql {

bool Row::null(std::size_t i) const {
  return i >= values.size() || std::holds_alternative<std::monostate>(values[i]);
}

std::int64_t Row::i64(std::size_t i) const {
  if (i >= values.size()) return 0;
  if (auto* n = std::get_if<std::int64_t>(&values[i])) return *n;
  if (auto* s = std::get_if<std::string>(&values[i])) {
    std::int64_t v = 0;
    std::from_chars(s->data(), s->data() + s->size(), v);
    return v;
  }
  return 0;
}

std::string Row::text(std::size_t i) const {
  if (i >= values.size()) return {};
  if (auto* s = std::get_if<std::string>(&values[i])) return *s;
  if (auto* n = std::get_if<std::int64_t>(&values[i])) return std::to_string(*n);
  return {};
}

namespace {

using namespace std::chrono;

constexpr int kMaxRows = 100;
constexpr int kBlockShift = 8;  // coarse histogram blocks of 256 scores
constexpr auto kFingerprintKeep = days{60};

// ---- hashing

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, 32> md{};
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw StoreError("sha256 failed");
  }
  return hex(md.data(), len);
}

std::string newSalt() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw StoreError("no randomness");
  return hex(b.data(), b.size());
}

std::string credentialHash(const std::string& salt, std::string_view credential) {
  std::string data = salt;
  data.append(credential);
  return sha256Hex(data);
}

bool sameHash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Length-prefixed so that no two different requests share a text.
std::string scoreFingerprint(const ScoreRequest& r) {
  std::string s = std::to_string(r.event) + '|' + std::to_string(r.player) + '|' +
                  std::to_string(r.roomId.size()) + ':' + r.roomId + '|' +
                  std::to_string(r.type.size()) + ':' + r.type + '|' + std::to_string(r.amount);
  return sha256Hex(s);
}

// ---- periods. A board is one day, Monday-based week or month, named by its first day.

enum BoardKind : std::int64_t { kDay = 1, kWeek = 2, kMonth = 3 };

sys_days dayOf(Time t) {
  return floor<days>(t);
}
sys_days weekOf(Time t) {
  sys_days d = dayOf(t);
  return d - days{(weekday{d}.c_encoding() + 6) % 7};
}
sys_days monthOf(Time t) {
  year_month_day ymd{dayOf(t)};
  return sys_days{ymd.year() / ymd.month() / 1};
}
std::int64_t board(BoardKind kind, sys_days first) {
  return kind * 10'000'000LL + 5'000'000LL + first.time_since_epoch().count();
}

std::int64_t periodBoard(RankingPeriod p, Time now) {
  switch (p) {
    case RankingPeriod::Today:
      return board(kDay, dayOf(now));
    case RankingPeriod::Yesterday:
      return board(kDay, dayOf(now) - days{1});
    case RankingPeriod::ThisWeek:
      return board(kWeek, weekOf(now));
    case RankingPeriod::LastWeek:
      return board(kWeek, weekOf(now) - days{7});
    case RankingPeriod::ThisMonth:
      return board(kMonth, monthOf(now));
    case RankingPeriod::LastMonth:
      return board(kMonth, monthOf(Time{monthOf(now)} - days{1}));
  }
  return 0;
}

constexpr std::int64_t block(std::int64_t score) {
  return score >> kBlockShift;
}

// ---- schema

// rank_totals is keyed player first in SQLite: the three boards one ranking send updates
// then share a leaf page, so a send writes fewer pages to the WAL.
constexpr const char* kSqliteSchema = R"(
CREATE TABLE IF NOT EXISTS players(
  id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, salt TEXT NOT NULL, cred_hash TEXT NOT NULL,
  name TEXT NOT NULL, lvl INTEGER NOT NULL, ball INTEGER NOT NULL, stage INTEGER NOT NULL,
  back INTEGER NOT NULL, coin INTEGER NOT NULL, stone INTEGER NOT NULL, ticket INTEGER NOT NULL,
  os TEXT NOT NULL, last_play TEXT NOT NULL, event_play TEXT NOT NULL,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS players_uuid ON players(uuid);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY, title TEXT NOT NULL, disp_start INTEGER NOT NULL,
  disp_end INTEGER NOT NULL, start_at INTEGER NOT NULL, end_at INTEGER NOT NULL,
  ref_score INTEGER NOT NULL, tickets INTEGER NOT NULL, ads INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS events_disp ON events(disp_start);
CREATE TABLE IF NOT EXISTS event_scores(
  event_id INTEGER NOT NULL, player_id INTEGER NOT NULL, score INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, PRIMARY KEY(event_id, player_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS score_requests(
  fingerprint TEXT PRIMARY KEY, created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS score_requests_age ON score_requests(created_at);
CREATE TABLE IF NOT EXISTS event_ranks(
  event_id INTEGER NOT NULL, player_id INTEGER NOT NULL, rnk INTEGER NOT NULL,
  score INTEGER NOT NULL, PRIMARY KEY(event_id, player_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS event_ranks_order ON event_ranks(event_id, rnk, player_id);
CREATE TABLE IF NOT EXISTS event_snapshots(
  event_id INTEGER PRIMARY KEY, built_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS rank_totals(
  board INTEGER NOT NULL, player_id INTEGER NOT NULL, score INTEGER NOT NULL,
  PRIMARY KEY(player_id, board)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS rank_totals_order ON rank_totals(board, score DESC, player_id);
CREATE TABLE IF NOT EXISTS rank_hist(
  board INTEGER NOT NULL, lvl INTEGER NOT NULL, bucket INTEGER NOT NULL, n INTEGER NOT NULL,
  PRIMARY KEY(board, lvl, bucket)) WITHOUT ROWID;
)";

constexpr const char* kPostgresSchema = R"(
CREATE TABLE IF NOT EXISTS players(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, uuid TEXT NOT NULL,
  salt TEXT NOT NULL, cred_hash TEXT NOT NULL, name TEXT NOT NULL, lvl BIGINT NOT NULL,
  ball BIGINT NOT NULL, stage BIGINT NOT NULL, back BIGINT NOT NULL, coin BIGINT NOT NULL,
  stone BIGINT NOT NULL, ticket BIGINT NOT NULL, os TEXT NOT NULL, last_play TEXT NOT NULL,
  event_play TEXT NOT NULL, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS players_uuid ON players(uuid);
CREATE TABLE IF NOT EXISTS events(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, title TEXT NOT NULL,
  disp_start BIGINT NOT NULL, disp_end BIGINT NOT NULL, start_at BIGINT NOT NULL,
  end_at BIGINT NOT NULL, ref_score BIGINT NOT NULL, tickets BIGINT NOT NULL,
  ads BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS events_disp ON events(disp_start);
CREATE TABLE IF NOT EXISTS event_scores(
  event_id BIGINT NOT NULL, player_id BIGINT NOT NULL, score BIGINT NOT NULL,
  updated_at BIGINT NOT NULL, PRIMARY KEY(event_id, player_id));
CREATE TABLE IF NOT EXISTS score_requests(
  fingerprint TEXT PRIMARY KEY, created_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS score_requests_age ON score_requests(created_at);
CREATE TABLE IF NOT EXISTS event_ranks(
  event_id BIGINT NOT NULL, player_id BIGINT NOT NULL, rnk BIGINT NOT NULL,
  score BIGINT NOT NULL, PRIMARY KEY(event_id, player_id));
CREATE INDEX IF NOT EXISTS event_ranks_order ON event_ranks(event_id, rnk, player_id);
CREATE TABLE IF NOT EXISTS event_snapshots(
  event_id BIGINT PRIMARY KEY, built_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS rank_totals(
  board BIGINT NOT NULL, player_id BIGINT NOT NULL, score BIGINT NOT NULL,
  PRIMARY KEY(board, player_id));
CREATE INDEX IF NOT EXISTS rank_totals_order ON rank_totals(board, score DESC, player_id);
CREATE TABLE IF NOT EXISTS rank_hist(
  board BIGINT NOT NULL, lvl BIGINT NOT NULL, bucket BIGINT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY(board, lvl, bucket));
)";

constexpr const char* kEventCols =
    "id, title, disp_start, disp_end, start_at, end_at, ref_score, tickets, ads";

Event eventFrom(const Row& r) {
  Event e;
  e.id = r.i64(0);
  e.title = r.text(1);
  e.dispStart = at(r.i64(2));
  e.dispEnd = at(r.i64(3));
  e.start = at(r.i64(4));
  e.end = at(r.i64(5));
  e.refScore = r.i64(6);
  e.tickets = r.i64(7);
  e.ads = r.i64(8);
  return e;
}

std::optional<Event> loadEvent(Tx& tx, EventId id) {
  auto rows = tx.query(std::string("SELECT ") + kEventCols + " FROM events WHERE id = ?1", {id});
  if (rows.empty()) return std::nullopt;
  return eventFrom(rows[0]);
}

bool snapshotStale(const Event& e, std::optional<Time> built, Time now) {
  if (!built) return true;
  if (*built >= e.end) return false;  // final
  if (now >= e.end) return true;      // the final build, once
  return floor<hours>(*built) < floor<hours>(now);
}

std::optional<Time> snapshotTime(Tx& tx, EventId id) {
  auto rows = tx.query("SELECT built_at FROM event_snapshots WHERE event_id = ?1", {id});
  if (rows.empty()) return std::nullopt;
  return at(rows[0].i64(0));
}

void buildSnapshot(Tx& tx, EventId id, Time now) {
  tx.query("DELETE FROM event_ranks WHERE event_id = ?1", {id});
  tx.query(
      "INSERT INTO event_ranks(event_id, player_id, rnk, score) "
      "SELECT event_id, player_id, RANK() OVER (ORDER BY score DESC), score "
      "FROM event_scores WHERE event_id = ?1",
      {id});
  tx.query(
      "INSERT INTO event_snapshots(event_id, built_at) VALUES(?1, ?2) "
      "ON CONFLICT(event_id) DO UPDATE SET built_at = excluded.built_at",
      {id, secs(now)});
}

void buildHistogram(Tx& tx, std::int64_t b) {
  tx.query("DELETE FROM rank_hist WHERE board = ?1", {b});
  tx.query(
      "INSERT INTO rank_hist(board, lvl, bucket, n) SELECT board, 0, score, COUNT(*) "
      "FROM rank_totals WHERE board = ?1 GROUP BY board, score",
      {b});
  tx.query(
      "INSERT INTO rank_hist(board, lvl, bucket, n) SELECT board, 1, score >> 8, COUNT(*) "
      "FROM rank_totals WHERE board = ?1 GROUP BY board, score >> 8",
      {b});
}

class SqlStore final : public Store {
 public:
  SqlStore(std::unique_ptr<Db> db, const StoreOptions& options)
      : db_(std::move(db)), app_(*db_), rowsTtl_(options.rankingRowsTtl) {}

  void init() {
    db_->write([&](Tx& tx) {
      if (tx.postgres()) {
        tx.query("SELECT pg_advisory_xact_lock(7254100)", {});
        tx.script(kPostgresSchema);
      } else {
        tx.script(kSqliteSchema);
      }
      tx.script(AppTables::schema(tx.postgres()));
    });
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
    return out;
  }

  bool updatePlayer(PlayerId id, const PlayerFields& f, Time now) override {
    bool found = false;
    db_->write([&](Tx& tx) {
      found = !tx.query(
                     "UPDATE players SET name = ?2, lvl = ?3, ball = ?4, stage = ?5, back = ?6, "
                     "coin = ?7, stone = ?8, ticket = ?9, os = ?10, last_play = ?11, "
                     "event_play = ?12, updated_at = ?13 WHERE id = ?1 RETURNING id",
                     {id, f.name, f.level, f.ball, f.stage, f.back, f.coin, f.stone, f.ticket, f.os,
                      f.lastPlay, f.eventPlay, secs(now)})
                   .empty();
    });
    return found;
  }

  std::optional<Player> getPlayer(PlayerId id) override {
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
    return out;
  }

  bool verifyCredential(PlayerId id, std::string_view credential) override {
    if (credential.empty()) return false;
    bool ok = false;
    db_->read([&](Tx& tx) {
      auto rows = tx.query("SELECT salt, cred_hash FROM players WHERE id = ?1", {id});
      ok = !rows.empty() && sameHash(credentialHash(rows[0].text(0), credential), rows[0].text(1));
    });
    return ok;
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
    ScoreResult out;
    std::string fp = scoreFingerprint(req);
    db_->write([&](Tx& tx) {
      if (tx.query("SELECT 1 FROM events WHERE id = ?1", {req.event}).empty()) {
        out = {ScoreResult::Kind::UnknownEvent, 0};
        return;
      }
      if (tx.query("SELECT 1 FROM players WHERE id = ?1", {req.player}).empty()) {
        out = {ScoreResult::Kind::UnknownPlayer, 0};
        return;
      }
      bool fresh = !tx.query(
                          "INSERT INTO score_requests(fingerprint, created_at) VALUES(?1, ?2) "
                          "ON CONFLICT DO NOTHING RETURNING 1",
                          {fp, secs(now)})
                        .empty();
      if (!fresh) {
        auto rows =
            tx.query("SELECT score FROM event_scores WHERE event_id = ?1 AND player_id = ?2",
                     {req.event, req.player});
        out = {ScoreResult::Kind::Duplicate, rows.empty() ? 0 : rows[0].i64(0)};
        return;
      }
      auto rows = tx.query(
          "INSERT INTO event_scores(event_id, player_id, score, updated_at) "
          "VALUES(?1, ?2, ?3, ?5) ON CONFLICT(event_id, player_id) DO UPDATE SET "
          "score = CASE WHEN event_scores.score + ?4 < 0 THEN 0 ELSE event_scores.score + ?4 END, "
          "updated_at = ?5 RETURNING score",
          {req.event, req.player, std::max<std::int64_t>(req.amount, 0), req.amount, secs(now)});
      out = {ScoreResult::Kind::Applied, rows.at(0).i64(0)};
    });
    return out;
  }

  std::int64_t eventScore(EventId event, PlayerId player) override {
    std::int64_t score = 0;
    db_->read([&](Tx& tx) { score = liveScore(tx, event, player); });
    return score;
  }

  std::optional<Leaderboard> eventLeaderboard(EventId event, PlayerId player, Time now) override {
    if (!ensureSnapshot(event, now)) return std::nullopt;
    Leaderboard lb;
    db_->read([&](Tx& tx) {
      lb.builtAt = snapshotTime(tx, event).value_or(now);
      // The rows only change with a rebuild: keep them per (event, build time).
      {
        std::lock_guard lock(cacheMutex_);
        auto it = eventRows_.find(event);
        if (it != eventRows_.end() && it->second.first == lb.builtAt) lb.rows = it->second.second;
      }
      if (lb.rows.empty()) {
        auto rows = tx.query(
            "SELECT r.player_id, r.rnk, p.ball, p.lvl, p.name, r.score FROM event_ranks r "
            "JOIN players p ON p.id = r.player_id WHERE r.event_id = ?1 "
            "ORDER BY r.rnk, r.player_id LIMIT 100",
            {event});
        for (const Row& r : rows) {
          lb.rows.push_back({r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.text(4), r.i64(5)});
        }
        std::lock_guard lock(cacheMutex_);
        eventRows_[event] = {lb.builtAt, lb.rows};
      }
      auto own = tx.query("SELECT rnk FROM event_ranks WHERE event_id = ?1 AND player_id = ?2",
                          {event, player});
      lb.playerRank = own.empty() ? 0 : own[0].i64(0);
      lb.playerScore = liveScore(tx, event, player);
    });
    return lb;
  }

  std::optional<PastResult> pastResult(EventId event, PlayerId player, Time now) override {
    std::optional<Event> e = getEvent(event);
    if (!e || now < e->end) return std::nullopt;
    ensureSnapshot(event, now);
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

  bool addRankingScore(PlayerId player, std::int64_t amount, Time playTime) override {
    bool found = false;
    const std::int64_t boards[] = {board(kDay, dayOf(playTime)), board(kWeek, weekOf(playTime)),
                                   board(kMonth, monthOf(playTime))};
    db_->write([&](Tx& tx) {
      found = !tx.query("SELECT 1 FROM players WHERE id = ?1", {player}).empty();
      if (!found) return;
      for (std::int64_t b : boards) addTotal(tx, b, player, amount);
    });
    return found;
  }

  Leaderboard ranking(RankingPeriod period, PlayerId player, Time now) override {
    const std::int64_t b = periodBoard(period, now);
    Leaderboard lb;
    lb.builtAt = now;
    db_->read([&](Tx& tx) {
      lb.rows = rankingRows(tx, b);
      auto own = tx.query("SELECT score FROM rank_totals WHERE board = ?1 AND player_id = ?2",
                          {b, player});
      if (own.empty()) return;
      const std::int64_t s = own[0].i64(0);
      lb.playerScore = s;
      lb.playerRank = 1 + higherThan(tx, b, s);
    });
    return lb;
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

  // ---- maintenance

  int rebuildLeaderboards(Time now) override {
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
      forgetRows(id);
    }
    for (RankingPeriod p :
         {RankingPeriod::Today, RankingPeriod::Yesterday, RankingPeriod::ThisWeek,
          RankingPeriod::LastWeek, RankingPeriod::ThisMonth, RankingPeriod::LastMonth}) {
      const std::int64_t b = periodBoard(p, now);
      db_->write([&](Tx& tx) { buildHistogram(tx, b); });
    }
    db_->write([&](Tx& tx) {
      tx.query("DELETE FROM score_requests WHERE created_at < ?1", {secs(now - kFingerprintKeep)});
    });
    spdlog::info("store: rebuilt {} event snapshots and the ranking histograms", ids.size());
    return static_cast<int>(ids.size());
  }

  SeedResult seedPlayers(const SeedPlan& plan) override {
    SeedResult out;
    if (plan.players <= 0 || plan.credential.empty()) return out;
    const std::string salt = newSalt();
    const std::string hash = credentialHash(salt, plan.credential);
    const std::int64_t boards[] = {board(kDay, dayOf(plan.now)), board(kWeek, weekOf(plan.now)),
                                   board(kMonth, monthOf(plan.now))};
    db_->write([&](Tx& tx) {
      const bool pg = tx.postgres();
      // Rows are generated by the database itself: one statement per table.
      const std::string with =
          pg ? ""
             : "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < ?1) ";
      const std::string from = pg ? " FROM generate_series(1, ?1) AS seq(x)" : " FROM seq";
      const std::int64_t base =
          tx.query("SELECT COALESCE(MAX(id), 0) FROM players", {}).at(0).i64(0);
      tx.query(with +
                   "INSERT INTO players(id, uuid, salt, cred_hash, name, lvl, ball, stage, back, "
                   "coin, stone, ticket, os, last_play, event_play, created_at, updated_at) "
                   "SELECT ?2 + x, 'seed-' || (?2 + x), ?3, ?4, 'Player ' || x, 1 + (x * 37) % 90, "
                   "x % 8, x % 6, x % 5, 0, 0, 3, 'PC', '', '', ?5, ?5" +
                   from,
               {plan.players, base, salt, hash, secs(plan.now)});
      if (pg) {
        tx.query("SELECT setval(pg_get_serial_sequence('players', 'id'), ?1)",
                 {base + plan.players});
      }
      for (std::int64_t b : boards) {
        tx.query(with +
                     "INSERT INTO rank_totals(board, player_id, score) "
                     "SELECT ?2, ?3 + x, (x * 7919) % 4001 - 1000" +
                     from,
                 {plan.players, b, base});
        buildHistogram(tx, b);
      }
      if (plan.event != 0) {
        tx.query(with +
                     "INSERT INTO event_scores(event_id, player_id, score, updated_at) "
                     "SELECT ?2, ?3 + x, (x * 104729) % 5000, ?4" +
                     from,
                 {plan.players, plan.event, base, secs(plan.now)});
      }
      out = {base + 1, plan.players};
    });
    if (plan.event != 0) {
      db_->write([&](Tx& tx) { buildSnapshot(tx, plan.event, plan.now); });
      forgetRows(plan.event);
    }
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
  static std::int64_t liveScore(Tx& tx, EventId event, PlayerId player) {
    auto rows = tx.query("SELECT score FROM event_scores WHERE event_id = ?1 AND player_id = ?2",
                         {event, player});
    return rows.empty() ? 0 : rows[0].i64(0);
  }

  // Number of totals on the board strictly above `s`: coarse blocks above s's block
  // plus exact cells above s inside it.
  static std::int64_t higherThan(Tx& tx, std::int64_t b, std::int64_t s) {
    const std::int64_t blk = block(s);
    auto coarse = tx.query(
        "SELECT COALESCE(SUM(n), 0) FROM rank_hist WHERE board = ?1 AND lvl = 1 AND bucket > ?2",
        {b, blk});
    auto fine = tx.query(
        "SELECT COALESCE(SUM(n), 0) FROM rank_hist WHERE board = ?1 AND lvl = 0 "
        "AND bucket > ?2 AND bucket <= ?3",
        {b, s, blk * (1 << kBlockShift) + ((1 << kBlockShift) - 1)});
    return coarse.at(0).i64(0) + fine.at(0).i64(0);
  }

  // Adds to one board's total and moves the player between histogram cells. Cells are
  // touched in (level, bucket) order so that concurrent PostgreSQL writers never wait
  // on each other in a cycle.
  static void addTotal(Tx& tx, std::int64_t b, PlayerId player, std::int64_t amount) {
    static const std::string update =
        "UPDATE rank_totals SET score = score + ?3 WHERE board = ?1 AND player_id = ?2 "
        "RETURNING score";
    std::optional<std::int64_t> before;
    std::int64_t after = 0;
    auto rows = tx.query(update, {b, player, amount});
    if (!rows.empty()) {
      after = rows[0].i64(0);
      before = after - amount;
    } else {
      rows = tx.query(
          "INSERT INTO rank_totals(board, player_id, score) VALUES(?1, ?2, ?3) "
          "ON CONFLICT DO NOTHING RETURNING score",
          {b, player, amount});
      if (!rows.empty()) {
        after = amount;
      } else {  // another transaction inserted it meanwhile
        rows = tx.query(update, {b, player, amount});
        if (rows.empty()) throw StoreError("ranking total vanished");
        after = rows[0].i64(0);
        before = after - amount;
      }
    }
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> delta;
    if (before) {
      delta[{0, *before}] -= 1;
      delta[{1, block(*before)}] -= 1;
    }
    delta[{0, after}] += 1;
    delta[{1, block(after)}] += 1;
    for (const auto& [cell, d] : delta) {
      if (d == 0) continue;
      tx.query(
          "INSERT INTO rank_hist(board, lvl, bucket, n) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(board, lvl, bucket) DO UPDATE SET n = rank_hist.n + excluded.n",
          {b, cell.first, cell.second, d});
    }
  }

  // False for an unknown event.
  bool ensureSnapshot(EventId event, Time now) {
    std::optional<Event> e;
    bool stale = false;
    db_->read([&](Tx& tx) {
      e = loadEvent(tx, event);
      if (e) stale = snapshotStale(*e, snapshotTime(tx, event), now);
    });
    if (!e) return false;
    if (stale) {
      db_->write([&](Tx& tx) {
        // Another request may have rebuilt it while this one waited.
        if (snapshotStale(*e, snapshotTime(tx, event), now)) buildSnapshot(tx, event, now);
      });
      forgetRows(event);
    }
    return true;
  }

  void forgetRows(EventId event) {
    std::lock_guard lock(cacheMutex_);
    eventRows_.erase(event);
  }

  // The top 100 of a board, served from memory for up to rowsTtl_.
  std::vector<RankRow> rankingRows(Tx& tx, std::int64_t b) {
    const auto t = std::chrono::steady_clock::now();
    if (rowsTtl_.count() > 0) {
      std::lock_guard lock(cacheMutex_);
      auto it = boardRows_.find(b);
      if (it != boardRows_.end() && t - it->second.first < rowsTtl_) return it->second.second;
    }
    auto rows = tx.query(
        "SELECT t.player_id, p.ball, p.lvl, p.name, t.score FROM rank_totals t "
        "JOIN players p ON p.id = t.player_id WHERE t.board = ?1 "
        "ORDER BY t.score DESC, t.player_id LIMIT 100",
        {b});
    std::vector<RankRow> out;
    std::int64_t place = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::int64_t score = r.i64(4);
      if (i == 0 || score != out.back().score) place = static_cast<std::int64_t>(i) + 1;
      out.push_back({r.i64(0), place, r.i64(1), r.i64(2), r.text(3), score});
    }
    if (rowsTtl_.count() > 0) {
      std::lock_guard lock(cacheMutex_);
      if (boardRows_.size() > 64) boardRows_.clear();  // old boards: bound the memory
      boardRows_[b] = {t, out};
    }
    return out;
  }

  std::unique_ptr<Db> db_;
  AppTables app_;
  std::chrono::milliseconds rowsTtl_;
  std::mutex cacheMutex_;
  std::unordered_map<EventId, std::pair<Time, std::vector<RankRow>>> eventRows_;
  std::unordered_map<std::int64_t,
                     std::pair<std::chrono::steady_clock::time_point, std::vector<RankRow>>>
      boardRows_;
};

}  // namespace

std::unique_ptr<Store> makeSqlStore(std::unique_ptr<Db> db, const StoreOptions& options,
                                    std::string& error) {
  auto store = std::make_unique<SqlStore>(std::move(db), options);
  try {
    store->init();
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
