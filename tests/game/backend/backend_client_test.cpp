// The backend client over a scripted HTTP transport: the form of every
// request, how replies are read, the bookkeeping of each request on success,
// refusal and failure, the "NetworkError" alert and its repeat, one mirroring
// run at a time, and the start-up event exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/http/http_client.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "engine/scene/ui.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/data/prefs_utility.hpp"
#include "game/online/ranking_mng.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"
#include "protocol/backend.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;
using tv::HttpFields;
using tv::HttpResponse;

// GameTest games are launched with this origin, and kBase repeats it with the script path written
// out in full. URL checks therefore compare literal text, while followsARoute compares with the
// protocol's own kPath.
constexpr const char* kOrigin = "https://backend.test:8443";
constexpr const char* kBase = "https://backend.test:8443/appli/TALVORINE/";
constexpr const char* kCredential = "c2BxakN5UOVcNLVhrwBoDVfic1PmxKahly9hBHIfQ3C";
constexpr const char* kNetworkErrorText = "Network connect error.\nPlease try again.";

// Treats its arguments as UTC, since sys_days counts from the system clock's epoch, so no zone
// shift enters. For example, at(2024y / March / 4d, 9) is expected in a request as "2024-03-04
// 09:00:00".
DateTime at(year_month_day d, int h = 0, int m = 0, int s = 0) {
  return DateTime{sys_days{d} + hours{h} + minutes{m} + seconds{s}};
}
// The game's "today" is 4 March 2024. The daily refill and the running or ended state of an event
// are judged against this, so moving it changes the expected results of several tables below.
const DateTime kNow = at(2024y / March / 4d, 10, 20, 30);

// A request the protocol names: its script, its mode, then its fields in order.
bool followsARoute(const tv::HttpRequest& req) {
  namespace wire = tvp::backend;
  for (const wire::Route& route : wire::kRoutes) {
    // Only the end of the URL is compared, which leaves the origin free. Several routes can share
    // one script, so a match here is not enough and the mode decides next.
    if (!std::string_view(req.url).ends_with(std::string(wire::kPath) + std::string(route.script)))
      continue;
    // The form holds the mode first and then the route's fields, hence the one extra. This size
    // check also guarantees that the three-iterator std::equal below never reads past the end of
    // the form.
    if (req.form.size() != route.fields.size() + 1 || req.form[0].first != wire::field::kMode ||
        req.form[0].second != route.mode)
      continue;
    // Names and order are compared, not values. A renamed or swapped field fails here even when
    // its value is right.
    if (std::equal(route.fields.begin(), route.fields.end(), req.form.begin() + 1,
                   [](std::string_view name, const auto& f) { return f.first == name; }))
      return true;
  }
  // A request with a known script and mode but different fields ends here too, after the remaining
  // routes have been tried.
  return false;
}

class BackendClient : public testing::GameTest<testing::DialogGame> {
 protected:
  // The clock and the transport are put in place before launch, so whatever the game does while
  // starting already sees kNow and the scripted client. The raw pointer is taken before the move,
  // because the app owns the client afterwards.
  void SetUp() override {
    fresh().wallClock().set(kNow);
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    app->setHttp(std::move(h));
    launch(std::make_unique<testing::DialogGame>(kOrigin));
    // Tests below expect this static flag to be true while a dialog is open and false once the
    // last one closes, so they start from false.
    CmnMng::processFlag = false;
  }

  DatabaseMng& db() { return *game->db; }
  DataMng& data() { return *game->data; }
  ModalMng& modal() { return *game->modal; }
  UserDataClass& user() { return DataMng::UserData; }

  void run(tv::Routine r) { app->routines().start(std::move(r)); }
  const tv::ScriptedHttpClient::Sent& last() const { return http->sent().back(); }
  // A missing field becomes "<absent>", so a comparison fails with readable text instead of
  // reading an empty optional.
  static std::string field(const tv::ScriptedHttpClient::Sent& s, const char* name) {
    return tv::formField(s.request.form, name).value_or("<absent>");
  }
  // Answers the oldest waiting request and runs the frame that delivers it.
  void answer(HttpResponse r) {
    const auto* w = http->nextWaiting();
    // A fatal assertion in a helper leaves only the helper. The test that called answer carries on
    // after this failure, so look at the first reported failure when several follow.
    ASSERT_NE(w, nullptr) << "no request waits for a reply";
    http->reply(w->id, std::move(r));
    app->frame();
  }
  // The reply has status 200 whatever the body says. A refusal is therefore written as a body with
  // another "result", while fail() stands for a transfer that got no reply at all.
  void answer(const std::string& body, HttpFields headers = {}) {
    answer(HttpResponse::Ok(body, 200, std::move(headers)));
  }
  void fail() { answer(HttpResponse::Failed("Could not connect to server")); }

  // The dialog is shared: it can be open with a notice while the alert part is hidden, as after
  // closing an alert that lay over a notice. All three conditions are needed to tell the cases
  // apart.
  bool alertShown() {
    return modal().IsShown() && game->scene.alertContent->activeSelf() &&
           ModalMng::AlertType == "NetworkError";
  }
  // Goes through the button object itself, where other tests call OnAlertButton directly.
  void tapAlertButton() { tap(*game->scene.alertButton); }
  // A registered player with known values in every field a request sends.
  void registered() {
    // The nonzero ID is what makes SetUserData send "update"; with 0 it sends "create". The name
    // holds spaces and an ampersand, and the request test expects it unescaped in the form fields.
    UserDataClass& u = user();
    u.ID = 7;
    u.UUID = "abcdEFGH12345678";
    u.Name = "Ann Lee & co";
    u.Rank = 4;
    u.BallNo = 2;
    u.StageNo = 3;
    u.BackNo = 5;
    u.Coin = 120;
    u.Stone = 6;
    u.Ticket = 2;
    u.RankingKeepScore = 15;
    u.RankingPlayTimeStr = "2024-03-04 10:00:00";
    DataMng::LastPlayTime = at(2024y / March / 4d, 9);
    DataMng::EventPlayTime = at(2024y / March / 4d);
    DataMng::EventData.ID = 9;
    // Stored in advance so that requests carry this known credential instead of one made on the
    // device.
    PrefsUtility::SaveString(DatabaseMng::kCredentialKey, kCredential);
  }

