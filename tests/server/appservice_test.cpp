// The app service: its store tables on SQLite and PostgreSQL, its answers
// (properties, maintenance with "All", notices, bad input, pages, analytics)
// through AppService the way the HTTP server calls it (quick, then handle),
// the country check on Debian's location database, and the admin commands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/appservice.hpp"
#include "server/appservice/admin_commands.hpp"
#include "server/appservice/app_service.hpp"
#include "server/appservice/rules.hpp"
#include "server/common/config.hpp"
#include "server/common/form.hpp"
#include "tests/server/store_backends.hpp"

namespace {

using namespace tvs_test;
using namespace std::chrono;
using Json = nlohmann::json;
namespace wire = tvp::appservice;
using tvs::AnalyticsHit;
using tvs::HttpRequest;
using tvs::HttpResponse;

const std::string kGame = "com.talvorine.game";

// ---- the store's tables, on both engines

template <class Backend>
class AppServiceStore : public StoreFixture<Backend> {};
TYPED_TEST_SUITE(AppServiceStore, Backends, BackendNames);

// Writes through s, then reopens the store and reads through this->store again, so the checks see
// what was kept and not a reference taken before the reopening.
TYPED_TEST(AppServiceStore, ReleasesAndMaintenanceAreKeptPerBundleAndPlatform) {
  auto& s = *this->store;
  EXPECT_FALSE(s.appBundle(kGame).maintenance);
  EXPECT_TRUE(s.appBundle(kGame).releases.empty());

  s.setAppRelease(kGame, {"iOS", "id6450000001", "1.2.0", utc(2024, 5, 1)});
  s.setAppRelease(kGame, {"Android", "", "1.2.0", utc(2024, 5, 1)});
  // A later version without a store id keeps the stored one.
  s.setAppRelease(kGame, {"iOS", "", "1.3.0", utc(2024, 5, 2)});
  s.setAppMaintenance(kGame, true, utc(2024, 5, 2));
  s.setAppMaintenance(wire::kAll, true, utc(2024, 5, 2));
  // The switch holds the last value written. "All" goes on and off again here, while the game's
  // own switch, set in between, stays on.
  s.setAppMaintenance(wire::kAll, false, utc(2024, 5, 3));
  this->reopen();

  auto b = this->store->appBundle(kGame);
  EXPECT_TRUE(b.maintenance);
  ASSERT_EQ(b.releases.size(), 2u);
  // Android comes first although iOS was written first, so the order of writing does not decide
  // the order of the rows.
  EXPECT_EQ(b.releases[0].platform, "Android");
  EXPECT_EQ(b.releases[0].storeId, kGame);  // first set without one: the bundle
  EXPECT_EQ(b.releases[1].platform, "iOS");
  EXPECT_EQ(b.releases[1].storeId, "id6450000001");
  EXPECT_EQ(b.releases[1].version, "1.3.0");
  // The second iOS write moved the time along with the version, though the store id was kept from
  // the first.
  EXPECT_EQ(b.releases[1].updatedAt, utc(2024, 5, 2));
  EXPECT_FALSE(this->store->appBundle(wire::kAll).maintenance);
  EXPECT_TRUE(this->store->appBundle("other.app").releases.empty());
}

TYPED_TEST(AppServiceStore, DueNoticesFollowBundleOsAndWindow) {
  auto& s = *this->store;
  const Time t0 = utc(2024, 6, 1);
  // The English text is built from bundle and OS, so a listed notice can be recognised by its
  // text, such as "en other.appiOS".
  auto add = [&](std::string bundle, std::string os, std::optional<Time> from,
                 std::optional<Time> until) {
    return s.addNotice({bundle, os, "en " + bundle + os, "ja", "", from, until}, t0);
  };
  auto everyone = add("All", "All", std::nullopt, std::nullopt);
  // Due from 01:00 up to but not including 02:00. The queries below ask at 00:00, 01:00 and 02:00
  // to hit both edges; a notice without bounds is due at all three.
  auto gameAndroid = add(kGame, "Android", t0 + hours{1}, t0 + hours{2});
  auto otherIos = add("other.app", "iOS", std::nullopt, std::nullopt);
  auto ids = [&](std::string_view bundle, std::string_view os, Time now) {
    std::vector<std::int64_t> out;
    for (const auto& n : s.dueNotices(bundle, os, now)) out.push_back(n.id);
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(kGame, "Android", t0), V{everyone});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ids(kGame, "Android", t0 + hours{1}), (V{everyone, gameAndroid}));
  EXPECT_EQ(ids(kGame, "Android", t0 + hours{2}), V{everyone});  // the end is not included
  EXPECT_EQ(ids(kGame, "iOS", t0 + hours{1}), V{everyone});
  EXPECT_EQ(ids("other.app", "iOS", t0), (V{everyone, otherIos}));

