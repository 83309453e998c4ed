// The signed-in pages: missions (with the video bonus), mission_get.php (the
// bonus after the game's video), points (and collecting them), items (the
// exchange, which deducts the points and hands the game "changeItem"), the
// exchange's thank-you page, and the account (sign-out). A form's answer is a
// redirect to a page that shows what happened (reloading it does nothing).
#include <array>

#include "server/backend/text.hpp"
#include "server/points/handlers.hpp"

namespace tvs::points {

namespace {

constexpr std::array<PointsItem, 3> kItems = {{
    {"coin500", "Currency", 500, 100},
    {"coin1200", "Currency", 1200, 200},
    {"coin3500", "Currency", 3500, 500},
}};

// Shown on the pages: a day is a UTC day, which begins at 09:00 in Japan.
constexpr const char* kResetNote = "ミッションは毎日 9:00（日本時間）に新しくなります。";

std::string num(std::int64_t n) {
  return std::to_string(n);
}

std::string changeItemAddress(const Exchange& e) {
  return "talvorine://changeItem?" +
         query({{"ID", num(e.id)}, {"Kind", e.item.kind}, {"Nums", num(e.item.nums)}});
}

std::string missionCard(const Env& env, MissionKind kind, const MissionProgress& p) {
  // The kind is the index, so the rules must stay in MissionKind's order, which pointsOptions
  // fills as play, video, win.
  const MissionRule& rule = env.options.rules[static_cast<std::size_t>(kind)];
  // The badge follows the store's complete flag, not a comparison of count and target here.
  const char* status = p.complete ? "<span class=\"badge done\">達成！</span>"
                                  : "<span class=\"badge\">挑戦中</span>";
  return card(missionTitle(kind),
              "<div class=\"row\"><span>" + esc(missionHowTo(kind, rule.target)) +
                  "</span><span class=\"reward\">+" + num(rule.points) + " pt</span></div>" +
                  progressBar(p.count, rule.target, status));
}

std::string bonusCard(const PointsDayState& day) {
  std::string inner;
  // Taken is tested first, because a day with the bonus taken can have earned points too and would
  // otherwise offer the video again.
  if (day.bonusTaken) {
    inner = "<p>今日の動画ボーナス +" + num(day.bonus) + " pt は受け取り済みです。</p>";
  } else if (day.earned == 0) {
    // A span that only looks like a button: with nothing earned there is nothing to double, so
    // there is no address to tap.
    inner =
        "<p>ミッションを達成すると、動画を見て今日のポイントを 2 倍にできます（1 日 1 回）。"
        "</p><span class=\"btn off\">動画を見て 2 倍にする</span>";
  } else {
    inner = "<p>動画を最後まで見ると、今日のミッションでためた " + num(day.earned) +
            " pt と同じだけもらえます（1 日 1 回）。</p>" +
            buttonLink("talvorine://videoPlay", "動画を見て 2 倍にする");
  }
  return card("動画ボーナス", inner);
}

std::string exchangeLine(const Exchange& e) {
  std::string state = e.paidAt ? "<span class=\"badge done\">お届け済み</span>"
                               : "<span class=\"badge\">受け取り待ち</span>";
  return "<div class=\"row\"><span>" + esc(itemLabel(e.item)) + "（" + num(e.item.cost) +
         " pt）</span>" + state + "</div>";
}

// Item cards: a button when the points suffice, a greyed one when not.
std::string itemCards(const Env& env, const Visit& v) {
  std::string out;
  const std::string action = pageHref(env, v, "item");
  for (const PointsItem& item : kItems) {
    std::string inner = "<div class=\"row\"><span class=\"big\">" + num(item.nums) +
                        "<small>コイン</small></span><span class=\"reward\">" + num(item.cost) +
                        " pt</span></div>";
    // This only picks what to draw. The points may be spent from another page before the tap, and
    // then the exchange itself answers NotEnough.
    if (v.user->points >= item.cost) {
      // Each card gets a fresh nonce whenever the page is drawn. Sending the same form twice
      // repeats its nonce, which lets the store recognise the second one (Replayed).
      inner += postButton(action, {{"op", "exchange"}, {"item", item.key}, {"nonce", newNonce()}},
                          "交換する");
    } else {
      inner += "<span class=\"btn off\">ポイントが足りません</span>";
    }
    out += card("", inner);
  }
  return out;
}

// The answer after an exchange: the game is told to pay it at once; paid, it says so.
HttpResponse exchangeMade(Env& env, Visit& v, const Exchange& e) {
  PageView page{"アイテム交換", userLine(*v.user), "", ""};
  if (e.paidAt) {
    page.body = notice(itemLabel(e.item) + "はお届け済みです。");
  } else {
    // The page goes to the game by itself, and the button below repeats the same address for when
    // that did not work. Once paidAt is set, a reload takes the other branch and no longer calls
    // the game.
    page.goTo = changeItemAddress(e);
    page.body = notice(itemLabel(e.item) + "と交換しました！") +
                card("",
                     "<p>ゲームにお届けしています。届かないときは下のボタンを押してください。"
                     "</p>" +
                         buttonLink(page.goTo, "ゲームで受け取る"));
  }
  page.body += buttonLink(pageHref(env, v, "item"), "アイテム一覧へ", "secondary");
  return pageAnswer(200, page, v, e.paidAt ? "Paid" : "Made");
}

// The form names only a key. Cost and amount come from the catalogue entry that findItem returns,
// so the form cannot set them.
HttpResponse doExchange(Env& env, Visit& v) {
  const PointsItem* item = findItem(v.arg("item"));
  const std::string_view nonce = v.arg("nonce");
  // newNonce makes 16 characters, the shortest length accepted here. A missing field arrives as ""
  // and fails the same test.
  if (!item || nonce.size() < 16 || nonce.size() > 64)
    return messagePage(400, "交換できません", "もう一度お試しください。", v, "BadRequest", "戻る",
                       pageHref(env, v, "item"));
  const ExchangeResult r = env.points.exchange(v.user->id, *item, nonce, env.now);
  if (r.kind == ExchangeResult::Kind::NotEnough)
    return messagePage(409, "ポイントが足りません", "ミッションでポイントをためてください。", v,
                       "NotEnough", "アイテム一覧へ", pageHref(env, v, "item"));
  // readToken found the player earlier in this request, but the store may no longer know them by
  // now.
  if (r.kind == ExchangeResult::Kind::UnknownUser) return signInFirst(env, v);
  // Made and Replayed go to the same kind of page, so a double tap looks like a single one to the
  // player; only the metric tells them apart.
  return redirectTo(pageHref(env, v, "item", "Exchange=" + num(r.id)), v,
                    r.kind == ExchangeResult::Kind::Made ? "Made" : "Replayed");
}

}  // namespace

// The switch has no default, so a compiler can warn when a new MissionKind lacks a case. The ""
// after it serves only values outside the enum.
std::string_view missionTitle(MissionKind kind) {
  switch (kind) {
    case MissionKind::Play:
      return "対戦をプレイ";
    case MissionKind::Video:
      return "動画を見る";
    case MissionKind::Win:
      return "対戦に勝つ";
  }
  return "";
}

std::string missionHowTo(MissionKind kind, std::int64_t target) {
  switch (kind) {
    case MissionKind::Play:
      return "対戦を " + num(target) + " 回プレイする";
    case MissionKind::Video:
      return "設定画面から動画を " + num(target) + " 本見る";
    case MissionKind::Win:
      return "対戦で " + num(target) + " 回勝つ";
  }
  return "";
}

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const PointsItem> catalogue() {
  return kItems;
}

// Exact, case-sensitive match; nullptr for an unknown key. The pointer leads into kItems and must
// not be freed.
const PointsItem* findItem(std::string_view key) {
  for (const PointsItem& item : kItems)
    if (item.key == key) return &item;
  return nullptr;
}

// Plain text, not HTML: notice escapes it, while a caller that builds markup with it must use esc.
std::string itemLabel(const PointsItem& item) {
  return item.kind == "Currency" ? num(item.nums) + " コイン" : item.key;
}

HttpResponse missionPage(Env& env, Visit& v) {
  if (!v.user) return signInFirst(env, v);
  const PointsDayState day = env.points.day(v.user->id, pointsDayOf(env.now));
  std::string body;
  // The index serves as both the MissionKind and the place in day.missions, so the cards appear in
  // the enum's order.
  for (std::size_t k = 0; k < kMissionKinds; ++k)
    body += missionCard(env, static_cast<MissionKind>(k), day.missions[k]);
  body += bonusCard(day) + "<p class=\"muted\">" + kResetNote + "</p>";
  return pageAnswer(200, {"今日のミッション", userLine(*v.user), body, ""}, v, "ok");
}

// A GET that can change the store: "True" asks for the day's bonus, "False" only shows a hint. Any
// other spelling, "true" included, is a 400.
HttpResponse missionGet(Env& env, Visit& v) {
  if (!v.user) return signInFirst(env, v);
  const std::string_view result = v.arg("VideoResult");
  if (result != "True" && result != "False")
    return messagePage(400, "動画ボーナス", "アドレスが正しくありません。", v, "BadRequest");
  std::string body, metric = "NotWatched";
  if (result == "False") {
    body = notice("動画を最後まで見ると、ボーナスがもらえます。", "warn");
  } else {
    const BonusResult bonus = env.points.takeVideoBonus(v.user->id, pointsDayOf(env.now), env.now);
    if (bonus.kind == BonusResult::Kind::Paid) {
      body =
          notice("今日のポイントが 2 倍になりました！ +" + num(bonus.amount) + " pt（未受け取り）");
      // The header below is drawn from v.user, read before the bonus was paid, so the amount is
      // added to this copy to show the new total.
      v.user->yet += bonus.amount;
      metric = "Paid";
    } else if (bonus.kind == BonusResult::Kind::AlreadyTaken) {
      body = notice("今日の動画ボーナスは受け取り済みです。", "warn");
      metric = "AlreadyTaken";
    } else {
      body = notice("今日はまだミッションのポイントがありません。達成してからどうぞ。", "warn");
      metric = "NothingEarned";
    }
  }
  body += buttonLink(pageHref(env, v, "point"), "ポイントを受け取る") +
          buttonLink(pageHref(env, v, "mission"), "ミッションへ戻る", "secondary");
  return pageAnswer(200, {"動画ボーナス", userLine(*v.user), body, ""}, v, metric);
}

HttpResponse pointPage(Env& env, Visit& v) {
  if (!v.user) return signInFirst(env, v);
  if (v.form) {
    if (v.arg("op") != "collect")
      return messagePage(400, "ポイント", "もう一度お試しください。", v, "BadRequest");
    const std::int64_t moved = env.points.collect(v.user->id, env.now);
    // The redirect means a reload repeats only the GET and collects nothing again. When no points
    // moved, the address carries no Collected and the page shows no notice.
    return redirectTo(pageHref(env, v, "point", moved > 0 ? "Collected=1" : ""), v,
                      moved > 0 ? "Collected" : "Nothing");
  }
  std::string body;
  if (v.query.get("Collected")) body += notice("ポイントを受け取りました！");
  body += card("所持ポイント",
               "<p class=\"big\">" + num(v.user->points) + "<small>pt</small></p>" +
                   buttonLink(pageHref(env, v, "item"), "アイテムと交換する", "secondary"));
  std::string yet = "<p class=\"big\">" + num(v.user->yet) + "<small>pt</small></p>";
  if (v.user->yet > 0) {
    yet += postButton(pageHref(env, v, "point"), {{"op", "collect"}}, "受け取る");
  } else {
    yet += "<p class=\"muted\">ミッションを達成するとここにたまります。</p>";
  }
  body += card("未受け取りのポイント", yet);
  return pageAnswer(200, {"ポイント", userLine(*v.user), body, ""}, v, "ok");
}

HttpResponse itemPage(Env& env, Visit& v) {
  if (!v.user) return signInFirst(env, v);
  if (v.form) return doExchange(env, v);
  if (auto shown = v.query.get("Exchange")) {
    // Text that is no number, or one below 1, gives no id and ends in the same 404 as an unknown
    // exchange.
    auto id = parseInt(*shown, 1, INT64_MAX);
    auto e = id ? env.points.getExchange(*id) : std::nullopt;
    // Another player's exchange answers just like a missing one, so trying out IDs does not show
    // which exist.
    if (!e || e->user != v.user->id)
      return messagePage(404, "交換が見つかりません", "この交換はありません。", v, "NotFound",
                         "アイテム一覧へ", pageHref(env, v, "item"));
    return exchangeMade(env, v, *e);
  }
  std::string body = itemCards(env, v);
  const auto recent = env.points.exchanges(v.user->id, 10);
  std::string history;
  for (const Exchange& e : recent) {
    history += exchangeLine(e);
    // In the list an unpaid exchange waits for a tap; only the page right after an exchange goes
    // to the game by itself.
    if (!e.paidAt) history += buttonLink(changeItemAddress(e), "ゲームで受け取る", "quiet");
  }
  if (!history.empty()) body += card("交換の履歴", history);
  return pageAnswer(200, {"アイテム交換", userLine(*v.user), body, ""}, v, "ok");
}

HttpResponse completePage(Env& env, Visit& v) {
  if (!v.user) return signInFirst(env, v);
  auto id = parseInt(v.arg("ID"), 1, INT64_MAX);
  // Takes the player's id along with the exchange's. The branches below read the record it
  // returns: without shownAt it gives the thank-you, with it the plainer line that tells when the
  // item was delivered.
  auto before = id ? env.points.markShown(v.user->id, *id, env.now) : std::nullopt;
  if (!before)
    return messagePage(404, "交換が見つかりません", "この交換はありません。", v, "NotFound",
                       "アイテム一覧へ", pageHref(env, v, "item"));
  std::string body, metric;
  const std::string label = itemLabel(before->item);
  if (!before->paidAt) {
    // Not paid: offered again by a tap, never at once (a game that cannot take
    // it would come straight back here).
    body = notice(label + "はまだお届けできていません。", "warn") +
           buttonLink(changeItemAddress(*before), "ゲームで受け取る");
    metric = "Unpaid";
  } else if (!before->shownAt) {
    body = card("ありがとうございます！", "<p>" + esc(label) + "をお届けしました。</p>");
    metric = "Delivered";
  } else {
    body = notice(label + "はお届け済みです（" + formatDateTime(*before->paidAt) + " UTC）。");
    metric = "AlreadyDelivered";
  }
  body += buttonLink(pageHref(env, v, "item"), "アイテム一覧へ", "secondary");
  return pageAnswer(200, {"交換完了", userLine(*v.user), body, ""}, v, metric);
}

HttpResponse accountPage(Env& env, Visit& v) {
  const std::string_view out = v.arg("SignedOut");
  if (!v.form && (out == "logout" || out == "caution")) {
    const bool caution = out == "caution";
    PageView page{"ログアウトしました", "", "", std::string("talvorine://") + std::string(out)};
    page.body = notice("TALVORINE ポイントからログアウトしました。") +
                buttonLink(page.goTo, caution ? "続ける" : "閉じる", "secondary");
    if (caution)
      page.body += buttonLink(pageHref(env, v, "signin_connect"), "もう一度ログインする");
    return pageAnswer(200, page, v, "SignedOut");
  }
  if (!v.user) return signInFirst(env, v);
  if (v.form) {
    const std::string_view op = v.arg("op");
    if (op != "logout" && op != "caution")
      return messagePage(400, "アカウント", "もう一度お試しください。", v, "BadRequest");
    // Revoked in the store first, so the token stops working even if the browser keeps its cookie.
    env.points.revokeToken(v.token);
    // pageHref adds a token only when the visit has one, so this empty visit makes a clean
    // address. v itself still names the page for the metrics.
    Visit signedOut{v.req, v.page, {}, {}};  // no token in the address any more
    auto r = redirectTo(pageHref(env, signedOut, "account", "SignedOut=" + std::string(op)), v,
                        "SignedOut");
    // A browser replaces a cookie only when name and path both match, so "/points/" must be the
    // path it was set with. A lifetime of 0 deletes it.
    setCookie(r, kTokenCookie, "", "/points/", "Lax", 0);
    return r;
  }
  const std::string action = pageHref(env, v, "account");
  std::string body =
      card("アカウント",
           "<p>表示名: " + esc(v.user->name) + "</p><p>ユーザー ID: " + num(v.user->id) +
               "</p><p class=\"muted\">登録日: " + formatDateTime(v.user->createdAt) + " UTC</p>");
  body += card("ログアウト", "<p>ログアウトすると、ポータルを閉じます。</p>" +
                                 postButton(action, {{"op", "logout"}}, "ログアウト", "secondary"));
  body += card("ご注意",
               "<ul><li>ためたポイントはアカウントに残ります。同じ端末で同じアカウントに"
               "ログインし直せます。</li><li>交換したアイテムはこの端末のゲームにお届けします。"
               "</li><li>別のアカウントを使うときは、いったんログアウトしてください。</li></ul>" +
                   postButton(action, {{"op", "caution"}}, "ログアウトして別のアカウントでログイン",
                              "quiet"));
  return pageAnswer(200, {"アカウント", userLine(*v.user), body, ""}, v, "ok");
}

}  // namespace tvs::points
