#pragma once
// The server's storage: players, events, event scores and leaderboards, rankings;
// the app service's releases, maintenance switches and notices; analytics counts.
//
// One interface, two engines: SQLite in a data folder (default) and PostgreSQL
// (`openStore("postgresql://...")`). Both keep the same schema and rules; the rules
// live once in sql_store.cpp over a small connection layer.
//
// Contract for callers (the HTTP endpoints and the admin CLI):
// - Every method is thread-safe. The hot writes (ranking sends, event score sends,
//   player updates) have asynchronous forms whose completion runs after the write is
//   durable; the blocking forms wait on them. Other writes return once durable.
// - One process owns a store's hot state (the server): it keeps the boards, the live
//   event scores and the recent writes in memory. Another process opening the same
//   store (an admin command beside a running server) may read players and events and
//   change events and app settings; the calls that need the hot state throw
//   StoreError there.
// - A storage failure (disk, lost connection, broken schema) throws StoreError;
//   "not found" and refusals are ordinary return values. Catch StoreError at the
//   request boundary and answer with an HTTP error, never with "None".
// - Times are UTC seconds. Text fields are stored as given: the endpoints trim and
//   bound them first. Credentials are never stored or logged, only salted hashes.
//
// Limits: a ranking's rows and places come from boards in memory (O(log n) a place);
// the event leaderboard is a snapshot rebuilt at most once per clock hour, and a final
// one after the end. See README.md for the write path and its figures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvs {

using Clock = std::chrono::system_clock;
using Time = std::chrono::sys_seconds;
using PlayerId = std::int64_t;
using EventId = std::int64_t;

class PointsStore;  // the reward-point service's tables: points_tables.hpp

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fields the client mirrors with every "update" (and sends with "create").
struct PlayerFields {
  std::string name;
  std::int64_t level = 1;  // the client's "rank"
  std::int64_t ball = 0;
  std::int64_t stage = 0;
  std::int64_t back = 0;
  std::int64_t coin = 0;
  std::int64_t stone = 0;
  std::int64_t ticket = 0;
  std::string os;
  std::string lastPlay;   // the client's date-time text, kept as sent
  std::string eventPlay;  // same
};

struct Player {
  PlayerId id = 0;
  std::string uuid;
  PlayerFields fields;
  Time createdAt{};
  Time updatedAt{};
};

struct CreateResult {
  enum class Kind {
    Created,   // a new player
    Existing,  // same UUID and credential as an earlier create: that player again
    Invalid,   // empty UUID or credential
  };
  Kind kind = Kind::Invalid;
  PlayerId id = 0;
};

struct NewEvent {
  std::string title;
  Time dispStart{}, dispEnd{};  // display window: the event is "current" inside it
  Time start{}, end{};          // playable period
  std::int64_t refScore = 0;
  std::int64_t tickets = 0;  // daily ticket top-up ("PlayCount")
  std::int64_t ads = 0;      // daily video entries ("AdCount")
};

struct Event : NewEvent {
  EventId id = 0;
};

struct ScoreRequest {
  EventId event = 0;
  PlayerId player = 0;
  std::string roomId;
  std::string type;  // "KEEP", "FIX", "RESULT", "VIDEO-1", "VIDEO-2"
  std::int64_t amount = 0;
};

struct ScoreResult {
  enum class Kind {
    Applied,    // added; the total never goes below 0
    Duplicate,  // identical request seen before: nothing added
    UnknownEvent,
    UnknownPlayer,
  };
  Kind kind = Kind::UnknownEvent;
  std::int64_t total = 0;  // the player's event score after the call
};

// One row of a leaderboard or ranking; field names follow the reply members.
struct RankRow {
  PlayerId userId = 0;     // "UserID"
  std::int64_t rank = 0;   // "Rank": 1 + the number of strictly higher scores
  std::int64_t ball = 0;   // "UserBall"
  std::int64_t level = 0;  // "UserRank"
  std::string name;        // "UserName"
  std::int64_t score = 0;  // "Score"
};

struct Leaderboard {
  std::vector<RankRow> rows;     // at most 100, best first, ties by player id
  std::int64_t playerRank = 0;   // 0 = not ranked
  std::int64_t playerScore = 0;  // live score (event) or period total (ranking)
  Time builtAt{};                // event snapshots: when built; rankings: now
  // Names `rows` of this board: the same board and version are the same rows, so
  // a caller may keep their serialisation. 0: not versioned.
  std::uint64_t rowsVersion = 0;
};

// A ranking send as the game makes it.
struct RankingSend {
  PlayerId player = 0;
  std::int64_t amount = 0;  // may be negative
  Time playTime{};          // the game's "playTime"
  Time now{};               // when it arrived
};

struct RankingSendResult {
  enum class Kind {
    Applied,
    Duplicate,  // this player's send with this playTime was counted before: nothing added
    UnknownPlayer,
  };
  Kind kind = Kind::UnknownPlayer;
};

