// The app service's start-up checks and their notices over a scripted HTTP
// transport: the four requests and their order, the failure rules, the
// country and its time-zone fallback, versions, maintenance rows, notices
// and their precedence, the buttons, the overlay's close, the texts in both
// languages, and the game's start-up handing over to the checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "engine/app/app.hpp"
#include "engine/http/http_client.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "engine/scene/ui.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/scene/service_scene.hpp"
#include "game/services/zorvane.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/style.hpp"
#include "protocol/appservice.hpp"
#include "protocol/backend.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;
using tv::HttpResponse;
namespace wire = tvp::appservice;

// The handler compares whole URLs with this value, so scheme, host and port must all match before
// a scripted answer is given.
constexpr const char* kOrigin = "https://app.test:8443";

// The record manager (the backend off: the event exchange ends at once),
// the layout manager, the app service, and a full-screen control behind it.
class ServiceGame final : public tv::Game {
 public:
  explicit ServiceGame(std::string origin) : origin_(std::move(origin)) {}

  // The control behind is added before the service scene, so the overlay lies above it and can
  // take its taps. The server is set before Init, so the checks find their origin in place when
  // they begin.
  void start(tv::App& app) override {
    data = std::make_unique<DataMng>();
    db = std::make_unique<DatabaseMng>();
    ui = std::make_unique<UiMng>();
    auto* under = app.scene().root().add<tv::Canvas>("UnderCanvas");
    auto* behind = style::button(*under, "Behind", tv::RectLayout::fill(), "");
    // Counts the taps that get past the overlay; the tests read it to tell whether input was held
    // back.
    behind->onClick = [this] { ++behindClicks; };
    zorvane = std::make_unique<Zorvane>(buildServiceScene(app.scene()));
    zorvane->SetServer(origin_);
    zorvane->Init();
  }
  void update(float) override {}
  // Hands each late update to the service, so a test has to run frames before it looks at the
  // outcome of the checks.
  void lateUpdate(float) override { zorvane->LateUpdate(); }

  std::unique_ptr<DataMng> data;
  std::unique_ptr<DatabaseMng> db;
  std::unique_ptr<UiMng> ui;
  // Declared after the three managers, so it is destroyed before them, in the reverse of the order
  // in which start() created them.
  std::unique_ptr<Zorvane> zorvane;
  int behindClicks = 0;

 private:
  // Kept as a copy because start() runs later than the constructor. An empty string switches the
  // service off.
  std::string origin_;
};

// Property rows: the "All" row and this app's row, in either order.
std::string propertyRows(const char* all, const char* own, const std::string& version,
                         bool ownFirst = false, const std::string& id = "com.example.talvorine") {
  // The flags are JSON strings, not booleans, which lets tests vary their case ("TRUE", "True").
  // This row has no identifier or version, so those can come only from the app's own row.
  Json allRow{{"Bundle", "All"}, {"Maintenance", all}};
  Json ownRow{{"Bundle", build_settings::kBundle},
              {"Maintenance", own},
              {"AndroidID", id},
              {"AndroidVer", version},
              {"iOSVer", "9.9.9"}};
  return (ownFirst ? Json::array({ownRow, allRow}) : Json::array({allRow, ownRow})).dump();
}

// Keeps the rows in the order given. That order matters, because the last row decides the text of
// the notice.
std::string noticeRows(std::vector<Json> rows) {
  return Json(rows).dump();
}

// What the scripted service answers to each step; nullopt leaves it waiting.
struct Answers {
  // An empty body is no country code, so by default the time zone decides: EN at the fixture's
  // offset of 0.
  std::optional<HttpResponse> country = HttpResponse::Ok("");
  std::optional<HttpResponse> common = HttpResponse::Ok(R"([{"Server":"talvorine"}])");
  std::optional<HttpResponse> property;  // set by the fixture: no maintenance, same version
  // The text null is the service's way to say that there is no notice. An empty list does the
  // same, but a near miss such as "nul" counts as a failed step.
  std::optional<HttpResponse> notice = HttpResponse::Ok("null");
};

// Each start() builds a new app around the current answers, so one test can run a whole table of
// cases. The answers themselves carry over from one start to the next, and a table test must set
// again whatever an earlier case changed.
class ZorvaneChecks : public testing::GameTest<ServiceGame> {
 protected:
  void TearDown() override { close(); }

