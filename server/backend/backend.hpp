#pragma once
// The game backend: the client's form scripts under the path protocol/backend.hpp
// names, answered from the store as JSON arrays of objects with a "result" member.
// Owns the request rules that the wire format leaves to the server: the
// player's credential, amount bounds, per-player limits and text cleaning.
// The store owns the data rules (score floor, dedupe, ranks, snapshots).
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
};

class Backend {
 public:
  using NowFn = std::function<Time()>;

  Backend(std::shared_ptr<Store> store, std::shared_ptr<Metrics> metrics,
          BackendOptions options = {}, NowFn now = {});

  // Answers one request; never throws.
  HttpResponse handle(const HttpRequest& req);
  // The event search from its cache, without touching the store; nullopt for
  // everything else (then handle() answers it).
  std::optional<HttpResponse> quick(const HttpRequest& req);

  // The most a single match moves the ranking, and an event score.
  static constexpr std::int64_t kRankingPerMatch = 64;
  static std::int64_t eventPerMatch(std::int64_t refScore);

 private:
  struct Ctx;
  HttpResponse userData(Ctx& c);
  HttpResponse eventData(Ctx& c);
  HttpResponse scoreData(Ctx& c);
  HttpResponse resultData(Ctx& c);
  HttpResponse rankingData(Ctx& c);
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
  // The top rows of a board as JSON text, kept for the second they were made
  // in: every asker of that second shares one serialisation.
  std::string rowsText(const std::string& board, const std::vector<RankRow>& rows, Time now);
  std::mutex rowsMutex_;
  std::unordered_map<std::string, std::pair<std::int64_t, std::string>> rowsCache_;
  std::optional<HttpResponse> searchReply_;
  Time searchTime_{};  // the request time it answered
  std::chrono::steady_clock::time_point searchMadeAt_{};
};

}  // namespace tvs
