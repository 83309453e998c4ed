#pragma once
// The event leaderboard snapshots that the store's owner holds in memory, so that a
// read of a current snapshot touches no table: per event, the event as last read (to
// judge whether its snapshot is stale), the snapshot's build time, its top rows with a
// version, and every player's place in it (by id offset when the ids are dense, 4 bytes
// a player; else sorted ids beside their places, 12 bytes, by binary search). Loaded
// from the tables after a build or at the first read of a build; a new build replaces
// it. The live score is the hot state's.
//
// The event row is trusted for a while after it was read (StoreOptions::eventTrusted:
// another process may end the event); an end made in this process expires it at once.
// Once the trust runs out, one network-thread read is sent to read it again while the
// others go on answering from memory (for as long again at most), so that the reads of
// one event do not all queue on a worker at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/store/sql.hpp"

namespace tvs::sql {

class HeldSnapshots {
 public:
  static constexpr std::size_t kKept = 8;  // events held at most

  HeldSnapshots(Db& db, std::chrono::milliseconds eventTrusted)
      : db_(db), eventTrusted_(eventTrusted) {}

  // Who asks: a thread that must not wait (it may answer while another reads the
  // event again), one that may wait and reads the event itself when memory cannot
  // answer, or one that has just read it (then memory answers however old it is).
  enum class Asker { Network, Blocking, JustRead };
  // The board (without the score) when the event's snapshot is held and current at
  // `now`; rows left out when `knownRows` is their version.
  std::optional<Leaderboard> answer(EventId event, PlayerId player, Time now,
                                    std::uint64_t knownRows, Asker asker) const;
  // Holds `e` and its snapshot built at `built`, both just read from the tables: loads
  // the snapshot's rows and places when memory holds another build. Callers keep
  // builds out meanwhile.
  void hold(const Event& e, Time built);
  void forget(EventId event);  // rebuilt: load again
  void expire(EventId event);  // the event changed: read it again before answering

 private:
  struct Snapshot {
    Event event;
    std::chrono::steady_clock::time_point readAt{};
    bool expired = false;
    mutable bool rereading = false;  // a read of the event row is on its way
    Time builtAt{};
    std::uint64_t version = 0;
    std::vector<RankRow> rows;
    // Places by player: by offset from `first` (ids empty), or beside the sorted ids.
    PlayerId first = 0;
    std::vector<PlayerId> ids;
    std::vector<std::uint32_t> places;
    std::int64_t place(PlayerId player) const;  // 0: none
    void compact();
  };

  Db& db_;
  const std::chrono::milliseconds eventTrusted_;
  mutable std::mutex m_;
  std::unordered_map<EventId, std::unique_ptr<Snapshot>> held_;
  std::uint64_t version_ = 0;
};

}  // namespace tvs::sql
