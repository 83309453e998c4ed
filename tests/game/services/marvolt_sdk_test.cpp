// The reward-point portal over a scripted web view and a scripted HTTP
// transport: the set-up from the start-up checks, the data requests and
// every answer they may get, the daily reset, the portal's panel, its page
// rules and the message table with its safe forms (the page's host, the
// claimed exchange, the store identifier, escaping, what is logged), the
// invitation pop-up, the settings dialog's reward-point box and its video
// mission, and the missions posted from match results.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_secrets.hpp"
#include "build_settings.hpp"
#include "engine/ads/scripted_video.hpp"
#include "engine/app/app.hpp"
#include "engine/http/http_client.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "engine/webview/scripted_web_view.hpp"
#include "game/ads/ads_mng.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/match/gm_mng.hpp"
#include "game/online/net_mng.hpp"
#include "game/scene/portal_scene.hpp"
#include "game/services/marvolt_data.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/style.hpp"
#include "protocol/backend.hpp"
#include "tests/game/game_fixture.hpp"
#include "tests/game/match_fixture.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;
using tv::HttpFields;
using tv::HttpResponse;

constexpr const char* kOrigin = "https://backend.test:8443";
const std::string kMv = std::string(kOrigin) + "/points/";
const std::string kSecret = build_secrets::kMvAppSecret;
const std::string kPlay = build_secrets::kMvMissionSecretPlay;
const std::string kVideo = build_secrets::kMvMissionSecretVideo;
const std::string kWin = build_secrets::kMvMissionSecretWin;
const DateTime kNow{sys_days{2024y / March / 4d} + hours{10}};

// The dialog layer with the app-wide chores, the advertising wrapper, two
// coin counters and the portal beside it.
class PortalGame final : public testing::DialogGame {
 public:
  PortalGame() : DialogGame(kOrigin) {}
  std::unique_ptr<CmnMng> cmn;
  std::unique_ptr<AdsMng> ads;
  std::unique_ptr<UiMng> ui;
  std::unique_ptr<MarvoltSDK> sdk;
  tv::Text* coins[2] = {};

 protected:
  void buildUnder(tv::App& app) override {
    cmn = std::make_unique<CmnMng>();
    ads = std::make_unique<AdsMng>();
    ads->Start();
    ui = std::make_unique<UiMng>();
    auto* header = app.scene().root().add<tv::Canvas>("HeaderCanvas");
    for (int i = 0; i < 2; ++i)
      coins[i] = style::text(*header, "Coins" + std::to_string(i),
                             tv::RectLayout::at({0.5f, 0}, {0, 40.0f + 40 * i}, {200, 40}), "0");
    ui->HoldCoinTexts = {coins[0], coins[1]};
    data->HoldCoinTexts = {coins[0], coins[1]};
    sdk = std::make_unique<MarvoltSDK>(buildPortalScene(app.scene()));
    sdk->SetServer(kOrigin);
  }
};

class MarvoltPortal : public testing::GameTest<PortalGame> {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    close();
    MarvoltSDK::resetStatics();
  }

  // A fresh game in Japan after the start-up checks; `before` runs on the
  // fresh statics before the portal starts (a stored login, a tall screen).
  void start(const std::function<void()>& before = {}) {
    fresh().wallClock().set(kNow);
    MarvoltSDK::resetStatics();
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    app->setHttp(std::move(h));
    auto v = std::make_unique<tv::ScriptedWebViewHost>();
    views = v.get();
    app->setWebViews(std::move(v));
    auto s = std::make_unique<tv::ScriptedVideo>();
    video = s.get();
    app->setAds(std::move(s));
    http->setHandler([this](const tv::HttpRequest& r) -> std::optional<HttpResponse> {
      if (r.url != sdk().DataUrl()) return HttpResponse::Ok("");  // the backend: nothing to apply
      auto it = answers.find(tv::formField(r.form, "mode").value_or(""));
      if (it == answers.end()) return std::nullopt;
      return it->second;
    });
    launch(std::make_unique<PortalGame>());
    video->completeInit();
    video->setAvailable(true);
    CmnMng::processFlag = false;
    DataMng::Area = "JP";
    if (before) before();
    game->data->AdSetting();
    settle();
  }

  MarvoltSDK& sdk() { return *game->sdk; }
  void settle() { app->frames(3); }
  // The data requests of one mode, in order.
  std::vector<tv::HttpRequest> sent(const std::string& mode) const {
    std::vector<tv::HttpRequest> out;
    for (const auto& s : http->sent())
      if (s.request.url == game->sdk->DataUrl() && tv::formField(s.request.form, "mode") == mode)
        out.push_back(s.request);
    return out;
  }
  size_t backendPosts() const {
    return std::count_if(http->sent().begin(), http->sent().end(), [](const auto& s) {
      return s.request.url.find(tvp::backend::kPath) != std::string::npos;
    });
  }
  // Answers the oldest waiting request.
  void reply(HttpResponse r) {
    const auto* w = http->nextWaiting();
    ASSERT_NE(w, nullptr) << "no request waits for a reply";
    http->reply(w->id, std::move(r));
    settle();
  }

  tv::ScriptedWebView* view() const { return views->last(); }
  // Opens the portal; the sign-in page has started and finished.
  void open() {
    sdk().Show();
    ASSERT_NE(view(), nullptr);
    page(kMv + "signin_connect.php?AppSecret=" + kSecret);
    app->frames(30);
  }
  void page(const std::string& url) {
    view()->firePageStarted(url);
    view()->firePageFinished(200, url);
  }
  void message(const std::string& url) {
    ASSERT_TRUE(view()->fireMessage(url)) << url;
    settle();
  }
  void signIn(const std::string& user = "u42") {
    open();
    message("talvorine://userdata?token=tok%26en%3D1&userid=" + user);
  }

  std::map<std::string, HttpResponse> answers = {{"Complete", HttpResponse::Ok("0")},
                                                 {"Yet", HttpResponse::Ok("0")}};
  tv::ScriptedHttpClient* http = nullptr;
  tv::ScriptedWebViewHost* views = nullptr;
  tv::ScriptedVideo* video = nullptr;
};

