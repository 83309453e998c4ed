#pragma once
// What the hot writes change, held in memory by the process that owns the store, and
// the rules that change it: the ranking boards, each player's last ranking playTimes
// (a repeated playTime counts once), the live scores of the events being played and the
// score fingerprints not yet written back, the player fields updated but not yet
// written back, the display fields of the players in the top rows.
//
// A hot write is checked first on the caller's thread (unknown player or event, a
// duplicate of something already committed: settled without a log row), then appended
// to the log, and applied here only after its commit, in log order (settle()). The
// same apply replays the log tail at open, so a write counts exactly once. Reads see
// memory first, then the tables. The background writer takes what changed (take())
// and reports what it wrote (written()); only then is anything dropped from memory.
//
// Score fingerprints are checked against memory and then the table; one committed
// after a check began is still in memory when that write is applied, because
// fingerprints stay while a check that began before them is unsettled (the pins).
//
// Tables are read on a reader connection. Boards and events load whole when first
// used (the server loads the shown ones at open), by the check of a write that needs
// them; they stay while a checked write holds them, so applying never reads a table.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/store/boards.hpp"
#include "server/store/log_rows.hpp"
#include "server/store/rank_index.hpp"
#include "server/store/secrets.hpp"
#include "server/store/sql.hpp"

namespace tvs::sql {

// How a hot write ends: the kind of its result (RankingSendResult::Kind,
// ScoreResult::Kind, or 1/0 for a player update found or not) and an event total.
struct Outcome {
  int kind = 0;
  std::int64_t total = 0;
};
using Done = std::function<void(const Outcome&, std::exception_ptr)>;

// One hot write from its check to its completion.
struct Pending {
  LogRow row;
  bool logged = false;      // false: settled by its check, nothing to write
  Outcome preset;           // the outcome of an unlogged write
  bool eventTotal = false;  // unlogged event duplicate: the total is read when settled
  std::string fingerprint;  // event sends
  bool pinned = false;
  std::uint64_t pin = 0;
  bool holds = false;  // keeps its boards or event in memory until settled
  Done done;
};

// Players known to exist, as a bitset per block of ids (ids are dense).
class IdSet {
 public:
  bool has(std::int64_t id) const;
  void add(std::int64_t id);

 private:
  static constexpr int kShift = 16;
  std::unordered_map<std::int64_t, std::vector<std::uint64_t>> blocks_;
};

// A player's last few ranking playTimes (UTC seconds as sent), oldest first.
struct LastPlays {
  static constexpr std::size_t kKept = 4;
  std::array<std::int64_t, kKept> times{};
  std::uint8_t count = 0;
  bool has(std::int64_t t) const;
  void push(std::int64_t t);
  std::string text() const;  // as stored: "t1 t2 ..."
  static LastPlays parse(std::string_view text);
};

// What changed since the last take, as values in apply order (the writer keeps the
// last of each key).
struct Changes {
  struct Total {
    BoardId board;
    PlayerId player;
    std::int64_t total;
  };
  struct Plays {
    PlayerId player;
    LastPlays times;
  };
  struct Score {
    EventId event;
    PlayerId player;
    std::int64_t score;
    std::int64_t at;
  };
  struct Fingerprint {
    std::string fp;
    std::int64_t at;
    std::uint64_t seq;
  };
  struct Fields {
    PlayerId id;
    PlayerFields fields;
    std::int64_t at;
  };
  std::uint64_t position = 0;  // the last log row these include
  std::vector<Total> totals;
  std::vector<Plays> plays;
  std::vector<Score> scores;
  std::vector<Fingerprint> fingerprints;
  std::vector<Fields> players;
  std::size_t size() const {
    return totals.size() + plays.size() + scores.size() + fingerprints.size() + players.size();
  }
  void append(Changes&& later);  // later's values after these; its position
};

class HotState {
 public:
  explicit HotState(Db& db);
  ~HotState();

  // ---- opening
  // The known players and the last playTimes; `position`: the last log row the tables
  // include.
  void loadCore(std::uint64_t position);
  void preload(Time now);          // the boards shown at `now`, the events on display then
  void replay(const LogRow& row);  // a logged write after the stored position
  std::uint64_t applied() const;

  // ---- checks (caller threads): fill `p` with its row, or settle it as unlogged
  void checkRanking(const RankingSend& send, Pending& p);
  void checkEventScore(const ScoreRequest& request, Time now, Pending& p);
  void checkUpdate(PlayerId id, const PlayerFields& fields, Time now, Pending& p);
  // ---- commits (the appender, in log order)
  std::vector<Outcome> settle(std::vector<Pending>& batch);
  void abandon(std::vector<Pending>& batch);  // a failed batch: nothing applied
  std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

  // ---- reads
  // Rows left out when `knownRows` is their version.
  Leaderboard ranking(BoardId board, PlayerId player, Time now, std::uint64_t knownRows);
  std::optional<std::int64_t> eventScore(EventId event, PlayerId player);  // none: not held
  void holdEvent(EventId event);  // loads its live scores (an event on display being read)
  bool pendingFields(PlayerId id, PlayerFields& fields, Time& updatedAt);
  void playersCreated(PlayerId first, std::int64_t count);

  // ---- the background writer
  Changes take();
  void written(const Changes& c);

  // ---- maintenance (the background writer kept out meanwhile)
  void reloadBoards();  // the held boards from the stored totals, with the later changes
  void forgetLoaded();  // boards and events load again from the tables

 private:
  struct Board;
  struct Event;
  struct Display {
    std::string name;
    std::int64_t ball = 0, level = 0;
    bool filled = false;
  };
  struct Fields {
    PlayerFields fields;
    Time updatedAt{};
    std::uint64_t seq = 0;
  };
  using Lock = std::unique_lock<std::mutex>;

  Outcome apply(const LogRow& row, const std::string& fingerprint, bool replaying);
  Outcome applyRanking(const LogRow& row);
  Outcome applyEventScore(const LogRow& row, const std::string& fingerprint, bool replaying);
  Outcome applyUpdate(const LogRow& row);
  Board& board(BoardId id);
  Event& event(EventId id);
  std::shared_ptr<Board> boardRef(BoardId id);
  void buildRows(const std::shared_ptr<Board>& b, Lock& lock);
  bool known(IdSet& ids, const char* sql, std::int64_t id);
  bool knownPlayer(PlayerId id);
  bool knownEvent(EventId id);
  bool storedFingerprint(const std::string& fp);
  void noteNow(Time now);
  void hold(Pending& p, int delta);
  void unpin(Pending& p);
  void release(Pending& p);  // its pin and its holds
  void evict(const Changes& c);

  Db& db_;
  mutable std::mutex m_;
  std::uint64_t applied_ = 0, written_ = 0;
  Time maxNow_{};
  IdSet players_, events_;
  std::unordered_map<BoardId, std::shared_ptr<Board>> boards_;
  std::unordered_map<EventId, std::unique_ptr<Event>> eventScores_;
  std::unordered_map<PlayerId, LastPlays> plays_;
  std::unordered_map<std::string, std::uint64_t> fingerprints_;  // -> seq applied
  std::vector<Changes::Fingerprint> fingerprintsLater_;          // written, kept by a pin
  std::multiset<std::uint64_t> pins_;
  std::unordered_map<PlayerId, Fields> fields_;
  std::unordered_map<PlayerId, Display> display_;
  std::uint64_t displayGen_ = 1, rowsVersion_ = 0;
  Changes changes_;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace tvs::sql