  // A registered player's event score send, from these totals.
  void sendEventScore(int eventScore, int keepScore, int score, const char* type) {
    // A nonzero ID is needed, because an unregistered player's score send turns into a user data
    // create. For "RESULT" and "KEEP", keepScore must already include score, as it does in the
    // game's record before a send; for "VIDEO" types the two are separate.
    user().ID = 7;
    user().EventScore = eventScore;
    user().KeepScore = keepScore;
    run(db().SendEventScoreData(7, score, "room-1", type));
  }

  // Not owned; valid as long as the app keeps the client given to it in SetUp.
  tv::ScriptedHttpClient* http = nullptr;
};

// Each row builds one routine from the same registered player and names the exact form expected.
// The form is checked twice: against the literal row here and against the protocol's route table
// through followsARoute, so a change to either side alone shows up.
TEST_F(BackendClient, EveryRequestPostsItsFieldsInOrderWithTheCredential) {
  registered();
  const struct {
    std::function<tv::Routine(DatabaseMng&)> make;
    const char* endpoint;
    HttpFields form;
  } cases[] = {
      {[](DatabaseMng& d) { return d.SetUserData(); },
       "mysql_UserData.php",
       {{"mode", "update"},
        {"id", "7"},
        {"uuid", "abcdEFGH12345678"},
        {"name", "Ann Lee & co"},
        {"rank", "4"},
        {"ball", "2"},
        {"stage", "3"},
        {"back", "5"},
        {"coin", "120"},
        {"stone", "6"},
        {"ticket", "2"},
        {"os", "PC"},
        {"lastPlay", "2024-03-04 09:00:00"},
        {"eventPlay", "2024-03-04 00:00:00"}}},
      {[](DatabaseMng& d) { return d.SearchEventData(); },
       "mysql_EventData.php",
       {{"mode", "search"}}},
      {[](DatabaseMng& d) { return d.GetEventRankingData(); },
       "mysql_EventData.php",
       {{"mode", "ranking"}, {"eventid", "9"}, {"userid", "7"}}},
      {[](DatabaseMng& d) { return d.GetUserScoreData(); },
       "mysql_ScoreData.php",
       {{"mode", "userScore"}, {"eventid", "9"}, {"userid", "7"}}},
      {[](DatabaseMng& d) { return d.SendEventScoreData(7, 30, "room-1", "RESULT"); },
       "mysql_ScoreData.php",
       {{"mode", "send_v2"},
        {"eventid", "9"},
        {"userid", "7"},
        {"score", "30"},
        {"roomid", "room-1"},
        {"type", "RESULT"}}},
      {[](DatabaseMng& d) { return d.GetPastEventData(4); },
       "mysql_ResultData.php",
       {{"mode", "pastResult"}, {"eventid", "4"}, {"userid", "7"}}},
      {[](DatabaseMng& d) { return d.SendRankingScoreData(); },
       "mysql_RankingData.php",
       {{"mode", "send"}, {"userid", "7"}, {"score", "15"}, {"playTime", "2024-03-04 10:00:00"}}},
      {[](DatabaseMng& d) { return d.GetRankingData("this week"); },
       "mysql_RankingData.php",
       {{"mode", "this week"}, {"userid", "7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + std::string(" ") + c.form.front().second);
    const std::size_t before = http->sent().size();
    run(c.make(db()));
    // The request is already recorded when run returns, without a frame in between, so the routine
    // sends before its first wait.
    ASSERT_EQ(http->sent().size(), before + 1);
    const tv::HttpRequest& req = last().request;
    EXPECT_EQ(req.method, tv::HttpRequest::Method::Post);
    EXPECT_EQ(req.url, kBase + std::string(c.endpoint));
    EXPECT_EQ(req.form, c.form);
    EXPECT_EQ(req.timeoutSeconds, 60);
    // The whole header list is compared, so the credential must be the sole header set on the
    // request.
    EXPECT_EQ(req.headers, (HttpFields{{DatabaseMng::kCredentialHeader, kCredential}}));
    EXPECT_TRUE(followsARoute(req));
    EXPECT_TRUE(game->scene.loadingObj->activeSelf());
    // The loading sign is up from the send until this reply is delivered. Answering inside the
    // loop also leaves nothing waiting for the next row, which matters because answer always
    // serves the oldest request.
    answer("");
    EXPECT_FALSE(game->scene.loadingObj->activeSelf());
    EXPECT_FALSE(modal().IsShown()) << "an empty reply never alerts";
  }
}

TEST_F(BackendClient, RepliesAreReadMemberByMember) {
  // Feeds a body straight into DataProcessing on a request that is never run, so parsing is tested
  // without transport. The return value is the "result" member, or nullopt when none was read,
  // while the other members land in the game's static data.
  const auto apply = [this](const std::string& body) {
    auto res = db().RequestInit("Test");
    res->text = body;
    db().DataProcessing(*res);
    return res->Result;
  };
  // Numbers as strings or as numbers; the last object decides the result.
  EXPECT_EQ(apply(R"([{"UserID":"12","result":"Success"}])"), "Success");
  // The text "12" and the number 13 in the next reply are both accepted. In that next reply the
  // second object has no "result", so the outcome is nullopt even though the first said "Success";
  // its UserID is still applied, and the spaces in " 21 " are ignored.
  EXPECT_EQ(user().ID, 12);
  EXPECT_EQ(apply(R"([{"UserID":13,"result":"Success"},{"EventID":" 21 "}])"), std::nullopt);
  EXPECT_EQ(user().ID, 13);
  EXPECT_EQ(DataMng::EventData.ID, 21);
  // What does not read is left alone and the rest still applies.
  EXPECT_EQ(apply(R"([{"UserID":"12x","RefScore":1.5,"PlayCount":"3","result":7}])"), std::nullopt);
  // "12x" leaves the old 13 and the fraction 1.5 leaves RefScore at 0, yet PlayCount after them
  // still becomes 3. A numeric "result" counts as no result.
  EXPECT_EQ(user().ID, 13);
  EXPECT_EQ(DataMng::EventData.RefScore, 0);
  EXPECT_EQ(DataMng::EventData.PlayCount, 3);
  // An empty array, an object outside an array and text that is not JSON all give no result, and
  // none of them throws.
  EXPECT_EQ(apply("[]"), std::nullopt);
  EXPECT_EQ(apply(R"({"result":"Success"})"), std::nullopt);
  EXPECT_EQ(apply("<html>busy</html>"), std::nullopt);

  EXPECT_EQ(
      apply(R"([{"result":"Success","EventTitle":"Spring","DispStartTime":"2024-03-01 00:00:00",
      "EventEndTime":"2024-03-10 09:30:00","userScore":"-4","userrank":3,
      "ranking":[{"UserID":1,"Rank":1,"UserName":"A","Score":90}]}])"),
      "Success");
  // EventData is a static object, so this reference also shows what the later replies change. Some
  // members land elsewhere: "userScore" goes to the player's EventScore, while "userrank" goes to
  // the event's UserRank.
  const EventDataClass& e = DataMng::EventData;
  EXPECT_EQ(e.EventTitle, "Spring");
  EXPECT_EQ(e.DispStartTime, at(2024y / March / 1d));
  EXPECT_EQ(e.EndTime, at(2024y / March / 10d, 9, 30));
  EXPECT_EQ(user().EventScore, -4);
  EXPECT_EQ(e.UserRank, 3);
  ASSERT_TRUE(e.RankingIList);
  EXPECT_EQ((*e.RankingIList)[0]["UserName"], "A");
  apply(
      R"([{"ranking":null,"rankingUserRank":"5","rankingUserScore":77,"rankingData":[{"Rank":1}]}])");
  // An explicit null drops the list stored by the reply before. "ranking" and "rankingData" fill
  // separate places, so clearing the event's list does not touch the one held by RankingMng.
  EXPECT_FALSE(e.RankingIList);
  EXPECT_EQ(RankingMng::getUserRank, 5);
  EXPECT_EQ(RankingMng::getUserScore, 77);
  ASSERT_TRUE(RankingMng::getIListData);
  EXPECT_EQ(RankingMng::getIListData->size(), 1u);

  // A past event is taken once, with all six members; a known number is ignored.
  const std::string past = R"([{"result":"Success","PastEventID":"4","PastEventTitle":"Winter",
      "PastEventStartTime":"2024-01-05 00:00:00","PastEventEndTime":"2024-01-12 00:00:00",
      "PastEventRank":"2","PastEventScore":140}])";
  // The number and rank come as text and the score as a number, and both forms must end up as
  // integers in the stored event.
  apply(past);
  ASSERT_TRUE(DataMng::PastEventDataDict.contains(4));
  EXPECT_EQ(*DataMng::PastEventDataDict.find(4),
            PastEventDataClass(4, "Winter", "2024-01-05 00:00:00", "2024-01-12 00:00:00", 2, 140));
  apply(R"([{"PastEventID":4,"PastEventTitle":"Other","PastEventStartTime":"2024-01-05 00:00:00",
      "PastEventEndTime":"2024-01-12 00:00:00","PastEventRank":9,"PastEventScore":1}])");
  // The second reply for event 4 differs in title, rank and score, and none of it replaces the
  // first.
  EXPECT_EQ(DataMng::PastEventDataDict.find(4)->Title, "Winter");
  apply(R"([{"PastEventID":5,"PastEventTitle":"No rank","PastEventStartTime":"2024-01-05 00:00:00",
      "PastEventEndTime":"2024-01-12 00:00:00","PastEventScore":1}])");
  // Without PastEventRank nothing is stored, not even a partial entry, so the number stays free
  // for a later complete reply.
  EXPECT_FALSE(DataMng::PastEventDataDict.contains(5));
}