// --- set-up -----------------------------------------------------------------------

TEST_F(MarvoltPortal, StartsInJapanAfterTheChecksWithTheBuildsIdentities) {
  EXPECT_TRUE(MarvoltSDK::available);
  EXPECT_EQ(MarvoltSDK::AppSecret, kSecret);
  EXPECT_EQ(MarvoltSDK::MissionSecret, (std::vector<std::string>{kPlay, kVideo, kWin}));
  EXPECT_EQ(MarvoltSDK::CallbackScript, game->cmn.get());
  EXPECT_EQ(kSecret.size(), 16u);
  EXPECT_EQ(kPlay.size() + kVideo.size() + kWin.size(), 96u);
  EXPECT_EQ(sdk().mvurl, kMv);
  EXPECT_EQ(sdk().timeOut, 15);
  EXPECT_EQ(MarvoltSDK::AppOS, "Android");
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kInfo, ""), "False");
  EXPECT_FALSE(MarvoltSDK::Logined);
  EXPECT_TRUE(sent("Complete").empty()) << "nobody is signed in";
  EXPECT_FALSE(dynamic_cast<tv::Button*>(named("MarvoltBackBtn"))->interactable);

  // Elsewhere the portal is offered nowhere and never starts.
  start([] { DataMng::Area = "EN"; });
  EXPECT_TRUE(MarvoltSDK::available);
  EXPECT_TRUE(MarvoltSDK::AppSecret.empty());
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kInfo, ""), "");
}

TEST_F(MarvoltPortal, AStoredLoginSignsInAtStartAndFetchesTheMissions) {
  start([] {
    MarvoltData::SaveString(MarvoltData::kUserID, "u7");
    MarvoltData::SaveString(MarvoltData::kToken, "t&k");
  });
  EXPECT_TRUE(MarvoltSDK::Logined);
  ASSERT_EQ(sent("Complete").size(), 3u);
  ASSERT_EQ(sent("Yet").size(), 1u);
  const tv::HttpRequest c = sent("Complete")[1];
  EXPECT_EQ(c.url, kMv + "mysql/" + build_settings::kMvDataScript + ".php");
  EXPECT_EQ(c.form, (HttpFields{{"mode", "Complete"},
                                {"AppSecret", kSecret},
                                {"MissionSecret", kVideo},
                                {"UserId", "u7"},
                                {"AppOS", "Android"},
                                {"Token", "t&k"}}));
  EXPECT_EQ(c.headers, (HttpFields{{"referer", kMv}}));
  EXPECT_EQ(c.timeoutSeconds, 15);
  EXPECT_EQ(sent("Yet")[0].form, (HttpFields{{"mode", "Yet"},
                                             {"AppSecret", kSecret},
                                             {"UserId", "u7"},
                                             {"AppOS", "Android"},
                                             {"Token", "t&k"}}));
  EXPECT_EQ(MarvoltSDK::CompleteFlag.size(), 3u);
}