  auto listed = s.listNotices();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].from, t0 + hours{1});
  EXPECT_EQ(listed[1].until, t0 + hours{2});
  EXPECT_FALSE(listed[0].from.has_value());
  EXPECT_EQ(listed[2].textEn, "en other.appiOS");
  EXPECT_TRUE(s.removeNotice(everyone));
  // Removing the same id again finds nothing and reports false, so the result tells whether a
  // notice was really deleted.
  EXPECT_FALSE(s.removeNotice(everyone));
  EXPECT_EQ(ids(kGame, "Android", t0), V{});
}

TYPED_TEST(AppServiceStore, AnalyticsCountPerDayPlatformAndEventAndVisitorsOnce) {
  auto& s = *this->store;
  // day2 is the last second of its day, so it also shows that an event is booked under the day it
  // falls in.
  const Time day1 = utc(2024, 7, 1, 10), day2 = utc(2024, 7, 2, 23, 59, 59);
  // Four events but two visitors: player 5 counts once for the day, and 0 stands for an event
  // without a player, which adds to the events but not to the visitors.
  for (tvs::PlayerId p : {5, 5, 6, 0}) s.recordAnalytics({day1, "Android", "visit_start", p});
  // Visitors are counted per platform, so player 5 is a visitor on iOS as well as on Android.
  s.recordAnalytics({day1, "iOS", "visit_start", 5});
  s.recordAnalytics({day2, "Android", "visit_end", 5});
  // Both ends of the range are included; the same day given twice, as further down, asks for that
  // one day.
  auto counts = s.analyticsCounts(floor<days>(day1), floor<days>(day2));
  std::map<std::string, std::int64_t> got;  // "day offset/platform/event"
  // Rows are put in a map under a readable key so that the comparison does not depend on the order
  // the store returns them in.
  for (const auto& c : counts)
    got[std::to_string((c.day - floor<days>(day1)).count()) + "/" + c.platform + "/" + c.event] =
        c.count;
  const std::map<std::string, std::int64_t> want = {
      {"0/Android/visit_start", 4}, {"0/Android/visitors", 2},  {"0/iOS/visit_start", 1},
      {"0/iOS/visitors", 1},        {"1/Android/visit_end", 1}, {"1/Android/visitors", 1}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(s.analyticsCounts(floor<days>(day2) + days{1}, floor<days>(day2) + days{9}).empty());

  // Player numbers are dropped once their day is two days old: a late event of day 1
  // then counts the player again, because nothing of that day's visitors is left.
  s.recordAnalytics({utc(2024, 7, 4), "Android", "visit_start", 9});
  // Player 5 was already among the two visitors of day 1. The total outlives the player numbers,
  // so the late event raises it from 2 to 3: an old day can count a person twice but does not lose
  // its count.
  s.recordAnalytics({day1, "Android", "visit_end", 5});
  std::int64_t visitors = 0;
  for (const auto& c : s.analyticsCounts(floor<days>(day1), floor<days>(day1)))
    if (c.platform == "Android" && c.event == tvs::kVisitorsCount) visitors = c.count;
  EXPECT_EQ(visitors, 3);
}

// ---- the service, over SQLite, with a frozen clock

class AppService : public ::testing::Test {
 protected:
  // The database has to be prepared before its target can be opened. The service started here has
  // default options; a test that needs others calls start again, which replaces the service but
  // keeps the store and the metrics.
  void SetUp() override {
    ASSERT_TRUE(sqlite.prepare(why)) << why;
    std::string error;
    store = tvs::openStore(sqlite.target(), error);
    ASSERT_TRUE(store) << error;
    start({});
  }
  // The service shares ownership of the store, so it goes first; then the store can close before
  // its database is cleaned up.
  void TearDown() override {
    service.reset();
    store.reset();
    sqlite.cleanup();
  }
  // The cache time comes from the fixture's member and overwrites the one in options, so a test
  // sets cacheTime before calling start. Without withDatabase the service gets a null country
  // lookup. A failed assertion leaves only this function, with the previous service still in
  // place.
  void start(tvs::app::AppServiceOptions options, bool withDatabase = false) {
    options.cacheTime = cacheTime;
    std::shared_ptr<const tvs::app::CountryLookup> countries;
    if (withDatabase) {
      std::string error;
      auto lookup = std::make_shared<tvs::app::CountryLookup>(tvs::app::kDefaultLocationDb, error);
      ASSERT_TRUE(lookup->loaded()) << error << " (scripts/setup installs libloc-database)";
      countries = lookup;
    }
    // The clock reads the member at each call, so a test moves time by changing now, without a
    // restart.
    service = std::make_unique<tvs::app::AppService>(store, metrics, countries, options,
                                                     [this] { return now; });
  }
  // As the HTTP server does: the quick path first, then the blocking one.
  HttpResponse send(HttpRequest r) {
    if (auto fast = service->quick(r)) return *fast;
    return service->handle(r);
  }
  // The body is sent as given, with no form encoding, so callers write escapes such as %20
  // themselves. That is what lets the bad input test send broken ones.
  HttpResponse post(const std::string& path, const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.target = path;
    r.contentType = "application/x-www-form-urlencoded";
    r.body = body;
    r.peer = "127.0.0.1";
    return send(r);
  }
  // The peer is the address the connection appears to come from. The country check starts from it
  // and looks at the forwarding header only if that peer is trusted.
  HttpResponse get(const std::string& target, const std::string& peer = "127.0.0.1",
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    r.peer = peer;
    r.headers = std::move(headers);
    return send(r);
  }
  std::string property(const std::string& bundle) {
    return post(wire::kPropertyPath, "Mode=Property&Bundle=" + bundle).body;
  }
  // The mode's spelling is part of the wire format and has to stay as it is, like the "Discript"
  // keys in the answer.
  std::string notification(const std::string& os, const std::string& bundle) {
    return post(wire::kPropertyPath, "Mode=Nortification&OS=" + os + "&Bundle=" + bundle).body;
  }

  std::string why;
  SqliteBackend sqlite;
  std::shared_ptr<tvs::Store> store;
  std::shared_ptr<tvs::Metrics> metrics = std::make_shared<tvs::Metrics>();
  std::unique_ptr<tvs::app::AppService> service;
  // Noon on 1 June 2024. The dates written out in the admin tests are chosen around this moment,
  // so moving it changes which notices are due or already over.
  Time now = utc(2024, 6, 1, 12);
  // At zero, a change in the store shows in the next answer. The tests that write to the store and
  // ask again straight away depend on that.
  milliseconds cacheTime{0};
};

// The game's reading of the Property rows, as its start-up checks do it.
bool clientSeesMaintenance(const std::string& body) {
  // The "All" row sets the flag outright, while another row can only turn it on. With All false
  // and then the app true, the result is true; in the reverse order the "All" row would set it
  // back to false, so the server has to send "All" first.
  bool flag = false;
  for (const auto& row : Json::parse(body)) {
    // The switch is the text "true", not a JSON boolean; get<std::string> would throw on a
    // boolean.
    bool on = row.at(wire::row::kMaintenance).get<std::string>() == wire::kTrue;
    if (row.at(wire::row::kBundle) == wire::kAll)
      flag = on;
    else if (!flag)
      flag = on;
  }
  return flag;
}

TEST_F(AppService, PropertyRowsAndMaintenanceWithAll) {
  // A bundle the store knows nothing about gets no row of its own, just the one for "All".
  EXPECT_EQ(property(kGame), R"([{"Bundle":"All","Maintenance":"false"}])");
  store->setAppRelease(kGame, {"Android", "", "1.4.2", now});
  store->setAppRelease(kGame, {"iOS", "id6450000001", "1.4.0", now});
  // Compared as text, so the order of the keys is checked too. The Android release was set without
  // a store id and therefore shows the bundle in its place.
  EXPECT_EQ(property(kGame),
            R"([{"Bundle":"All","Maintenance":"false"},{"Bundle":"com.talvorine.game",)"
            R"("Maintenance":"false","AndroidID":"com.talvorine.game","AndroidVer":"1.4.2",)"
            R"("iOSID":"id6450000001","iOSVer":"1.4.0"}])");

  struct Case {
    bool all, own, seen;
  };
  // The four combinations of the two switches; the client should see maintenance when at least one
  // is on.
  for (Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true},
                 Case{true, true, true}}) {
    store->setAppMaintenance(wire::kAll, c.all, now);
    store->setAppMaintenance(kGame, c.own, now);
    std::string body = property(kGame);
    Json rows = Json::parse(body);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["Bundle"], "All");  // first, so that "All" cannot clear the app's own switch
    EXPECT_EQ(rows[0]["Maintenance"], c.all ? "true" : "false");
    EXPECT_EQ(rows[1]["Maintenance"], c.own ? "true" : "false");
    EXPECT_EQ(clientSeesMaintenance(body), c.seen) << body;
    // The client reads these values as strings, so a bare number or boolean would break it.
    for (const auto& [key, value] : rows[1].items()) EXPECT_TRUE(value.is_string()) << key;
  }
  // A bundle under maintenance with no release yet still answers every
  // platform's keys: without them a client reads the answer as unreadable
  // and shows "no network" instead of the maintenance notice.
  store->setAppMaintenance(wire::kAll, false, now);
  store->setAppMaintenance("fresh.app", true, now);
  {
    const Json rows = Json::parse(property("fresh.app"));
    ASSERT_EQ(rows.size(), 2u);
    // A platform without a release answers version "0". The fallback given to value() is an empty
    // string, so a missing key fails the comparison instead of passing.
    for (std::string_view os : wire::os::kAll)
      EXPECT_EQ(rows[1].value(std::string(os) + "Ver", ""), "0") << os;
    EXPECT_TRUE(clientSeesMaintenance(property("fresh.app")));
  }
  // Another app's switch does not reach this one.
  store->setAppMaintenance(kGame, false, now);
  store->setAppMaintenance("other.app", true, now);
  EXPECT_FALSE(clientSeesMaintenance(property(kGame)));
}

