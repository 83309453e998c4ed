// The event views in the whole headless game: a scripted backend answers the
// event search and the leaderboard by their modes (counted), an in-process
// room service takes the event match's connection, the scripted rewarded
// video pays the video entry, and the wall clock is frozen and moved by the
// cases. Covered: the view's states (before, running, closed), one
// leaderboard request per clock hour, the rows, the entry by ticket or by
// video with its refund when the start fails, the end that stops the entry,
// and the past events in local time; the time texts on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ads/scripted_video.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "engine/net/local_rooms.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine::testing {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

// Never reached over a network: the scripted client answers the requests sent to this origin.
constexpr const char* kOrigin = "https://backend.test";

// Builds a UTC time, as sys_days counts from the UTC epoch. Local time enters only through the
// configured offset.
DateTime at(year_month_day d, int h = 0, int m = 0, int s = 0) {
  return DateTime{sys_days{d} + hours{h} + minutes{m} + seconds{s}};
}
// Inside the server's default event of 1 to 8 March, and well within clock hour 10, so that the
// hourly rule can be tested on both sides of it.
const DateTime kNow = at(2024y / March / 4d, 10, 20, 30);
// Shared by the player's record and the second leaderboard row; the match between them is what
// marks that row as the player's own.
constexpr int kOwnId = 7;

// The event's backend: the search and the leaderboard by their modes.
struct EventServer {
  // Read when a search is answered, so a case must change them before it opens the view; a later
  // change does not reach an event already loaded.
  std::string start = "2024-03-01 00:00:00", end = "2024-03-08 00:00:00";
  // playCount becomes the new event's tickets, and userRank is the place shown and kept as the
  // final one.
  int playCount = 3, adCount = 2, userRank = 2;
  // The rows mix good and bad data on purpose: numbers sent as strings, a ball past the designs, a
  // line break in a name, a negative score, a missing score and one that is no number. The last
  // two rows of that kind, Bo and Cy, are to be dropped, which leaves four of six.
  Json ranking = Json::array({
      {{"UserID", 3},
       {"Rank", 1},
       {"UserBall", 5},
       {"UserRank", 40},
       {"UserName", "Rex"},
       {"Score", 900}},
      {{"UserID", kOwnId},
       {"Rank", "2"},
       {"UserBall", 2},
       {"UserRank", 12},
       {"UserName", "Mika"},
       {"Score", "450"}},
      {{"UserID", 9},
       {"Rank", 3},
       {"UserBall", 99},
       {"UserRank", 8},
       {"UserName", "Zed\n"},
       {"Score", -30}},
      {{"UserID", 11}, {"Rank", 4}, {"UserBall", 1}, {"UserRank", 2}, {"UserName", "Bo"}},
      {{"UserID", 12},
       {"Rank", 5},
       {"UserBall", 1},
       {"UserRank", 2},
       {"UserName", "Cy"},
       {"Score", "lots"}},
      {{"UserID", 13},
       {"Rank", 6},
       {"UserBall", 1},
       {"UserRank", 2},
       {"UserName", "Di"},
       {"Score", 10}},
  });
  bool holdRanking = false;  // the leaderboard's reply waits for the test
  // Counts requests by mode, a held one included, as the count rises before the hold is checked.
  // It is not reset by open(), so it runs on through a case that opens several games.
  std::map<std::string, int> asked;

  std::optional<tv::HttpResponse> answer(const tv::HttpRequest& req) {
    const std::string mode = tv::formField(req.form, "mode").value_or("");
    ++asked[mode];
    Json reply = Json::array({{{"result", "Success"}}});
    if (mode == "update") {
      reply[0]["result"] = "UpdateSuccess";
    } else if (mode == "search") {
      reply[0].update({{"EventID", 5},
                       {"EventTitle", "Spring Cup"},
                       {"EventStartTime", start},
                       {"EventEndTime", end},
                       {"PlayCount", playCount},
                       {"AdCount", adCount}});
    } else if (mode == "ranking") {
      // No value leaves the request waiting in the scripted client until a test replies to it by
      // id.
      if (holdRanking) return std::nullopt;
      reply[0].update({{"userrank", userRank}, {"ranking", ranking}});
    }
    return tv::HttpResponse::Ok(reply.dump());
  }
};

