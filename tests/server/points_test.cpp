// The reward-point service on both stores, driven the way the HTTP server calls it:
// the sign-in loop (provider step, one-time code, token, cookie), the data
// endpoint's modes and refusals, daily missions that complete once, the video
// bonus, collecting, exchanges that deduct once and claims that pay once, signing
// out, unknown apps, escaping, the settings and `admin points`.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "server/common/config.hpp"
#include "server/points/admin_points.hpp"
#include "server/points/markup.hpp"
#include "server/points/points_service.hpp"
#include "tests/server/store_backends.hpp"

namespace {

using namespace tvs_test;
using namespace std::chrono;
using tvs::HttpRequest;
using tvs::HttpResponse;
using tvs::points::PointsService;
using tvs::points::query;

// These four repeat the defaults that pointsOptions gives for an untouched ServeConfig; the
// settings test at the end pins them. In missionSecrets the order is play at 0, video at 1 and win
// at 2.
const std::string kApp = "TalvorineDevApp1";
const std::string kPlay = "TalvorineDevMissionPlay000000001";
const std::string kVideo = "TalvorineDevMissionVideo00000001";
const std::string kWin = "TalvorineDevMissionWin0000000001";

// Names compare exactly, case included, and the first match wins. A missing header gives the same
// empty string as an empty one, so a test that needs the header must compare against text.
std::string headerOf(const HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

// "name=value" of a Set-Cookie header.
std::string cookieOf(const HttpResponse& r, const std::string& name) {
  // headerOf reads just the first Set-Cookie, so a cookie set in a second one is not found here.
  // For "tv_points=abc; Path=/" the ';' is at 13, and 13 - 9 - 1 leaves the 3 characters of the
  // value. Without a ';' the length is huge and substr stops at the end.
  const std::string set = headerOf(r, "Set-Cookie");
  if (set.rfind(name + "=", 0) != 0) return {};
  return set.substr(name.size() + 1, set.find(';') - name.size() - 1);
}

// The first talvorine:// address a page goes to, its "&amp;" read back.
std::string goTo(const HttpResponse& r) {
  // Looks for a refresh with a delay of 0, which is how a page sends the browser on by itself. An
  // empty result means the page stays where it is, and several tests rely on that to show that an
  // address is not offered automatically.
  std::smatch m;
  if (!std::regex_search(r.body, m, std::regex("content=\"0;url=([^\"]*)\""))) return {};
  return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
}

// What signIn collects: the points token, the provider's account cookie and the user id. The id
// stays 0 when the last page did not carry the expected address.
struct SignedIn {
  std::string token, account;
  std::int64_t id = 0;
};

template <class Backend>
class PointsService_ : public StoreFixture<Backend> {
 protected:
  // The base's skip returns from the base SetUp alone, so this one has to check for it before it
  // touches the store. The config is left at its defaults, which puts the tests on the app and
  // missions named above.
  void SetUp() override {
    StoreFixture<Backend>::SetUp();
    if (this->IsSkipped() || !this->store) return;
    tvs::ServeConfig cfg;
    std::string error;
    options = *tvs::points::pointsOptions(cfg, error);
    start();
  }
  // The service holds a bare pointer to the fixture's store, so it must go before the base tears
  // that store down.
  void TearDown() override {
    service.reset();
    StoreFixture<Backend>::TearDown();
  }
  void start() {
    // The deleter does nothing because the fixture keeps ownership of the store; a normal one
    // would delete it twice. The clock reads the member now at each call, so a test moves time by
    // assigning to it, with no restart of the service.
    service = std::make_unique<PointsService>(
        std::shared_ptr<tvs::Store>(this->store.get(), [](tvs::Store*) {}), options,
        [this] { return now; });
  }
  // Direct access to the store behind the service, for setting up a balance or checking what a
  // request really saved.
  tvs::PointsStore& points() { return this->store->points(); }

  HttpResponse get(const std::string& target, const std::string& cookie = "") {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    if (!cookie.empty()) r.headers.emplace_back("cookie", cookie);
    return service->handle(r);
  }
  HttpResponse post(const std::string& target, const std::string& body,
                    const std::string& cookie = "") {
    // The form content type and a host are filled in here, but no origin. Requests that need
    // another type or a foreign origin are built by hand in the tests.
    HttpRequest r;
    r.method = "POST";
    r.target = target;
    r.contentType = "application/x-www-form-urlencoded";
    r.body = body;
    r.headers.emplace_back("host", "127.0.0.1:8443");
    if (!cookie.empty()) r.headers.emplace_back("cookie", cookie);
    return service->handle(r);
  }
  // The extra part must bring its own leading '&', since query() puts none in front. page("point",
  // "&Token=x") gives "/points/point.php?AppSecret=TalvorineDevApp1&Token=x".
  std::string page(const std::string& name, const std::string& extra = "") {
    return "/points/" + name + ".php?" + query({{"AppSecret", kApp}}) + extra;
  }
  HttpResponse data(const std::string& body) { return post("/points/mysql/mv_data.php", body); }
  // Returns the body alone, so the status is lost and callers recognise a refusal by a body that
  // begins with "Error". As in page(), extra starts with '&'.
  std::string mode(const std::string& m, const SignedIn& u, const std::string& extra = "") {
    return data(query({{"mode", m}, {"AppSecret", kApp}}) + extra + "&" +
                query({{"UserId", std::to_string(u.id)}, {"Token", u.token}, {"AppOS", "Android"}}))
        .body;
  }
  // The answer is the day's count as text, or "complete" from the one call that reaches the
  // target.
  std::string action(const std::string& mission, const SignedIn& u, int count = 1) {
    return mode("Action", u,
                "&" + query({{"MissionSecret", mission}, {"Count", std::to_string(count)}}));
  }
  // Asks without counting: the answer is the day's count while the mission is open and "true" once
  // it is done.
  std::string complete(const std::string& mission, const SignedIn& u) {
    return mode("Complete", u, "&" + query({{"MissionSecret", mission}}));
  }

  // The whole sign-in loop, as the portal's web view walks it.
  SignedIn signIn(const std::string& name, const std::string& account = "") {
    // The checks below are EXPECT, not ASSERT, because a fatal gtest assertion needs a function
    // that returns void. A failed step therefore runs on, and a caller that depends on the result
    // should check the id or token.
    SignedIn out;
    HttpResponse connect = get(page("signin_connect",
                                    "&AdId=&AppBundle=com.talvorine.game&"
                                    "RewardVideo=False&Token=&AppOS=Android"));
    EXPECT_EQ(connect.status, 303u);
    EXPECT_EQ(headerOf(connect, "Location"), "/ap/signin?AppSecret=" + kApp);
    HttpResponse form = get(headerOf(connect, "Location"));
    EXPECT_EQ(form.status, 200u);
    // The same state has to travel twice, in the cookie and in a hidden field of the form. The
    // post below sends both back, since the provider step refuses a form without its cookie.
    const std::string state = cookieOf(form, "tv_ap_state");
    EXPECT_NE(form.body.find("value=\"" + state + "\""), std::string::npos);
    std::string cookies = "tv_ap_state=" + state;
    // With this cookie the provider step finds an earlier account; without it each call makes a
    // new user, even for a name used before.
    if (!account.empty()) cookies += "; tv_ap_account=" + account;
    HttpResponse sent =
        post("/ap/signin?AppSecret=" + kApp, query({{"state", state}, {"name", name}}), cookies);
    EXPECT_EQ(sent.status, 303u) << sent.body;
    out.account = cookieOf(sent, "tv_ap_account");
    const std::string back = headerOf(sent, "Location");
    EXPECT_EQ(back.rfind("/points/signin_complete.php?AppSecret=" + kApp + "&code=", 0), 0u);
    HttpResponse done = get(back);
    EXPECT_EQ(done.status, 200u);
    out.token = cookieOf(done, "tv_points");
    std::smatch m;
    // Kept in a named string because the match results point into it and are read after the match.
    const std::string to = goTo(done);
    EXPECT_TRUE(
        std::regex_match(to, m, std::regex("talvorine://userdata\\?token=(.+)&userid=(\\d+)")))
        << to;
    if (m.size() == 3) {
      EXPECT_EQ(m[1].str(), out.token);
      out.id = std::stoll(m[2].str());
    }
    // The address already worked once just above, so the used code is the sole reason for a
    // refusal.
    EXPECT_EQ(get(back).status, 400u) << "a code signs in once";
    return out;
  }
  std::string cookie(const SignedIn& u) { return "tv_points=" + u.token; }

  tvs::points::PointsOptions options;
  std::unique_ptr<PointsService> service;
  // A fixed noon in UTC, well away from the change of day, so missions stay within 2024-06-01
  // until a test moves the clock.
  Time now = utc(2024, 6, 1, 12);
};
// Runs each TYPED_TEST below once for every store in Backends, so their expectations must hold for
// all of them.
TYPED_TEST_SUITE(PointsService_, Backends, BackendNames);

TYPED_TEST(PointsService_, SignInIssuesAHashedTokenAndFindsTheAccountAgain) {
  SignedIn first = this->signIn("たろう");
  ASSERT_GT(first.id, 0);
  ASSERT_FALSE(first.token.empty());
  EXPECT_EQ(this->points().tokenUser(first.token), first.id);

  // A valid token signs in at once: to the missions, with the cookie.
  HttpResponse again =
      this->get(this->page("signin_connect", "&" + query({{"Token", first.token}})));
  EXPECT_EQ(again.status, 303u);
  EXPECT_EQ(headerOf(again, "Location"), "mission.php?AppSecret=" + kApp);
  EXPECT_EQ(cookieOf(again, "tv_points"), first.token);
  EXPECT_NE(headerOf(again, "Set-Cookie").find("HttpOnly; Secure; SameSite=Lax"),
            std::string::npos);
  // A token that is not ours goes on to the sign-in step.
  std::string forged = first.token;
  // Picks a letter that differs from the present one, so the token surely changes. Only the last
  // character is touched: the part before the '.' stays real and the secret part after it is
  // wrong.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(headerOf(this->get(this->page("signin_connect", "&" + query({{"Token", forged}}))),
                     "Location"),
            "/ap/signin?AppSecret=" + kApp);
  EXPECT_FALSE(this->points().tokenUser(forged));