  // A fresh App whose service answers `answers`; runs the first frame (the checks start).
  void start(const std::string& lang = "en", std::optional<int> utcOffset = 0,
             std::string origin = kOrigin) {
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    config.utcOffsetMinutes = utcOffset;
    fresh(config);
    // Runs after fresh() because the default needs the device's own version; equal versions mean
    // no update notice. A property answer that is still nullopt is therefore filled in here rather
    // than left waiting, which the Network case of the card test relies on.
    if (!answers.property)
      answers.property = HttpResponse::Ok(propertyRows("false", "false", app->device().appVersion));
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    // Taken before the client is moved into the app, which owns it from then on. The next start()
    // points this at a new client.
    http = h.get();
    // The answers are read when a request arrives, not when the handler is set, so a test can
    // change them between two runs of the checks. Returning nullopt holds the request until the
    // test calls reply().
    http->setHandler([this](const tv::HttpRequest& r) -> std::optional<HttpResponse> {
      // The country request is known by its address alone. The other three share one address and
      // are told apart by their Mode field.
      if (r.url == std::string(kOrigin) + wire::kCountryPath) return answers.country;
      const auto mode = tv::formField(r.form, wire::field::kMode);
      // A wrong address or a missing mode gets a failure, so a mistake in one of the later steps
      // surfaces as the no-network notice instead of passing unseen.
      if (r.url != std::string(kOrigin) + wire::kPropertyPath || !mode)
        return HttpResponse::Failed("unexpected request");
      if (*mode == wire::mode::kCommonInfo) return answers.common;
      if (*mode == wire::mode::kProperty) return answers.property;
      if (*mode == wire::mode::kNortification) return answers.notice;
      return HttpResponse::Failed("unexpected mode");
    });
    // The client must be in place before the launch, because the first frame already starts the
    // checks.
    app->setHttp(std::move(h));
    UiMng::scrnHeight = 7;  // a tall screen: the layout pass turns the insets on
    launch(std::make_unique<ServiceGame>(std::move(origin)));
  }
  // Runs the frames the chain and the notice's layout need.
  void settle() { app->frames(12); }

  Zorvane& zv() { return *game->zorvane; }
  // True only while both objects are shown, so a test that expects false is satisfied as soon as
  // one of them is hidden.
  bool overlayOn() const { return shown("ZorvaneCanvas") && shown("ZorvaneBoxCollider"); }
  // The notices on screen.
  std::vector<std::string> notices() const {
    std::vector<std::string> on;
    for (const char* n : {"AlertNetwork", "AlertUpdate", "AlertMaintenance", "AlertNews"})
      if (shown(n)) on.emplace_back(n);
    return on;
  }
  std::vector<std::string> only(const char* n) const { return {n}; }
  // Counts over everything the current client has sent, so a retry adds to the first run. The
  // country request has no form and is not counted under a mode.
  int sentOf(const char* mode) const {
    int n = 0;
    for (const auto& s : http->sent())
      if (tv::formField(s.request.form, wire::field::kMode) == mode) ++n;
    return n;
  }
  // Works for labels whose notice is not on screen, which lets the language test read the texts of
  // all four notices in one run.
  std::string textOf(const std::string& name) const { return text(name)->text; }
  // Needs both halves: the service has let start-up go on, and the event exchange that follows has
  // ended. With the backend off that exchange ends at once, so no extra frames are needed for it.
  bool passed() const { return game->zorvane->Continued() && game->data->EventDataDone(); }

  Answers answers;
  tv::ScriptedHttpClient* http = nullptr;
};

TEST_F(ZorvaneChecks, AsksItsFourQuestionsInOrderThenGoesOn) {
  answers.country = HttpResponse::Ok("JP");
  start();
  EXPECT_TRUE(overlayOn());
  settle();

  const auto& sent = http->sent();
  // Stops the test here on a wrong count, because the lines below index the list directly.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].request.method, tv::HttpRequest::Method::Get);
  EXPECT_EQ(sent[0].request.url, std::string(kOrigin) + "/appli/ipcheck_v2.php");
  EXPECT_TRUE(sent[0].request.form.empty());
  const std::string script = std::string(kOrigin) + "/appli/AppProperty/mysql_GetData.php";
  // The forms are written out as literals rather than taken from the protocol constants, so a
  // changed constant fails here. The list starts at the second request: request i matches entry i
  // - 1, since the country request has no form.
  const tv::HttpFields forms[] = {
      {{"Mode", "CommonInfo"}},
      {{"Mode", "Property"}, {"Bundle", "com.talvorine.game"}},
      {{"Mode", "Nortification"}, {"OS", "Android"}, {"Bundle", "com.talvorine.game"}}};
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].request.method, tv::HttpRequest::Method::Post);
    EXPECT_EQ(sent[i].request.url, script);
    EXPECT_EQ(sent[i].request.form, forms[i - 1]);
  }
  for (const auto& s : sent) EXPECT_EQ(s.request.timeoutSeconds, 60);

  // The offset is 0 in this test, so the time zone would give EN; JP can only have come from the
  // reply.
  EXPECT_EQ(DataMng::Area, "JP");
  EXPECT_TRUE(UiMng::safeArea) << "the layout pass runs after the common information";
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(overlayOn());
  EXPECT_TRUE(passed());
  // The identifier comes from AndroidID in this app's property row and differs from the Bundle
  // name sent in the requests.
  EXPECT_EQ(Zorvane::AppID, "com.example.talvorine");
}