TEST_F(AppService, NotificationIsNullOrTheNewestDueNotice) {
  // With nothing due, the body is the JSON word null, not an empty array.
  EXPECT_EQ(notification("Android", kGame), "null");
  store->addNotice({"All", "All", "Welcome", "ようこそ", "https://example.com/a", {}, {}}, now);
  store->addNotice({kGame, "iOS", "iOS only", "iOSのみ", "", {}, {}}, now);
  // Newest of all, but its start is an hour ahead, so Android still gets the older "Welcome" until
  // the clock moves.
  store->addNotice({kGame, "Android", "Later", "あとで", "", now + hours{1}, {}}, now);
  EXPECT_EQ(
      notification("Android", kGame),
      R"([{"DiscriptJP":"ようこそ","DiscriptEN":"Welcome","LinkURL":"https://example.com/a"}])");
  // The newest due notice decides, with its own link or none.
  EXPECT_EQ(notification("iOS", kGame), R"([{"DiscriptJP":"iOSのみ","DiscriptEN":"iOS only"}])");
  // The start is included in the window, so reaching it exactly is enough for "Later" to take
  // over.
  now += hours{1};
  EXPECT_EQ(notification("Android", kGame), R"([{"DiscriptJP":"あとで","DiscriptEN":"Later"}])");
}

TEST_F(AppService, AnswersAreServedFromMemoryForTheCacheTime) {
  // Has to be set before start, which copies it into the options.
  cacheTime = seconds{1};
  start({});
  // The request is built by hand because post() would run the quick path and then the blocking
  // one, hiding which of them answered.
  HttpRequest r;
  r.method = "POST";
  r.target = wire::kPropertyPath;
  r.body = "Mode=Property&Bundle=" + kGame;
  const std::string off = R"([{"Bundle":"All","Maintenance":"false"}])";
  const std::string on = R"([{"Bundle":"All","Maintenance":"true"}])";
  EXPECT_FALSE(service->quick(r));  // nothing cached: the blocking path reads the store
  EXPECT_EQ(service->handle(r).body, off);
  // Changes the store behind the cached answer. The quick path does not look at the store, so the
  // old text is expected until the second has passed.
  store->setAppMaintenance(wire::kAll, true, now);
  ASSERT_TRUE(service->quick(r));
  EXPECT_EQ(service->quick(r)->body, off);  // within its second

  now += seconds{1};
  // An entry exactly one second old is already stale. This call is more than a question: it hands
  // the refresh to its caller, and the calls after it get the old answer. Adding or removing a
  // quick call here changes what the next lines see.
  EXPECT_FALSE(service->quick(r));  // the first to find it stale reads the store...
  ASSERT_TRUE(service->quick(r));
  EXPECT_EQ(service->quick(r)->body, off);  // ...while the others still get the old answer
  // The blocking path reads the store and replaces the cached entry, which the quick path then
  // serves.
  EXPECT_EQ(service->handle(r).body, on);
  EXPECT_EQ(service->quick(r)->body, on);
}

TEST_F(AppService, CommonInfoIsAnArrayOfStrings) {
  auto r = post(wire::kPropertyPath, "Mode=CommonInfo");
  EXPECT_EQ(r.status, 200u);
  // The time is the frozen clock's, written in UTC without a zone mark.
  EXPECT_EQ(r.body, R"([{"Server":"talvorine","Time":"2024-06-01 12:00:00"}])");
}

TEST_F(AppService, BadInputIsAnsweredWithAnError) {
  const std::string big(3000, 'a');
  struct Case {
    const char* path;
    std::string body;
    unsigned status;
  };
  // "All" is refused as a bundle because it names the shared row. In the escaped cases %20 decodes
  // to a space and %ZZ is no valid escape. The long body gets 413 and not 400, as its size is what
  // is wrong with it.
  const Case cases[] = {
      {wire::kPropertyPath, "Mode=Unknown", 400},
      {wire::kPropertyPath, "", 400},
      {wire::kPropertyPath, "Bundle=x", 400},
      {wire::kPropertyPath, "Mode=Property", 400},
      {wire::kPropertyPath, "Mode=Property&Bundle=", 400},
      {wire::kPropertyPath, "Mode=Property&Bundle=All", 400},
      {wire::kPropertyPath, "Mode=Property&Bundle=a%20b", 400},
      {wire::kPropertyPath, "Mode=Property&Bundle=%FF%FE", 400},  // not UTF-8
      {wire::kPropertyPath, "Mode=Property&Bundle=%ZZ", 400},
      {wire::kPropertyPath, "Mode=Property&Bundle=" + big, 413},
      {wire::kPropertyPath, "Mode=Nortification&Bundle=x", 400},
      {wire::kPropertyPath, "Mode=Nortification&OS=Windows&Bundle=x", 400},
      {wire::kCollectPath, "event=visit_start", 400},
      {wire::kCollectPath, "event=click&platform=Android", 400},
      {wire::kCollectPath, "event=visit_end&platform=Amiga", 400},
      {wire::kCollectPath, "event=visit_end&platform=Android&user=12a", 400},
      {wire::kCollectPath, "event=visit_end&platform=Android&user=-3", 400},
      {wire::kCollectPath, "event=screen_view&platform=Android&screen=a%20b", 400},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // The marker has to be in the body as well as the error in the status, so a client that looks
    // at the text alone can tell a refusal from an answer.
    EXPECT_NE(r.body.find("Error: "), std::string::npos) << c.body;
  }
  auto wrongMethod = get(wire::kPropertyPath);
  EXPECT_EQ(wrongMethod.status, 405u);
  EXPECT_NE(wrongMethod.body.find("Error"), std::string::npos);
  // Well-formed JSON with a valid mode, so the content type is the one thing left to refuse.
  HttpRequest json;
  json.method = "POST";
  json.target = wire::kPropertyPath;
  json.contentType = "application/json";
  json.body = R"({"Mode":"CommonInfo"})";
  EXPECT_EQ(send(json).status, 415u);
  // The form type itself, not a longer name that starts with it.
  json.contentType = "application/x-www-form-urlencodedX";
  EXPECT_EQ(send(json).status, 415u);
}

TEST_F(AppService, PrivacyPagesAndAppList) {
  tvs::app::AppServiceOptions options;
  options.contactAddress = "help@talvorine.example";
  start(options);
  struct Case {
    const char* path;
    const char* lang;
    const char* title;
    const char* other;
  };
  // The last case carries a query string, which must not keep the path from being found. Each page
  // is also checked for its language, its link to the other page and the contact address from the
  // options.
  for (Case c : {Case{wire::kPrivacyEnPath, "en", "Privacy Policy", "../jp/"},
                 Case{wire::kPrivacyJpPath, "ja", "プライバシーポリシー", "../en/"},
                 Case{"/applist/all.php?Name=Talvorine", "en", "Our apps", "/appli/privacy/jp/"}}) {
    auto r = get(c.path);
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_NE(r.body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos);
    EXPECT_NE(r.body.find(c.title), std::string::npos) << c.path;
    EXPECT_NE(r.body.find(c.other), std::string::npos) << c.path;
    EXPECT_NE(r.body.find("mailto:help@talvorine.example"), std::string::npos) << c.path;
    EXPECT_NE(r.body.find("TALVORINE"), std::string::npos);
    EXPECT_TRUE(tvs::validUtf8(r.body));
  }
  // Without the closing slash the page answers with a permanent redirect, and its single header
  // holds the full path.
  auto redirect = get("/appli/privacy/jp");
  EXPECT_EQ(redirect.status, 301u);
  ASSERT_EQ(redirect.headers.size(), 1u);
  EXPECT_EQ(redirect.headers[0].second, wire::kPrivacyJpPath);
  EXPECT_EQ(get("/appli/privacy/fr/").status, 404u);
  // serves tells which paths belong to this service; one that is not its own has to be declined.
  EXPECT_FALSE(tvs::app::AppService::serves("/appli/TALVORINE/mysql_UserData.php"));
}

TEST_F(AppService, AnalyticsAreCountedInTheStoreAndTheMetrics) {
  // Three Android events from one user make one visitor. The iOS event has no user, so it is
  // counted as an event but adds no visitors row.
  for (const char* body :
       {"event=visit_start&platform=Android&user=42",
        "event=screen_view&platform=Android&user=42"
        "&screen=title",
        "event=visit_end&platform=Android&user=42", "event=visit_start&platform=iOS"}) {
    auto r = post(wire::kCollectPath, body);
    EXPECT_EQ(r.status, 200u) << r.body;
  }
  std::map<std::string, std::int64_t> got;
  for (const auto& c : store->analyticsCounts(floor<days>(now), floor<days>(now)))
    got[c.platform + "/" + c.event] = c.count;
  const std::map<std::string, std::int64_t> want = {{"Android/screen_view", 1},
                                                    {"Android/visit_end", 1},
                                                    {"Android/visit_start", 1},
                                                    {"Android/visitors", 1},
                                                    {"iOS/visit_start", 1}};
  EXPECT_EQ(got, want);
  std::string text = metrics->render();
  // One TYPE line for the family, whatever its labels.
  const std::string type = "# TYPE tvs_analytics_events_total counter\n";
  ASSERT_NE(text.find(type), std::string::npos);
  // Searches again from just past the first match, so a second TYPE line for the same family would
  // be found.
  EXPECT_EQ(text.find(type, text.find(type) + 1), std::string::npos);
  EXPECT_NE(text.find("tvs_analytics_events_total{event=\"visit_start\",platform=\"Android\"} 1"),
            std::string::npos);
  EXPECT_NE(text.find("tvs_analytics_events_total{event=\"visit_start\",platform=\"iOS\"} 1"),
            std::string::npos);
}

// ---- the country check, on Debian's location database

TEST_F(AppService, CountryFromTheAddressOrTheDefault) {
  tvs::app::AppServiceOptions plain;
  start(plain, true);
  // Addresses the database places in Japan (133.11.0.0/16, 2001:200::/32) and the US.
  EXPECT_EQ(get(wire::kCountryPath, "133.11.0.1").body, "JP");
  EXPECT_EQ(get(wire::kCountryPath, "2001:200::1").body, "JP");
  // An IPv4 address in its IPv6-mapped form has to give the same country as the plain one.
  EXPECT_EQ(get(wire::kCountryPath, "::ffff:133.11.0.1").body, "JP");
  EXPECT_EQ(get(wire::kCountryPath, "8.8.8.8").body, "US");
  // Loopback, private and unreadable addresses have no country, and with no default set the body
  // is empty.
  for (const char* local : {"127.0.0.1", "::1", "10.1.2.3", "192.168.0.9", "unknown"})
    EXPECT_EQ(get(wire::kCountryPath, local).body, "") << local;
  // Without a trusted proxy, a forwarded address is not believed.
  EXPECT_EQ(get(wire::kCountryPath, "127.0.0.1", {{"x-forwarded-for", "133.11.0.1"}}).body, "");

  tvs::app::AppServiceOptions withDefault;
  // Given in lower case but answered as "JP", so the default is brought into the form the database
  // uses.
  withDefault.defaultCountry = "jp";
  withDefault.trustedProxies = {*tvs::app::IpRange::parse("127.0.0.0/8")};
  start(withDefault, true);
  EXPECT_EQ(get(wire::kCountryPath, "::1").body, "JP");
  EXPECT_EQ(get(wire::kCountryPath, "192.168.0.9").body, "JP");
  EXPECT_EQ(get(wire::kCountryPath, "127.0.0.1", {{"x-forwarded-for", "8.8.8.8"}}).body, "US");
  // The right-most hop that is not a trusted proxy is the client; what it was told is not.
  EXPECT_EQ(
      get(wire::kCountryPath, "127.0.0.1", {{"x-forwarded-for", "133.11.0.1, 8.8.8.8, 127.0.0.2"}})
          .body,
      "US");
  EXPECT_EQ(get(wire::kCountryPath, "127.0.0.1", {{"x-forwarded-for", "junk, 127.0.0.2"}}).body,
            "JP");  // unreadable: the default
  // This peer is not a trusted proxy, so its header is ignored. Believing it would give "US".
  EXPECT_EQ(get(wire::kCountryPath, "133.11.0.1", {{"x-forwarded-for", "8.8.8.8"}}).body, "JP");
}

TEST(AppServiceCountry, AddressRanges) {
  using tvs::app::IpAddress;
  using tvs::app::IpRange;
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  // The pairs sit close to the edges: a /12 on 172.16 reaches up to 172.31, so 172.32 is outside,
  // and a /10 on fe80 ends at febf, so fec0 is outside. A range without a prefix length is that
  // one address, and a mapped IPv4 address is matched against IPv4 ranges.
  for (Case c :
       {Case{"10.0.0.0/8", "10.255.0.1", true}, Case{"10.0.0.0/8", "11.0.0.1", false},
        Case{"172.16.0.0/12", "172.31.9.9", true}, Case{"172.16.0.0/12", "172.32.0.1", false},
        Case{"203.0.113.7", "203.0.113.7", true}, Case{"203.0.113.7", "203.0.113.8", false},
        Case{"2001:db8::/32", "2001:db8:1::1", true}, Case{"fe80::/10", "fec0::1", false},
        Case{"0.0.0.0/0", "::ffff:1.2.3.4", true}}) {
    auto range = IpRange::parse(c.range);
    auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(range && address) << c.range << " " << c.address;
    EXPECT_EQ(range->contains(*address), c.inside) << c.range << " " << c.address;
  }
  // Prefixes longer than the address (32 or 128 bits), a slash with nothing after it, an
  // incomplete address and a host name are refused.
  for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "1.2.3", "example.com"})
    EXPECT_FALSE(IpRange::parse(bad)) << bad;
}