TEST_F(BackendClient, UserDataCreateStoresTheNumberAndTheCredential) {
  // ID 0 marks a player the server has not numbered yet, which is what selects "create" below.
  ASSERT_EQ(user().ID, 0);
  run(db().SetUserData());
  EXPECT_EQ(field(last(), "mode"), "create");
  // The device's own credential goes with its first create and is kept.
  const auto made = PrefsUtility::LoadString(DatabaseMng::kCredentialKey);
  ASSERT_TRUE(made);
  EXPECT_GE(made->size(), 43u);
  EXPECT_EQ(last().request.headers, (HttpFields{{DatabaseMng::kCredentialHeader, *made}}));
  EXPECT_TRUE(followsARoute(last().request));

  // The reply brings two things: the number in the body and a new credential in a header. The
  // header's value replaces the one the device made, so later requests must use the server's.
  answer(R"([{"result":"CreateSuccess","UserID":41}])",
         {{"x-talvorine-credential", "server-made-credential-0123456789"}});
  EXPECT_EQ(user().ID, 41);
  // The number must reach the stored record as well as memory; otherwise the next start would find
  // ID 0 and create a second player.
  EXPECT_EQ(UserDataClass::FromJsonText(*PrefsUtility::LoadString(DataMng::kUserDataKey))->ID, 41);
  EXPECT_EQ(PrefsUtility::LoadString(DatabaseMng::kCredentialKey),
            "server-made-credential-0123456789");
  EXPECT_FALSE(modal().IsShown());

  run(db().SetUserData());
  EXPECT_EQ(field(last(), "mode"), "update");
  EXPECT_EQ(field(last(), "id"), "41");
  answer(R"([{"result":"UpdateSuccess"}])");
  EXPECT_FALSE(modal().IsShown());
  // For user data an unexpected result raises the alert, unlike a score send, where a refusal
  // keeps the score quietly.
  run(db().SetUserData());
  answer(R"([{"result":"NotFound"}])");
  EXPECT_TRUE(alertShown());
}