class EventView : public GameTest<TalvorineGame> {
 protected:
  // The game on the start menu with a registered player and the backend on.
  void open(const std::string& lang = "en", int utcOffset = 0) {
    // Each call builds a new app and game, so the loops in the cases can start afresh; the
    // server's settings and counts stay as they are.
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    config.utcOffsetMinutes = utcOffset;
    // The clock is set before the game is launched, so start-up already sees the frozen time.
    fresh(config).wallClock().set(kNow);
    auto scripted = std::make_unique<tv::ScriptedVideo>();
    // The app takes ownership just below; this pointer, like http, is good until the next open().
    video = scripted.get();
    app->setAds(std::move(scripted));
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    // The handler holds the address of the fixture's server, so what a test changes there later
    // shows in the next reply.
    http->setHandler([s = &server](const tv::HttpRequest& r) { return s->answer(r); });
    app->setHttp(std::move(h));
    app->setRooms(hub.client());
    GameOptions options;
    options.rooms = "ws://rooms.test/rooms";
    launch(std::make_unique<TalvorineGame>(options));
    // The start button can be tapped only once the cover is gone.
    ASSERT_TRUE(runUntil([&] { return !shown("CvrImage"); }));
    tap("StartButton");
    ASSERT_TRUE(runUntil([&] { return shown("StartMenus") && !CmnMng::processFlag; }));
    // The backend from here on: start-up ended without one.
    DatabaseMng::mng->SetServer(kOrigin);
    UserDataClass& u = DataMng::UserData;
    // Set by hand because start-up ran without a backend and so registered nobody.
    u.ID = kOwnId;
    u.Name = "Mika";
    DataMng::mng->Save(false);
    // Fetched anew on each open(), as the panel belongs to the game just built.
    panel = OnlineMng::mng;
    NetMng::mng->guestOfflineRate = 0;
  }
  template <class Pred>
  bool runUntil(Pred done, float seconds = 5) {
    // Frame time at 60 frames a second: the default 5 seconds are at most 300 frames. The wall
    // clock does not move with them.
    for (int i = 0; i < static_cast<int>(seconds * 60) && !done(); ++i) app->frame();
    return done();
  }
  // Opens the event view as the start menu's button does; true once loaded.
  bool openView() {
    panel->Init("Event");
    // Both must end: the panel may be done with its view while a request is still under way.
    return runUntil([&] { return !panel->EventLoading() && !DatabaseMng::mng->Busy(); });
  }
  void closeView() {
    panel->CloseBtnControl();
    app->frame();
  }
  void setClock(DateTime t) { app->wallClock().set(t); }
  static std::string textOf(const tv::Handle<tv::Text>& h) { return h->text; }
  bool eventShown() const { return panel->contentsDict.at("Event")->activeInHierarchy(); }
  bool startEnabled() const { return panel->EventStartButton->interactable; }
  bool cautionShown() const { return panel->EventCautionText->activeInHierarchy(); }
  // The alert's type is a static that can outlive its dialog, so the open dialog and its kind are
  // checked along with it.
  bool alertShown(const std::string& type) const {
    return ModalMng::mng->IsShown() && ModalMng::mng->contType == "Alert" &&
           ModalMng::AlertType == type;
  }
  bool refillReminderPending() const {
    for (const auto& p : app->notices().pending())
      if (p.notice.channel == "RecoveryTicket") return true;
    return false;
  }

  // Declared before the raw pointers, and kept for the whole test while games come and go.
  EventServer server;
  tv::LocalRoomHub hub;
  tv::ScriptedHttpClient* http = nullptr;
  tv::ScriptedVideo* video = nullptr;
  OnlineMng* panel = nullptr;
};