TEST_F(MarvoltPortal, ATallScreenKeepsTheBarsClearOfTheInsets) {
  start([] { UiMng::scrnHeight = 7; });
  EXPECT_FLOAT_EQ(sdk().TopObj->rect.position.y, 40);
  EXPECT_FLOAT_EQ(sdk().BottomObj->rect.position.y, -40);
  open();
  tv::layoutUi(app->scene().root(), app->screenWidth(), app->screenHeight());
  const tv::Rect area = sdk().WebviewObjRectTransform->screenRect();
  EXPECT_FLOAT_EQ(area.y, sdk().TopObj->screenRect().y + sdk().TopObj->screenRect().h);
  EXPECT_FLOAT_EQ(area.y + area.h, sdk().BottomObj->screenRect().y);
  EXPECT_EQ(view()->frame(), area) << "the view covers its area";
}

// --- the data requests ------------------------------------------------------------

// Every answer of the three data routines; "Error" bodies, bodies that are
// not numbers and failed transfers change nothing (a completion check has
// still marked the mission not complete).
TEST_F(MarvoltPortal, EveryDataAnswerIsAppliedOrLeftAsTheRulesSay) {
  signIn();
  enum Kind { kComplete, kYet, kAction };
  struct Case {
    const char* name;
    Kind kind;
    HttpResponse reply;
    bool flag;  // CompleteFlag of the play mission after it
    int count;  // ActionCount of the play mission, or the points
  } cases[] = {
      {"complete: true", kComplete, HttpResponse::Ok("true"), true, 4},
      {"complete: a count", kComplete, HttpResponse::Ok("2\n"), false, 2},
      {"complete: not a number", kComplete, HttpResponse::Ok("two"), false, 4},
      {"complete: empty", kComplete, HttpResponse::Ok(""), true, 4},
      {"complete: Error", kComplete, HttpResponse::Ok("Error: no such user"), true, 4},
      {"complete: failed", kComplete, HttpResponse::Failed("timed out"), true, 4},
      {"complete: HTTP 500", kComplete, HttpResponse::Failed("", 500), true, 4},
      {"yet: points", kYet, HttpResponse::Ok("1250"), true, 1250},
      {"yet: empty", kYet, HttpResponse::Ok(""), true, 0},
      {"yet: not a number", kYet, HttpResponse::Ok("12pt"), true, 9},
      {"yet: Error", kYet, HttpResponse::Ok("Error token"), true, 9},
      {"action: a count", kAction, HttpResponse::Ok("3"), false, 3},
      {"action: not a number", kAction, HttpResponse::Ok("3.5"), false, 4},
      {"action: Error", kAction, HttpResponse::Ok("Error mission"), false, 4},
      {"action: failed", kAction, HttpResponse::Failed("refused"), false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarvoltSDK::CompleteFlag[kPlay] = c.kind != kAction;
    MarvoltSDK::ActionCount[kPlay] = 4;
    MarvoltSDK::yetPoint = 9;
    answers.erase(c.kind == kComplete ? "Complete" : c.kind == kYet ? "Yet" : "Action");
    if (c.kind == kComplete) sdk().getCompleteCheck(kPlay);
    if (c.kind == kYet) sdk().getYetPoint();
    if (c.kind == kAction) sdk().postActionData(kPlay, 1);
    reply(c.reply);
    EXPECT_EQ(MarvoltSDK::CompleteFlag[kPlay], c.flag);
    EXPECT_EQ(c.kind == kYet ? MarvoltSDK::yetPoint : MarvoltSDK::ActionCount[kPlay], c.count);
  }
  EXPECT_EQ(sent("Action")[0].form, (HttpFields{{"mode", "Action"},
                                                {"AppSecret", kSecret},
                                                {"MissionSecret", kPlay},
                                                {"Count", "1"},
                                                {"UserId", "u42"},
                                                {"AppOS", "Android"},
                                                {"Token", "tok&en=1"}}));
}

TEST_F(MarvoltPortal, ACompletedVideoMissionRefreshesTheBoxAndFetchesThePointsAgain) {
  signIn();
  game->modal->Init("Setting");
  ASSERT_TRUE(shown("MvltDiscriptText"));
  const size_t yet = sent("Yet").size();
  answers["Action"] = HttpResponse::Ok("complete");
  answers["Yet"] = HttpResponse::Ok("300");
  sdk().postActionData(kVideo, 1);
  settle();
  EXPECT_TRUE(MarvoltSDK::CompleteFlag[kVideo]);
  EXPECT_GT(sent("Yet").size(), yet + 1) << "the mission's points, and the box's own ask";
  EXPECT_TRUE(shown("MvltClearText")) << "the box shows the mission cleared";
  EXPECT_FALSE(shown("MvltDiscriptText"));
  EXPECT_EQ(text("MvltUngainedText")->text, "300 pt");

  // A completed mission posts nothing more today.
  const size_t actions = sent("Action").size();
  sdk().postActionData(kVideo, 1);
  settle();
  EXPECT_EQ(sent("Action").size(), actions);
}

// Yesterday's completion does not block today's first action: the day's
// flags are reset before the post looks at them, and the states fetched again.
TEST_F(MarvoltPortal, TheFirstPostOfANewDayStartsFromClearedFlags) {
  signIn();
  MarvoltSDK::CompleteFlag[kPlay] = true;
  MarvoltSDK::ActionCount[kPlay] = 5;
  answers["Action"] = HttpResponse::Ok("1");
  sdk().postActionData(kPlay, 1);
  settle();
  EXPECT_TRUE(sent("Action").empty()) << "complete for today";

  const size_t checks = sent("Complete").size();
  app->wallClock().set(kNow + hours{24});
  sdk().postActionData(kPlay, 1);
  settle();
  EXPECT_EQ(sent("Complete").size(), checks + 3) << "every mission fetched again";
  ASSERT_EQ(sent("Action").size(), 1u);
  EXPECT_EQ(MarvoltSDK::ActionCount[kPlay], 1);
  EXPECT_EQ(date_time::localMidnight(sdk().nowTime),
            date_time::localMidnight(kNow + std::chrono::hours{24}));
}

// --- the panel --------------------------------------------------------------------

TEST_F(MarvoltPortal, ShowOpensTheSignInPageWithEscapedValuesAndSlidesUp) {
  MarvoltData::SaveString(MarvoltData::kToken, "a b&c=d/é");
  sdk().adid = "ad+id";
  sdk().Show();
  ASSERT_EQ(views->views().size(), 1u);
  const tv::ScriptedWebView& v = *view();
  EXPECT_EQ(v.options().userAgentSuffix, build_settings::kMvUserAgentSuffix);
  EXPECT_TRUE(v.options().spinner);
  EXPECT_EQ(v.options().extraSchemes, std::vector<std::string>{"appid"});
  ASSERT_EQ(v.loads().size(), 1u);
  EXPECT_EQ(v.loads()[0], kMv + "signin_connect.php?AppSecret=" + kSecret +
                              "&AdId=ad%2Bid&AppBundle=" + sdk().appBundle +
                              "&RewardVideo=False&Token=a%20b%26c%3Dd%2F%C3%A9&AppOS=Android");
  EXPECT_TRUE(v.shown());
  EXPECT_TRUE(shown("MarvoltCanvas"));

  // 0.4 s, linearly, the view following its area at every step.
  const float height = 640.0f / app->screenWidth() * app->screenHeight();
  app->frames(12);
  EXPECT_NEAR(sdk().PanelPosition(), height / 2, height * 0.1f);
  app->frames(14);
  EXPECT_FLOAT_EQ(sdk().PanelPosition(), height);
  EXPECT_GE(v.frames().size(), 20u);
  EXPECT_NEAR(v.frame().y, sdk().TopObj->screenRect().h, 0.5f);

  sdk().Show();
  EXPECT_EQ(views->created(), 1) << "a second Show while open is ignored";

  tap("MarvoltCloseBtn");
  app->frames(30);
  EXPECT_EQ(views->views().size(), 0u) << "the view is gone once the panel is down";
  EXPECT_FALSE(sdk().showFlag);
  EXPECT_FLOAT_EQ(sdk().PanelPosition(), 0);
  EXPECT_FALSE(shown("MarvoltCanvas"));
}

TEST_F(MarvoltPortal, TheButtonsFollowThePagesAndTheMenuLoadsOnlyItsPages) {
  open();
  auto* close = dynamic_cast<tv::Button*>(named("MarvoltCloseBtn"));
  auto* item = dynamic_cast<tv::Button*>(named("MarvoltMenuBtn_item"));
  struct Case {
    std::string url;
    bool closeWhileLoading, menusAfter;
  } cases[] = {
      {kMv + "signin_connect.php?AppSecret=x", false, true},
      {kMv + "signin_complete.php", false, true},
      {kMv + "mission.php?AppSecret=x", true, true},
      {std::string(kOrigin) + "/ap/signin?return=1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    view()->firePageStarted(c.url);
    EXPECT_EQ(close->interactable, c.closeWhileLoading);
    EXPECT_FALSE(item->interactable);
    view()->firePageFinished(200, c.url);
    EXPECT_TRUE(close->interactable);
    EXPECT_EQ(item->interactable, c.menusAfter);
  }
  // A page that fails to load leaves the way out open.
  view()->firePageStarted(kMv + "signin_connect.php");
  view()->fireLoadFailed(kMv + "signin_connect.php", "connection refused");
  EXPECT_TRUE(close->interactable);

  page(kMv + "mission.php?AppSecret=x");
  for (const char* p : kPortalPages) tap(std::string("MarvoltMenuBtn_") + p);
  const std::vector<std::string> loads(view()->loads().end() - 4, view()->loads().end());
  EXPECT_EQ(loads,
            (std::vector<std::string>{
                kMv + "mission.php?AppSecret=" + kSecret, kMv + "point.php?AppSecret=" + kSecret,
                kMv + "item.php?AppSecret=" + kSecret, kMv + "account.php?AppSecret=" + kSecret}));
  sdk().Menu("../admin");
  sdk().Menu("mission.php?x=");
  EXPECT_EQ(view()->loads().size(), 5u) << "only the fixed pages";
  sdk().Reload();
  EXPECT_EQ(view()->reloads(), std::vector<bool>{true});
}

TEST_F(MarvoltPortal, WithoutANetworkTheSignInPageKeepsTheCloseButton) {
  // The device's facts are the App's; the network goes away.
  const_cast<tv::DeviceInfo&>(app->device()).networkReachable = false;
  sdk().Show();
  view()->firePageStarted(kMv + "signin_connect.php");
  EXPECT_TRUE(dynamic_cast<tv::Button*>(named("MarvoltCloseBtn"))->interactable);
}

// Pages off the service leave the view: to the external browser when they
// are web addresses, otherwise only stopped. The provider's "/ap/" pages stay.
TEST_F(MarvoltPortal, PagesOffTheServiceLeaveTheView) {
  open();
  struct Case {
    std::string url;
    bool stays, opened;
  } cases[] = {
      {kMv + "point.php", true, false},
      {"https://BACKEND.test:8443/points/item.php", true, false},
      {std::string(kOrigin) + "/ap/signin", true, false},
      {"https://news.test/article?id=1", false, true},
      {"http://backend.test:8443/points/mission.php", false, true},
      {"https://backend.test:9443/points/mission.php", false, true},
      {"https://backend.test:8443@evil.test/points/", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"intent://scan#Intent;end", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const int backs = view()->backs();
    const size_t opened = app->openedUrls().size();
    view()->firePageStarted(c.url);
    EXPECT_EQ(view()->backs(), backs + (c.stays ? 0 : 1));
    EXPECT_EQ(app->openedUrls().size(), opened + (c.opened ? 1 : 0));
    if (c.opened) {
      EXPECT_EQ(app->openedUrls().back(), c.url);
    }
  }
}

// --- messages ---------------------------------------------------------------------

TEST_F(MarvoltPortal, SignInThenCautionAndLogout) {
  signIn();
  EXPECT_TRUE(MarvoltSDK::Logined);
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kUserID, ""), "u42");
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kToken, ""), "tok&en=1");
  EXPECT_EQ(sent("Complete").size(), 3u);
  EXPECT_EQ(sent("Yet").size(), 1u);
  EXPECT_EQ(tv::formField(sent("Yet")[0].form, "Token"), "tok&en=1");
  const nlohmann::json state = MarvoltSDK::State();
  EXPECT_EQ(state["logined"], true);
  EXPECT_EQ(state["missions"].size(), 3u);
  for (const std::string& secret : {kPlay, kVideo, kSecret, std::string("tok&en")})
    EXPECT_EQ(state.dump().find(secret), std::string::npos) << "the state names no secret";

  // "caution": signed out, the portal stays open.
  message("talvorine://caution");
  EXPECT_FALSE(MarvoltSDK::Logined);
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kUserID, "-"), "");
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kToken, "-"), "");
  app->frames(30);
  EXPECT_TRUE(sdk().showFlag);
  ASSERT_NE(view(), nullptr);

  // "logout": signed out, and the portal closes; the settings box follows.
  message("talvorine://userdata?token=t2&userid=u43");
  game->modal->Init("Setting");
  EXPECT_TRUE(MarvoltSDK::Logined);
  message("talvorine://logout");
  EXPECT_FALSE(MarvoltSDK::Logined);
  app->frames(30);
  EXPECT_FALSE(sdk().showFlag);
  EXPECT_EQ(views->views().size(), 0u);
  EXPECT_EQ(text("MvltDiscriptText")->text, "左のリンクより\nログインしてください");

  // A sign-in without a user id signs nobody in.
  open();
  message("talvorine://userdata?token=t3");
  EXPECT_FALSE(MarvoltSDK::Logined);
}