  // The provider's account cookie finds the same user (its new name); none makes another.
  SignedIn same = this->signIn("はなこ", first.account);
  EXPECT_EQ(same.id, first.id);
  // A new sign-in gives a new token even for a known user.
  EXPECT_NE(same.token, first.token);
  EXPECT_EQ(this->points().user(first.id)->name, "はなこ");
  EXPECT_NE(this->signIn("じろう").id, first.id);

  // The provider's form refuses a post without its state cookie, and an empty name.
  EXPECT_EQ(this->post("/ap/signin?AppSecret=" + kApp, "state=x&name=a").status, 400u);
  HttpResponse form = this->get("/ap/signin?AppSecret=" + kApp);
  const std::string state = cookieOf(form, "tv_ap_state");
  // The state and its cookie agree here, which leaves the name as the one fault. A name of spaces
  // counts as empty.
  EXPECT_EQ(this->post("/ap/signin?AppSecret=" + kApp, query({{"state", state}, {"name", " "}}),
                       "tv_ap_state=" + state)
                .status,
            400u);

  // A discarded constexpr branch is not instantiated, so the other store's backend needs no dir
  // member. The flush comes first so that the files searched hold the token's record.
  if constexpr (std::is_same_v<TypeParam, SqliteBackend>) {
    // At rest only a hash: the token's secret part is in no file of the store.
    this->store->flush();
    // A token is two parts joined by '.', and the part after it is the secret. Searching for the
    // whole token would miss a file that held the secret alone.
    const std::string verifier = first.token.substr(first.token.find('.') + 1);
    for (const auto& f : std::filesystem::directory_iterator(this->backend.dir)) {
      std::ifstream in(f.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(bytes.find(verifier), std::string::npos) << f.path();
    }
  }
}

TYPED_TEST(PointsService_, DataEndpointModesAndRefusals) {
  SignedIn u = this->signIn("たろう");
  EXPECT_EQ(this->complete(kPlay, u), "0");
  EXPECT_EQ(this->mode("Yet", u), "0");
  // The play target is 3: the calls answer 1, 2 and then "complete", which adds 30 to the points
  // not yet collected.
  EXPECT_EQ(this->action(kPlay, u), "1");
  EXPECT_EQ(this->action(kPlay, u), "2");
  EXPECT_EQ(this->complete(kPlay, u), "2");
  EXPECT_EQ(this->action(kPlay, u), "complete");
  // Complete once: later actions answer the count, never "complete" again.
  EXPECT_EQ(this->action(kPlay, u), "3");
  EXPECT_EQ(this->complete(kPlay, u), "true");
  EXPECT_EQ(this->mode("Yet", u), "30");
  // The count of 5 overshoots the target, yet the mission pays its 50 once: 30 + 50 gives the 80
  // below.
  EXPECT_EQ(this->action(kWin, u, 5), "complete");  // a target of 1
  EXPECT_EQ(this->mode("Yet", u), "80");
  EXPECT_EQ(this->complete(kVideo, u), "0");

  SignedIn other = this->signIn("じろう");
  // Valid pieces of a request for the first user. base has no leading '&' and who has one, so each
  // case can join them and spoil a single thing.
  const std::string base = query({{"AppSecret", kApp}, {"UserId", std::to_string(u.id)}});
  const std::string who = "&" + query({{"Token", u.token}});
  struct Case {
    std::string body;
    unsigned status;
  };
  // In these cases 400 answers a request that is malformed or out of range, and 403 one whose app,
  // user, token or mission does not match. A user id that is no number falls under 403 as well.
  const Case cases[] = {
      {"mode=Nope&" + base + who, 400},
      {"mode=Yet&AppSecret=TalvorineDevApp2&UserId=" + std::to_string(u.id) + who, 403},
      {"mode=Yet&UserId=" + std::to_string(u.id) + who, 403},
      {"mode=Yet&" + base, 403},                                          // no token
      {"mode=Yet&" + base + "&" + query({{"Token", other.token}}), 403},  // another's token
      {"mode=Yet&" + base + "&Token=" + std::string(56, 'A'), 403},       // not a token
      {"mode=Yet&AppSecret=" + kApp + "&UserId=x" + who, 403},
      {"mode=Complete&" + base + who + "&MissionSecret=" + std::string(32, 'x'), 403},
      {"mode=Action&" + base + who + "&MissionSecret=" + kVideo + "&Count=0", 400},
      {"mode=Action&" + base + who + "&MissionSecret=" + kVideo + "&Count=two", 400},
      {"mode=Action&" + base + who + "&MissionSecret=" + kVideo + "&Count=1001", 400},
      {"mode=Action&" + base + who + "&MissionSecret=" + kVideo, 400},
      {"mode=Claim&" + base + who + "&ID=0", 400},
      {"mode=Yet&%zz", 400},
  };
  for (const Case& c : cases) {
    HttpResponse r = this->data(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.rfind("Error", 0), 0u) << c.body << " -> " << r.body;
  }
  EXPECT_EQ(this->complete(kVideo, u), "0") << "nothing refused was counted";

  HttpRequest wrong;
  wrong.method = "GET";
  wrong.target = "/points/mysql/mv_data.php";
  EXPECT_EQ(this->service->handle(wrong).status, 405u);
  // The method is put right before the type is made wrong, so each of the two answers has one
  // cause.
  wrong.method = "POST";
  wrong.contentType = "application/json";
  wrong.body = "{}";
  EXPECT_EQ(this->service->handle(wrong).status, 415u);
  EXPECT_EQ(this->post("/points/mysql/other.php", "mode=Yet").status, 404u);
}

TYPED_TEST(PointsService_, MissionsAreDailyInUtcDays) {
  SignedIn u = this->signIn("たろう");
  EXPECT_EQ(this->action(kWin, u), "complete");
  EXPECT_EQ(this->complete(kWin, u), "true");
  // The last second of the UTC day still sees the finished mission; one second later the count is
  // back to 0.
  this->now = utc(2024, 6, 1, 23, 59, 59);
  EXPECT_EQ(this->complete(kWin, u), "true");
  this->now = utc(2024, 6, 2);  // 09:00 in Japan
  EXPECT_EQ(this->complete(kWin, u), "0");
  EXPECT_EQ(this->action(kWin, u), "complete");
  // The change of day resets the missions but keeps points not yet collected: 50 from each day
  // make 100.
  EXPECT_EQ(this->mode("Yet", u), "100");
  // The mission page shows the new day.
  HttpResponse page = this->get(this->page("mission"), this->cookie(u));
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("達成！"), std::string::npos);
  EXPECT_NE(page.body.find("aria-valuenow=\"0\""), std::string::npos);  // play, not yet begun
}