TEST(EventTimes, CountdownTimeLeftAndPeriodTexts) {
  const auto span = [](int d, int h, int m, int s = 0) {
    // Days, hours and minutes folded into seconds: span(3, 4, 5, 30) is ((3 * 24 + 4) * 60 + 5) *
    // 60 + 30 = 273930.
    return seconds{((d * 24 + h) * 60 + m) * 60 + s};
  };
  // Seconds are cut off, not rounded: 40 s reads 0m. Leading zero units vanish, but a zero between
  // two shown units stays, as in 2D 0h7m.
  const struct {
    seconds until;
    const char *en, *ja;
  } starts[] = {
      {span(3, 4, 5, 30), "UNTIL EVENT START\n3D 4h5m", "イベント開始まで\n3日4時間5分"},
      {span(2, 0, 7), "UNTIL EVENT START\n2D 0h7m", "イベント開始まで\n2日0時間7分"},
      {span(0, 4, 5), "UNTIL EVENT START\n4h5m", "イベント開始まで\n4時間5分"},
      {span(0, 0, 5), "UNTIL EVENT START\n5m", "イベント開始まで\n5分"},
      {span(0, 0, 0, 40), "UNTIL EVENT START\n0m", "イベント開始まで\n0分"},
  };
  for (const auto& c : starts) {
    EXPECT_EQ(OnlineMng::StartCautionText(c.until, false), c.en);
    EXPECT_EQ(OnlineMng::StartCautionText(c.until, true), c.ja);
  }
  // Three forms by size: minutes alone below an hour, hours and minutes below a day, days and
  // hours from then on, where 1 day 2 h 59 min loses its minutes. Zero and negative spans read
  // CLOSED in both languages.
  const struct {
    seconds left;
    const char *en, *ja;
  } lefts[] = {
      {span(0, 3, 5), "3 : 5", "3 : 5"},
      {span(0, 0, 45), "45min", "45分"},
      {span(0, 0, 0, 59), "0min", "0分"},
      {span(1, 2, 59), "1D 2h", "1日2時間"},
      {span(0, 23, 59, 59), "23 : 59", "23 : 59"},
      {span(0, 1, 0), "1 : 0", "1 : 0"},
      {seconds{0}, "CLOSED", "CLOSED"},
      {seconds{-90}, "CLOSED", "CLOSED"},
  };
  for (const auto& c : lefts) {
    EXPECT_EQ(OnlineMng::TimeLeftText(c.left, false), c.en);
    EXPECT_EQ(OnlineMng::TimeLeftText(c.left, true), c.ja);
  }
  // The offset is in minutes. With +540 (9 hours) 18:30 becomes 03:30 of the next day, so the date
  // has to move with the time.
  EXPECT_EQ(OnlineMng::PastPeriodText("2024-01-05 18:30:00", "2024-01-12 09:00:00", 540),
            "2024/01/06 03:30 \u301C 2024/01/12 18:00");
  // The other direction: 5 hours back from 02:00 lands on the evening before.
  EXPECT_EQ(OnlineMng::PastPeriodText("2024-01-05 02:00:00", "2024-01-12 09:00:00", -300),
            "2024/01/04 21:00 \u301C 2024/01/12 04:00");
  // A start that cannot be read becomes a dash and leaves the end in place.
  EXPECT_EQ(OnlineMng::PastPeriodText("soon", "2024-01-12 09:00:00", 0),
            "- \u301C 2024/01/12 09:00");
}

TEST_F(EventView, LeaderboardIsAskedOncePerClockHour) {
  open();
  ASSERT_TRUE(openView());
  EXPECT_EQ(server.asked["search"], 1);
  EXPECT_EQ(server.asked["ranking"], 1);
  EXPECT_TRUE(eventShown());
  EXPECT_FALSE(panel->contentsDict.at("Matching")->activeSelf());
  EXPECT_FALSE(cautionShown());
  EXPECT_EQ(textOf(panel->EventTitleText), "Spring Cup");
  EXPECT_EQ(textOf(panel->EventUserRankingText), "2");
  // From 4 March 10:20:30 to 8 March 00:00 there are 3 days 13 h 39 min 30 s; the minutes are not
  // shown.
  EXPECT_EQ(textOf(panel->EventTimeText), "3D 13h");
  EXPECT_EQ(textOf(panel->EventTicketCountText), "3") << "the new event's tickets";
  EXPECT_EQ(textOf(panel->EventDiscriptionText), "Leaderboard refreshes every hour");
  EXPECT_TRUE(startEnabled());
  closeView();
  EXPECT_FALSE(panel->IsShown());

  // The counts are totals that include the first opening above. The first two times are one second
  // apart but in different clock hours, so it is the hour that counts and not the time passed
  // since the last request.
  const struct {
    DateTime when;
    int asked;
  } opens[] = {
      {at(2024y / March / 4d, 10, 59, 59), 1},  // the same clock hour
      {at(2024y / March / 4d, 11, 0, 0), 2},    // the next
      {at(2024y / March / 4d, 11, 40), 2},
      {at(2024y / March / 5d, 11, 10), 3},  // the same hour of another day
  };
  for (const auto& o : opens) {
    setClock(o.when);
    ASSERT_TRUE(openView());
    EXPECT_EQ(server.asked["ranking"], o.asked) << date_time::format(o.when);
    // Reopening must not append to the old rows: without clearing or reuse the second view would
    // hold eight.
    EXPECT_EQ(panel->NodeList.size(), 4u) << "the rows are shown once";
    closeView();
  }
  EXPECT_EQ(server.asked["search"], 1) << "the event is known";
}

