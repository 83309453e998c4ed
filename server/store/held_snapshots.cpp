// Event snapshots held in memory (held_snapshots.hpp).
#include "server/store/held_snapshots.hpp"

#include <algorithm>

#include "server/store/event_tables.hpp"

namespace tvs::sql {

using Steady = std::chrono::steady_clock;

std::optional<Leaderboard> HeldSnapshots::answer(EventId event, PlayerId player, Time now,
                                                 std::uint64_t knownRows, Asker asker) const {
  std::lock_guard lock(m_);
  auto it = held_.find(event);
  if (it == held_.end()) return std::nullopt;
  const Snapshot& s = *it->second;
  // JustRead skips the age tests but not the stale test below.
  if (asker != Asker::JustRead) {
    if (s.expired) return std::nullopt;
    const auto age = Steady::now() - s.readAt;
    // With a trust of 1000 ms, a Blocking asker is sent to the tables from 1000 ms on. At 1200 ms
    // the first Network asker is sent too and sets rereading; later ones are answered from memory
    // until 2000 ms, a limit that also covers a read that failed.
    if (age >= eventTrusted_) {
      if (asker == Asker::Blocking || age >= 2 * eventTrusted_) return std::nullopt;
      if (!s.rereading) {  // this one goes to read it again
        s.rereading = true;
        return std::nullopt;
      }
    }
  }
  if (snapshotStale(s.event, s.builtAt, now)) return std::nullopt;
  Leaderboard lb;
  lb.builtAt = s.builtAt;
  lb.rowsVersion = s.version;
  if (knownRows != s.version) lb.rows = s.rows;
  lb.playerRank = s.place(player);
  return lb;
}

void HeldSnapshots::hold(const Event& e, Time built) {
  {
    std::lock_guard lock(m_);
    auto it = held_.find(e.id);
    // The same build, so rows, places and version stay; only the event row and its trust are
    // renewed.
    if (it != held_.end() && it->second->builtAt == built) {
      it->second->event = e;
      it->second->readAt = Steady::now();
      it->second->expired = false;
      it->second->rereading = false;
      return;
    }
  }
  auto s = std::make_unique<Snapshot>();
  s->event = e;
  s->builtAt = built;
  // Read without m_, so answer() can go on serving from memory meanwhile.
  db_.read([&](Tx& tx) {
    const Value params[] = {e.id};
    tx.each(
        "SELECT r.player_id, r.rnk, p.ball, p.lvl, p.name, r.score FROM event_ranks r "
        "JOIN players p ON p.id = r.player_id WHERE r.event_id = ?1 "
        "ORDER BY r.rnk, r.player_id LIMIT 100",
        params, [&](const Row& r) {
          s->rows.push_back({r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.text(4), r.i64(5)});
        });
    // The order is needed: compact() takes the first and last id as the range, and place()
    // searches by halves.
    tx.each("SELECT player_id, rnk FROM event_ranks WHERE event_id = ?1 ORDER BY player_id", params,
            [&](const Row& r) {
              s->ids.push_back(r.i64(0));
              s->places.push_back(static_cast<std::uint32_t>(r.i64(1)));
            });
  });
  s->compact();
  s->readAt = Steady::now();
  std::lock_guard lock(m_);
  // Starts at 1 and is shared by all events, so 0 matches no held rows and a version is not
  // reused.
  s->version = ++version_;
  held_[e.id] = std::move(s);
  while (held_.size() > kKept) {  // the one read longest ago goes
    auto oldest = std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
      return a.second->readAt < b.second->readAt;
    });
    held_.erase(oldest);
  }
}

std::int64_t HeldSnapshots::Snapshot::place(PlayerId player) const {
  if (ids.empty()) {  // by offset
    // Tested in this order, the difference is never negative. An empty snapshot has no places
    // either and gives 0.
    if (player < first || player - first >= static_cast<PlayerId>(places.size())) return 0;
    return places[static_cast<std::size_t>(player - first)];
  }
  auto found = std::lower_bound(ids.begin(), ids.end(), player);
  if (found == ids.end() || *found != player) return 0;
  return places[static_cast<std::size_t>(found - ids.begin())];
}

// Ids mostly dense (players are numbered in turn): places by offset, 0 for a gap, which
// costs less than the ids and needs no search.
void HeldSnapshots::Snapshot::compact() {
  if (!ids.empty()) {
    const auto span = static_cast<std::uint64_t>(ids.back() - ids.front()) + 1;
    // Ids 10, 11 and 13 span 4, which is within twice 3, so places becomes four entries with 0 for
    // 12. Ids 1 and 100 span 100 and keep the sorted form.
    if (span <= 2 * static_cast<std::uint64_t>(ids.size())) {
      std::vector<std::uint32_t> byOffset(span, 0);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        byOffset[static_cast<std::size_t>(ids[i] - ids.front())] = places[i];
      }
      first = ids.front();
      places = std::move(byOffset);
      // Empty ids are what tells place() to go by offset.
      ids = {};
      return;
    }
  }
  ids.shrink_to_fit();
  places.shrink_to_fit();
}

void HeldSnapshots::forget(EventId event) {
  std::lock_guard lock(m_);
  held_.erase(event);
}

void HeldSnapshots::expire(EventId event) {
  std::lock_guard lock(m_);
  // The rows stay; a hold() with the same build lets them answer again without loading them.
  if (auto it = held_.find(event); it != held_.end()) it->second->expired = true;
}

}  // namespace tvs::sql
