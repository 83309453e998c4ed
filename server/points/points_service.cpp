// The reward-point service's settings, routing and shared answers
// (points_service.hpp, handlers.hpp): a request is matched to its page, its
// method, query, app, body and origin are checked, its login token is read,
// and only then does a handler run.
#include "server/points/points_service.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "server/points/handlers.hpp"

namespace tvs::points {

namespace {

// Checks the settings at the start, then takes each request through a fixed row of checks to a
// handler. pointsOptions turns the configuration into PointsOptions, and the service relies on
// those rules without testing them again. handle fills one Visit step by step (query, form, token,
// player), and a failed step answers with messagePage and ends the request. The order matters:
// readToken needs the parsed query and form, and handlers need what readToken found. The helpers
// at the end build the answers, and handlers hand them the Visit for its metric name and token.
constexpr const char* kDevAppSecret = "TalvorineDevApp1";
constexpr std::int64_t kMaxPoints = 100000;  // a mission's points
// The error text in pointsOptions spells out this limit and kMaxPoints, so change them together.
constexpr std::int64_t kMaxTarget = 1000;

// True for an empty string, so callers test the length as well.
bool alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// "" or scheme://host[:port] (http or https), nothing after it; a trailing '/' is dropped.
std::optional<std::string> checkOrigin(std::string origin, const char* key, std::string& error) {
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  // Empty means not set and is valid, so the caller must tell an optional holding "" from nullopt,
  // which means an error.
  if (origin.empty()) return origin;
  const std::size_t sep = origin.find("://");
  const std::string scheme = sep == std::string::npos ? "" : origin.substr(0, sep);
  const std::string host = sep == std::string::npos ? "" : origin.substr(sep + 3);
  // ':' and the brackets allow a port and an IPv6 address. A '/', '?' or '@' fails, which keeps
  // out paths, queries and user names.
  const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']';
  });
  if ((scheme != "https" && scheme != "http") || !hostOk) {
    error = std::string(key) + ": an origin, https://HOST[:PORT], without a path";
    return std::nullopt;
  }
  return origin;
}

// page names the route in metrics and logs, as "points." and the page. GET is answered on every
// route; posts adds POST.
struct Route {
  std::string_view path, page;
  HttpResponse (*handler)(Env&, Visit&);
  bool posts;  // also answers POST
};

// Paths are matched exactly. For those under /points/, the page name is also the file name without
// ".php", and pageHref builds its links from such names, so renaming one side alone breaks links.
constexpr Route kRoutes[] = {
    {"/points/signin_connect.php", "signin_connect", signinConnect, false},
    {"/ap/signin", "ap_signin", providerSignin, true},
    {"/points/signin_complete.php", "signin_complete", signinComplete, false},
    {"/points/mission.php", "mission", missionPage, false},
    {"/points/mission_get.php", "mission_get", missionGet, false},
    {"/points/point.php", "point", pointPage, true},
    {"/points/item.php", "item", itemPage, true},
    {"/points/user_app_complete.php", "user_app_complete", completePage, false},
    {"/points/account.php", "account", accountPage, true},
};

// Changes only A to Z, which is enough for host names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A form posted from a page of another site is refused (the cookie's SameSite
// already keeps it from being signed in; this keeps it from doing anything).
bool sameOriginPost(const HttpRequest& req) {
  const std::string_view origin = req.header("origin");
  // A request without the header passes. "Origin: null" has no "://" and is refused below, which
  // is why pageAnswer avoids the no-referrer policy.
  if (origin.empty()) return true;
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  return lower(origin.substr(sep + 3)) == lower(req.header("host"));
}

// The login token of a visit: the form's, the query's, else the cookie's.
void readToken(Env& env, Visit& v) {
  std::string_view given = v.form ? v.form->get("Token").value_or("") : "";
  if (given.empty()) given = v.query.get("Token").value_or("");
  // Remembered so that pageHref puts the token into the links it makes. A token given this way is
  // used alone; the cookie is not tried if it turns out to be unknown.
  v.tokenInAddress = !given.empty();
  v.token = given.empty() ? cookieValue(v.req, kTokenCookie) : std::string(given);
  if (v.token.empty()) return;
  if (auto id = env.points.tokenUser(v.token)) v.user = env.points.user(*id);
  // A token that leads to no player is forgotten, so links on the sign-in answer do not carry it
  // on. The visit then counts as signed out.
  if (!v.user) {
    v.token.clear();
    v.tokenInAddress = false;
  }
}

}  // namespace

