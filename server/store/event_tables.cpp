// Events, snapshots and seeding in the tables (event_tables.hpp).
#include "server/store/event_tables.hpp"

#include "server/store/boards.hpp"

namespace tvs::sql {

using namespace std::chrono;

// eventFrom() reads these by position, so a change of order or a new column must be made in both.
const char* const kEventCols =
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

// For an event ending at 18:00, a build from 14:50 is current at 14:59 and stale at 15:00. One
// made at 18:00 or later is never stale.
bool snapshotStale(const Event& e, std::optional<Time> built, Time now) {
  if (!built) return true;
  // Tested before the clock: after the end, the next test would otherwise call for a build at each
  // read.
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
  // Old places go first, so the insert starts from none for this event. Equal scores share a
  // place: 50, 50, 40 rank 1, 1, 3. Ranks and build time are sure to agree for readers only when
  // the caller runs the three statements in one transaction.
  tx.query("DELETE FROM event_ranks WHERE event_id = ?1", {id});
  tx.query(
      "INSERT INTO event_ranks(event_id, player_id, rnk, score) "
      "SELECT event_id, player_id, RANK() OVER (ORDER BY score DESC), score "
      "FROM event_scores WHERE event_id = ?1",
      {id});
  // Written even when no player has a score, so that an empty snapshot also counts as built.
  tx.query(
      "INSERT INTO event_snapshots(event_id, built_at) VALUES(?1, ?2) "
      "ON CONFLICT(event_id) DO UPDATE SET built_at = excluded.built_at",
      {id, secs(now)});
}

SeedResult seedTables(Tx& tx, const SeedPlan& plan, const std::string& salt,
                      const std::string& hash) {
  const bool pg = tx.postgres();
  const std::string with =
      pg ? "" : "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < ?1) ";
  const std::string from = pg ? " FROM generate_series(1, ?1) AS seq(x)" : " FROM seq";
  // New ids follow the highest one: with 41 there, x = 1 gives player 42.
  const std::int64_t base = tx.query("SELECT COALESCE(MAX(id), 0) FROM players", {}).at(0).i64(0);
  tx.query(with +
               "INSERT INTO players(id, uuid, salt, cred_hash, name, lvl, ball, stage, back, "
               "coin, stone, ticket, os, last_play, event_play, created_at, updated_at) "
               "SELECT ?2 + x, 'seed-' || (?2 + x), ?3, ?4, 'Player ' || x, 1 + (x * 37) % 90, "
               "x % 8, x % 6, x % 5, 0, 0, 3, 'PC', '', '', ?5, ?5" +
               from,
           {plan.players, base, salt, hash, secs(plan.now)});
  // Ids given explicitly do not move PostgreSQL's sequence, so without this a player created later
  // by default id would collide.
  if (pg) {
    tx.query("SELECT setval(pg_get_serial_sequence('players', 'id'), ?1)", {base + plan.players});
  }
  for (BoardKind k : kBoardKinds) {
    // Scores lie between -1000 and 3000; x = 1 gives 3918 - 1000 = 2918.
    tx.query(with +
                 "INSERT INTO rank_totals(board, player_id, score) "
                 "SELECT ?2, ?3 + x, (x * 7919) % 4001 - 1000" +
                 from,
             {plan.players, boardAt(k, plan.now), base});
  }
  if (plan.event != 0) {
    tx.query(with +
                 "INSERT INTO event_scores(event_id, player_id, score, updated_at) "
                 "SELECT ?2, ?3 + x, (x * 104729) % 5000, ?4" +
                 from,
             {plan.players, plan.event, base, secs(plan.now)});
  }
  return {base + 1, plan.players};
}

}  // namespace tvs::sql