// An exchange pays only when the service's claim names the same item: once.
TEST_F(MarvoltPortal, AnExchangeIsPaidOnceAfterTheServiceClaimsIt) {
  signIn();
  DataMng::UserData.Coin = 100;
  const size_t backend = backendPosts();
  answers["Claim"] = HttpResponse::Ok("Currency,500");
  message("talvorine://changeItem?ID=12&Kind=Currency&Nums=500");
  ASSERT_EQ(sent("Claim").size(), 1u);
  EXPECT_EQ(sent("Claim")[0].form, (HttpFields{{"mode", "Claim"},
                                               {"AppSecret", kSecret},
                                               {"ID", "12"},
                                               {"UserId", "u42"},
                                               {"Token", "tok&en=1"},
                                               {"AppOS", "Android"}}));
  EXPECT_EQ(DataMng::UserData.Coin, 600);
  EXPECT_EQ(game->coins[0]->text, "600");
  EXPECT_EQ(game->coins[1]->text, "600");
  EXPECT_GT(backendPosts(), backend) << "saved with a backend update";
  EXPECT_EQ(view()->loads().back(), kMv + "user_app_complete.php?AppSecret=" + kSecret + "&ID=12");

  // The same message again: the service has paid it already.
  const size_t loads = view()->loads().size();
  answers["Claim"] = HttpResponse::Ok("Error: already paid");
  message("talvorine://changeItem?ID=12&Kind=Currency&Nums=500");
  EXPECT_EQ(DataMng::UserData.Coin, 600);
  EXPECT_EQ(view()->loads().size(), loads);

  // A page that asks for more than the service granted gets nothing.
  answers["Claim"] = HttpResponse::Ok("Currency,50");
  message("talvorine://changeItem?ID=13&Kind=Currency&Nums=5000");
  EXPECT_EQ(DataMng::UserData.Coin, 600);

  // Another kind: nothing changes in the game, the completion page loads.
  answers["Claim"] = HttpResponse::Ok("Stamp,3");
  message("talvorine://changeItem?ID=14&Kind=Stamp&Nums=3");
  EXPECT_EQ(DataMng::UserData.Coin, 600);
  EXPECT_EQ(view()->loads().back(), kMv + "user_app_complete.php?AppSecret=" + kSecret + "&ID=14");
}

