/*
 * Answers the app service's HTTP requests: country codes, app information and notices chosen by a
 * form's Mode, analytics hits and fixed pages. handle() and quick() share route(); quick() runs it
 * with mayBlock false and returns nullopt whenever the store would be needed, which leaves the
 * request to handle(). Answers built from the store pass through cachedOrMade(), where cacheMutex_
 * guards cache_, shared for reading and exclusive for changes, and is not held while the store is
 * read. Input is checked before the mayBlock test, so quick() can refuse a bad request itself.
 */
#include "server/appservice/app_service.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/spdlog.h>

#include "protocol/appservice.hpp"
#include "server/appservice/rules.hpp"
#include "server/common/form.hpp"

namespace tvs::app {

namespace wire = tvp::appservice;

namespace {

// The keys contain bundles sent by clients, so the number of entries needs a limit; cachedOrMade()
// empties the cache when it is reached.
constexpr std::size_t kMaxCached = 4096;
// How long one request may take to refresh a stale answer before another tries.
constexpr std::chrono::seconds kRefreshClaim{5};
constexpr const char* kText = "text/plain; charset=utf-8";

// The endpoint and result become metric labels, so callers pass fixed or already checked words,
// not raw input.
HttpResponse text(unsigned status, std::string body, const std::string& endpoint,
                  const std::string& result) {
  HttpResponse r;
  r.status = status;
  r.contentType = kText;
  r.body = std::move(body);
  r.metricEndpoint = endpoint;
  r.metricResult = result;
  return r;
}

// `why` is shown to the client, while `result` goes just to the metrics.
HttpResponse failure(unsigned status, const char* result, const std::string& endpoint,
                     const std::string& why) {
  return text(status, std::string(wire::kErrorWord) + ": " + why + "\n", endpoint, result);
}

HttpResponse json(std::string body, const std::string& endpoint, const char* result = "ok") {
  HttpResponse r = text(200, std::move(body), endpoint, result);
  r.contentType = "application/json; charset=utf-8";
  return r;
}

// A method or body type the path does not take; nullopt when the request is fine.
std::optional<HttpResponse> wrongShape(const HttpRequest& req, const char* method,
                                       const std::string& endpoint, std::size_t maxBody) {
  if (req.method != method) {
    auto r = failure(405, "MethodNotAllowed", endpoint, std::string("use ") + method);
    // HTTP requires a 405 answer to name the allowed methods in this header.
    r.headers.emplace_back("Allow", method);
    return r;
  }
  if (req.body.size() > maxBody)
    return failure(413, "TooLarge", endpoint,
                   "the request body is larger than " + std::to_string(maxBody) + " bytes");
  // A POST without a Content-Type is accepted as a form. The string_view makes this compare
  // characters; two const char pointers would be compared by address.
  if (std::string_view(method) == "POST" && !req.contentType.empty() &&
      !isFormMediaType(req.contentType))
    return failure(415, "UnsupportedMediaType", endpoint,
                   "send an application/x-www-form-urlencoded form");
  return std::nullopt;
}

bool oneOf(std::string_view v, const auto& list) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Explicit ASCII ranges keep the answer independent of the locale, which isalnum would not. The
// limit is 64 bytes.
bool screenShapeOk(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

}  // namespace

// Null metrics are replaced by a private instance, so collect() can count without a test; null
// countries stay null and country() tests for them. The default clock is cut to whole seconds.
// pages_ reads the options_ member, since the parameter has been moved from, so options_ must be
// declared before pages_.
AppService::AppService(std::shared_ptr<Store> store, std::shared_ptr<Metrics> metrics,
                       std::shared_ptr<const CountryLookup> countries, AppServiceOptions options,
                       NowFn now)
    : store_(std::move(store)),
      metrics_(metrics ? std::move(metrics) : std::make_shared<Metrics>()),
      countries_(std::move(countries)),
      options_(std::move(options)),
      now_(now ? std::move(now)
               : [] { return std::chrono::floor<std::chrono::seconds>(Clock::now()); }),
      pages_(makePages(options_.contactAddress)) {
  // Upper-cases ASCII letters alone: "jp" becomes "JP".
  for (auto& c : options_.defaultCountry)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// 14 is the length of "/appli/privacy". The prefix also takes in spellings that are no page, which
// page() then redirects or answers with 404.
bool AppService::serves(std::string_view path) {
  return path == wire::kCountryPath || path == wire::kPropertyPath || path == wire::kCollectPath ||
         path == wire::kAppListPath || path.substr(0, 14) == "/appli/privacy";
}

HttpResponse AppService::handle(const HttpRequest& req) {
  try {
    // With mayBlock true the routes give an answer in every case, so the 500 below is reached
    // after an exception. Its text is fixed; the exception's own words go to the log.
    if (auto r = route(req, true)) return *r;
  } catch (const std::exception& e) {
    spdlog::error("app service {}: {}", req.path(), e.what());
  }
  return failure(500, "ServerError", "app.unknown", "the server failed; try again");
}

std::optional<HttpResponse> AppService::quick(const HttpRequest& req) {
  try {
    return route(req, false);
  } catch (const std::exception&) {
    return std::nullopt;  // handle() answers it and logs why
  }
}

// A path that matches none of the three services falls to page(), which gives the 404.
std::optional<HttpResponse> AppService::route(const HttpRequest& req, bool mayBlock) {
  std::string_view path = req.path();
  if (path == wire::kCountryPath) return country(req);
  if (path == wire::kPropertyPath) return getData(req, mayBlock);
  if (path == wire::kCollectPath) return collect(req, mayBlock);
  return page(req);
}

HttpResponse AppService::country(const HttpRequest& req) {
  const std::string endpoint = "app.country";
  if (auto bad = wrongShape(req, "GET", endpoint, options_.maxBody)) return *bad;
  auto address = clientAddress(req, options_.trustedProxies);
  std::optional<std::string> code;
  // An unknown address, a local one, a missing lookup and a lookup without a result all end in the
  // default country with status 200.
  if (address && !isLocal(*address) && countries_) code = countries_->country(*address);
  // The address is used for this answer only: it is neither logged nor kept.
  return code ? text(200, *code, endpoint, "found")
              : text(200, options_.defaultCountry, endpoint, "default");
}

std::optional<HttpResponse> AppService::getData(const HttpRequest& req, bool mayBlock) {
  // Stays "app.unknown" until the Mode is known to be valid, so that a client cannot create metric
  // labels at will.
  std::string endpoint = "app.unknown";
  if (auto bad = wrongShape(req, "POST", endpoint, options_.maxBody)) return *bad;
  auto form = Form::parse(req.body, 16);
  if (!form)
    return failure(400, "BadRequest", endpoint,
                   "the form is malformed (a bad %-escape, text that is not UTF-8, or too many "
                   "fields)");
  auto mode = form->get(wire::field::kMode);
  if (!mode) return failure(400, "BadRequest", endpoint, "the form has no Mode");
  // Needs neither a Bundle nor the store, so it is answered ahead of those checks and on the quick
  // path too.
  if (*mode == wire::mode::kCommonInfo)
    return json(commonInfoBody(now_()), "app." + std::string(*mode));
  if (*mode != wire::mode::kProperty && *mode != wire::mode::kNortification)
    return failure(400, "BadRequest", endpoint,
                   "unknown Mode; the modes are CommonInfo, Property and Nortification");
  endpoint = "app." + std::string(*mode);

  auto bundle = form->get(wire::field::kBundle);
  if (!bundle) return failure(400, "BadRequest", endpoint, "the form has no Bundle");
  if (auto why = checkBundle(*bundle, false)) return failure(400, "BadRequest", endpoint, *why);
  const std::string b(*bundle);
  if (*mode == wire::mode::kProperty) {
    // The prefix keeps the two kinds of answer apart: for a bundle my.game the keys are
    // "P|my.game" and "N|iOS|my.game". Notices need the OS in the key because their content
    // depends on it. Capturing by reference works because `make` runs before cachedOrMade()
    // returns.
    return cachedOrMade("P|" + b, endpoint, mayBlock, [&] {
      return propertyBody(store_->appBundle(wire::kAll), store_->appBundle(b));
    });
  }
  auto os = form->get(wire::field::kOS);
  if (!os) return failure(400, "BadRequest", endpoint, "the form has no OS");
  if (auto why = checkPlatform(*os, false)) return failure(400, "BadRequest", endpoint, *why);
  const std::string o(*os);
  return cachedOrMade("N|" + o + "|" + b, endpoint, mayBlock,
                      [&] { return notificationBody(store_->dueNotices(b, o, now_())); });
}

// Returns a body that may be sent, or nullopt when the caller has to make a new one or, on the
// quick path, pass the request on.
std::optional<std::string> AppService::fromCache(const std::string& key, Time now, bool mayBlock) {
  {
    std::shared_lock lock(cacheMutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    // With a cache time of 60 s, a body made at second 100 is fresh up to 159 and stale from 160.
    if (now - it->second.madeAt < options_.cacheTime) return it->second.body;
    // Stale: the quick path keeps answering it while one request reads the store.
    if (!mayBlock && now < it->second.refreshUntil) return it->second.body;
  }
  // handle() gets here with a missing claim or with the claim that quick() took for it, and in
  // both cases must read the store.
  if (mayBlock) return std::nullopt;
  // A shared lock cannot be upgraded, so it was released first. Another thread may have refreshed,
  // claimed or cleared the entry in between, which is why everything is looked up and tested
  // again. Of several requests that find it stale, the first to get this lock takes the claim and
  // the others send the old body.
  std::unique_lock lock(cacheMutex_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  if (now - it->second.madeAt < options_.cacheTime || now < it->second.refreshUntil)
    return it->second.body;
  it->second.refreshUntil = now + kRefreshClaim;  // this request refreshes it
  return std::nullopt;
}

std::optional<HttpResponse> AppService::cachedOrMade(const std::string& key,
                                                     const std::string& endpoint, bool mayBlock,
                                                     const std::function<std::string()>& make) {
  // Taken before the store is read, so an entry counts as slightly older than its data and not
  // younger.
  const Time now = now_();
  // A cache time of zero turns the cache off, and each such request then goes to handle() and the
  // store.
  const bool caching = options_.cacheTime.count() > 0;
  if (caching) {
    if (auto body = fromCache(key, now, mayBlock)) return json(std::move(*body), endpoint);
  }
  if (!mayBlock) return std::nullopt;
  std::string body;
  try {
    body = make();
  } catch (const StoreError& e) {
    spdlog::error("{}: store failed: {}", endpoint, e.what());
    if (caching) {
      std::unique_lock lock(cacheMutex_);
      // Gives the claim back: Time{} lies in the past, so the next quick request can try at once
      // instead of waiting out the rest of the 5 s. The stale body stays for those that come after
      // it.
      if (auto it = cache_.find(key); it != cache_.end()) it->second.refreshUntil = Time{};
    }
    return failure(503, "StoreError", endpoint, "the store is unavailable; try again");
  }
  if (caching) {
    std::unique_lock lock(cacheMutex_);
    if (cache_.size() >= kMaxCached) cache_.clear();  // many bundles nobody has: bound the memory
    // Stores a copy, since the body itself is moved into the response below. The empty time clears
    // any claim on the entry.
    cache_[key] = {now, Time{}, body};
  }
  return json(std::move(body), endpoint);
}

std::optional<HttpResponse> AppService::collect(const HttpRequest& req, bool mayBlock) {
  namespace an = wire::analytics;
  const std::string endpoint = "analytics.collect";
  if (auto bad = wrongShape(req, "POST", endpoint, options_.maxBody)) return *bad;
  auto form = Form::parse(req.body, 16);
  if (!form) return failure(400, "BadRequest", endpoint, "the form is malformed");
  auto event = form->get(an::field::kEvent);
  auto platform = form->get(an::field::kPlatform);
  auto user = form->get(an::field::kUser);
  auto screen = form->get(an::field::kScreen);
  if (!event || !oneOf(*event, an::event::kAll))
    return failure(400, "BadRequest", endpoint, "event is visit_start, screen_view or visit_end");
  if (!platform || !oneOf(*platform, an::kPlatforms))
    return failure(400, "BadRequest", endpoint,
                   "platform is Android, iOS, Linux, Windows or macOS");
  // A hit without a user is recorded for player 0. A user that is present but not a number from 0
  // up empties the optional, which the next test refuses.
  std::optional<std::int64_t> player = std::int64_t{0};
  if (user) player = parseInt(*user, 0, INT64_MAX);
  if (!player) return failure(400, "BadRequest", endpoint, "user is the player's number, digits");
  if (screen && !screenShapeOk(*screen))
    return failure(400, "BadRequest", endpoint,
                   "screen is 1 to 64 letters, digits, '_', '-' or '.'");
  // Must stand before the store call: quick() leaves with nothing recorded, so the hit is counted
  // once, by handle().
  if (!mayBlock) return std::nullopt;

  AnalyticsHit hit{now_(), std::string(*platform), std::string(*event), *player};
  try {
    store_->recordAnalytics(hit);
  } catch (const StoreError& e) {
    spdlog::error("{}: store failed: {}", endpoint, e.what());
    return failure(503, "StoreError", endpoint, "the store is unavailable; try again");
  }
  // Both label values were checked against fixed lists above.
  metrics_->count("analytics_events_total{event=\"" + hit.event + "\",platform=\"" + hit.platform +
                  "\"}");
  return text(200, "ok\n", endpoint, "ok");
}

HttpResponse AppService::page(const HttpRequest& req) {
  const std::string endpoint = "app.page";
  std::string_view path = req.path();
  const std::string* html = nullptr;
  if (path == wire::kPrivacyEnPath) html = &pages_.privacyEn;
  if (path == wire::kPrivacyJpPath) html = &pages_.privacyJp;
  if (path == wire::kAppListPath) html = &pages_.appList;
  // A privacy path that lacks just its final slash is redirected to the full one; anything else is
  // a 404. This comes before the method check, so an unknown path gives 404 for a POST as well.
  if (!html) {
    std::string slashed = std::string(path) + "/";
    if (slashed == wire::kPrivacyEnPath || slashed == wire::kPrivacyJpPath) {
      HttpResponse r = text(301, "", endpoint, "redirect");
      r.headers.emplace_back("Location", slashed);
      return r;
    }
    return failure(404, "NotFound", endpoint, "no such page");
  }
  if (auto bad = wrongShape(req, "GET", endpoint, options_.maxBody)) return *bad;
  HttpResponse r = text(200, *html, endpoint, "ok");
  r.contentType = "text/html; charset=utf-8";
  // The assignment replaces the whole header list. The policy forbids scripts and outside
  // resources and allows inline styles and data: images, so a page that needs more must change it
  // here.
  r.headers = {{"Cache-Control", "public, max-age=300"},
               {"Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                "form-action 'none'"},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"}};
  return r;
}

}  // namespace tvs::app
