#pragma once
// The app service of talvorine-server, on the backend's port: the country
// check, the property script's three modes (CommonInfo, Property,
// Nortification), the privacy pages, the app list, and the analytics collector.
// Paths and names are protocol/appservice.hpp's.
//
// Every failure is answered with a non-2xx status and a text starting
// "Error: ", which the client reads as a failed step; nothing a client sends
// can make it throw. Property and Nortification answers are kept in memory for
// `cacheTime` (by the service's clock), so the start-up checks of many players
// cost one store read a second per bundle; admin changes show within that time.
// A stale answer is refreshed by one request while the others are still given
// it, so a slow store read never holds up the rest.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/appservice/country.hpp"
#include "server/appservice/pages.hpp"
#include "server/common/http_types.hpp"
#include "server/common/metrics.hpp"
#include "server/store/store.hpp"

namespace tvs::app {

struct AppServiceOptions {
  // What the country check answers for local and unknown addresses: two
  // letters, or "" (then the client decides by its time zone).
  std::string defaultCountry;
  // Peers whose X-Forwarded-For is believed; none by default.
  std::vector<IpRange> trustedProxies;
  std::string contactAddress = "support@talvorine.invalid";
  std::chrono::milliseconds cacheTime{1000};
  // Forms are a few short fields; anything longer is refused.
  std::size_t maxBody = 2048;
};

class AppService {
 public:
  using NowFn = std::function<Time()>;

  // `countries` may be null or not loaded: every address then gets the default.
  AppService(std::shared_ptr<Store> store, std::shared_ptr<Metrics> metrics,
             std::shared_ptr<const CountryLookup> countries, AppServiceOptions options,
             NowFn now = {});

  // True for the paths this service answers (the rest is the backend's).
  static bool serves(std::string_view path);
  // Answers one request of serves(); never throws.
  HttpResponse handle(const HttpRequest& req);
  // What needs no store call (country, pages, CommonInfo, cached answers, bad
  // input); nullopt passes the request to handle().
  std::optional<HttpResponse> quick(const HttpRequest& req);

 private:
  std::optional<HttpResponse> route(const HttpRequest& req, bool mayBlock);
  HttpResponse country(const HttpRequest& req);
  std::optional<HttpResponse> getData(const HttpRequest& req, bool mayBlock);
  std::optional<HttpResponse> collect(const HttpRequest& req, bool mayBlock);
  HttpResponse page(const HttpRequest& req);
  // The answer under `key` from the cache, or made by `make` (a store read)
  // when `mayBlock`; nullopt when neither.
  std::optional<HttpResponse> cachedOrMade(const std::string& key, const std::string& endpoint,
                                           bool mayBlock, const std::function<std::string()>& make);
  // A fresh cached body; on the quick path also a stale one while another
  // request refreshes it, the first to find it stale claiming the refresh.
  std::optional<std::string> fromCache(const std::string& key, Time now, bool mayBlock);

  std::shared_ptr<Store> store_;
  std::shared_ptr<Metrics> metrics_;
  std::shared_ptr<const CountryLookup> countries_;
  AppServiceOptions options_;
  NowFn now_;
  Pages pages_;

  struct Cached {
    Time madeAt;
    Time refreshUntil;  // a request is reading the store for it until then
    std::string body;
  };
  std::shared_mutex cacheMutex_;
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace tvs::app
