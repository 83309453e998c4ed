// The background writer (write_back.hpp).
#include "server/store/write_back.hpp"

#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

namespace tvs::sql {

namespace {

// Each BulkSql holds a row-at-a-time statement, a PostgreSQL form taking one array per column, and
// a type letter per parameter: i for bigint, t for text. Scores are stored as absolute totals, not
// increments, so writing a batch again after a failure leaves the same result.
constexpr BulkSql kTotals = {
    "INSERT INTO rank_totals(board, player_id, score) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(board, player_id) DO UPDATE SET score = excluded.score",
    "INSERT INTO rank_totals(board, player_id, score) "
    "SELECT * FROM unnest(?1::bigint[], ?2::bigint[], ?3::bigint[]) "
    "ON CONFLICT(board, player_id) DO UPDATE SET score = excluded.score",
    "iii"};

constexpr BulkSql kPlays = {
    "INSERT INTO rank_plays(player_id, times) VALUES(?1, ?2) "
    "ON CONFLICT(player_id) DO UPDATE SET times = excluded.times",
    "INSERT INTO rank_plays(player_id, times) SELECT * FROM unnest(?1::bigint[], ?2::text[]) "
    "ON CONFLICT(player_id) DO UPDATE SET times = excluded.times",
    "it"};

constexpr BulkSql kScores = {
    "INSERT INTO event_scores(event_id, player_id, score, updated_at) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(event_id, player_id) DO UPDATE SET score = excluded.score, "
    "updated_at = excluded.updated_at",
    "INSERT INTO event_scores(event_id, player_id, score, updated_at) "
    "SELECT * FROM unnest(?1::bigint[], ?2::bigint[], ?3::bigint[], ?4::bigint[]) "
    "ON CONFLICT(event_id, player_id) DO UPDATE SET score = excluded.score, "
    "updated_at = excluded.updated_at",
    "iiii"};

// A fingerprint already in the table keeps its first created_at.
constexpr BulkSql kFingerprints = {
    "INSERT INTO score_requests(fingerprint, created_at) VALUES(?1, ?2) ON CONFLICT DO NOTHING",
    "INSERT INTO score_requests(fingerprint, created_at) "
    "SELECT * FROM unnest(?1::text[], ?2::bigint[]) ON CONFLICT DO NOTHING",
    "ti"};

// An UPDATE and not an upsert: a player id without a row changes nothing.
constexpr BulkSql kPlayers = {
    "UPDATE players SET name = ?2, lvl = ?3, ball = ?4, stage = ?5, back = ?6, coin = ?7, "
    "stone = ?8, ticket = ?9, os = ?10, last_play = ?11, event_play = ?12, updated_at = ?13 "
    "WHERE id = ?1",
    "UPDATE players AS p SET name = u.name, lvl = u.lvl, ball = u.ball, stage = u.stage, "
    "back = u.back, coin = u.coin, stone = u.stone, ticket = u.ticket, os = u.os, "
    "last_play = u.last_play, event_play = u.event_play, updated_at = u.updated_at "
    "FROM unnest(?1::bigint[], ?2::text[], ?3::bigint[], ?4::bigint[], ?5::bigint[], "
    "?6::bigint[], ?7::bigint[], ?8::bigint[], ?9::bigint[], ?10::text[], ?11::text[], "
    "?12::text[], ?13::bigint[]) AS u(id, name, lvl, ball, stage, back, coin, stone, ticket, "
    "os, last_play, event_play, updated_at) WHERE p.id = u.id",
    "itiiiiiiittti"};

// A log WAL longer than this that passive checkpoints never finish (the appender kept
// writing) is finished between two batches.
constexpr int kLogFramesLimit = 4096;

// Sorts by key and keeps the last of each key (apply order).
template <class T, class Key>
void keepLast(std::vector<T>& v, Key key) {
  // The sort must be stable: equal keys stay in apply order, so the last of a run is the newest.
  // Totals 5:10, 3:7, 5:12 sort to 3:7, 5:10, 5:12 and end as 3:7, 5:12. PostgreSQL also refuses
  // an ON CONFLICT DO UPDATE that meets the same key twice in one statement.
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  std::size_t out = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && !(key(v[i]) < key(v[i + 1]))) continue;
    // Skips moving an element onto itself, which could empty its strings.
    if (out != i) v[out] = std::move(v[i]);
    ++out;
  }
  v.resize(out);
}

// Key order of each table, so that neighbouring rows are written together. SQLite keys
// the totals player first (a send's three boards share a page), PostgreSQL board first.
void order(Changes& c, bool postgres) {
  if (postgres) {
    keepLast(c.totals, [](const Changes::Total& t) { return std::pair(t.board, t.player); });
  } else {
    keepLast(c.totals, [](const Changes::Total& t) { return std::pair(t.player, t.board); });
  }
  keepLast(c.plays, [](const Changes::Plays& p) { return p.player; });
  keepLast(c.scores, [](const Changes::Score& s) { return std::pair(s.event, s.player); });
  // The explicit reference return avoids copying the string at each comparison.
  keepLast(c.fingerprints,
           [](const Changes::Fingerprint& f) -> const std::string& { return f.fp; });
  keepLast(c.players, [](const Changes::Fields& f) { return f.id; });
}

}  // namespace

