// Sign-in: signin_connect.php (a valid token signs in at once, else on to the
// provider), the sign-in step standing for the external provider (/ap/signin:
// a display name; the provider's account cookie finds the same user again on
// this device), and signin_complete.php, which turns the provider's one-time
// code into a login token, sets the token cookie and hands the token to the
// game ("talvorine://userdata").
//
// The provider's form carries a random state that must match its cookie
// (SameSite=Strict), so another site cannot sign a player in; its answer goes
// back to this service's own address, never to one the request names.
#include "protocol/text.hpp"
#include "server/points/handlers.hpp"

namespace tvs::points {

namespace {

constexpr std::int64_t kYear = 365 * 24 * 3600;
constexpr std::int64_t kTokenCookieLife = 180 * 24 * 3600;
constexpr std::int64_t kStateLife = 15 * 60;

std::string providerForm(const Env& env, const std::string& state, std::string_view problem) {
  const std::string action = "/ap/signin?" + query({{"AppSecret", env.options.appSecret}});
  std::string inner;
  if (!problem.empty()) inner += notice(problem, "warn");
  inner +=
      "<p>TALVORINE ポイントで使う表示名を入力してください。この端末で前にログインしたことが"
      "あれば、そのアカウントに戻ります。</p><form method=\"post\" action=\"" +
      esc(action) + "\"><input type=\"hidden\" name=\"state\" value=\"" + esc(state) +
      "\"><label for=\"name\">表示名</label><input type=\"text\" id=\"name\" name=\"name\" "
      "maxlength=\"16\" required autocomplete=\"nickname\" placeholder=\"例: たろう\">"
      "<button class=\"btn primary\" type=\"submit\">ログインする</button></form>";
  return card("アカウントでログイン", inner) +
         card("",
              "<p class=\"muted\">表示名は 16 文字まで。ログインするとミッションの達成で"
              "ポイントがたまり、アイテムと交換できます。</p>");
}

HttpResponse showProviderForm(Env& env, Visit& v, unsigned status, std::string_view problem) {
  const std::string state = newNonce();
  auto r = pageAnswer(status, {"ログイン", "", providerForm(env, state, problem), ""}, v,
                      status == 200 ? "form" : "BadName");
  setCookie(r, kStateCookie, state, "/ap/", "Strict", kStateLife);
  return r;
}

}  // namespace

HttpResponse signinConnect(Env& env, Visit& v) {
  if (v.tokenInAddress && v.user) {
    // The game's stored token is good: straight to the missions, with the cookie
    // that signs in the pages the game's menu opens.
    auto r =
        redirectTo("mission.php?" + query({{"AppSecret", env.options.appSecret}}), v, "SignedIn");
    setCookie(r, kTokenCookie, v.token, "/points/", "Lax", kTokenCookieLife);
    return r;
  }
  return redirectTo(
      env.options.providerOrigin + "/ap/signin?" + query({{"AppSecret", env.options.appSecret}}), v,
      "ToProvider");
}

HttpResponse providerSignin(Env& env, Visit& v) {
  if (!v.form) return showProviderForm(env, v, 200, "");
  const std::string cookieState = cookieValue(v.req, kStateCookie);
  if (cookieState.empty() || !sameSecret(v.form->get("state").value_or(""), cookieState))
    return showProviderForm(env, v, 400, "時間がたちすぎました。もう一度ログインしてください。");
  const std::string name = tvp::text::cleanName(v.form->get("name").value_or(""));
  if (name.empty()) return showProviderForm(env, v, 400, "表示名を入力してください。");

  std::string account = cookieValue(v.req, kAccountCookie);
  const PointsUserId user = env.points.providerAccount(account, name, env.now);
  const std::string code = env.points.issueCode(user, env.now);
  auto r = redirectTo(env.options.serviceOrigin + "/points/signin_complete.php?" +
                          query({{"AppSecret", env.options.appSecret}, {"code", code}}),
                      v, "SignedIn");
  setCookie(r, kAccountCookie, account, "/ap/", "Lax", kYear);
  return r;
}

HttpResponse signinComplete(Env& env, Visit& v) {
  std::optional<PointsUserId> id = env.points.takeCode(v.query.get("code").value_or(""), env.now);
  std::string token;
  if (id) {
    token = env.points.issueToken(*id, env.now);
    v.user = env.points.user(*id);
  } else if (v.user) {
    token = v.token;  // a reload: the code is spent, the sign-in stands
  }
  if (!v.user)
    return messagePage(400, "ログインできませんでした",
                       "ログインの有効期限が切れました。もう一度ログインしてください。", v,
                       "BadCode", "もう一度ログインする", pageHref(env, v, "signin_connect"));

  const std::string userid = std::to_string(v.user->id);
  std::string inner = "<p>ようこそ、" + esc(v.user->name) +
                      " さん！ ミッションを達成してポイントをためましょう。</p>" +
                      buttonLink("mission.php?" + query({{"AppSecret", env.options.appSecret}}),
                                 "ミッションを見る");
  PageView page{"ログインしました", userLine(*v.user), card("", inner),
                "talvorine://userdata?" + query({{"token", token}, {"userid", userid}})};
  auto r = pageAnswer(200, page, v, "SignedIn");
  setCookie(r, kTokenCookie, token, "/points/", "Lax", kTokenCookieLife);
  return r;
}

}  // namespace tvs::points
