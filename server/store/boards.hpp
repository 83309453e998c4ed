#pragma once
// Ranking boards by time: a board is one UTC day, Monday-based week or month, named by
// its kind and first day. Which boards are shown at a time (today and yesterday, this
// and last week, this and last month), and which boards a send counts on.
#include <array>
#include <chrono>
#include <cstdint>

#include "server/store/store.hpp"

namespace tvs::sql {

using BoardId = std::int64_t;

enum BoardKind : std::int64_t { kDay = 1, kWeek = 2, kMonth = 3 };

inline std::chrono::sys_days dayOf(Time t) {
  return std::chrono::floor<std::chrono::days>(t);
}
inline std::chrono::sys_days weekOf(Time t) {
  std::chrono::sys_days d = dayOf(t);
  return d - std::chrono::days{(std::chrono::weekday{d}.c_encoding() + 6) % 7};
}
inline std::chrono::sys_days monthOf(Time t) {
  std::chrono::year_month_day ymd{dayOf(t)};
  return std::chrono::sys_days{ymd.year() / ymd.month() / 1};
}
inline BoardId boardId(BoardKind kind, std::chrono::sys_days first) {
  return kind * 10'000'000LL + 5'000'000LL + first.time_since_epoch().count();
}

// The first day of the period of `kind` that holds `t`.
inline std::chrono::sys_days firstDay(BoardKind kind, Time t) {
  switch (kind) {
    case kDay:
      return dayOf(t);
    case kWeek:
      return weekOf(t);
    case kMonth:
      return monthOf(t);
  }
  return dayOf(t);
}

// The board of `kind` that holds `t`, and the one before it.
inline BoardId boardAt(BoardKind kind, Time t) {
  return boardId(kind, firstDay(kind, t));
}
inline BoardId boardBefore(BoardKind kind, Time t) {
  return boardAt(kind, Time{firstDay(kind, t) - std::chrono::days{1}});
}

inline BoardId periodBoard(RankingPeriod p, Time now) {
  switch (p) {
    case RankingPeriod::Today:
      return boardAt(kDay, now);
    case RankingPeriod::Yesterday:
      return boardBefore(kDay, now);
    case RankingPeriod::ThisWeek:
      return boardAt(kWeek, now);
    case RankingPeriod::LastWeek:
      return boardBefore(kWeek, now);
    case RankingPeriod::ThisMonth:
      return boardAt(kMonth, now);
    case RankingPeriod::LastMonth:
      return boardBefore(kMonth, now);
  }
  return 0;
}

inline constexpr std::array<BoardKind, 3> kBoardKinds = {kDay, kWeek, kMonth};

inline bool shownAt(BoardId b, Time now) {
  for (BoardKind k : kBoardKinds) {
    if (b == boardAt(k, now) || b == boardBefore(k, now)) return true;
  }
  return false;
}

// The day, week and month boards a send counts on: those of its playTime (never later
// than `now`), each replaced by the current board of its kind once it is closed.
inline std::array<BoardId, 3> sendBoards(Time playTime, Time now) {
  const Time t = playTime < now ? playTime : now;
  std::array<BoardId, 3> out{};
  for (std::size_t i = 0; i < kBoardKinds.size(); ++i) {
    const BoardKind k = kBoardKinds[i];
    const BoardId b = boardAt(k, t);
    out[i] = (b == boardAt(k, now) || b == boardBefore(k, now)) ? b : boardAt(k, now);
  }
  return out;
}

}  // namespace tvs::sql
