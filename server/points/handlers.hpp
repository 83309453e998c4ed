#pragma once
// Inside the reward-point service: what one request's handler works with (the
// store, the settings, the checked query and form, the signed-in player), the
// answers they share (pages with their security headers, redirects, cookies,
// the refusals), and the handlers themselves: signin.cpp, pages.cpp,
// data_endpoint.cpp. PointsService (points_service.cpp) checks the app and the
// shape of a request before it calls one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/common/form.hpp"
#include "server/common/http_types.hpp"
#include "server/points/markup.hpp"
#include "server/points/points_service.hpp"

namespace tvs::points {

// Cookie names: the login token (path /points/), and the provider's account
// and form state (path /ap/).
inline constexpr std::string_view kTokenCookie = "tv_points";
inline constexpr std::string_view kAccountCookie = "tv_ap_account";
inline constexpr std::string_view kStateCookie = "tv_ap_state";

struct Env {
  PointsStore& points;
  const PointsOptions& options;
  Time now;
};

struct Visit {
  const HttpRequest& req;
  std::string page;                // "mission", "point", ... (the metrics name)
  Form query;                      // the checked query
  std::optional<Form> form;        // a POST's checked body
  std::string token;               // the login token in use, or ""
  bool tokenInAddress = false;     // it came from the query or the form, not the cookie
  std::optional<PointsUser> user;  // signed in

  // A field of the form, else of the query; "" when neither has it.
  std::string_view arg(std::string_view name) const;
};

// ---- answers
HttpResponse pageAnswer(unsigned status, const PageView& page, const Visit& v,
                        std::string_view result);
HttpResponse redirectTo(std::string location, const Visit& v, std::string_view result);
// Set-Cookie: HttpOnly, Secure, with SameSite and a lifetime (0: delete it).
void setCookie(HttpResponse& r, std::string_view name, std::string_view value,
               std::string_view path, std::string_view sameSite, std::int64_t maxAgeSeconds);
// The value of a request cookie, or "".
std::string cookieValue(const HttpRequest& req, std::string_view name);
// A page of ours without a player: a title, one text and an optional button.
HttpResponse messagePage(unsigned status, std::string_view title, std::string_view text,
                         const Visit& v, std::string_view result, std::string_view button = "",
                         std::string_view href = "");
// 401: sign in first (a button to the sign-in page).
HttpResponse signInFirst(const Env& env, const Visit& v);

// ---- addresses
// "<page>.php?AppSecret=...[&extra...]" (relative: every page is under /points/), with
// the token when it came in an address (no cookie to carry it).
std::string pageHref(const Env& env, const Visit& v, std::string_view page,
                     std::string_view extra = "");
// The player's name and points for the header.
std::string userLine(const PointsUser& user);
// Constant-time equality of two secrets (their lengths are not secret).
bool sameSecret(std::string_view a, std::string_view b);
// 16 random characters (96 bits): a form's one-time name.
std::string newNonce();

// ---- the handlers
HttpResponse signinConnect(Env& env, Visit& v);
HttpResponse providerSignin(Env& env, Visit& v);
HttpResponse signinComplete(Env& env, Visit& v);
HttpResponse missionPage(Env& env, Visit& v);
HttpResponse missionGet(Env& env, Visit& v);
HttpResponse pointPage(Env& env, Visit& v);
HttpResponse itemPage(Env& env, Visit& v);
HttpResponse completePage(Env& env, Visit& v);
HttpResponse accountPage(Env& env, Visit& v);
// The data endpoint; its own checks, plain-text answers.
HttpResponse dataEndpoint(Env& env, const HttpRequest& req);

// ---- what the service offers
std::string_view missionTitle(MissionKind kind);
std::string missionHowTo(MissionKind kind, std::int64_t target);
// Coins for points: the catalogue of item.php.
std::span<const PointsItem> catalogue();
const PointsItem* findItem(std::string_view key);
std::string itemLabel(const PointsItem& item);  // "500 コイン"

}  // namespace tvs::points
