// The log's rows and statements (log_rows.hpp).
#include "server/store/log_rows.hpp"

namespace tvs::sql {

namespace {

// Packs each kind of hot write into one fixed shape of eight integers and four strings and unpacks
// it again, so one table and one append statement serve them all. What a slot means depends on the
// row's kind, so a packer and its unpacker must agree on positions. The packers leave seq at 0; it
// has to be set before appendLog, which writes it as it stands. readLog returns rows in seq order,
// and trimLog deletes from the low end.
constexpr const char* kCols = "seq, kind, player, n1, n2, n3, n4, n5, n6, n7, n8, s1, s2, s3, s4";

// The first statement takes one row, the second one array per column. The last string gives the
// column types in the same order: eleven integers (seq, kind, player, n1 to n8), then four texts.
constexpr BulkSql kAppend = {
    "INSERT INTO store_log(seq, kind, player, n1, n2, n3, n4, n5, n6, n7, n8, s1, s2, s3, s4) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
    "INSERT INTO store_log(seq, kind, player, n1, n2, n3, n4, n5, n6, n7, n8, s1, s2, s3, s4) "
    "SELECT * FROM unnest(?1::bigint[], ?2::bigint[], ?3::bigint[], ?4::bigint[], "
    "?5::bigint[], ?6::bigint[], ?7::bigint[], ?8::bigint[], ?9::bigint[], ?10::bigint[], "
    "?11::bigint[], ?12::text[], ?13::text[], ?14::text[], ?15::text[])",
    "iiiiiiiiiiitttt"};

}  // namespace

LogRow logRanking(const RankingSend& send) {
  LogRow r;
  r.kind = LogKind::Ranking;
  r.player = send.player;
  // The five slots not named here become 0, which the NOT NULL columns accept.
  r.n = {send.amount, secs(send.playTime), secs(send.now)};
  return r;
}

LogRow logEventScore(const ScoreRequest& request, Time now) {
  LogRow r;
  r.kind = LogKind::EventScore;
  r.player = request.player;
  r.n = {request.event, request.amount, secs(now)};
  r.s = {request.roomId, request.type};
  return r;
}

LogRow logUpdate(PlayerId id, const PlayerFields& f, Time now) {
  LogRow r;
  r.kind = LogKind::PlayerUpdate;
  r.player = id;
  // An update uses all eight integers, the time last in n[7]; another integer field would need a
  // wider row.
  r.n = {f.level, f.ball, f.stage, f.back, f.coin, f.stone, f.ticket, secs(now)};
  r.s = {f.name, f.os, f.lastPlay, f.eventPlay};
  return r;
}

RankingSend rankingOf(const LogRow& r) {
  return {r.player, r.n[0], at(r.n[1]), at(r.n[2])};
}

ScoreRequest scoreOf(const LogRow& r) {
  return {r.n[0], r.player, r.s[0], r.s[1], r.n[1]};
}

PlayerFields fieldsOf(const LogRow& r) {
  // Filled by position, so reordering the members of PlayerFields could swap values without a
  // compile error.
  return {r.s[0], r.n[0], r.n[1], r.n[2], r.n[3], r.n[4], r.n[5], r.n[6], r.s[1], r.s[2], r.s[3]};
}

Time timeOf(const LogRow& r) {
  switch (r.kind) {
    case LogKind::Ranking:
      return at(r.n[2]);
    case LogKind::EventScore:
      return at(r.n[2]);
    case LogKind::PlayerUpdate:
      return at(r.n[7]);
  }
  // Reached only by a kind outside the three, which readLog's unchecked cast lets through.
  return {};
}

const char* logSchema(bool postgres) {
  return postgres ? R"(
CREATE TABLE IF NOT EXISTS store_log(
  seq BIGINT PRIMARY KEY, kind BIGINT NOT NULL, player BIGINT NOT NULL,
  n1 BIGINT NOT NULL, n2 BIGINT NOT NULL, n3 BIGINT NOT NULL, n4 BIGINT NOT NULL,
  n5 BIGINT NOT NULL, n6 BIGINT NOT NULL, n7 BIGINT NOT NULL, n8 BIGINT NOT NULL,
  s1 TEXT NOT NULL, s2 TEXT NOT NULL, s3 TEXT NOT NULL, s4 TEXT NOT NULL);
)"
                  : R"(
CREATE TABLE IF NOT EXISTS store_log(
  seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL, player INTEGER NOT NULL,
  n1 INTEGER NOT NULL, n2 INTEGER NOT NULL, n3 INTEGER NOT NULL, n4 INTEGER NOT NULL,
  n5 INTEGER NOT NULL, n6 INTEGER NOT NULL, n7 INTEGER NOT NULL, n8 INTEGER NOT NULL,
  s1 TEXT NOT NULL, s2 TEXT NOT NULL, s3 TEXT NOT NULL, s4 TEXT NOT NULL);
)";
}

void appendLog(Tx& tx, const std::vector<const LogRow*>& rows) {
  std::vector<Value> flat;
  flat.reserve(rows.size() * 15);
  for (const LogRow* r : rows) {
    flat.emplace_back(static_cast<std::int64_t>(r->seq));
    flat.emplace_back(static_cast<std::int64_t>(r->kind));
    flat.emplace_back(r->player);
    // Must follow the column order of kAppend, 15 values a row: 3 rows give 45.
    for (std::int64_t n : r->n) flat.emplace_back(n);
    for (const std::string& s : r->s) flat.emplace_back(s);
  }
  bulk(tx, kAppend, flat);
}

void readLog(Tx& tx, std::uint64_t after, const std::function<void(const LogRow&)>& fn) {
  const std::int64_t from = static_cast<std::int64_t>(after);
  const Value params[] = {from};
  tx.each(std::string("SELECT ") + kCols + " FROM store_log WHERE seq > ?1 ORDER BY seq", params,
          [&](const Row& row) {
            LogRow r;
            r.seq = static_cast<std::uint64_t>(row.i64(0));
            r.kind = static_cast<LogKind>(row.i64(1));
            r.player = row.i64(2);
            // Columns 0 to 2 are seq, kind and player, so n1 to n8 are 3 to 10 and s1 to s4 are 11
            // to 14.
            for (std::size_t i = 0; i < r.n.size(); ++i) r.n[i] = row.i64(3 + i);
            for (std::size_t i = 0; i < r.s.size(); ++i) r.s[i] = row.text(11 + i);
            fn(r);
          });
}

std::uint64_t lastLogged(Tx& tx) {
  // MAX over an empty table yields one NULL row, which COALESCE turns into 0.
  auto rows = tx.query("SELECT COALESCE(MAX(seq), 0) FROM store_log", {});
  return rows.empty() ? 0 : static_cast<std::uint64_t>(rows[0].i64(0));
}

void trimLog(Tx& tx, std::uint64_t upTo) {
  // Inclusive, where readLog is exclusive: after trimming to 7, reading after 7 starts at 8 and
  // misses nothing kept.
  tx.query("DELETE FROM store_log WHERE seq <= ?1", {static_cast<std::int64_t>(upTo)});
}

}  // namespace tvs::sql