TEST_F(EventView, RowsKeepTheirOrderAndSkipWhatDoesNotRead) {
  open();
  ASSERT_TRUE(openView());
  struct Want {
    const char* name;
    const char* rank;
    bool icon;
    const char* score;
    bool own;
  };
  // The rank is the server's and not the row's position: Di is fourth in the list but keeps 6.
  // Icons go to places 1 to 3, and the line break in Zed's name is gone.
  const Want want[] = {{"Rex", "1", true, "900", false},
                       {"Mika", "2", true, "450", true},
                       {"Zed", "3", true, "0", false},  // negative: 0
                       {"Di", "6", false, "10", false}};
  ASSERT_EQ(panel->NodeList.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const RankingNodeMng& n = panel->NodeList[i];
    SCOPED_TRACE(want[i].name);
    // Nodes are numbered over the rows shown, so the two dropped ones leave no gap in the names.
    EXPECT_EQ(n.Root->name(), "EventRankNode" + std::to_string(i));
    EXPECT_EQ(n.Root->parent(), panel->EventRankContent.get());
    EXPECT_EQ(n.UserNameText->text, want[i].name);
    EXPECT_EQ(n.RankText->text, want[i].rank);
    EXPECT_EQ(n.IconShown(), want[i].icon);
    EXPECT_EQ(n.ScoreText->text, want[i].score);
    // Compared with the own flag, so the test also fails if another player's row gets the colour.
    EXPECT_EQ(n.ScoreText->color == RankingNodeMng::kOwnColor, want[i].own);
  }
  // The ball past the designs shows the last design.
  EXPECT_EQ(panel->NodeList[2].UserBallImage->sprite, DataMng::mng->BallSprite.back());
  // The list scrolls over all of its rows.
  auto* scroll = panel->EventRankScroll.get();
  EXPECT_EQ(scroll->content.get(), panel->EventRankContent.get());
  // At least the height of four rows and the three gaps between them; a smaller content would
  // leave the last rows out of reach.
  EXPECT_GE(panel->EventRankContent->rect.size.y,
            4 * RankingRowHeight(RowKind::Leaderboard) + 3 * kRankingRowGap);
}

TEST_F(EventView, EmptyLeaderboardLeavesNoData) {
  // An empty list and a JSON null must end in the same view.
  for (Json ranking : {Json::array(), Json()}) {
    SCOPED_TRACE(ranking.dump());
    server.ranking = ranking;
    // Place 0 means unplaced and is shown as a dash.
    server.userRank = 0;
    open();
    ASSERT_TRUE(openView());
    EXPECT_TRUE(panel->NodeList.empty());
    EXPECT_TRUE(cautionShown());
    EXPECT_EQ(textOf(panel->EventCautionText), "NO DATA");
    EXPECT_EQ(textOf(panel->EventUserRankingText), "-");
    EXPECT_EQ(textOf(panel->EventScoreText), "0");
    // An empty leaderboard does not close the event, so the entry stays open.
    EXPECT_TRUE(startEnabled());
  }
}