// How an asynchronous write ends: called exactly once, on a store thread, after
// the write is durable; `error` is set (and `result` default) when it failed. It
// must return quickly: hand the reply to the connection's thread and go.
template <class T>
using Completion = std::function<void(T result, std::exception_ptr error)>;

struct PastResult {
  EventId event = 0;
  std::string title;
  Time start{}, end{};
  std::int64_t rank = 0;  // final place; 0 when the player had no score
  std::int64_t score = 0;
};

enum class RankingPeriod { Today, Yesterday, ThisWeek, LastWeek, ThisMonth, LastMonth };
// "today", "yesterday", "this week", "last week", "this month", "last month".
std::optional<RankingPeriod> parseRankingPeriod(std::string_view mode);
std::string_view rankingPeriodName(RankingPeriod p);

struct SeedPlan {
  std::int64_t players = 0;
  std::string credential;  // shared by all seeded players (benchmarks only)
  EventId event = 0;       // also give every player a score in this event (0 = none)
  Time now{};              // ranking totals go to the day, week and month of this time
};

struct SeedResult {
  PlayerId firstId = 0;  // seeded ids are firstId .. firstId + players - 1
  std::int64_t players = 0;
};

// --- the app service

// The newest published version of an app on one platform.
struct AppRelease {
  std::string platform;  // "Android", "iOS"
  std::string storeId;   // the platform store's identifier of the app
  std::string version;   // dotted decimal, "1.4.2"
  Time updatedAt{};
};

// One bundle's maintenance switch and releases; "All" has only the switch. An
// unknown bundle reads as not in maintenance with no releases.
struct AppBundle {
  std::string bundle;
  bool maintenance = false;
  std::vector<AppRelease> releases;  // by platform name
};

struct NewNotice {
  std::string bundle;  // an app's bundle, or "All"
  std::string os;      // "Android", "iOS" or "All"
  std::string textEn, textJa;
  std::string link;                 // "" : none
  std::optional<Time> from, until;  // shown in [from, until); none: open ended
};

struct Notice : NewNotice {
  std::int64_t id = 0;
  Time createdAt{};
};

// One analytics event. The player's number only decides whether this is the
// player's first event of the day on that platform; it is kept for two days.
struct AnalyticsHit {
  Time at{};
  std::string platform, event;
  PlayerId player = 0;  // 0: the game has no player number yet
};

struct AnalyticsCount {
  std::chrono::sys_days day{};
  std::string platform;
  std::string event;  // an event name, or "visitors": distinct players of that day
  std::int64_t count = 0;
};
inline constexpr const char* kVisitorsCount = "visitors";

struct StoreOptions {
  int poolSize = 8;  // PostgreSQL connections; SQLite reader connections
  // The server: wait a few seconds for the store to be free, and fail to open when
  // another process still owns it. Otherwise a store owned elsewhere opens without
  // its hot state (see the contract above).
  bool serve = false;
  // Load the shown ranking boards and the playable events' scores while opening
  // (the server); without it they load on first use.
  bool loadAtOpen = false;
  // The background writer writes changes back to the tables this often, or sooner
  // once this many wait.
  std::chrono::milliseconds writeBackEvery{2000};
  std::size_t writeBackAfter = 200'000;
  // Players whose salt and credential hash are kept in memory (a bounded cache).
  std::size_t credentialCache = std::size_t{1} << 20;
  // How long an event leaderboard answers from memory on the event as last read from
  // the table (another process may end the event); then it is read again.
  std::chrono::milliseconds eventTrusted{1000};

  // Tests only. crashOnClose: a close ends as a kill would after the last commit (no
  // write-back, the log stays). keepLog: written-back log rows are never trimmed.
  // beforeCommit: runs on the log's writer before each commit; a throw fails the batch.
  bool crashOnClose = false;
  bool keepLog = false;
  std::function<void()> beforeCommit;
};

class Store {
 public:
  virtual ~Store() = default;

  // --- players
  virtual CreateResult createPlayer(std::string_view uuid, std::string_view credential,
                                    const PlayerFields& fields, Time now) = 0;
  // False when the player does not exist.
  virtual bool updatePlayer(PlayerId id, const PlayerFields& fields, Time now) = 0;
  virtual void updatePlayerAsync(PlayerId id, const PlayerFields& fields, Time now,
                                 Completion<bool> done) = 0;
  virtual std::optional<Player> getPlayer(PlayerId id) = 0;
  // Constant-time comparison of the salted hash; false for an unknown player.
  virtual bool verifyCredential(PlayerId id, std::string_view credential) = 0;

  // --- events
  virtual EventId addEvent(const NewEvent& event) = 0;
  virtual std::vector<Event> listEvents() = 0;  // by id
  // Closes play now: the end (and a later start) move to `now`; the display window
  // stays, so players see the event closed. False for an unknown event.
  virtual bool endEvent(EventId id, Time now) = 0;
  virtual std::optional<Event> getEvent(EventId id) = 0;
  // The event whose display window [dispStart, dispEnd) holds `now`; when several
  // do, the one whose window opened last.
  virtual std::optional<Event> currentEvent(Time now) = 0;