TYPED_TEST(PointsService_, ConcurrentActionsCompleteOnce) {
  SignedIn u = this->signIn("たろう");
  // Atomic because six threads add to them. The threads only read the fixture; changing now while
  // they run would be a data race.
  std::atomic<int> completes{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // Six threads with four calls each make 24 actions against a target of 3. One of them must
      // see the target reached, and the 30 points are added once.
      for (int i = 0; i < 4; ++i) {
        std::string r = this->action(kPlay, u);
        if (r == "complete") ++completes;
        // Counted apart, since a call that failed under contention could still leave one
        // completion and the right total.
        if (r.find("Error") != std::string::npos) ++errors;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(completes.load(), 1);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(this->mode("Yet", u), "30");
}

TYPED_TEST(PointsService_, VideoBonusDoublesTheDayOnceAndPointsAreCollected) {
  SignedIn u = this->signIn("たろう");
  // Opens the result page of the video with the given outcome. "True" claims the bonus, "False"
  // adds nothing, and other words are refused.
  auto bonus = [&](const char* result) {
    return this->get(this->page("mission_get", std::string("&VideoResult=") + result),
                     this->cookie(u));
  };
  EXPECT_NE(bonus("True").body.find("まだミッションのポイントがありません"), std::string::npos);
  EXPECT_EQ(this->get(this->page("mission"), this->cookie(u)).body.find("talvorine://videoPlay"),
            std::string::npos)
      << "nothing to double yet: no video button";
  EXPECT_EQ(this->action(kWin, u), "complete");
  EXPECT_NE(this->get(this->page("mission"), this->cookie(u)).body.find("talvorine://videoPlay"),
            std::string::npos);
  EXPECT_EQ(bonus("False").status, 200u);
  EXPECT_EQ(this->mode("Yet", u), "50");
  // The bonus equals what the day's missions earned, here 50. The second request finds it already
  // given, so the total stops at 100.
  EXPECT_NE(bonus("True").body.find("+50 pt"), std::string::npos);
  EXPECT_NE(bonus("True").body.find("受け取り済み"), std::string::npos);
  EXPECT_EQ(this->mode("Yet", u), "100");
  EXPECT_EQ(bonus("Maybe").status, 400u);

  // Collecting moves the waiting points to the balance: 100 go over and 0 remain. The redirect
  // carries Collected=1 only when something moved, which is how the second, empty collect is told
  // apart.
  HttpResponse collected = this->post(this->page("point"), "op=collect", this->cookie(u));
  EXPECT_EQ(collected.status, 303u);
  EXPECT_EQ(headerOf(collected, "Location"), "point.php?AppSecret=" + kApp + "&Collected=1");
  EXPECT_EQ(this->points().user(u.id)->points, 100);
  EXPECT_EQ(this->mode("Yet", u), "0");
  EXPECT_EQ(headerOf(this->post(this->page("point"), "op=collect", this->cookie(u)), "Location"),
            "point.php?AppSecret=" + kApp);
  EXPECT_EQ(this->points().user(u.id)->points, 100) << "collected once";
}

TYPED_TEST(PointsService_, ExchangeDeductsOnceAndClaimPaysOnce) {
  SignedIn u = this->signIn("たろう");
  SignedIn other = this->signIn("じろう");
  // The balance is followed through the whole test: 250, less 100 is 150, less 100 again is 50,
  // and the last exchange is refused at 50.
  ASSERT_TRUE(this->points().setPoints(u.id, 250, std::nullopt, this->now));

  HttpResponse items = this->get(this->page("item"), this->cookie(u));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(items.body, m,
                                std::regex("name=\"item\" value=\"coin500\"><input type=\"hidden\" "
                                           "name=\"nonce\" value=\"([^\"]+)\"")));
  // The nonce comes from the page's own form and marks this one exchange. Posting it again leads
  // back to the same exchange instead of making another. The text is copied here because m is
  // reused below.
  const std::string form = query({{"op", "exchange"}, {"item", "coin500"}, {"nonce", m[1].str()}});
  HttpResponse made = this->post(this->page("item"), form, this->cookie(u));
  ASSERT_EQ(made.status, 303u) << made.body;
  const std::string shown = headerOf(made, "Location");
  ASSERT_TRUE(
      std::regex_match(shown, m, std::regex("item\\.php\\?AppSecret=\\w+&Exchange=(\\d+)")));
  const std::string id = m[1].str();
  EXPECT_EQ(this->points().user(u.id)->points, 150);
  // The same form again (a reload, a replay) makes nothing more.
  EXPECT_EQ(headerOf(this->post(this->page("item"), form, this->cookie(u)), "Location"), shown);
  EXPECT_EQ(this->points().user(u.id)->points, 150);

  // The redirect is relative to the page, so the folder is put back in front. Another user who
  // asks for the same exchange gets 404, as for one that does not exist.
  HttpResponse page = this->get("/points/" + shown, this->cookie(u));
  EXPECT_EQ(goTo(page), "talvorine://changeItem?ID=" + id + "&Kind=Currency&Nums=500");
  EXPECT_EQ(this->get("/points/" + shown, this->cookie(other)).status, 404u);

  // Another user's claim is refused and pays nothing; the owner's pays once.
  EXPECT_EQ(this->mode("Claim", other, "&ID=" + id).rfind("Error", 0), 0u);
  EXPECT_EQ(this->mode("Claim", u, "&ID=999999").rfind("Error", 0), 0u);
  // Opening the completion page does not pay: until the claim succeeds it says so and offers the
  // address as a link.
  HttpResponse unpaid = this->get(this->page("user_app_complete", "&ID=" + id), this->cookie(u));
  EXPECT_NE(unpaid.body.find("まだお届けできていません"), std::string::npos);
  EXPECT_NE(unpaid.body.find("talvorine://changeItem?ID=" + id), std::string::npos);
  EXPECT_EQ(goTo(unpaid), "") << "never offered again at once";
  // The answer is kind and amount joined by a comma. This call marks the exchange as paid, which
  // makes the next claim an error and stops the page from sending the browser on.
  EXPECT_EQ(this->mode("Claim", u, "&ID=" + id), "Currency,500");
  EXPECT_EQ(this->mode("Claim", u, "&ID=" + id).rfind("Error", 0), 0u);
  EXPECT_EQ(goTo(this->get("/points/" + shown, this->cookie(u))), "") << "paid: no more sending";

  HttpResponse thanks = this->get(this->page("user_app_complete", "&ID=" + id), this->cookie(u));
  EXPECT_NE(thanks.body.find("500 コインをお届けしました"), std::string::npos);
  // The same address gives different text on a second visit: the thanks are shown once, then the
  // page says the item was already delivered.
  HttpResponse later = this->get(this->page("user_app_complete", "&ID=" + id), this->cookie(u));
  EXPECT_NE(later.body.find("お届け済みです"), std::string::npos);
  EXPECT_EQ(this->get(this->page("user_app_complete", "&ID=" + id), this->cookie(other)).status,
            404u);

  // Concurrent claims of a new exchange: one pays.
  auto e = this->points().exchange(u.id, tvs::PointsItem{"coin500", "Currency", 500, 100},
                                   "nonce-of-a-test-form", this->now);
  // This exchange is made in the store directly, with its own nonce, so the threads below meet a
  // fresh unpaid one.
  ASSERT_EQ(e.kind, tvs::ExchangeResult::Kind::Made);
  std::atomic<int> paid{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      if (this->mode("Claim", u, "&ID=" + std::to_string(e.id)) == "Currency,500") ++paid;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paid.load(), 1);

  // Not enough points: refused, nothing deducted.
  HttpResponse poor =
      this->post(this->page("item"),
                 query({{"op", "exchange"}, {"item", "coin3500"}, {"nonce", "another-form-nonce"}}),
                 this->cookie(u));
  EXPECT_EQ(poor.status, 409u);
  EXPECT_EQ(this->points().user(u.id)->points, 50);
}

TYPED_TEST(PointsService_, SignOutRevokesTheTokenAndTellsTheGame) {
  for (std::string op : {"logout", "caution"}) {
    // Each round signs in anew because the round before it revoked its token.
    SignedIn u = this->signIn("たろう");
    HttpResponse account = this->get(this->page("account"), this->cookie(u));
    EXPECT_NE(account.body.find("ユーザー ID: " + std::to_string(u.id)), std::string::npos);
    HttpResponse out = this->post(this->page("account"), "op=" + op, this->cookie(u));
    EXPECT_EQ(out.status, 303u);
    // A browser drops a cookie only when the path matches the one it was set with, so the path
    // matters as much as the age of 0.
    EXPECT_EQ(headerOf(out, "Set-Cookie").rfind("tv_points=; Path=/points/; Max-Age=0", 0), 0u);
    EXPECT_EQ(this->mode("Yet", u).rfind("Error", 0), 0u) << "the token is revoked";
    HttpResponse done = this->get("/points/" + headerOf(out, "Location"));
    EXPECT_EQ(goTo(done), "talvorine://" + op);
    // Compares two truths: the link to sign in again must be there after "caution" and must be
    // absent after "logout".
    EXPECT_EQ(done.body.find("signin_connect.php") != std::string::npos, op == "caution");
    EXPECT_EQ(this->get(this->page("mission"), this->cookie(u)).status, 401u);
  }
}

TYPED_TEST(PointsService_, PagesRefuseAnUnknownAppAndAskToSignIn) {
  SignedIn u = this->signIn("たろう");
  for (std::string name : {"signin_connect", "signin_complete", "mission", "mission_get", "point",
                           "item", "user_app_complete", "account"}) {
    // No app at all, another app, and the right one with a letter added, which shows the whole
    // value is compared and not its beginning. The cookie is valid each time, so signing in does
    // not make up for a wrong app.
    for (std::string app :
         {std::string(), std::string("AppSecret=TalvorineDevApp2"), "AppSecret=" + kApp + "x"}) {
      HttpResponse r = this->get("/points/" + name + ".php?" + app, this->cookie(u));
      EXPECT_EQ(r.status, 403u) << name << " " << app;
      EXPECT_NE(r.body.find("このアプリは登録されていません"), std::string::npos);
    }
    // These two pages serve people who have no token yet, so they are not expected to answer 401.
    if (name == "signin_connect" || name == "signin_complete") continue;
    HttpResponse signedOut = this->get(this->page(name));
    EXPECT_EQ(signedOut.status, 401u) << name;
    EXPECT_NE(signedOut.body.find("signin_connect.php?AppSecret=" + kApp), std::string::npos);
    EXPECT_EQ(headerOf(signedOut, "Cache-Control"), "no-store");
    EXPECT_NE(headerOf(signedOut, "Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
  }
  EXPECT_EQ(this->get("/ap/signin?AppSecret=nope").status, 403u);
  EXPECT_EQ(this->get("/points/nothing.php?AppSecret=" + kApp).status, 404u);
  // A form from another site does nothing.
  HttpRequest r;
  // Built by hand because post() sends no origin. Host and origin disagree here, and the valid
  // cookie must not be enough.
  r.method = "POST";
  r.target = this->page("point");
  r.contentType = "application/x-www-form-urlencoded";
  r.body = "op=collect";
  r.headers = {{"host", "127.0.0.1:8443"},
               {"origin", "https://elsewhere.example"},
               {"cookie", this->cookie(u)}};
  EXPECT_EQ(this->service->handle(r).status, 400u);
}

TYPED_TEST(PointsService_, ValuesAreEscapedAndNeverLabels) {
  // The name holds all five characters that HTML needs escaped, so one page shows each
  // replacement.
  SignedIn u = this->signIn("<b>\"&'</b>");
  HttpResponse page = this->get(this->page("account"), this->cookie(u));
  EXPECT_NE(page.body.find("&lt;b&gt;&quot;&amp;&#39;&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>\""), std::string::npos);
  // A token that came in the address is carried on in the links, percent-escaped.
  HttpResponse byQuery = this->get(this->page("point", "&" + query({{"Token", u.token}})));
  EXPECT_EQ(byQuery.status, 200u);
  EXPECT_NE(
      byQuery.body.find("item.php?AppSecret=" + kApp + "&amp;Token=" + tvs::points::pct(u.token)),
      std::string::npos);
  // The slash is escaped too, and é becomes two escapes because it is two bytes in UTF-8.
  EXPECT_EQ(tvs::points::pct("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(tvs::points::esc("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;");

  // Metrics labels are fixed words: never a token, a name or a query.
  HttpResponse odd = this->data("mode=" + u.token + "&Token=" + u.token);
  EXPECT_EQ(odd.metricEndpoint, "points.data.unknown");
  for (const HttpResponse& r :
       {odd, page, byQuery, this->get("/points/" + u.token + "?Token=" + u.token)}) {
    EXPECT_EQ(r.metricEndpoint.find(u.token), std::string::npos);
    EXPECT_EQ(r.metricResult.find(u.token), std::string::npos);
    EXPECT_TRUE(std::regex_match(r.metricEndpoint, std::regex("points\\.[a-z_.]+")))
        << r.metricEndpoint;
  }
}

TYPED_TEST(PointsService_, AdminShowsSetsAndResets) {
  SignedIn u = this->signIn("たろう");
  EXPECT_EQ(this->action(kWin, u), "complete");
  // Parses and runs one command line as the admin tool would, on the test's store and clock. Both
  // streams are joined in out, so the JSON read below works only while the command writes no error
  // text. The code is 0 for success, 1 for an unknown user and 2 for bad values.
  auto run = [&](std::vector<std::string> args, std::string& out) {
    CLI::App app;
    tvs::points::PointsAdmin cmd(*app.add_subcommand("admin"));
    args.insert(args.begin(), "admin");
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last argument first
    app.parse(args);
    std::ostringstream o, e;
    int code = cmd.run(*this->store, this->now, o, e);
    out = o.str() + e.str();
    return code;
  };
  const std::string id = std::to_string(u.id);
  std::string out;
  EXPECT_EQ(run({"points", "set", id, "--points", "500", "--yet", "7"}, out), 0) << out;
  EXPECT_EQ(this->points().user(u.id)->points, 500);
  // The 7 replaces the 50 that the win mission had just earned; it is not added to it.
  EXPECT_EQ(this->points().user(u.id)->yet, 7);
  EXPECT_EQ(run({"points", "show", id}, out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["points"], 500);
  EXPECT_EQ(j["today"]["missions"]["win"]["complete"], true);
  EXPECT_EQ(j["today"]["day"], "2024-06-01");
  EXPECT_TRUE(j["exchanges"].empty());
  EXPECT_EQ(run({"points", "missions", id, "--reset"}, out), 0) << out;
  EXPECT_NE(out.find("win\t0\topen"), std::string::npos) << out;
  // The reset clears the day's count, so the mission can complete and pay a second time on the
  // same day.
  EXPECT_EQ(this->complete(kWin, u), "0");
  EXPECT_EQ(this->action(kWin, u), "complete") << "playable again today";
  EXPECT_EQ(run({"points", "show", "999999"}, out), 1);
  EXPECT_EQ(run({"points", "set", id, "--points", "-1"}, out), 2);
  EXPECT_EQ(run({"points", "set", id}, out), 2);
}

TEST(PointsSettings, DefaultsAreTheDevGameAndBadOnesAreRefused) {
  tvs::ServeConfig cfg;
  std::string error;
  auto o = tvs::points::pointsOptions(cfg, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->appSecret, kApp);
  EXPECT_EQ(o->missionSecrets[0], kPlay);
  EXPECT_EQ(o->missionSecrets[1], kVideo);
  EXPECT_EQ(o->missionSecrets[2], kWin);
  EXPECT_TRUE(tvs::points::usesDevAppSecret(*o));

  ASSERT_TRUE(tvs::applyTomlText(
      "points_app_secret = \"ProdApp000000001\"\npoints_play_target = 5\n"
      "points_provider_origin = \"https://id.example/\"\npoints_origin = \"https://p.example\"\n",
      "test.toml", cfg, [](std::string_view) { return false; }, error))
      << error;
  o = tvs::points::pointsOptions(cfg, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->rules[0].target, 5);
  // The slash at the end of the setting is dropped, so paths can be joined to the origin without
  // doubling it.
  EXPECT_EQ(o->providerOrigin, "https://id.example");
  EXPECT_FALSE(tvs::points::usesDevAppSecret(*o));

  // Starts from a fresh default config and makes one change, so that change is the cause. A
  // refusal must give a reason as well as no options.
  auto refused = [](auto change) {
    tvs::ServeConfig c;
    change(c);
    std::string why;
    return !tvs::points::pointsOptions(c, why) && !why.empty();
  };
  EXPECT_TRUE(refused([](auto& c) { c.pointsAppSecret = "short"; }));
  // As long as the accepted secrets, so the '!' alone is at fault.
  EXPECT_TRUE(refused([](auto& c) { c.pointsAppSecret = "TalvorineDevApp!"; }));
  // An action names its mission by the secret, so two missions that share one could not be told
  // apart.
  EXPECT_TRUE(refused([](auto& c) { c.pointsMissionWin = c.pointsMissionPlay; }));
  // The same provider origin was accepted above together with points_origin; set alone it is
  // refused.
  EXPECT_TRUE(refused([](auto& c) { c.pointsProviderOrigin = "https://id.example"; }));
  EXPECT_TRUE(refused([](auto& c) { c.pointsOrigin = "https://p.example/points"; }));
  EXPECT_TRUE(refused([](auto& c) { c.pointsOrigin = "javascript:alert(1)"; }));
  EXPECT_TRUE(refused([](auto& c) { c.pointsDataScript = "../x"; }));
}

}  // namespace