TEST_F(EventView, BeforeTheStartCountsDownWithStartDisabled) {
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    server.start = "2024-03-05 12:24:00";  // 1 d 2 h 3 min 30 s ahead
    open(lang);
    ASSERT_TRUE(openView());
    const bool ja = std::string(lang) == "ja";
    EXPECT_TRUE(eventShown());
    EXPECT_TRUE(cautionShown());
    EXPECT_EQ(textOf(panel->EventCautionText),
              ja ? "イベント開始まで\n1日2時間3分" : "UNTIL EVENT START\n1D 2h3m");
    EXPECT_EQ(textOf(panel->EventDiscriptionText),
              ja ? "ランキングは1時間ごとに更新されます" : "Leaderboard refreshes every hour");
    EXPECT_FALSE(startEnabled());
    EXPECT_EQ(textOf(panel->EventTimeText), "-");
    EXPECT_EQ(textOf(panel->EventScoreText), "-");
    // The count runs over both languages, as the server is shared by the two games.
    EXPECT_EQ(server.asked["ranking"], 0) << "no leaderboard before the start";
  }
}

TEST_F(EventView, ClosedEventKeepsTheFirstFinalPlace) {
  // 20 minutes 30 seconds before the frozen clock, so the event is already over when the view
  // loads.
  server.end = "2024-03-04 10:00:00";
  open();
  ASSERT_TRUE(openView());
  EXPECT_EQ(textOf(panel->EventTimeText), "CLOSED");
  EXPECT_FALSE(startEnabled());
  EXPECT_EQ(DataMng::UserData.EventFinalRank, 2);
  // A different place, so that a second close which stored it again would show.
  DataMng::EventData.UserRank = 9;
  panel->EventClosed();
  EXPECT_EQ(DataMng::UserData.EventFinalRank, 2) << "kept from the first close";
}

// A ticket at the daily number starts the recovery: the refill reminder is
// scheduled once the ticket is spent. Above the number (shop tickets) none is.
TEST_F(EventView, TicketEntrySpendsOneThenReschedules) {
  // 3 is the event's daily number and 5 stands for bought tickets. Spending one gives 2, below the
  // number, or 4, still above it.
  for (int tickets : {3, 5}) {
    SCOPED_TRACE(tickets);
    open();
    ASSERT_TRUE(openView());
    // Set after loading, since the new event has just filled the tickets itself.
    DataMng::UserData.Ticket = tickets;
    ASSERT_FALSE(refillReminderPending());
    panel->OnEventStartButton();
    EXPECT_EQ(DataMng::UserData.Ticket, tickets - 1);
    EXPECT_EQ(textOf(panel->EventTicketCountText), std::to_string(tickets - 1));
    EXPECT_EQ(refillReminderPending(), tickets == 3);
    EXPECT_TRUE(GmMng::eventFlag);
    EXPECT_EQ(GmMng::playMode, "online");
    EXPECT_FALSE(NetMng::paidWithVideo);
    EXPECT_FALSE(eventShown()) << "the wait takes the view's place";
    // The entry has gone on to the connection; any phase but idle will do, as the exact one
    // depends on the frame.
    EXPECT_STRNE(NetMng::mng->phaseName(), "idle");
    // Saved at once: the next start reads the spent ticket.
    DataMng::UserData.Ticket = 99;
    // Loading must replace the 99 held in memory by the stored count; if the entry had not saved,
    // the old number would come back.
    DataMng::mng->Load();
    EXPECT_EQ(DataMng::UserData.Ticket, tickets - 1);
  }
}

TEST_F(EventView, WithoutATicketTheEntryAsksForAVideo) {
  const struct {
    bool ready;
    int adPlay;
    // The three cases separate the conditions: entries left but no video, a video but no entries
    // left, and both present. Only the last may offer the video.
    const char* alert;  // null: the "EventAd" dialog
  } cases[] = {{false, 2, "EventAdNotReady"}, {true, 0, "EventAdOver"}, {true, 2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert ? c.alert : "EventAd");
    open();
    ASSERT_TRUE(openView());
    DataMng::UserData.Ticket = 0;
    DataMng::UserData.EventAdPlay = c.adPlay;
    // Set directly, without the scripted video, so this case tests the panel's choice alone.
    CmnMng::RewardVideoIsReady = c.ready;
    panel->OnEventStartButton();
    if (c.alert)
      EXPECT_TRUE(alertShown(c.alert));
    else
      EXPECT_EQ(ModalMng::mng->contType, "EventAd");
    EXPECT_STREQ(NetMng::mng->phaseName(), "idle");
    // Asking costs nothing: the video entry is spent after the video has been watched, not when
    // the dialog opens.
    EXPECT_EQ(DataMng::UserData.EventAdPlay, c.adPlay);
    EXPECT_TRUE(eventShown());
  }
}