// The same point is tapped before and after the checks. The second tap reaches the button, which
// proves that the first was held back and did not simply miss.
TEST_F(ZorvaneChecks, TheOverlayTakesEveryTapUntilTheChecksPass) {
  answers.country.reset();  // the first answer is slow
  start();
  app->frames(5);
  tapAt({320, 500});
  EXPECT_EQ(game->behindClicks, 0);
  EXPECT_FALSE(passed());

  // Answers the held country request with an empty body; the remaining steps then get their
  // scripted answers without further help.
  ASSERT_TRUE(http->reply(http->nextWaiting()->id, HttpResponse::Ok("")));
  settle();
  EXPECT_TRUE(passed());
  tapAt({320, 500});
  EXPECT_EQ(game->behindClicks, 1);
}

TEST_F(ZorvaneChecks, CountryFromTheServiceOrElseFromTheTimeZone) {
  // A reply counts only when it is two letters long. "JPN" is refused rather than cut to "JP": at
  // offset 0 it gives EN, and at 540 the JP comes from the time zone. A valid "US" stands even at
  // 540.
  struct Case {
    const char* name;
    std::optional<HttpResponse> reply;
    int utcOffset;
    const char* area;
  } cases[] = {
      {"two letters", HttpResponse::Ok("JP"), 0, "JP"},
      {"the service wins over the zone", HttpResponse::Ok("US"), 540, "US"},
      {"three letters", HttpResponse::Ok("JPN"), 0, "EN"},
      {"three letters on UTC+9", HttpResponse::Ok("JPN"), 540, "JP"},
      {"empty on UTC+9", HttpResponse::Ok(""), 540, "JP"},
      {"an error page on UTC+1", HttpResponse::Failed("HTTP 500", 500), 60, "EN"},
      {"no connection on UTC+9", HttpResponse::Failed("Could not connect"), 540, "JP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.country = c.reply;
    start("en", c.utcOffset);
    settle();
    EXPECT_EQ(DataMng::Area, c.area);
    // The country step never stops start-up.
    EXPECT_TRUE(passed());
  }
}

TEST(ZorvaneRules, TimeZoneFallbackIsUtcPlusNine) {
  using namespace std::chrono;
  const auto at = [](int h, int m) {
    return tv::WallClock::TimePoint{sys_days{2024y / May / 10d} + hours{h} + minutes{m}};
  };
  // On UTC+9 the local hour minus the UTC hour is 9, or -15 past midnight: 23:59 becomes 08:59,
  // and 8 - 23 = -15. The hours alone are not enough. At 00:10 an offset of 570 gives 09:40, a
  // difference of 9, and at 12:20 an offset of 525 gives 21:05, again 9. Both must be refused.
  struct Case {
    int utcHour, utcMinute, offset;
    bool japan;
  } cases[] = {
      {18, 0, 540, true},    // local 03:00: local - UTC = -15
      {2, 0, 540, true},     // local 11:00: 9
      {23, 59, 540, true},   // across midnight
      {12, 0, 60, false},    // UTC+1
      {0, 10, 570, false},   // UTC+9:30 passes the hour rule at some minutes
      {12, 20, 525, false},  // UTC+8:45 likewise
      {15, 0, 0, false},    {10, 0, -600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.utcHour << ":" << c.utcMinute << " " << c.offset);
    EXPECT_EQ(Zorvane::OnJapanTime(at(c.utcHour, c.utcMinute), c.offset), c.japan);
  }
}

TEST(ZorvaneRules, VersionsCompareAsNumbersPartByPart) {
  // The first differing part decides: 1.2.10 is below 1.3.0 because 2 < 3, whatever follows. Parts
  // are numbers, so 2 is below 10 although it sorts after it as text. A missing part counts as
  // zero: 1.4 equals 1.4.0 but is below 1.4.1.
  struct Case {
    const char* app;
    const char* service;
    bool update;
  } cases[] = {
      {"1.2.10", "1.3.0", true}, {"1.10.0", "1.9.9", false}, {"1.4.2", "1.4.2", false},
      {"1.4.2", "1.4", false},   {"1.4", "1.4.1", true},     {"1.4", "1.4.0", false},
      {"2", "10", true},         {"0.9.99", "1", true},      {"3.0", "2.99.99", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " vs " + c.service);
    // The app's version comes first and the service's second; swapping them would turn the answer
    // round.
    EXPECT_EQ(Zorvane::Newer(c.app, c.service), c.update);
  }
  for (const char* good : {"1", "1.4", "1.4.2", "10.0.123"}) EXPECT_TRUE(Zorvane::IsVersion(good));
  // Each part needs at least one digit and nothing but digits, so stray dots, letters and spaces
  // are refused. A part can also be too long: ten digits are refused here.
  for (const char* bad : {"", "1.", ".1", "1..2", "1.4a", "v1", "1.1234567890", " 1"})
    EXPECT_FALSE(Zorvane::IsVersion(bad)) << bad;
}

TEST_F(ZorvaneChecks, ANewerVersionShowsTheUpdateNoticeAndItsStoreLink) {
  answers.property = HttpResponse::Ok(propertyRows("false", "false", "999.0"));
  start();
  settle();
  EXPECT_EQ(notices(), only("AlertUpdate"));
  EXPECT_TRUE(overlayOn());
  EXPECT_FALSE(passed());

  tap("UpdateLinkObj");
  // An assertion rather than an expectation, because back() on an empty list is undefined.
  ASSERT_FALSE(app->openedUrls().empty());
  EXPECT_EQ(app->openedUrls().back(),
            std::string(build_settings::kStoreDetailsPrefix) + "com.example.talvorine");
  EXPECT_EQ(notices(), only("AlertUpdate")) << "the update notice stays";
}

TEST_F(ZorvaneChecks, AStoreIdentifierOutsidePackageNameCharactersIsRefused) {
  // Characters such as & and / would change the meaning of the store address if they were appended
  // to it. The refused identifier does not fail the step: the update notice still appears, and its
  // link uses the device's own package name.
  answers.property =
      HttpResponse::Ok(propertyRows("false", "false", "999.0", false, "x&id=evil/../y?z"));
  start();
  settle();
  EXPECT_EQ(Zorvane::AppID, app->device().packageId);
  tap("UpdateLinkObj");
  ASSERT_FALSE(app->openedUrls().empty());
  EXPECT_EQ(app->openedUrls().back(),
            std::string(build_settings::kStoreDetailsPrefix) + app->device().packageId);
}

TEST_F(ZorvaneChecks, MaintenanceFollowsTheRowsInTheirOrder) {
  // The All row overwrites the flag, while this app's row can set it but not clear it. With this
  // app's "true" first and All "false" second the flag ends false; with All "True" first and this
  // app's "false" second it stays true. Letter case does not matter. Version "0" keeps the update
  // notice out of the way.
  struct Case {
    const char* name;
    std::string rows;
    bool maintenance;
  } cases[] = {
      {"this app, then All clearing it", propertyRows("false", "true", "0", true), false},
      {"All clear, then this app", propertyRows("false", "TRUE", "0"), true},
      {"All set", propertyRows("True", "false", "0"), true},
      {"All set after this app's clear row", propertyRows("true", "false", "0", true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.property = HttpResponse::Ok(c.rows);
    start();
    settle();
    EXPECT_EQ(Zorvane::MaintenanceFlag, c.maintenance);
    EXPECT_EQ(notices().size(), c.maintenance ? 1u : 0u);
    EXPECT_EQ(passed(), !c.maintenance);
  }
  tap("MaintenanceLinkObj");  // the last case is under maintenance
  ASSERT_FALSE(app->openedUrls().empty());
  EXPECT_EQ(app->openedUrls().back(), build_settings::kOfficialAccountUrl);
}

TEST_F(ZorvaneChecks, EveryUnreadableAnswerEndsInTheNoNetworkNotice) {
  struct Bad {
    const char* name;
    // A pointer to a member picks the step to spoil, so one loop serves three of the steps. The
    // country is not among them, since a failure there falls back to the time zone.
    std::optional<HttpResponse> Answers::*step;
    HttpResponse reply;
  } cases[] = {
      {"common: no connection", &Answers::common, HttpResponse::Failed("Could not connect")},
      {"common: time-out", &Answers::common, HttpResponse::Failed("Timeout was reached")},
      {"common: empty", &Answers::common, HttpResponse::Ok("")},
      {"common: Error anywhere", &Answers::common, HttpResponse::Ok(R"([{"Note":"No Error"}])")},
      {"common: not JSON", &Answers::common, HttpResponse::Ok("<html>hello</html>")},
      {"property: an object", &Answers::property, HttpResponse::Ok(R"({"Bundle":"All"})")},
      {"property: not objects", &Answers::property, HttpResponse::Ok("[1,2]")},
      {"property: no Maintenance", &Answers::property, HttpResponse::Ok(R"([{"Bundle":"All"}])")},
      {"property: Maintenance not boolean", &Answers::property,
       HttpResponse::Ok(R"([{"Bundle":"All","Maintenance":"yes"}])")},
      {"property: no version in this app's row", &Answers::property,
       HttpResponse::Ok(R"([{"Bundle":"com.talvorine.game","Maintenance":"false",)"
                        R"("AndroidID":"a.b"}])")},
      {"property: a version that is not one", &Answers::property,
       HttpResponse::Ok(propertyRows("false", "false", "1.x"))},
      {"property: server error", &Answers::property, HttpResponse::Failed("HTTP 503", 503)},
      {"notice: text missing", &Answers::notice,
       HttpResponse::Ok(noticeRows({{{"DiscriptEN", "hello"}}}))},
      {"notice: link not text", &Answers::notice,
       HttpResponse::Ok(noticeRows({{{"DiscriptEN", "a"}, {"DiscriptJP", "b"}, {"LinkURL", 5}}}))},
      {"notice: nul", &Answers::notice, HttpResponse::Ok("nul")},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the default answers, so that the bad reply of the previous case does not spoil this
    // one too.
    answers = {};
    answers.property = HttpResponse::Ok(propertyRows("false", "false", "0"));
    answers.*c.step = c.reply;
    start();
    settle();
    // A failed step does not skip the later ones.
    EXPECT_EQ(http->sent().size(), 4u);
    // The reason for the failure makes no difference to the player: a lost connection, a server
    // error and unreadable data all lead to the same notice.
    EXPECT_EQ(notices(), only("AlertNetwork"));
    EXPECT_FALSE(passed());
  }
}

TEST_F(ZorvaneChecks, ANoticeListThatIsEmptyShowsNothing) {
  answers.notice = HttpResponse::Ok("[]");
  start();
  settle();
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(passed());
}

TEST_F(ZorvaneChecks, OneNoticeAtATimeByPrecedence) {
  const Json news = {{"DiscriptEN", "Spring event!"}, {"DiscriptJP", "春のイベント！"}};
  // The default common answer, taken from a fresh Answers so that the failed reply of the first
  // case does not leak into the later ones.
  const std::optional<HttpResponse> fine = Answers{}.common;
  // Each case makes two notices due at the same time, and only the stronger may show. Together
  // they give the order network, update, maintenance, news.
  struct Case {
    const char* name;
    std::optional<HttpResponse> common, property, notice;
    const char* shown;
  } cases[] = {
      {"no network over an update", HttpResponse::Failed("Could not connect"),
       HttpResponse::Ok(propertyRows("false", "false", "999")), HttpResponse::Ok("null"),
       "AlertNetwork"},
      {"update over maintenance", fine, HttpResponse::Ok(propertyRows("true", "false", "999")),
       HttpResponse::Ok("null"), "AlertUpdate"},
      {"maintenance over news", fine, HttpResponse::Ok(propertyRows("true", "false", "0")),
       HttpResponse::Ok(noticeRows({news})), "AlertMaintenance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.common = c.common;
    answers.property = c.property;
    answers.notice = c.notice;
    start();
    settle();
    EXPECT_EQ(notices(), only(c.shown));
    EXPECT_TRUE(shown("AlertObj"));
    EXPECT_FALSE(passed());
  }
}

TEST_F(ZorvaneChecks, RetryRunsTheChecksAgainUnderTheNoticeAndPassesOnceTheServiceIsBack) {
  answers.property = HttpResponse::Failed("Could not connect");
  start();
  settle();
  ASSERT_EQ(notices(), only("AlertNetwork"));

  // The service is back, slowly: the notice stays while the checks run.
  answers.country.reset();
  // Set before the tap, because the retry sends its requests against whatever the answers are at
  // that moment.
  answers.property = HttpResponse::Ok(propertyRows("false", "false", "0"));
  tap("NetworkLinkObj");
  // Four requests from the first run and the country request of the second, which is held without
  // an answer.
  EXPECT_EQ(http->sent().size(), 5u);
  EXPECT_EQ(notices(), only("AlertNetwork"));
  // The button is switched off while a run is under way; the next tap therefore sends nothing and
  // the count stays at five.
  EXPECT_FALSE(dynamic_cast<tv::Button*>(named("NetworkLinkObj"))->interactable);
  tap("NetworkLinkObj");
  EXPECT_EQ(http->sent().size(), 5u) << "one run at a time";

  ASSERT_TRUE(http->reply(http->nextWaiting()->id, HttpResponse::Ok("")));
  settle();
  // One from each run: a retry repeats the whole chain, including steps that come before or after
  // the one that failed.
  EXPECT_EQ(sentOf("Property"), 2);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(overlayOn());
  EXPECT_TRUE(passed());
}

TEST_F(ZorvaneChecks, RetryWhileStillOfflineShowsTheNoticeAgain) {
  // The notice request is the last of the four, so seeing it twice shows that the retry went
  // through the full chain again.
  answers.notice = HttpResponse::Failed("Could not connect");
  start();
  settle();
  tap("NetworkLinkObj");
  settle();
  EXPECT_EQ(sentOf("Nortification"), 2);
  EXPECT_EQ(notices(), only("AlertNetwork"));
  // The button has to come back after a failed retry, or the player could not try a third time.
  EXPECT_TRUE(dynamic_cast<tv::Button*>(named("NetworkLinkObj"))->interactable);
  EXPECT_FALSE(passed());
}

TEST_F(ZorvaneChecks, NewsWithoutALinkShowsCloseOnceItsTextIsLaidOut) {
  // The first row has a link and the second has none, which separates the two rules: the text is
  // replaced by the later row, the link is kept.
  answers.notice = HttpResponse::Ok(noticeRows(
      {{{"DiscriptEN", "Old text"}, {"DiscriptJP", "古い"}, {"LinkURL", "https://a.test/"}},
       {{"DiscriptEN", "The spring event starts today!\nNew stages are in the collection."},
        {"DiscriptJP", "春のイベント開始！"}}}));
  start();
  // Frame by frame until the notice appears: its buttons are not there yet.
  for (int i = 0; i < 12 && !shown("AlertNews"); ++i) app->frame();
  ASSERT_TRUE(shown("AlertNews"));
  EXPECT_FALSE(shown("NewsCloseObj"));
  EXPECT_FALSE(shown("NewsCheckObj"));
  // That frame's layout grew the box; the next frame sees it and shows them.
  EXPECT_GT(named("NewsDiscriptObj")->screenRect().h, 0);
  app->frame();
  EXPECT_TRUE(shown("NewsCloseObj"));
  // The last row decides the text; the link of an earlier row stays.
  EXPECT_EQ(textOf("NewsDiscript"),
            "The spring event starts today!\nNew stages are in the collection.");
  EXPECT_TRUE(shown("NewsCheckObj"));
  // The text has one line break, so the box must be taller than two lines of 24.
  EXPECT_GT(named("NewsDiscriptObj")->screenRect().h, 2 * 24);
  EXPECT_EQ(textOf("NewsIndex"), "Nortification");
}

TEST_F(ZorvaneChecks, NewsCloseHidesAtOnceClosesTheOverlayAQuarterSecondLaterAndGoesOn) {
  answers.notice = HttpResponse::Ok(
      noticeRows({{{"DiscriptEN", "Maintenance tonight."}, {"DiscriptJP", "今夜"}}}));
  start();
  settle();
  ASSERT_EQ(notices(), only("AlertNews"));
  EXPECT_FALSE(shown("NewsCheckObj")) << "no link, no Check More";
  ASSERT_TRUE(shown("NewsCloseObj"));

  tap("NewsCloseObj");  // the release frame is the click
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(overlayOn());
  // Start-up goes on while the overlay is still up; it does not wait for the overlay to close.
  EXPECT_TRUE(game->zorvane->Continued()) << "closing the news goes on with start-up";
  // The two checks stand on either side of the quarter second: still open at 0.2 s, closed by 0.3
  // s. A change to the delay has to stay between them or move these counts.
  app->frames(11);  // 0.2 s after the click
  EXPECT_TRUE(overlayOn());
  app->frames(6);  // 0.3 s
  EXPECT_FALSE(overlayOn());
  EXPECT_FALSE(shown("AlertObj"));
  EXPECT_TRUE(passed());
}

TEST_F(ZorvaneChecks, NewsLinkOpensOnlyWhenItIsHttps) {
  // Besides other schemes, two https links are refused: one with an @, where the real host is the
  // part after it, and one with a line break inside.
  struct Case {
    const char* link;
    bool opens;
  } cases[] = {{"https://news.talvorine.test/spring?x=1", true},
               {"http://news.talvorine.test/", false},
               {"javascript:alert(1)", false},
               {"https://trusted.test@evil.test/", false},
               {"https://a.test/\nSet-Cookie", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    answers.notice = HttpResponse::Ok(
        noticeRows({{{"DiscriptEN", "More inside"}, {"DiscriptJP", "詳細"}, {"LinkURL", c.link}}}));
    start();
    settle();
    // The button appears for a refused link as well; the link is judged when it is tapped, and a
    // refused one opens nothing.
    ASSERT_TRUE(shown("NewsCheckObj"));
    tap("NewsCheckObj");
    EXPECT_EQ(app->openedUrls().size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(app->openedUrls().back(), c.link);
    }
    EXPECT_EQ(notices(), only("AlertNews")) << "Check More leaves the notice up";
  }
}

TEST_F(ZorvaneChecks, EnglishTextsOnOtherDevicesAndOurJapaneseOnJapaneseOnes) {
  // Used twice: on an English device each label must equal its entry, and on a Japanese one it
  // must differ.
  const std::pair<const char*, const char*> english[] = {
      {"NetworkIndex", "No Network Connection"},
      {"NetworkDiscript",
       "Can't connect to the server.\nPlease check your internet connection and retry."},
      {"NetworkLink", "Retry"},
      {"MaintenanceIndex", "Maintenance"},
      {"MaintenanceDiscript",
       "We are currently performing maintenance.\nFor maintenance period and details,\nPlease "
       "check on our official Twitter account."},
      {"MaintenanceLink", "Official Twitter"},
      {"UpdateIndex", "New Version Available"},
      {"UpdateDiscript",
       "The latest version has been published in the store\nPlease update from the store"},
      {"UpdateLink", "Update Now"},
      {"NewsIndex", "Nortification"},
      {"NewsCheck", "Check More"},
      {"NewsClose", "Close"}};
  const Json news = {{"DiscriptEN", "Hello"}, {"DiscriptJP", "こんにちは"}};
  answers.notice = HttpResponse::Ok(noticeRows({news}));
  start("en");
  settle();
  for (const auto& [name, value] : english) EXPECT_EQ(textOf(name), value) << name;
  EXPECT_EQ(textOf("NewsDiscript"), "Hello");

  start("ja");
  settle();
  EXPECT_EQ(textOf("NetworkIndex"), "ネットワークに接続できません");
  EXPECT_EQ(textOf("MaintenanceIndex"), "メンテナンス中");
  EXPECT_EQ(textOf("NewsClose"), "閉じる");
  EXPECT_EQ(textOf("NewsDiscript"), "こんにちは");
  for (const auto& [name, value] : english) {
    // Compared through a string_view because name is a plain pointer, and == on two pointers would
    // compare addresses. The two news buttons are left out of this loop; NewsClose has its exact
    // text checked above.
    if (std::string_view(name) == "NewsClose" || std::string_view(name) == "NewsCheck") continue;
    EXPECT_NE(textOf(name), value) << name << " is Japanese on a Japanese device";
  }
}

TEST_F(ZorvaneChecks, EachNoticeCardFitsItsTextAndKeepsItsButtonBelowIt) {
  struct Case {
    // The names of the notice, its card, text box and button are all built from this key, so the
    // scene's naming pattern is part of what the test needs.
    const char* key;
    std::optional<HttpResponse> common, property;
  } cases[] = {
      {"Network", HttpResponse::Failed("Could not connect"), std::nullopt},
      {"Update", Answers{}.common, HttpResponse::Ok(propertyRows("false", "false", "999"))},
      {"Maintenance", Answers{}.common, HttpResponse::Ok(propertyRows("true", "false", "0"))},
  };
  for (const char* lang : {"en", "ja"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.key);
      const std::string key = c.key;
      answers.common = c.common;
      answers.property = c.property;
      start(lang);
      settle();
      ASSERT_TRUE(shown("Alert" + key));
      const tv::Rect card = named("Alert" + key + "Card")->screenRect();
      const tv::Rect box = named(key + "DiscriptObj")->screenRect();
      const tv::Rect button = named(key + "LinkObj")->screenRect();
      const std::string discript = textOf(key + "Discript");
      // Counts the lines the text itself asks for; the English maintenance text has two breaks, so
      // three lines and at least 72 in height. Wrapping can only add to that, hence the lower
      // bound.
      const auto lines = 1 + std::count(discript.begin(), discript.end(), '\n');
      EXPECT_GE(box.h, static_cast<float>(lines) * 24.0f);
      // Screen coordinates grow downwards, so a larger y means further down: the button starts
      // below the text box and ends inside the card.
      EXPECT_GT(button.y, box.y + box.h);
      EXPECT_LE(button.y + button.h, card.y + card.h);
      EXPECT_GE(card.y, 0);
      EXPECT_LE(card.y + card.h, static_cast<float>(app->screenHeight()));
    }
  }
}

TEST_F(ZorvaneChecks, ALongNewsScrollsInItsBoxAndItsCardStaysOnScreen) {
  // As long as the service lets a notice be: its buttons must stay in reach.
  std::string en, ja;
  while (en.size() < 950) en += "The Winter Cup starts today and runs until Sunday. ";
  while (ja.size() < 2400) ja += "ウィンターカップ本日開幕！日曜日までイベント戦のスコアが2倍。";
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    answers.notice = HttpResponse::Ok(
        noticeRows({{{"DiscriptEN", en}, {"DiscriptJP", ja}, {"LinkURL", "https://a.test/"}}}));
    start(lang);
    settle();
    ASSERT_TRUE(shown("NewsCloseObj"));
    const tv::Rect card = named("AlertNewsCard")->screenRect();
    const tv::Rect box = named("NewsDiscriptObj")->screenRect();
    const float screenH = static_cast<float>(app->screenHeight());
    EXPECT_GE(card.y, 0);
    EXPECT_LE(card.y + card.h, screenH);
    for (const char* b : {"NewsCheckObj", "NewsCloseObj"}) {
      const tv::Rect r = named(b)->screenRect();
      EXPECT_GT(r.y, box.y + box.h) << b;
      EXPECT_LE(r.y + r.h, card.y + card.h) << b;
    }
    auto* view = dynamic_cast<tv::ScrollView*>(named("NewsDiscriptObj"));
    // The cast gives null if the box is not a scroll view, and the next line would then read
    // through it.
    ASSERT_NE(view, nullptr);
    // A positive offset means that the text is taller than its box, so the card keeps its size and
    // the text moves instead.
    EXPECT_GT(view->maxOffset(), 0) << "the rest of the text scrolls into the box";
    tap("NewsCloseObj");
    EXPECT_TRUE(game->zorvane->Continued());
  }
}

TEST_F(ZorvaneChecks, WithTheServiceOffStartUpGoesOnAtOnce) {
  // No settle() here: the single frame run by start() must be enough, since there is no answer to
  // wait for.
  start("en", 540, "");
  EXPECT_TRUE(http->sent().empty());
  EXPECT_TRUE(passed());
  EXPECT_FALSE(overlayOn());
  // The layout pass is not tied to the service's replies; it runs even when nothing is asked.
  EXPECT_TRUE(UiMng::safeArea);
  EXPECT_EQ(DataMng::Area, "JP") << "the time zone decides the country";
}

// The whole game: the record's first save, then the checks, then the event exchange.
class GameStartUp : public testing::GameTest<TalvorineGame> {};

TEST_F(GameStartUp, TheLayoutManagersStartHandsOverToTheChecksBeforeTheEventExchange) {
  fresh();
  auto h = std::make_unique<tv::ScriptedHttpClient>();
  tv::ScriptedHttpClient* http = h.get();
  // Matches on the end of the address. Whatever is not one of the two service paths is taken as a
  // backend request and told that there is no result.
  http->setHandler([](const tv::HttpRequest& r) -> std::optional<HttpResponse> {
    if (r.url.ends_with(wire::kCountryPath)) return HttpResponse::Ok("EN");
    if (r.url.ends_with(wire::kPropertyPath)) {
      const auto mode = tv::formField(r.form, wire::field::kMode);
      if (mode == wire::mode::kNortification) return HttpResponse::Ok("null");
      // This answer has no row for the app itself, and start-up still goes on: the version is
      // required only within the app's own row.
      if (mode == wire::mode::kProperty)
        return HttpResponse::Ok(R"([{"Bundle":"All","Maintenance":"false"}])");
      return HttpResponse::Ok("[{}]");
    }
    return HttpResponse::Ok(R"([{"result":"none"}])");
  });
  app->setHttp(std::move(h));
  GameOptions options;
  options.server = kOrigin;
  launch(std::make_unique<TalvorineGame>(options));
  app->frames(30);

  const auto& sent = http->sent();
  // Finds the first request with the given mode, or -1. Both spellings of the field are tried,
  // because the app service's requests use "Mode" and the backend's use "mode".
  const auto index = [&](std::string_view mode) {
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (tv::formField(sent[i].request.form, "Mode") == mode ||
          tv::formField(sent[i].request.form, "mode") == mode)
        return static_cast<int>(i);
    return -1;
  };
  // Must stop the test on failure: -1 would be used as an index on the next line, and it would
  // also weaken the order check after it.
  ASSERT_GE(index("Nortification"), 0);
  EXPECT_EQ(sent[index("Nortification")].request.url, std::string(kOrigin) + wire::kPropertyPath);
  // Also proves that the search was sent at all, since a missing one gives -1, which cannot be
  // greater.
  EXPECT_GT(index(tvp::backend::mode::kSearch), index("Nortification"));
  EXPECT_TRUE(Zorvane::mng->Continued());
}

}  // namespace
}  // namespace talvorine