TEST_F(MarvoltPortal, AMalformedExchangeIsRefusedBeforeAnyClaim) {
  signIn();
  answers["Claim"] = HttpResponse::Ok("Currency,500");
  for (const char* query :
       {"ID=0&Kind=Currency&Nums=500", "ID=-1&Kind=Currency&Nums=500",
        "ID=12x&Kind=Currency&Nums=500", "ID=9999999999&Kind=Currency&Nums=5",
        "ID=+3&Kind=Currency&Nums=500", "ID=12&Kind=Currency&Nums=0",
        "ID=12&Kind=Currency&Nums=1000001", "ID=12&Kind=Currency&Nums=1e3", "ID=12&Kind=&Nums=500",
        "ID=12&Kind=Cur%2Crency&Nums=500", "ID=12&Kind=Currency", "Kind=Currency&Nums=500"}) {
    SCOPED_TRACE(query);
    message(std::string("talvorine://changeItem?") + query);
  }
  EXPECT_TRUE(sent("Claim").empty());
  EXPECT_EQ(DataMng::UserData.Coin, 0);
}

// Messages count only while the view's page is https on the service's host.
TEST_F(MarvoltPortal, MessagesFromAnyOtherPageAreIgnored) {
  open();
  answers["Claim"] = HttpResponse::Ok("Currency,500");
  for (const std::string& from :
       {std::string("https://evil.test/points/item.php"),
        std::string("http://backend.test:8443/points/item.php"),
        std::string("https://backend.test:9443/points/item.php"),
        std::string("https://backend.test:8443@evil.test/points/item.php"),
        std::string("https://backend.test.evil.test/points/item.php")}) {
    SCOPED_TRACE(from);
    view()->firePageStarted(from);
    message("talvorine://userdata?token=t&userid=u9");
    EXPECT_FALSE(MarvoltSDK::Logined);
  }
  signIn();
  view()->firePageStarted("https://evil.test/item.php");
  message("talvorine://changeItem?ID=12&Kind=Currency&Nums=500");
  message("appid://com.example.app");
  message("talvorine://logout");
  EXPECT_TRUE(sent("Claim").empty());
  EXPECT_TRUE(MarvoltSDK::Logined);
  EXPECT_EQ(DataMng::UserData.Coin, 0);
}