TEST(AppServiceConfig, SettingsFromAToml) {
  // The process number in the name keeps test runs at the same time from writing each other's
  // file.
  const auto file =
      std::filesystem::temp_directory_path() / ("tvs_app_" + std::to_string(::getpid()) + ".toml");
  auto read = [&](const std::string& text, tvs::ServeConfig& cfg, std::string& error) {
    // The stream is a temporary, so it is closed, and the text is on file, before the next
    // statement reads it.
    std::ofstream(file) << text;
    return tvs::applyTomlConfig(
        file.string(), cfg, [](std::string_view) { return false; }, error);
  };
  tvs::ServeConfig cfg;
  std::string error;
  ASSERT_TRUE(
      read("default_country = \"JP\"\nlocation_db = \"/x.db\"\n"
           "contact_address = \"a@b.example\"\ntrusted_proxies = [\"10.0.0.1\", \"::1\"]\n",
           cfg, error))
      << error;
  EXPECT_EQ(cfg.defaultCountry, "JP");
  EXPECT_EQ(cfg.locationDb, "/x.db");
  EXPECT_EQ(cfg.contactAddress, "a@b.example");
  EXPECT_EQ(cfg.trustedProxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
  // The same list may also be one string with commas, with blanks around the entries dropped. cfg
  // still holds the earlier proxies, so this shows too that a new list replaces the old one and is
  // not added to it.
  ASSERT_TRUE(read("trusted_proxies = \"127.0.0.1, 10.0.0.0/8\"\n", cfg, error)) << error;
  EXPECT_EQ(cfg.trustedProxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8"}));
  EXPECT_FALSE(read("trusted_proxies = [1, 2]\n", cfg, error));
  // The message has to name the setting, so that the wrong entry can be found.
  EXPECT_NE(error.find("trusted_proxies"), std::string::npos);
  std::filesystem::remove(file);
}

// ---- the admin commands

class AppServiceAdmin : public AppService {
 protected:
  // Runs one command; its exit code, with what it printed in out and err.
  template <class Fn>
  int run(Fn fn) {
    // Cleared before each command, so out and err hold the last command's text alone. A test that
    // needs earlier output has to copy it first.
    out.str("");
    err.str("");
    // The command works on the same store the service reads, so its effect can be checked through
    // property() and notification().
    return fn(*store, out, err);
  }
  std::ostringstream out, err;
};

// The exit codes differ by cause: 2 means the input was refused, 1 that it was well formed but
// matched nothing, such as removing notice 7 from an empty store.
TEST_F(AppServiceAdmin, RefusesBadInputWithAReason) {
  using namespace tvs::app;
  // Platform names are case-sensitive, a version is made of numbers between single dots with five
  // parts being too many, and "All" cannot have a release.
  const ReleaseArgs releases[] = {{"", "Android", "1.0.0", ""},
                                  {kGame, "Windows", "1.0.0", ""},
                                  {kGame, "android", "1.0.0", ""},
                                  {kGame, "Android", "1.0.x", ""},
                                  {kGame, "Android", "1..0", ""},
                                  {kGame, "Android", "1.2.3.4.5", ""},
                                  {kGame, "Android", "", ""},
                                  {kGame, "Android", "1.0", "com/evil"},
                                  {"All", "Android", "1.0", ""},
                                  {"my-game", "Android", "1.0", ""},
                                  {kGame, "Android", "1.0", "ErrorProne"}};
  for (const auto& a : releases) {
    EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return setRelease(s, a, now, o, e); }), 2)
        << a.bundle << " " << a.platform << " " << a.version << " " << a.storeId;
    EXPECT_FALSE(err.str().empty());
  }
  EXPECT_EQ(run([&](auto& s, auto& o, auto& e) {
              return setMaintenance(s, {kGame, true, true}, now, o, e);
            }),
            2);
  // One fault per row. The text " \\n " is blank once its written line break is converted, so it
  // counts as missing. Links need https, a host, no user part and no space. "Error" at the start
  // is refused in a text; it is also the word the service's own error answers carry.
  const NoticeArgs notices[] = {
      {kGame, "Android", "", "ja", "", "", ""},
      {kGame, "Android", "en", " \\n ", "", "", ""},
      {kGame, "Linux", "en", "ja", "", "", ""},
      {kGame, "Android", "en", "ja", "http://example.com/", "", ""},
      {kGame, "Android", "en", "ja", "https://", "", ""},
      {kGame, "Android", "en", "ja", "https://user@example.com/", "", ""},
      {kGame, "Android", "en", "ja", "https://example.com/a b", "", ""},
      {kGame, "Android", "en", "ja", "javascript:alert(1)", "", ""},
      {kGame, "Android", "Error fixed", "ja", "", "", ""},
      {kGame, "Android", "en\x01", "ja", "", "", ""},
      {kGame, "Android", "en", "\xff", "", "", ""},
      {kGame, "Android", "en", "ja", "", "yesterday", ""},
      {kGame, "Android", "en", "ja", "", "2024-06-02T00:00:00Z", "2024-06-01T13:00:00Z"},
      {kGame, "Android", "en", "ja", "", "", "2024-06-01T11:00:00Z"},  // already over
  };
  for (const auto& a : notices) {
    EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return addNotice(s, a, now, o, e); }), 2)
        << a.en << " " << a.ja << " " << a.link << " " << a.from << " " << a.until;
    EXPECT_FALSE(err.str().empty());
  }
  // A refused command must leave nothing behind, so the store is still empty after all the rows
  // above.
  EXPECT_TRUE(store->listNotices().empty());
  EXPECT_TRUE(store->appBundle(kGame).releases.empty());
  EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return removeNotice(s, "x1", o, e); }), 2);
  EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return removeNotice(s, "7", o, e); }), 1);
  EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return analyticsReport(s, "0", now, o, e); }), 2);
  EXPECT_EQ(run([&](auto& s, auto& o, auto& e) { return showApp(s, "", now, o, e); }), 2);
}