// Stops at the first setting that breaks a rule, with its key and the rule in error. The arrays
// are filled in the order play, video, win, which MissionKind indexes elsewhere.
std::optional<PointsOptions> pointsOptions(const ServeConfig& cfg, std::string& error) {
  PointsOptions o;
  o.appSecret = cfg.pointsAppSecret;
  o.missionSecrets = {cfg.pointsMissionPlay, cfg.pointsMissionVideo, cfg.pointsMissionWin};
  o.rules = {MissionRule{cfg.pointsPlayTarget, cfg.pointsPlayPoints},
             MissionRule{cfg.pointsVideoTarget, cfg.pointsVideoPoints},
             MissionRule{cfg.pointsWinTarget, cfg.pointsWinPoints}};
  o.dataScript = cfg.pointsDataScript;
  if (o.appSecret.size() != 16 || !alnum(o.appSecret)) {
    error = "points_app_secret: 16 ASCII letters and digits";
    return std::nullopt;
  }
  for (std::size_t k = 0; k < kMissionKinds; ++k) {
    const auto& s = o.missionSecrets[k];
    // Each secret finds itself once, so a count of 2 or 3 means it is shared with another mission.
    if (s.size() != 32 || !alnum(s) ||
        std::count(o.missionSecrets.begin(), o.missionSecrets.end(), s) != 1) {
      error = "points_mission_secret_" +
              std::string(k == 0   ? "play"
                          : k == 1 ? "video"
                                   : "win") +
              ": 32 ASCII letters and digits, unlike the other two";
      return std::nullopt;
    }
    // A mission may be worth 0 points, but its target must be at least 1.
    if (o.rules[k].target < 1 || o.rules[k].target > kMaxTarget || o.rules[k].points < 0 ||
        o.rules[k].points > kMaxPoints) {
      error = "points_*_target wants 1 to 1000, points_*_points 0 to 100000";
      return std::nullopt;
    }
  }
  // The name becomes part of the path "/points/mysql/NAME.php", so slashes and dots are not
  // allowed in it.
  if (o.dataScript.empty() || o.dataScript.size() > 64 ||
      !std::all_of(o.dataScript.begin(), o.dataScript.end(),
                   [](char c) { return alnum(std::string_view(&c, 1)) || c == '_' || c == '-'; })) {
    error = "points_data_script: 1 to 64 letters, digits, '_' or '-'";
    return std::nullopt;
  }
  // Both origins are checked before either result is looked at; if both are wrong, error names the
  // second.
  auto provider = checkOrigin(cfg.pointsProviderOrigin, "points_provider_origin", error);
  auto service = checkOrigin(cfg.pointsOrigin, "points_origin", error);
  if (!provider || !service) return std::nullopt;
  // A service origin without a provider is fine, but not the other way round.
  if (!provider->empty() && service->empty()) {
    error = "points_origin: needed when points_provider_origin is set (the way back from it)";
    return std::nullopt;
  }
  o.providerOrigin = *provider;
  o.serviceOrigin = *service;
  return o;
}

// The development value has the right length and characters, so pointsOptions accepts it and it
// takes this test to notice it.
bool usesDevAppSecret(const PointsOptions& options) {
  return options.appSecret == kDevAppSecret;
}

// Without a clock from the caller, time comes from the system clock, cut down to whole seconds.
PointsService::PointsService(std::shared_ptr<Store> store, PointsOptions options, NowFn now)
    : store_(std::move(store)), options_(std::move(options)), now_(now ? std::move(now) : [] {
        return std::chrono::floor<std::chrono::seconds>(Clock::now());
      }) {}

// substr shortens to what is there, so short paths are no trouble. "/points" without the final
// slash is not served, and an unknown page under a prefix is claimed here and gets its 404 from
// handle.
bool PointsService::serves(std::string_view path) {
  return path.substr(0, 8) == "/points/" || path.substr(0, 4) == "/ap/";
}

