#pragma once
// The game backend: the client's form scripts under the path protocol/backend.hpp
// names, answered from the store as JSON arrays of objects with a "result" member.
// Owns the request rules that the wire format leaves to the server: the
// player's credential, amount bounds, per-player limits and text cleaning.
// The store owns the data rules (score floor, dedupe, ranks, snapshots).
//
// Each request goes where its store work allows: the hot writes (player
// update, event score, ranking send) through the store's asynchronous calls,
// answered from the completion, so no thread waits on a commit; what the store
// answers from memory (rankings, credentials, the event search, an event
// leaderboard whose snapshot is current) at once on the calling thread; what
// may block long (create, the event leaderboard's snapshot builds, past
// results) on a worker thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/common/http_types.hpp"
#include "server/common/metrics.hpp"
#include "server/common/rate_limit.hpp"
#include "server/store/store.hpp"

namespace tvs {

struct BackendOptions {
  // Requests per second per player id (and per UUID for "create"); <= 0 disables.
  double playerRate = 10;
  double playerBurst = 40;
  // How many matches one kept amount may sum.
  int maxMatchesPerEventSend = 50;
  int maxMatchesPerRankingSend = 200;
  // Sanity budget on gains over time, in matches: a burst of the per-send cap,
  // refilled by one match every `secondsPerMatch` seconds.
  double secondsPerMatch = 10;
  // How long the answer to "search" is reused (events change rarely); 0: never.
  std::chrono::milliseconds searchCacheTime{1000};
  // How long an event (by id) is reused to judge score sends; 0: never.
  std::chrono::milliseconds eventCacheTime{1000};
};

class Backend {
 public:
  using NowFn = std::function<Time()>;

  Backend(std::shared_ptr<Store> store, std::shared_ptr<Metrics> metrics,
          BackendOptions options = {}, NowFn now = {});

  // Answers one request, blocking until its store work is done; never throws.
  HttpResponse handle(const HttpRequest& req);
  // Answers without blocking on the store: true when it took the request (then
  // `done` is called exactly once, at once or from a store thread); false when
  // the request needs a worker thread (then call handle() there).
  bool handleAsync(const HttpRequest& req, Responder done);
  // The event search from its cache, without touching the store; nullopt for
  // everything else (then handle() answers it).
  std::optional<HttpResponse> quick(const HttpRequest& req);

  // The most a single match moves the ranking, and an event score.
  static constexpr std::int64_t kRankingPerMatch = 64;
  static std::int64_t eventPerMatch(std::int64_t refScore);

 private:
  struct Ctx;
  // A handler's reply, or nullopt when a store write answers through Ctx::done.
  using Answer = std::optional<HttpResponse>;
  bool route(const HttpRequest& req, const Responder& done, bool mayBlock);
  Answer dispatch(Ctx& c, std::string_view script);
  Answer userData(Ctx& c);
  Answer updatePlayer(Ctx& c, const PlayerFields& fields);
  Answer eventData(Ctx& c);
  Answer scoreData(Ctx& c);
  Answer sendEventScore(Ctx& c, EventId eventId, PlayerId userId);
  Answer resultData(Ctx& c);
  Answer rankingData(Ctx& c);
  Answer sendRanking(Ctx& c);
  // Checks the credential for `userId` and the per-player limit; a reply when refused.
  std::optional<HttpResponse> authorize(Ctx& c, PlayerId userId);
  std::optional<HttpResponse> playerLimit(Ctx& c, const std::string& key);

  std::shared_ptr<Store> store_;
  std::shared_ptr<Metrics> metrics_;
  BackendOptions options_;
  NowFn now_;
  RateLimiter playerLimiter_;
  RateLimiter eventGainBudget_;    // per event and player, in matches
  RateLimiter rankingGainBudget_;  // per player, in matches

  std::mutex searchMutex_;
  // The top rows of a board as JSON text, kept while the board's rows version
  // stays (or, unversioned, for the second they were made in): every asker
  // shares one serialisation, and the store copies no rows for a known version.
  // Keyed by event id; the ranking periods below zero.
  struct RowsText {
    std::uint64_t version = 0;
    std::int64_t second = 0;
    std::shared_ptr<const std::string> text;
  };
  RowsText keptRows(std::int64_t key);
  // `kept` as keptRows gave it before the store was asked with its version.
  std::shared_ptr<const std::string> rowsText(std::int64_t key, const RowsText& kept,
                                              const Leaderboard& board, Time now);
  std::mutex rowsMutex_;
  std::unordered_map<std::int64_t, RowsText> rowsCache_;
  // Events by id, kept as search keeps its answer, to judge score sends
  // without a table read each.
  std::optional<Event> event(EventId id, Time now);
  struct KnownEvent {
    std::optional<Event> event;
    Time askedAt{};
    std::chrono::steady_clock::time_point madeAt{};
  };
  std::mutex eventsMutex_;
  std::unordered_map<EventId, KnownEvent> events_;
  std::optional<HttpResponse> searchReply_;
  Time searchTime_{};  // the request time it answered
  std::chrono::steady_clock::time_point searchMadeAt_{};
};

}  // namespace tvs