TEST_F(MarvoltPortal, AStoreIdentifierOpensOnlyWhenShapedLikeAPackageName) {
  open();
  const size_t before = app->openedUrls().size();
  message("appid://com.example.game_2");
  ASSERT_EQ(app->openedUrls().size(), before + 1);
  EXPECT_EQ(app->openedUrls().back(),
            std::string(build_settings::kStoreDetailsPrefix) + "com.example.game_2");
  for (const char* id :
       {"appid://example", "appid://com..game", "appid://1com.game", "appid://com.game%26x%3D1",
        "appid://com.game%2F..%2Fx", "appid://com.ga%20me", "appid://"})
    message(id);
  EXPECT_EQ(app->openedUrls().size(), before + 1);
  for (const char* id : {"com.a", "a.b.c_d", "A1.b2"}) EXPECT_TRUE(MarvoltSDK::IsPackageName(id));
  for (const char* id : {"", "a", ".a.b", "a.b.", "a.1b", "a-b.c", "a.b c"})
    EXPECT_FALSE(MarvoltSDK::IsPackageName(id)) << id;
}

// The page's video: played, and the page hears of it once watched.
TEST_F(MarvoltPortal, ThePagesVideoIsReportedBackOnceWatched) {
  open();
  message("talvorine://videoPlay");
  EXPECT_EQ(CmnMng::RewardType, "MarvoltDouble");
  video->finish();
  settle();
  EXPECT_EQ(view()->loads().back(),
            kMv + "mission_get.php?AppSecret=" + kSecret + "&VideoResult=True");
}