HttpResponse PointsService::handle(const HttpRequest& req) {
  // The time is read once, so the day and the timestamps of one request agree even across
  // midnight.
  Env env{store_->points(), options_, now_()};
  const std::string_view path = req.path();
  // Leaves before the routes, because this endpoint makes its own checks and answers in plain
  // text.
  if (path == "/points/mysql/" + options_.dataScript + ".php") return dataEndpoint(env, req);

  const auto* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                   [&](const Route& r) { return r.path == path; });
  // Made before any check, since even a refusal needs a Visit for its metric name. Unknown paths
  // share the name "unknown", so requested addresses cannot add new metric names.
  Visit v{req, route == std::end(kRoutes) ? "unknown" : std::string(route->page), {}, {}};
  try {
    if (route == std::end(kRoutes))
      return messagePage(404, "ページが見つかりません", "このページはありません。", v, "NotFound");
    const bool post = req.method == "POST";
    if (req.method != "GET" && !(post && route->posts)) {
      auto r = messagePage(405, "ご利用いただけません", "この操作には対応していません。", v,
                           "MethodNotAllowed");
      r.headers.emplace_back("Allow", route->posts ? "GET, POST" : "GET");
      return r;
    }
    const std::string_view target = req.target;
    const std::size_t mark = target.find('?');
    auto q = Form::parse(mark == std::string_view::npos ? "" : target.substr(mark + 1), 16);
    if (!q)
      return messagePage(400, "読み込めません", "アドレスが正しくありません。", v, "BadRequest");
    v.query = std::move(*q);
    // Read from the query alone, for a POST too, which is why form actions carry it. A missing one
    // compares as "" and fails on its length.
    if (!sameSecret(v.query.get("AppSecret").value_or(""), options_.appSecret))
      return messagePage(403, "ご利用いただけません", "このアプリは登録されていません。", v,
                         "UnknownApp");
    if (post) {
      // The size is tested before the body is parsed.
      if (req.body.size() > options_.maxBody || !isFormMediaType(req.contentType) ||
          !sameOriginPost(req))
        return messagePage(400, "送信できません", "もう一度お試しください。", v, "BadRequest");
      v.form = Form::parse(req.body, 16);
      if (!v.form)
        return messagePage(400, "送信できません", "もう一度お試しください。", v, "BadRequest");
    }
    readToken(env, v);
    return route->handler(env, v);
  } catch (const StoreError& e) {
    // The cause goes to the log only; the player gets a fixed text. A store failure answers 503,
    // other exceptions 500.
    spdlog::error("points.{}: store failed: {}", v.page, e.what());
    return messagePage(503, "ただいま混み合っています", "しばらくしてからもう一度お試しください。",
                       v, "StoreError");
  } catch (const std::exception& e) {
    spdlog::error("points.{}: {}", v.page, e.what());
    return messagePage(500, "エラーが発生しました", "しばらくしてからもう一度お試しください。", v,
                       "ServerError");
  }
}

// ---- what the handlers share

std::string_view Visit::arg(std::string_view name) const {
  // A field present in the form wins even when it is empty. The view points into the form or the
  // query, so it must not outlive the Visit.
  if (form)
    if (auto value = form->get(name)) return *value;
  return query.get(name).value_or("");
}

// The content policy forbids scripts and outside resources, and allows inline styles because
// renderPage puts the stylesheet into the page. Forms may post only to this origin, as
// postButton's relative actions do.
HttpResponse pageAnswer(unsigned status, const PageView& page, const Visit& v,
                        std::string_view result) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = renderPage(page);
  r.metricEndpoint = "points." + v.page;
  r.metricResult = std::string(result);
  // Pages are a player's own and may hold a token in an address: never cached,
  // never framed, never sent to another site as a referrer. ("no-referrer"
  // would make a browser's own form posts come with "Origin: null".)
  r.headers = {{"Cache-Control", "no-store"},
               {"Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                "form-action 'self'; frame-ancestors 'none'"},
               {"X-Content-Type-Options", "nosniff"},
               {"X-Frame-Options", "DENY"},
               {"Referrer-Policy", "same-origin"}};
  return r;
}

