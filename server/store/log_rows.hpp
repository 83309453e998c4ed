#pragma once
// The log of hot writes: one small row per ranking send, event score send or player
// update, numbered by an increasing sequence. How each write becomes a row and back,
// and the statements that append, read and trim the log (table store_log: in
// talvorine-log.db on SQLite, beside the tables on PostgreSQL).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/store/sql.hpp"

namespace tvs::sql {

enum class LogKind : std::int64_t { Ranking = 1, EventScore = 2, PlayerUpdate = 3 };

struct LogRow {
  std::uint64_t seq = 0;
  LogKind kind = LogKind::Ranking;
  PlayerId player = 0;
  std::array<std::int64_t, 8> n{};
  std::array<std::string, 4> s;
};

LogRow logRanking(const RankingSend& send);
LogRow logEventScore(const ScoreRequest& request, Time now);
LogRow logUpdate(PlayerId id, const PlayerFields& fields, Time now);

RankingSend rankingOf(const LogRow& row);
ScoreRequest scoreOf(const LogRow& row);
PlayerFields fieldsOf(const LogRow& row);
Time timeOf(const LogRow& row);  // the write's `now`

// Schema of the log (SQLite: run on the log's own file).
const char* logSchema(bool postgres);
// Appends the rows in one statement per chunk (PostgreSQL) or one per row (SQLite: call
// it inside the open transaction).
void appendLog(Tx& tx, const std::vector<const LogRow*>& rows);
// The rows after `after`, in order.
void readLog(Tx& tx, std::uint64_t after, const std::function<void(const LogRow&)>& fn);
std::uint64_t lastLogged(Tx& tx);  // the highest sequence in the log, 0 when empty
void trimLog(Tx& tx, std::uint64_t upTo);

}  // namespace tvs::sql