// A start that fails gives back what the entry cost: the ticket, or the
// video entry of a watched video.
TEST_F(EventView, FailedStartGivesBackWhatWasPaid) {
  for (bool byVideo : {false, true}) {
    SCOPED_TRACE(byVideo ? "video" : "ticket");
    open();
    ASSERT_TRUE(openView());
    // With no ticket the entry has to go through the video; with 2 it takes a ticket and leaves
    // the video entry alone.
    DataMng::UserData.Ticket = byVideo ? 0 : 2;
    DataMng::UserData.EventAdPlay = 1;
    if (byVideo) {
      video->completeInit();
      video->setAvailable(true);
      // A frame for the game to notice that a video is ready before the button is pressed;
      // otherwise the not-ready alert would come up.
      app->frame();
      panel->OnEventStartButton();
      ASSERT_EQ(ModalMng::mng->contType, "EventAd");
      tap("EventAdButton");
      ASSERT_TRUE(video->showing());
      video->finish();
      // The reward arrives with this frame, which spends the video entry and starts the match.
      app->frame();
      EXPECT_EQ(DataMng::UserData.EventAdPlay, 0);
      EXPECT_FALSE(ModalMng::mng->IsShown());
    } else {
      panel->OnEventStartButton();
      EXPECT_EQ(DataMng::UserData.Ticket, 1);
    }
    // This flag tells the refund which of the two payments to return.
    EXPECT_EQ(NetMng::paidWithVideo, byVideo);
    EXPECT_TRUE(GmMng::eventFlag);
    EXPECT_FALSE(eventShown());
    // The failure is raised from a wait under way, after the payment, so there is something to
    // give back.
    ASSERT_TRUE(runUntil([] { return std::string(NetMng::mng->phaseName()) == "waiting"; }));
    NetMng::mng->StartFailedControl();
    EXPECT_TRUE(alertShown("OnlineRoomFailed"));
    EXPECT_FALSE(panel->IsShown());
    // The ticket path goes 2, 1, 2. In the video path the count stays 0: a refund of the wrong
    // kind would leave a ticket that was never paid.
    EXPECT_EQ(DataMng::UserData.Ticket, byVideo ? 0 : 2);
    // The video path goes 1, 0, 1, while the ticket path must leave the 1 as it was.
    EXPECT_EQ(DataMng::UserData.EventAdPlay, 1);
    EXPECT_FALSE(NetMng::paidWithVideo);
  }
}

TEST_F(EventView, EndedEventStopsTheEntryAtItsAlert) {
  open();
  ASSERT_TRUE(openView());
  ASSERT_TRUE(startEnabled());
  DataMng::UserData.Ticket = 3;
  // The end is 8 March 00:00:00, so this is one second past it. The button was enabled at loading,
  // so the press has to check the time again.
  setClock(at(2024y / March / 8d, 0, 0, 1));  // the end passes while the view is open
  panel->OnEventStartButton();
  EXPECT_TRUE(alertShown("EventEnd"));
  EXPECT_EQ(DataMng::UserData.Ticket, 3);
  EXPECT_FALSE(GmMng::eventFlag);
  EXPECT_STREQ(NetMng::mng->phaseName(), "idle");
  // Confirming the alert is what brings the open view up to date: closed, start disabled and the
  // final place stored.
  tap("AlertButton");
  EXPECT_FALSE(ModalMng::mng->IsShown());
  EXPECT_TRUE(eventShown());
  EXPECT_EQ(textOf(panel->EventTimeText), "CLOSED");
  EXPECT_FALSE(startEnabled());
  EXPECT_EQ(DataMng::UserData.EventFinalRank, 2);
}