HttpResponse redirectTo(std::string location, const Visit& v, std::string_view result) {
  HttpResponse r;
  // 303 makes the browser fetch the new address with GET even after a POST, so a reload does not
  // send the form again.
  r.status = 303;
  r.contentType = "text/plain; charset=utf-8";
  r.metricEndpoint = "points." + v.page;
  r.metricResult = std::string(result);
  r.headers = {{"Location", std::move(location)},
               {"Cache-Control", "no-store"},
               {"Referrer-Policy", "same-origin"}};
  return r;
}

// Adds a header, so one answer can set several cookies. Call it on a finished answer, since
// pageAnswer and redirectTo assign the whole header list. The value goes in as it is and must not
// hold a ';'.
void setCookie(HttpResponse& r, std::string_view name, std::string_view value,
               std::string_view path, std::string_view sameSite, std::int64_t maxAgeSeconds) {
  r.headers.emplace_back("Set-Cookie", std::string(name) + "=" + std::string(value) +
                                           "; Path=" + std::string(path) +
                                           "; Max-Age=" + std::to_string(maxAgeSeconds) +
                                           "; HttpOnly; Secure; SameSite=" + std::string(sameSite));
}

// Walks the header pair by pair, and the first match wins. For "a=1; tv_points=XY" the second
// round drops the leading space and returns "XY".
std::string cookieValue(const HttpRequest& req, std::string_view name) {
  std::string_view all = req.header("cookie");
  while (!all.empty()) {
    const std::size_t semi = all.find(';');
    std::string_view item = all.substr(0, semi);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // Splits at the first '=', so a value may contain more of them.
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name)
      return std::string(item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    all.remove_prefix(semi + 1);
  }
  return {};
}

// Without a button text, href is ignored. title and text are plain and get escaped on the way.
HttpResponse messagePage(unsigned status, std::string_view title, std::string_view text,
                         const Visit& v, std::string_view result, std::string_view button,
                         std::string_view href) {
  std::string inner = "<p>" + esc(text) + "</p>";
  if (!button.empty()) inner += buttonLink(href, button);
  return pageAnswer(status, {std::string(title), "", card("", inner), ""}, v, result);
}

HttpResponse signInFirst(const Env& env, const Visit& v) {
  return messagePage(401, "ログインしてください",
                     "ミッションやポイントを見るには、TALVORINE ポイントにログインしてください。",
                     v, "SignedOut", "ログインする", pageHref(env, v, "signin_connect"));
}

// extra is appended as it is and must already be escaped. For "item" with "Exchange=7" the order
// is AppSecret, then Token if there is one, then Exchange=7.
std::string pageHref(const Env& env, const Visit& v, std::string_view page,
                     std::string_view extra) {
  std::string href = std::string(page) + ".php?" + query({{"AppSecret", env.options.appSecret}});
  if (v.tokenInAddress && !v.token.empty()) href += "&" + query({{"Token", v.token}});
  if (!extra.empty()) href += "&" + std::string(extra);
  return href;
}

// Returns HTML with the name already escaped, as PageView's userLine expects. The points are those
// read at the start of the request.
std::string userLine(const PointsUser& user) {
  return "<span class=\"pill\">" + esc(user.name) + " さん</span><span class=\"pill\">所持 " +
         std::to_string(user.points) + " pt</span><span class=\"pill\">未受け取り " +
         std::to_string(user.yet) + " pt</span>";
}

bool sameSecret(std::string_view a, std::string_view b) {
  // The size test must come first: CRYPTO_memcmp reads the same length from both sides and would
  // run past the shorter one.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The alphabet has exactly 64 characters, so the low six bits of a byte pick each one equally
// often (byte 193 gives index 1, 'B'). None of them needs percent-escaping.
std::string newNonce() {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, 16> b{};
  // RAND_bytes returns 1 on success. Otherwise this throws, and handle answers 500 rather than
  // send out a form with a guessable nonce.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw std::runtime_error("no randomness");
  std::string out;
  for (unsigned char c : b) out.push_back(abc[c & 63]);  // 96 random bits are plenty for a nonce
  return out;
}

}  // namespace tvs::points