// Each message is logged by its scheme and path only: no argument (the
// token) ever reaches the log, nor any page's query.
TEST_F(MarvoltPortal, NoQueryEverReachesTheLog) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
  spdlog::default_logger()->sinks().push_back(sink);
  spdlog::set_level(spdlog::level::debug);
  signIn();
  view()->firePageStarted("file:///tmp/a?secret=SEKRIT");
  view()->firePageStarted(kMv + "item.php?AppSecret=" + kSecret);
  message("talvorine://changeItem?ID=0&Kind=SEKRIT&Nums=1");
  spdlog::default_logger()->sinks().pop_back();
  spdlog::set_level(spdlog::level::info);
  std::string all;
  for (const auto& line : sink->last_formatted()) all += line;
  EXPECT_NE(all.find("talvorine: userdata"), std::string::npos);
  EXPECT_NE(all.find("file:///tmp/a"), std::string::npos);
  for (const char* secret : {"tok&en", "tok%26en", "SEKRIT", "u42", kSecret.c_str()})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// --- the invitation ---------------------------------------------------------------

TEST_F(MarvoltPortal, TheInvitationSkipsTheFirstStartMenuAndShowsUntilItsToggleIsSet) {
  sdk().InfoShow();
  EXPECT_FALSE(shown("MarvoltCanvas")) << "the first start menu after installing";
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kPopup, ""), "True");

  sdk().InfoShow();
  ASSERT_TRUE(shown("MarvoltInfoObj"));
  tap("MarvoltInfoCloseBtn");
  EXPECT_FALSE(shown("MarvoltCanvas"));

  sdk().InfoShow();
  tap("MarvoltInfoToggle");
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kInfo, ""), "True");
  tap("MarvoltInfoLoginBtn");
  EXPECT_FALSE(shown("MarvoltInfoObj"));
  EXPECT_TRUE(sdk().showFlag) << "the login button opens the portal";
  ASSERT_NE(view(), nullptr);

  sdk().Hide();
  app->frames(30);
  sdk().InfoShow();
  EXPECT_FALSE(shown("MarvoltCanvas")) << "asked not to see it again";
}

TEST_F(MarvoltPortal, TheInvitationIsForSignedOutPlayersInJapanOnly) {
  MarvoltData::SaveString(MarvoltData::kPopup, "True");
  MarvoltSDK::Logined = true;
  sdk().InfoShow();
  EXPECT_FALSE(shown("MarvoltCanvas"));
  MarvoltSDK::Logined = false;
  DataMng::Area = "EN";
  sdk().InfoShow();
  EXPECT_FALSE(shown("MarvoltCanvas"));
  DataMng::Area = "JP";
  MarvoltSDK::available = false;
  sdk().InfoShow();
  EXPECT_FALSE(shown("MarvoltCanvas"));
}

