// The start-up report to the analytics collector: one visit (start, screen
// view, end) sent in order in the background, once a run, with no personal
// datum beyond the player's number; a failed send drops the rest.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/app/app.hpp"
#include "engine/http/http_client.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "game/data/data_mng.hpp"
#include "game/services/analytics.hpp"
#include "protocol/appservice.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

using tv::HttpResponse;
constexpr const char* kOrigin = "https://app.test:8443";

class AnalyticsGame final : public tv::Game {
 public:
  explicit AnalyticsGame(std::string origin) : origin_(std::move(origin)) {}
  void start(tv::App&) override {
    data = std::make_unique<DataMng>();
    analytics = std::make_unique<Analytics>();
    analytics->SetServer(origin_);
  }
  void update(float) override {}
  void lateUpdate(float) override {}
  std::unique_ptr<DataMng> data;
  std::unique_ptr<Analytics> analytics;

 private:
  std::string origin_;
};

class AnalyticsReport : public testing::GameTest<AnalyticsGame> {
 protected:
  void start(std::string origin = kOrigin) {
    fresh();
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    http->setHandler([this](const tv::HttpRequest&) { return reply; });
    app->setHttp(std::move(h));
    launch(std::make_unique<AnalyticsGame>(std::move(origin)));
  }
  std::optional<HttpResponse> reply = HttpResponse::Ok("ok\n");
  tv::ScriptedHttpClient* http = nullptr;
};

TEST_F(AnalyticsReport, SendsOneVisitInOrderWithOnlyThePlayersNumber) {
  start();
  DataMng::UserData.ID = 4711;
  Analytics::ReportStart();
  // In the background: the first send is out, nothing waits for it.
  EXPECT_EQ(http->sent().size(), 1u);
  app->frames(4);
  Analytics::ReportStart();  // once a run
  app->frames(4);

  namespace an = tvp::appservice::analytics;
  const auto& sent = http->sent();
  ASSERT_EQ(sent.size(), 3u);
  const char* events[] = {"visit_start", "screen_view", "visit_end"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(events[i]);
    const tv::HttpRequest& r = sent[i].request;
    EXPECT_EQ(r.url, std::string(kOrigin) + "/analytics/collect");
    EXPECT_EQ(r.method, tv::HttpRequest::Method::Post);
    tv::HttpFields expected = {{an::field::kEvent, events[i]},
                               {an::field::kPlatform, app->device().platform},
                               {an::field::kUser, "4711"}};
    if (i == 1) expected.emplace_back(an::field::kScreen, Analytics::kStartScreen);
    EXPECT_EQ(r.form, expected);
  }
  EXPECT_EQ(game->analytics->Pending(), 0);
}

TEST_F(AnalyticsReport, AFailedSendDropsTheRestAndAnOffReportSendsNothing) {
  reply = HttpResponse::Failed("Could not connect");
  start();
  Analytics::ReportStart();
  app->frames(6);
  EXPECT_EQ(http->sent().size(), 1u);
  EXPECT_EQ(game->analytics->Pending(), 0);

  start("");
  Analytics::ReportStart();
  app->frames(6);
  EXPECT_TRUE(http->sent().empty());
}

TEST_F(AnalyticsReport, ASendInFlightIsCancelledWhenTheReporterGoes) {
  reply.reset();  // the collector never answers
  start();
  Analytics::ReportStart();
  ASSERT_EQ(http->pending(), 1u);
  game->analytics.reset();
  EXPECT_EQ(http->pending(), 0u);
  EXPECT_EQ(Analytics::mng, nullptr);
}

}  // namespace
}  // namespace talvorine