// A view closed while its leaderboard is on its way stays closed when the
// reply lands, and the next view of the panel is not covered by it.
TEST_F(EventView, ViewClosedWhileLoadingStaysClosed) {
  server.holdRanking = true;
  open();
  panel->Init("Event");
  // The count rises although the reply is held, which makes it the sign that the request is on its
  // way.
  ASSERT_TRUE(runUntil([&] { return server.asked["ranking"] == 1; }));
  app->frame();
  EXPECT_TRUE(panel->EventLoading());
  EXPECT_EQ(panel->WaitText->text, "Loading...");
  EXPECT_TRUE(panel->contentsDict.at("Matching")->activeInHierarchy());
  closeView();
  // Another view of the same panel, which the late reply could wrongly cover with the event's
  // contents.
  panel->Init("FriendIndex");
  // Must come before the reply below: while the hold is on, answer() returns no value and there
  // would be nothing to dereference.
  server.holdRanking = false;
  const tv::ScriptedHttpClient::Sent* held = http->nextWaiting();
  ASSERT_NE(held, nullptr);
  // Makes sure the held request is the leaderboard's, as the reply is built from its mode.
  ASSERT_EQ(tv::formField(held->request.form, "mode"), "ranking");
  http->reply(held->id, *server.answer(held->request));
  ASSERT_TRUE(runUntil([&] { return !DatabaseMng::mng->Busy(); }));
  // Frames after the reply has been handled, so that a view reopened a little late would still be
  // seen.
  app->frames(2);
  EXPECT_FALSE(panel->contentsDict.at("Event")->activeSelf());
  EXPECT_TRUE(shown("FriendIndexContent"));
}

TEST_F(EventView, PastEventsListTheLastOnTopInLocalTime) {
  open("en", 540);
  // Places 0, 2 and 14 cover an unplaced record, one with an icon and one with a plain number.
  const struct {
    int id;
    const char* title;
    int rank;
    int score;
  } records[] = {{1, "Winter Cup", 0, 0}, {2, "New Year Cup", 2, 120}, {3, "Spring Cup", 14, 75}};
  // The view is loaded first, and the records are added before the past list is built from them.
  ASSERT_TRUE(openView());
  for (const auto& r : records)
    DataMng::PastEventDataDict.set(
        r.id, PastEventDataClass(r.id, r.title, "2024-01-05 18:30:00", "2024-01-12 09:00:00",
                                 r.rank, r.score));
  panel->PastInit();
  EXPECT_TRUE(panel->contentsDict.at("Past")->activeInHierarchy());
  ASSERT_EQ(panel->PastNodeList.size(), 3u);
  auto* content = panel->PastScrollviewContent.get();
  ASSERT_EQ(content->children().size(), 3u);
  // Top down: the last record first.
  const char* titles[] = {"Spring Cup", "New Year Cup", "Winter Cup"};
  // The children follow the screen from top to bottom, so PastNode0 is the record with the highest
  // id.
  for (size_t i = 0; i < 3; ++i) {
    auto* row = dynamic_cast<tv::UiNode*>(content->children()[i].get());
    EXPECT_EQ(row->name(), "PastNode" + std::to_string(i));
    EXPECT_EQ(dynamic_cast<tv::Text*>(row->find("EventTitleText"))->text, titles[i]);
    EXPECT_EQ(dynamic_cast<tv::Text*>(row->find("EventDateText"))->text,
              "2024/01/06 03:30 \u301C 2024/01/12 18:00");
  }
  // PastNodeList runs in record order, the reverse of the children: entry 0 is Winter Cup, the
  // bottom row, and entry 2 is Spring Cup at the top.
  const RankingNodeMng& placeZero = panel->PastNodeList[0];
  // Place 0 has no icon and shows its number, unlike the dash used for an unplaced player in the
  // running event.
  EXPECT_FALSE(placeZero.IconShown());
  EXPECT_TRUE(placeZero.RankText->activeSelf());
  EXPECT_EQ(placeZero.RankText->text, "0");
  EXPECT_TRUE(panel->PastNodeList[1].IconShown());
  EXPECT_EQ(panel->PastNodeList[2].RankText->text, "14");
  EXPECT_EQ(panel->PastNodeList[2].ScoreText->text, "75");
  EXPECT_FALSE(panel->PastEmptyText->activeSelf());
  panel->OnPastCloseButton();
  EXPECT_FALSE(panel->contentsDict.at("Past")->activeSelf());
  EXPECT_TRUE(eventShown());
  // Opening the list again must reuse the rows; building them a second time would give six.
  panel->PastInit();
  EXPECT_EQ(panel->PastNodeList.size(), 3u) << "built once";
}

}  // namespace
}  // namespace talvorine::testing