// --- the settings dialog's box ----------------------------------------------------

TEST_F(MarvoltPortal, TheSettingsBoxOffersTheVideoMissionAndOpensThePortal) {
  signIn();
  sdk().Hide();
  app->frames(30);
  // A match was played with the service today.
  app->settings().setString(DataMng::kRewardTimeKey,
                            date_time::format(date_time::localMidnight(kNow)));
  MarvoltSDK::yetPoint = 1234;
  game->modal->Init("Setting");
  app->frame();
  EXPECT_EQ(text("MvltUngainedText")->text, "1,234 pt");
  ASSERT_TRUE(shown("MvltVideoButton")) << "a video is ready";
  answers["Action"] = HttpResponse::Ok("1");
  tap("MvltVideoButton");
  EXPECT_EQ(CmnMng::RewardType, "MarvoltVideo");
  video->finish();
  settle();
  ASSERT_EQ(sent("Action").size(), 1u);
  EXPECT_EQ(tv::formField(sent("Action")[0].form, "MissionSecret"), kVideo);

  video->setAvailable(false);
  app->frames(2);
  EXPECT_FALSE(shown("MvltVideoButton"));
  EXPECT_TRUE(shown("MvltDiscriptText"));

  tap("MvltPortalButton");
  EXPECT_TRUE(sdk().showFlag);
}

}  // namespace

// --- the missions of a match's result ---------------------------------------------

namespace testing {
namespace {

// A whole game in a match, with a portal of the test's own signed in.
class MarvoltResultMissions : public MatchFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {
    portal.reset();
    app.reset();
    MarvoltSDK::resetStatics();
    TalvorineGame::ResetStatics();
  }
  // An "offline" match whose side to move first runs out of time at once.
  void startOffline(bool playerFirst) {
    portal.reset();
    start("offline", [=] {
      GmMng::turnNo = playerFirst ? 1 : 2;
      GmMng::playerTurn = 1;
      GmMng::rivalTurn = 2;
      NetMng::GmTimeLimit = 0.2f;
    });
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    http->setHandler([](const tv::HttpRequest&) { return HttpResponse::Ok("1"); });
    app->setHttp(std::move(h));
    portal = std::make_unique<MarvoltSDK>(buildPortalScene(app->scene()));
    portal->SetServer(kOrigin);
    DataMng::Area = "JP";
    MarvoltSDK::Logined = true;
    MarvoltSDK::MissionSecret = {kPlay, kVideo, kWin};
    portal->nowTime = date_time::now();
    app->settings().setString(DataMng::kRewardTimeKey, "2000-01-01 00:00:00");
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& s : http->sent())
      if (tv::formField(s.request.form, "mode") == "Action")
        out.push_back(tv::formField(s.request.form, "MissionSecret").value_or(""));
    return out;
  }
  void untilMenu() {
    ASSERT_TRUE(runUntil([&] { return gm().resultFlag && !CmnMng::processFlag; }, 5));
    run(0.2f);
  }

  std::unique_ptr<MarvoltSDK> portal;
  tv::ScriptedHttpClient* http = nullptr;
};

TEST_F(MarvoltResultMissions, AWinPostsPlayAndWinAndNotesTheDay) {
  startOffline(false);
  untilMenu();
  ASSERT_TRUE(GmMng::winFlag);
  EXPECT_EQ(posted(), (std::vector<std::string>{kPlay, kWin}));
  EXPECT_EQ(app->settings().getString(DataMng::kRewardTimeKey),
            date_time::format(date_time::localMidnight(date_time::now())));
}

TEST_F(MarvoltResultMissions, ALossPostsPlayOnly) {
  startOffline(true);
  untilMenu();
  ASSERT_FALSE(GmMng::winFlag);
  EXPECT_EQ(posted(), std::vector<std::string>{kPlay});
}

TEST_F(MarvoltResultMissions, NothingForAGiveUpOrWhileSignedOut) {
  startOffline(true);
  gm().GiveUpBtnControl(false);
  untilMenu();
  EXPECT_TRUE(posted().empty()) << "the player gave up";
  EXPECT_EQ(app->settings().getString(DataMng::kRewardTimeKey), "2000-01-01 00:00:00");

  startOffline(false);
  MarvoltSDK::Logined = false;
  untilMenu();
  EXPECT_TRUE(posted().empty()) << "signed out";
}

}  // namespace
}  // namespace testing
}  // namespace talvorine