TEST_F(AppServiceAdmin, CommandsChangeWhatPlayersAreAnswered) {
  using namespace tvs::app;
  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) {
              return setRelease(s, {kGame, "Android", "1.10.0", ""}, now, o, e);
            }),
            0)
      << err.str();
  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) {
              return setMaintenance(s, {"All", true, false}, now, o, e);
            }),
            0);
  // The double backslash puts a backslash and an n into the argument, as typed in a shell; the
  // command turns them into a real line break. The start equals now, so the notice is due at once.
  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) {
              return addNotice(s,
                               {"All", "All", "Line one\\nline two", "一行目\\n二行目",
                                "https://example.com/news?id=1", "2024-06-01T12:00:00Z", ""},
                               now, o, e);
            }),
            0)
      << err.str();
  // The command prints the new id and a line break, which is cut off here. It has to be taken
  // before the next run clears out.
  const std::string id = out.str().substr(0, out.str().size() - 1);
  // Only Android has a release, so iOS is filled in with the bundle and version "0".
  EXPECT_EQ(property(kGame),
            R"([{"Bundle":"All","Maintenance":"true"},{"Bundle":"com.talvorine.game",)"
            R"("Maintenance":"false","AndroidID":"com.talvorine.game","AndroidVer":"1.10.0",)"
            R"("iOSID":"com.talvorine.game","iOSVer":"0"}])");
  EXPECT_EQ(notification("Android", kGame),
            R"([{"DiscriptJP":"一行目\n二行目","DiscriptEN":"Line one\nline two",)"
            R"("LinkURL":"https://example.com/news?id=1"}])");

  ASSERT_EQ(run([&](auto& s, auto& o, auto&) { return listNotices(s, o); }), 0);
  // The list writes line breaks back as \n, which keeps each notice on one line, and shows a
  // missing end as "-".
  EXPECT_NE(out.str().find(id + "\tAll\tAll\t2024-06-01T12:00:00Z\t-\thttps://example.com/news?id=1"
                                "\tLine one\\nline two\t一行目\\n二行目\n"),
            std::string::npos)
      << out.str();
  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) { return showApp(s, kGame, now, o, e); }), 0);
  Json shown = Json::parse(out.str());
  // Compared as parsed JSON, so spacing may differ, but the command must show the same content
  // players are sent.
  EXPECT_EQ(shown["property"], Json::parse(property(kGame)));
  EXPECT_EQ(shown["notices"][0]["due"], true);

  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) { return removeNotice(s, id, o, e); }), 0);
  EXPECT_EQ(notification("Android", kGame), "null");

  store->recordAnalytics({now - days{1}, "Android", "visit_start", 1});
  store->recordAnalytics({now, "Android", "visit_end", 1});
  // One day means today alone, so yesterday's visit_start is not in the report. Events that did
  // not happen today still get their column, with 0.
  ASSERT_EQ(run([&](auto& s, auto& o, auto& e) { return analyticsReport(s, "1", now, o, e); }), 0);
  EXPECT_EQ(out.str(),
            "day\tplatform\tvisit_start\tscreen_view\tvisit_end\tvisitors\n"
            "2024-06-01\tAndroid\t0\t0\t1\t1\n");
}

}  // namespace
