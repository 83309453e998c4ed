#pragma once
// The store's tables on SQLite and PostgreSQL (CREATE ... IF NOT EXISTS, run at every
// open), and the upgrades of older data folders: the ranking order index and the
// score histograms are gone (boards are ranked in memory), a board's totals are found
// by an index on the board.
namespace tvs::sql {

const char* tablesSchema(bool postgres);

}  // namespace tvs::sql