TEST_F(BackendClient, EventSearchRefillsDailyAndResetsForANewEvent) {
  // PlayCount is the number of tickets a refill raises the player to, and AdCount becomes
  // EventAdPlay.
  const std::string event9 =
      R"([{"result":"Success","EventID":"9","PlayCount":"3","AdCount":"2","EventTitle":"E"}])";
  // With last play on 3 March and today the 4th, a ticket count of 1 rises to 3 but 5 stays 5, so
  // a refill never takes tickets away. On the same day nothing is refilled. A changed event number
  // refills even on the same day and clears both scores. With no event the number and EventScore
  // go to 0, while KeepScore stays 6 and the play time is untouched.
  const struct {
    const char* name;
    int recordEvent;
    DateTime lastPlay;
    int ticket;
    std::string reply;
    int eventId, wantTicket, wantAd, wantScore, wantKeep;
    DateTime wantPlayTime;
  } cases[] = {
      {"same event, new day, few tickets", 9, at(2024y / March / 3d, 8), 1, event9, 9, 3, 2, 50, 6,
       at(2024y / March / 4d)},
      {"same event, new day, many tickets", 9, at(2024y / March / 3d, 8), 5, event9, 9, 5, 2, 50, 6,
       at(2024y / March / 4d)},
      {"same event, same day", 9, at(2024y / March / 4d, 1), 1, event9, 9, 1, 0, 50, 6,
       at(2024y / March / 4d, 1)},
      {"a new event", 8, at(2024y / March / 4d, 1), 1, event9, 9, 3, 2, 0, 0,
       at(2024y / March / 4d)},
      {"no event", 9, at(2024y / March / 4d, 1), 1, R"([{"result":"None"}])", 0, 1, 0, 0, 6,
       at(2024y / March / 4d, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The player, the play time and the event are static and would otherwise carry one row's
    // outcome into the next.
    user() = UserDataClass{};
    user().ID = 7;
    user().EventID = c.recordEvent;
    user().EventScore = 50;
    user().KeepScore = 6;
    user().EventFinalRank = 4;
    user().EventAdPlay = 0;
    user().Ticket = c.ticket;
    DataMng::EventPlayTime = c.lastPlay;
    DataMng::EventData = EventDataClass{};
    run(db().SearchEventData());
    answer(c.reply);
    EXPECT_EQ(user().EventID, c.eventId);
    EXPECT_EQ(user().Ticket, c.wantTicket);
    EXPECT_EQ(user().EventAdPlay, c.wantAd);
    EXPECT_EQ(user().EventScore, c.wantScore);
    EXPECT_EQ(user().KeepScore, c.wantKeep);
    EXPECT_EQ(DataMng::EventPlayTime, c.wantPlayTime);
    EXPECT_FALSE(modal().IsShown());
    // Whatever was saved is mirrored: let that finish.
    while (http->nextWaiting()) answer(R"([{"result":"UpdateSuccess"}])");
  }
  // "None" is a proper answer, but a reply with no "result" is a failure even though its EventID
  // reads well.
  run(db().SearchEventData());
  answer(R"([{"EventID":"9"}])");
  EXPECT_TRUE(alertShown());
}

// A send never wipes an amount it did not send.
TEST_F(BackendClient, EventScoreSendsSettleOnlyWhatTheyCarried) {
  // Failed means no reply arrived, Refused a reply with another result, and Empty the body "null".
  // They differ in what happens to the score and in whether the player is alerted.
  enum class Reply { Success, Refused, Failed, Empty };
  // A send is lifted so that the total cannot fall below 0: 10 with -25 sends -10. Success adds
  // the sent amount to EventScore. A failed "RESULT" leaves KeepScore as it was because the score
  // was in it already, while a failed video adds its amount: 8 + 20 = 28. The floored video shows
  // that the lifted amount is what is kept: 40 - 50 sends and keeps -40.
  const struct {
    const char* name;
    int eventScore, keepScore, score;
    const char* type;
    int keptDuringFlight;
    Reply reply;
    const char* wantSent;
    int wantEventScore, wantKeep;
    bool wantAlert;
  } cases[] = {
      {"floor at zero", 10, -25, -25, "RESULT", 0, Reply::Success, "-10", 0, 0, false},
      {"failed result is kept", 0, 30, 30, "RESULT", 0, Reply::Failed, "30", 0, 30, true},
      {"refused result is kept", 5, 30, 30, "RESULT", 0, Reply::Refused, "30", 5, 30, false},
      {"kept during flight survives", 0, 30, 30, "KEEP", 12, Reply::Success, "30", 30, 12, false},
      {"empty reply counts and keeps nothing", 0, 30, 30, "RESULT", 0, Reply::Empty, "30", 0, 0,
       false},
      {"video keeps an earlier keep", 40, 8, 20, "VIDEO-1", 0, Reply::Success, "20", 60, 8, false},
      {"failed video is kept", 40, 8, 20, "VIDEO-1", 0, Reply::Failed, "20", 40, 28, true},
      {"failed negative video is kept floored", 40, 0, -50, "VIDEO-2", 0, Reply::Failed, "-40", 40,
       -40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sendEventScore(c.eventScore, c.keepScore, c.score, c.type);
    EXPECT_EQ(field(last(), "score"), c.wantSent);
    // Changed after the send and before the reply, as when another result is counted meanwhile.
    // With 30 sent and 12 added, 42 - 30 leaves 12; setting the keep to 0 on success would lose
    // those 12.
    user().KeepScore += c.keptDuringFlight;
    switch (c.reply) {
      case Reply::Success:
        answer(R"([{"result":"Success"}])");
        break;
      case Reply::Refused:
        answer(R"([{"result":"OutOfBounds"}])");
        break;
      case Reply::Failed:
        fail();
        break;
      case Reply::Empty:
        answer("null");
        break;
    }
    EXPECT_EQ(user().EventScore, c.wantEventScore);
    EXPECT_EQ(user().KeepScore, c.wantKeep);
    // Stored at once (Save(false)).
    const auto stored =
        UserDataClass::FromJsonText(*PrefsUtility::LoadString(DataMng::kUserDataKey));
    // Read from the stored record, so a score that is still owed outlives the game being closed
    // right after the reply.
    EXPECT_EQ(stored->KeepScore, c.wantKeep);
    EXPECT_EQ(alertShown(), c.wantAlert);
    // An alert left open would make alertShown true in a following row that expects none.
    if (modal().IsShown()) modal().OnAlertButton();
  }
  // Not registered yet: the user data goes instead and the kept score stays.
  user().ID = 0;
  user().KeepScore = 30;
  run(db().SendEventScoreData(0, 30, "room-1", "RESULT"));
  EXPECT_EQ(last().request.url, kBase + std::string("mysql_UserData.php"));
  EXPECT_EQ(field(last(), "mode"), "create");
  answer(R"([{"result":"CreateSuccess","UserID":"8"}])");
  // A create carries no score, so the 30 must remain for a later send once the player has a
  // number.
  EXPECT_EQ(user().KeepScore, 30);
}

TEST_F(BackendClient, RankingSendTakesOutOnlyWhatItSent) {
  enum class Reply { Success, Refused, Failed };
  // Success takes the sent 20 out of whatever the sum is by then: 20 + 5 - 20 leaves 5. The play
  // time is emptied only when nothing is left; otherwise it keeps the time of the result still
  // owed. Refusal and failure change neither.
  const struct {
    const char* name;
    int countedDuringFlight;
    Reply reply;
    int wantKeep;
    const char* wantTime;
  } cases[] = {
      {"sent and nothing left", 0, Reply::Success, 0, ""},
      {"a result counted in flight stays", 5, Reply::Success, 5, "2024-03-04 10:15:00"},
      {"refused keeps all", 0, Reply::Refused, 20, "2024-03-04 10:00:00"},
      {"failed keeps all", 5, Reply::Failed, 25, "2024-03-04 10:15:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user().ID = 7;
    user().RankingKeepScore = 20;
    user().RankingPlayTimeStr = "2024-03-04 10:00:00";
    run(db().SendRankingScoreData());
    EXPECT_EQ(field(last(), "score"), "20");
    // A result counted in flight moves the sum and the time together, so the reply must not clear
    // a time that belongs to the newer result.
    if (c.countedDuringFlight) {
      user().RankingKeepScore += c.countedDuringFlight;
      user().RankingPlayTimeStr = "2024-03-04 10:15:00";
    }
    if (c.reply == Reply::Failed)
      fail();
    else
      answer(c.reply == Reply::Success ? R"([{"result":"Success"}])" : R"([{"result":"No"}])");
    EXPECT_EQ(user().RankingKeepScore, c.wantKeep);
    EXPECT_EQ(user().RankingPlayTimeStr, c.wantTime);
    const auto stored =
        UserDataClass::FromJsonText(*PrefsUtility::LoadString(DataMng::kUserDataKey));
    EXPECT_EQ(stored->RankingKeepScore, c.wantKeep);
    if (modal().IsShown()) modal().OnAlertButton();
  }
}

// The record's counters stop at int's limits instead of wrapping round.
TEST_F(BackendClient, StoredCountersHoldAtTheirLimits) {
  const char* success = R"([{"result":"Success"}])";
  const char* refused = R"([{"result":"Refused"}])";
  // Sums are held at the limits: INT_MAX - 5 plus 30 gives INT_MAX. From INT_MIN the lift to zero
  // would need 2147483648, one more than an int holds, so 2147483647 is sent and the total still
  // ends at 0. In the last row the lift is 2147483648 - 10 = 2147483638, and after the failure
  // that lifted amount is what stays kept, not the original loss.
  const struct {
    const char* name;
    int eventScore, keepScore, score;
    const char* type;
    const char* reply;  // null: the transfer fails
    const char* wantSent;
    int wantEventScore, wantKeep;
  } cases[] = {
      {"a result near the top", INT_MAX - 5, 30, 30, "RESULT", success, "30", INT_MAX, 0},
      {"the floor of the lowest total", INT_MIN, 0, -1, "VIDEO-2", success, "2147483647", 0, 0},
      {"a failed video on a full keep", 0, INT_MAX, 20, "VIDEO-1", nullptr, "20", 0, INT_MAX},
      {"a refused loss on an empty keep", 100, INT_MIN, -50, "VIDEO-2", refused, "-50", 100,
       INT_MIN},
      {"a lifted keep that fails stays as sent", INT_MIN + 10, -2'000'000'000, -2'000'000'000,
       "KEEP", nullptr, "2147483638", INT_MIN + 10, 2'147'483'638},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sendEventScore(c.eventScore, c.keepScore, c.score, c.type);
    EXPECT_EQ(field(last(), "score"), c.wantSent);
    // A null reply text selects the failed transfer, which takes a different path from a refusal.
    if (c.reply)
      answer(c.reply);
    else
      fail();
    EXPECT_EQ(user().EventScore, c.wantEventScore);
    EXPECT_EQ(user().KeepScore, c.wantKeep);
    if (modal().IsShown()) modal().OnAlertButton();
  }

  // What a ranking send takes out comes out whole, however far the sum moved meanwhile.
  user().RankingKeepScore = -100;
  user().RankingPlayTimeStr = "2024-03-04 10:00:00";
  run(db().SendRankingScoreData());
  EXPECT_EQ(field(last(), "score"), "-100");
  // Taking out -100 means adding 100: INT_MAX - 10 + 100 is past the limit, so the sum stops at
  // INT_MAX.
  user().RankingKeepScore = INT_MAX - 10;
  answer(success);
  EXPECT_EQ(user().RankingKeepScore, INT_MAX);
}

// Failures are remembered by kind while one alert is open. The button then repeats the remembered
// user data and event search requests, but not the ranking request, even though that failed last.
TEST_F(BackendClient, ReConnectRepeatsTheKindsThatFailed) {
  registered();
  run(db().SetUserData());
  fail();
  ASSERT_TRUE(alertShown());
  EXPECT_TRUE(CmnMng::processFlag);
  EXPECT_EQ(game->scene.alertText->text, kNetworkErrorText);
  EXPECT_EQ(game->scene.alertButtonText->text, "ReConnect");
  EXPECT_FALSE(game->scene.loadingObj->activeSelf());
  // Later failures of other kinds do not take the repeat away.
  run(db().SearchEventData());
  fail();
  run(db().GetRankingData("today"));
  fail();

  // Counted just before the tap, so that the slice from here on holds the repeats alone.
  const std::size_t before = http->sent().size();
  tapAlertButton();
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
  ASSERT_EQ(http->sent().size(), before + 2);
  std::vector<std::string> repeated;
  for (std::size_t i = before; i < http->sent().size(); ++i)
    repeated.push_back(field(http->sent()[i], "mode"));
  // The repeats go out in this order, and the two answers below rely on it because the oldest
  // waiting request is answered first.
  EXPECT_EQ(repeated, (std::vector<std::string>{"update", "search"}));
  answer(R"([{"result":"UpdateSuccess"}])");
  answer(R"([{"result":"None"}])");
  while (http->nextWaiting()) answer(R"([{"result":"UpdateSuccess"}])");
  EXPECT_FALSE(modal().IsShown());

  // A kind that is not repeated only closes.
  run(db().GetRankingData("today"));
  fail();
  const std::size_t after = http->sent().size();
  modal().OnAlertButton();
  // The alert for a ranking request has the same button, but pressing it sends nothing. It also
  // shows that the earlier user data and search failures are no longer remembered.
  EXPECT_EQ(http->sent().size(), after);
  EXPECT_FALSE(modal().IsShown());
}

TEST_F(BackendClient, ClosingAnAlertKeepsTheDialogUnderIt) {
  registered();
  // A notice is opened first so that the alert comes up over a dialog already in use.
  ModalMng::NoticeType = "ErrorEnd";
  modal().Init("Notice");
  run(db().GetRankingData("today"));
  fail();
  ASSERT_TRUE(alertShown());
  tapAlertButton();
  EXPECT_FALSE(game->scene.alertContent->activeSelf());
  EXPECT_TRUE(modal().IsShown());
  EXPECT_TRUE(game->scene.noticeContent->activeSelf());
  // The flag follows the whole dialog stack: closing the alert leaves it set because the notice is
  // still open, and contType names the notice again. Clearing it here would let the game go on
  // beneath an open dialog.
  EXPECT_TRUE(CmnMng::processFlag);
  EXPECT_EQ(modal().contType, "Notice");
  modal().CloseBtnControl();
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(BackendClient, OneMirroringRunAtATime) {
  // First start: the record has no number yet and the start-up saves pile up.
  user().RankingKeepScore = 9;
  user().RankingPlayTimeStr = "2024-03-04 10:00:00";
  // The first save starts the run, and the next two find it busy. They are folded into one further
  // round instead of each sending its own requests.
  data().Save(true);
  data().Save(true);
  data().Save(true);
  EXPECT_TRUE(data().ServerSaveRunning());
  ASSERT_EQ(http->pending(), 1u);
  EXPECT_EQ(field(last(), "mode"), "create");
  // While it waits a score request needs a number too: it must not create again.
  run(db().SendEventScoreData(0, 5, "r", "RESULT"));
  // Two creates in flight would give one player two numbers, so the score request waits for the
  // create already sent.
  EXPECT_EQ(http->pending(), 1u);

  answer(R"([{"result":"CreateSuccess","UserID":"41"}])");
  EXPECT_EQ(user().ID, 41);
  // An answer can set off the next request, so this runs until nothing waits. The bodies differ
  // because a ranking send succeeds with "Success" and a user data update with "UpdateSuccess".
  while (const auto* w = http->nextWaiting()) {
    const std::string mode = field(*w, "mode");
    answer(mode == "send" ? R"([{"result":"Success"}])" : R"([{"result":"UpdateSuccess"}])");
  }
  EXPECT_FALSE(data().ServerSaveRunning());
  std::vector<std::string> modes;
  for (const auto& s : http->sent()) {
    modes.push_back(field(s, "mode"));
    // Requests after the create must carry the new number. The ranking send names it "userid" and
    // the update "id".
    if (modes.back() != "create") {
      EXPECT_EQ(field(s, modes.back() == "send" ? "userid" : "id"), "41") << modes.back();
    }
  }
  // One create; the waiting score request's update; the ranking send; and
  // one more round for the two saves made during the first.
  std::sort(modes.begin(), modes.end());
  // Sorted first, since how the waiting score request and the mirroring run interleave is not part
  // of the rule. The second round adds an update but no second "send", because the first send
  // already emptied the ranking sum.
  EXPECT_EQ(modes, (std::vector<std::string>{"create", "send", "update", "update"}));
  EXPECT_EQ(user().RankingKeepScore, 0);
}

// A fake backend for the start-up exchange: answers each request by its mode.
struct FakeBackend {
  // The value 0 makes the search answer "None", meaning no event is on.
  int eventId = 7;
  bool ended = false;
  int userScore = 0;
  std::vector<std::string> log;  // "mode" or "mode:eventid" for past results, "type:score:room"

  std::optional<HttpResponse> operator()(const tv::HttpRequest& req) {
    const std::string mode = tv::formField(req.form, "mode").value_or("");
    std::string entry = mode;
    // Ranking requests and event score sends need nothing more than this plain success.
    std::string body = R"([{"result":"Success"}])";
    if (mode == "update") {
      body = R"([{"result":"UpdateSuccess"}])";
    } else if (mode == "search") {
      // An ended event closes at 4 March 00:00, before the tests' clock of 10:20:30 that day; a
      // running one closes on 8 March.
      body = eventId == 0 ? R"([{"result":"None"}])"
                          : R"([{"result":"Success","EventID":)" + std::to_string(eventId) +
                                R"(,"EventStartTime":"2024-03-01 00:00:00","EventEndTime":")" +
                                (ended ? "2024-03-04 00:00:00" : "2024-03-08 00:00:00") + "\"}]";
    } else if (mode == "userScore") {
      body = R"([{"result":"Success","userScore":)" + std::to_string(userScore) + "}]";
    } else if (mode == "send_v2") {
      // A score send is logged by its content, for example "KEEP:30:room-9", so the wanted lists
      // also pin the amount and the room.
      entry = *tv::formField(req.form, "type") + ":" + *tv::formField(req.form, "score") + ":" +
              *tv::formField(req.form, "roomid");
    } else if (mode == "pastResult") {
      const std::string id = *tv::formField(req.form, "eventid");
      entry += ":" + id;
      // The asked number is echoed in the reply, so each past event is stored under the number it
      // was asked for.
      body = R"([{"result":"Success","PastEventID":)" + id +
             R"(,"PastEventTitle":"T","PastEventStartTime":"2024-01-01 00:00:00",)"
             R"("PastEventEndTime":"2024-01-02 00:00:00","PastEventRank":1,"PastEventScore":2}])";
    }
    // Updates come from saves made along the way, so they are left out of the log and the wanted
    // lists hold just the exchange itself.
    if (mode != "update") log.push_back(entry);
    return HttpResponse::Ok(body);
  }
};

TEST_F(BackendClient, StartUpExchangeAsksForWhatIsMissing) {
  // Past results are asked for from after the highest stored number: with 3 and 5 stored, 6 is
  // requested but the gap at 4 is not. The current event's own number is included once it has
  // ended. A kept score goes out before the total is asked for, so the total can include it, and a
  // total of -4 is then balanced by a "FIX" of 4. Without an event the exchange stops after the
  // search.
  const struct {
    const char* name;
    int eventId;
    bool ended;
    std::vector<int> stored;
    int keepScore;
    int userScore;
    std::vector<std::string> want;
  } cases[] = {
      {"no event", 0, false, {}, 30, 0, {"search"}},
      {"running event 7 after 3 and 5",
       7,
       false,
       {3, 5},
       0,
       0,
       {"search", "userScore", "ranking", "pastResult:6"}},
      {"ended event 7 after 3 and 5",
       7,
       true,
       {3, 5},
       0,
       0,
       {"search", "userScore", "ranking", "pastResult:6", "pastResult:7"}},
      {"kept score and a negative total",
       3,
       false,
       {},
       30,
       -4,
       {"search", "KEEP:30:room-9", "userScore", "FIX:4:room-9", "ranking", "pastResult:1",
        "pastResult:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend backend{c.eventId, c.ended, c.userScore, {}};
    // The lambda refers to backend, so the log compared below is the one the requests filled.
    http->setHandler([&backend](const tv::HttpRequest& r) { return backend(r); });
    user() = UserDataClass{};
    user().ID = 7;
    user().EventID = c.eventId;  // the same event: kept scores survive the search
    user().KeepScore = c.keepScore;
    user().NetRoomID = "room-9";
    DataMng::EventPlayTime = at(2024y / March / 4d);
    DataMng::EventData = EventDataClass{};
    DataMng::PastEventDataDict.clear();
    for (int id : c.stored)
      DataMng::PastEventDataDict.set(id, PastEventDataClass(id, "old", "", "", 1, 1));
    // The stored copy must match the dictionary before the exchange starts, or results left by the
    // previous row could count as known. AdSetting is the call that starts the exchange.
    data().SavePastEvent();
    data().AdSetting();
    // The frame limit turns an exchange that never ends into a failed assertion instead of a
    // hanging test.
    for (int i = 0; i < 60 && !data().EventDataDone(); ++i) app->frame();
    ASSERT_TRUE(data().EventDataDone());
    EXPECT_EQ(backend.log, c.want);
    // The room name is used up by the exchange of an event and cleared. With no event nothing was
    // sent under it, so it stays.
    EXPECT_EQ(user().NetRoomID, c.eventId == 0 ? "room-9" : "");
    if (c.keepScore && c.eventId) {
      EXPECT_EQ(user().KeepScore, 0);
    }
    EXPECT_FALSE(modal().IsShown());
  }
}

// Accepted text comes back in one form: a trailing slash is dropped and a missing scheme becomes
// https. Plain http, a path, an empty host and a space in the host are refused.
TEST(BackendServer, OnlyAnHttpsOriginIsTaken) {
  const struct {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"game.example:443", "https://game.example:443"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://127.0.0.1:8443", std::nullopt},
      {"https://host/appli/", std::nullopt},
      {"https://", std::nullopt},
      {"https://a b", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(DatabaseMng::ParseServer(c.text, &why), c.want) << c.text;
    // The reason is filled exactly when the text is refused, so a caller can show it without a
    // second check.
    EXPECT_EQ(why.empty(), c.want.has_value()) << c.text;
  }
}

TEST(BackendRoomId, IsTheUtcTimeToTheMillisecond) {
  tv::App app(tv::AppConfig::testing());
  // TimeRoomID takes no argument and reads the app's clock, so an app must exist. Seven
  // milliseconds must appear as "007"; without the padding, names would vary in length and no
  // longer sort by time.
  app.wallClock().set(system_clock::time_point(sys_days{2024y / March / 4d} + hours{10} +
                                               minutes{20} + seconds{30} + milliseconds{7}));
  EXPECT_EQ(DatabaseMng::TimeRoomID(), "20240304102030007");
}

// The whole game with no server: nothing is sent, nothing blocks, and the
// start-up exchange still ends.
TEST(BackendOff, TheGameStartsWithoutAServer) {
  // The player record and other game data are static, so values left by an earlier test in the
  // same process would otherwise pass for saved progress.
  TalvorineGame::ResetStatics();
  tv::App app(tv::AppConfig::testing());
  auto scripted = std::make_unique<tv::ScriptedHttpClient>();
  auto* http = scripted.get();
  app.setHttp(std::move(scripted));
  auto game = std::make_unique<TalvorineGame>();
  auto* g = game.get();
  app.setGame(std::move(game));
  app.frames(90);
  // A transport is installed here, so an empty list shows that the game itself held back its
  // requests.
  EXPECT_TRUE(http->sent().empty());
  EXPECT_EQ(g->state()["dialog"], nullptr);
  EXPECT_TRUE(g->state()["eventDataDone"]);
  EXPECT_EQ(g->state()["backendBusy"], 0);
}

// With a server: the first start creates the player once and runs the exchange.
TEST(BackendOn, FirstStartCreatesThePlayerOnceAndRunsTheExchange) {
  TalvorineGame::ResetStatics();
  tv::App app(tv::AppConfig::testing());
  app.wallClock().set(kNow);
  auto scripted = std::make_unique<tv::ScriptedHttpClient>();
  auto* http = scripted.get();
  app.setHttp(std::move(scripted));
  // Also counts the creates: the first player gets 100, and a second create would leave this at
  // 102.
  int nextId = 100;
  FakeBackend backend;
  // The return type is spelled out because the branches return both a plain response and an
  // optional one, which a lambda cannot deduce.
  http->setHandler([&](const tv::HttpRequest& r) -> std::optional<HttpResponse> {
    // Handled before FakeBackend, which would answer a create with a plain success and no number,
    // leaving the player unregistered.
    if (tv::formField(r.form, "mode") == "create")
      return HttpResponse::Ok(R"([{"result":"CreateSuccess","UserID":)" + std::to_string(nextId++) +
                              "}]");
    // The app service's start-up checks pass: no country, no rows, no notice.
    if (r.url.find(tvp::backend::kPath) == std::string::npos) {
      // These requests name their field "Mode" with a capital, unlike the backend's "mode". One
      // without it gets an empty body, and the mode text must be spelled exactly as it is sent.
      const auto mode = tv::formField(r.form, "Mode");
      return HttpResponse::Ok(!mode ? "" : *mode == "Nortification" ? "null" : "[]");
    }
    return backend(r);
  });
  GameOptions opt;
  opt.server = kOrigin;
  auto game = std::make_unique<TalvorineGame>(opt);
  auto* g = game.get();
  app.setGame(std::move(game));
  app.frame();
  for (int i = 0; i < 120 && !g->state()["eventDataDone"].get<bool>(); ++i) app.frame();
  // Saves made near the end of the exchange may still be in flight when it reports done; these
  // frames let them finish before pending is checked.
  app.frames(10);
  EXPECT_TRUE(g->state()["eventDataDone"]);
  EXPECT_EQ(DataMng::UserData.ID, 100);
  EXPECT_EQ(nextId, 101) << "one create only";
  // Event 7 is running and nothing is stored on a first start, so results 1 to 6 are asked for and
  // 7 is not. No "KEEP" entry appears because a new player has no kept score.
  EXPECT_EQ(backend.log, (std::vector<std::string>{"search", "userScore", "ranking", "pastResult:1",
                                                   "pastResult:2", "pastResult:3", "pastResult:4",
                                                   "pastResult:5", "pastResult:6"}));
  EXPECT_EQ(DataMng::PastEventDataDict.size(), 6u);
  EXPECT_EQ(g->state()["dialog"], nullptr);
  EXPECT_EQ(http->pending(), 0u);
}

}  // namespace
}  // namespace talvorine