  // --- event scores
  // Adds `amount` (may be negative) to the player's score in the event, flooring
  // the total at 0. An identical request (event, player, room, type, amount) counts
  // once. Whether the event is still playable is the caller's rule.
  virtual ScoreResult addEventScore(const ScoreRequest& request, Time now) = 0;
  virtual void addEventScoreAsync(const ScoreRequest& request, Time now,
                                  Completion<ScoreResult> done) = 0;
  // The player's live score; 0 when none.
  virtual std::int64_t eventScore(EventId event, PlayerId player) = 0;
  // The snapshot (rebuilt first when older than the current clock hour, or when the
  // event has ended since it was built) with the player's snapshot rank and live
  // score. nullopt for an unknown event. `knownRows`: as for ranking().
  virtual std::optional<Leaderboard> eventLeaderboard(EventId event, PlayerId player, Time now,
                                                      std::uint64_t knownRows = 0) = 0;
  // The same from memory alone, never waiting on a table or a rebuild; nullopt when
  // memory cannot answer (the snapshot is stale or not held, the event unknown here):
  // then ask eventLeaderboard() on a thread that may wait.
  virtual std::optional<Leaderboard> heldEventLeaderboard(EventId /*event*/, PlayerId /*player*/,
                                                          Time /*now*/,
                                                          std::uint64_t /*knownRows*/ = 0) {
    return std::nullopt;
  }
  // A finished event's title, times and the player's final rank and score. nullopt
  // when the event is unknown or not yet over at `now`.
  virtual std::optional<PastResult> pastResult(EventId event, PlayerId player, Time now) = 0;

  // --- rankings
  // The send's amount goes to the day, week and month boards of its playTime (a
  // playTime ahead of `now` counts as `now`). A board no longer shown at `now` (older
  // than yesterday, last week, last month) is closed: its points go to the current
  // board of the same kind instead. A repeated (player, playTime) counts once.
  virtual RankingSendResult addRankingScore(const RankingSend& send) = 0;
  virtual void addRankingScoreAsync(const RankingSend& send,
                                    Completion<RankingSendResult> done) = 0;
  // Top 100 of the period relative to `now`, with the player's place and total.
  // `knownRows`: the rowsVersion whose rows the caller holds already (0: none); when it
  // is still the current one, `rows` is left empty (the version, place and total are set).
  virtual Leaderboard ranking(RankingPeriod period, PlayerId player, Time now,
                              std::uint64_t knownRows = 0) = 0;

  // --- app service
  // Sets the newest version of `bundle` on `release.platform`. An empty storeId
  // keeps the stored one (the bundle itself on the first call).
  virtual void setAppRelease(std::string_view bundle, const AppRelease& release) = 0;
  virtual void setAppMaintenance(std::string_view bundle, bool on, Time now) = 0;
  virtual AppBundle appBundle(std::string_view bundle) = 0;
  virtual std::int64_t addNotice(const NewNotice& notice, Time now) = 0;
  virtual std::vector<Notice> listNotices() = 0;  // by id
  virtual bool removeNotice(std::int64_t id) = 0;
  // Notices for the bundle (or "All") and the os (or "All") whose window holds
  // `now`, by id.
  virtual std::vector<Notice> dueNotices(std::string_view bundle, std::string_view os,
                                         Time now) = 0;
  // Counts the event for its UTC day and platform, and the player as a visitor
  // of that day once.
  virtual void recordAnalytics(const AnalyticsHit& hit) = 0;
  // Counts of the days [from, to], by day, platform and event.
  virtual std::vector<AnalyticsCount> analyticsCounts(std::chrono::sys_days from,
                                                      std::chrono::sys_days to) = 0;

  // --- the reward-point service (points_tables.hpp): plain transactions, no hot state
  virtual PointsStore& points() { throw StoreError("this store keeps no reward points"); }

  // --- maintenance
  // Writes every change back to the tables first. Rebuilds the snapshots of every
  // event that is current or not yet final, and the ranking boards in memory from the
  // stored totals; drops score fingerprints older than 60 days. Returns the number of
  // events rebuilt.
  virtual int rebuildLeaderboards(Time now) = 0;
  // Writes every acknowledged change back to the tables now (the owner also does so in
  // the background, and when it closes).
  virtual void flush() {}
  // Bulk insert for benchmarks: players with ranking totals (and event scores). Not
  // while writes run.
  virtual SeedResult seedPlayers(const SeedPlan& plan) = 0;
  // A cheap round trip, for /healthz.
  virtual bool healthy() = 0;
  virtual std::string_view engine() const = 0;  // "sqlite" or "postgresql"
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is a data
// folder (created when missing) holding talvorine.db. nullptr and `error` set on
// failure.
std::unique_ptr<Store> openStore(const std::string& dataDirOrUrl, std::string& error,
                                 const StoreOptions& options = {});

}  // namespace tvs