// The thread does not run until start(). logFile may be null, and state is held by reference, so
// it must outlive this object.
WriteBack::WriteBack(std::unique_ptr<Link> tables, std::unique_ptr<Link> logFile, HotState& state,
                     Options options)
    : tables_(std::move(tables)), logFile_(std::move(logFile)), state_(state), options_(options) {}

WriteBack::~WriteBack() {
  stop(false);
}

// appender_ is set before the thread exists, so the loop reads it without a lock. It may be null:
// rounds then skip trimming and pausing.
void WriteBack::start(Appender* appender) {
  appender_ = appender;
  thread_ = std::thread([this] { loop(); });
}

void WriteBack::poke() {
  std::lock_guard lock(m_);
  poked_ = true;
  cv_.notify_all();
}

// m_ is released before the join because loop() needs it again to see stop_. The final round runs
// on the caller's thread, after the loop has ended.
void WriteBack::stop(bool finalRound) {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (!finalRound) return;
  try {
    round();
  } catch (const StoreError& e) {
    spdlog::error("store: the last write-back failed ({}); the log keeps those writes", e.what());
  }
}

void WriteBack::loop() {
  // Behind the network threads and the appender on a busy machine: a write-back
  // may take a while, and the replies that wait on those threads may not.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock lock(m_);
  while (!stop_) {
    cv_.wait_for(lock, options_.every, [&] { return stop_ || poked_; });
    if (stop_) break;
    // Cleared before the round, so a poke arriving while the round runs with the lock released
    // starts another one at once.
    poked_ = false;
    lock.unlock();
    try {
      round();
    } catch (const StoreError& e) {
      spdlog::error("store: writing back failed, will retry: {}", e.what());
    }
    lock.lock();
  }
}

void WriteBack::round() {
  std::lock_guard lock(roundMutex_);
  roundHeld();
}

// The caller holds roundMutex_, which guards carried_, carrying_ and written_.
void WriteBack::roundHeld() {
  Changes c = state_.take();
  if (carrying_) {
    // The failed batch goes first and the newer changes after it, so keepLast lets the newer value
    // win: a carried total of 10 followed by 12 writes 12.
    carried_.append(std::move(c));
    c = std::move(carried_);
    carried_ = Changes{};
    carrying_ = false;
  }
  // A batch without rows still goes through when its position has advanced, so that the stored
  // log_position follows.
  if (c.size() == 0 && c.position <= written_) return;
  order(c, tables_->tx().postgres());
  try {
    write(c);
  } catch (...) {
    tables_->rollback();
    tables_->heal();
    // write() takes the batch as const, so it is still whole here and the next round retries it.
    carried_ = std::move(c);
    carrying_ = true;
    throw;
  }
  // Reached only after the commit. Trimming the log earlier could lose writes that are not yet in
  // the tables.
  written_ = c.position;
  state_.written(c);
  if (appender_ && !options_.keepLog) appender_->trimTo(written_);
  // The rows are already committed, so a failed checkpoint must not make the round count as
  // failed.
  try {
    checkpoint();
  } catch (const StoreError& e) {
    spdlog::warn("store: checkpoint failed: {}", e.what());
  }
}

void WriteBack::write(const Changes& c) {
  std::vector<Value> totals, plays, scores, fingerprints, players;
  // Values are laid flat in the ?1, ?2, ... order of the matching statement, so two totals give
  // six values. A changed column order must be changed in both places.
  for (const auto& t : c.totals) totals.insert(totals.end(), {t.board, t.player, t.total});
  for (const auto& p : c.plays) plays.insert(plays.end(), {p.player, p.times.text()});
  for (const auto& s : c.scores) scores.insert(scores.end(), {s.event, s.player, s.score, s.at});
  for (const auto& f : c.fingerprints) fingerprints.insert(fingerprints.end(), {f.fp, f.at});
  for (const auto& p : c.players) {
    const PlayerFields& f = p.fields;
    players.insert(players.end(), {p.id, f.name, f.level, f.ball, f.stage, f.back, f.coin, f.stone,
                                   f.ticket, f.os, f.lastPlay, f.eventPlay, p.at});
  }
  Tx& tx = tables_->tx();
  tables_->begin();
  bulk(tx, kTotals, totals);
  bulk(tx, kPlays, plays);
  bulk(tx, kScores, scores);
  bulk(tx, kFingerprints, fingerprints);
  bulk(tx, kPlayers, players);
  // Stored in the same transaction as the rows, so after a crash the position and the tables
  // agree.
  tx.query("UPDATE store_meta SET value = ?1 WHERE name = 'log_position'",
           {static_cast<std::int64_t>(c.position)});
  // On PostgreSQL the log sits beside the tables: trimmed in the same transaction.
  if (tx.postgres() && !options_.keepLog) trimLog(tx, c.position);
  tables_->commit();
}

void WriteBack::checkpoint() {
  int frames = 0;
  // An unfinished result is ignored here; a later round carries on.
  tables_->checkpoint(frames);
  if (!logFile_) return;
  // SQLite can reuse a WAL from its start only once all its frames are copied back, which steady
  // appends can prevent. With 5000 frames and 4990 copied, the appender is paused for a second
  // try; with 3000 it waits for a later round.
  if (logFile_->checkpoint(frames) || frames < kLogFramesLimit || !appender_) return;
  appender_->whilePaused([&] { logFile_->checkpoint(frames); });
}

}  // namespace tvs::sql
