// The ranking panel in the whole headless game, opened from the start menu
// and driven through its controls, with the backend on a scripted HTTP
// client: one request a period while the panel is open, the caches kept
// when going back to the choice and gone when the panel closes, the own
// row's place, icon and score, scores below zero, a failed request, rows
// that do not parse, a close while a period is still loading, the note
// under the choice and the framed area.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/scripted_http_client.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/online/ranking_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/style.hpp"
#include "protocol/backend.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine::testing {
namespace {

constexpr int kOwnId = 7;

// A ranking entry as the backend writes it.
std::string row(int id, int rank, int score, const std::string& name = "Mia", int ball = 3,
                int level = 12) {
  return "{\"UserID\":" + std::to_string(id) + ",\"Rank\":" + std::to_string(rank) +
         ",\"UserBall\":" + std::to_string(ball) + ",\"UserRank\":" + std::to_string(level) +
         ",\"UserName\":\"" + name + "\",\"Score\":" + std::to_string(score) + "}";
}
// A period's answer: the player's place and score, and the rows.
std::string answer(int place, int score, const std::string& rows) {
  return "[{\"result\":\"Success\",\"rankingUserRank\":" + std::to_string(place) +
         ",\"rankingUserScore\":" + std::to_string(score) + ",\"rankingData\":[" + rows + "]}]";
}

class Ranking : public ShellTest {
 protected:
  // The start menu with the backend turned on behind a scripted client.
  void openMenu(const std::string& lang = "en") {
    open(false, lang);
    toStartMenu();
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    http = h.get();
    app->setHttp(std::move(h));
    DatabaseMng::mng->SetServer("https://backend.test");
    DataMng::UserData.ID = kOwnId;
    DataMng::UserData.Name = "Ann";
    DataMng::UserData.Rank = 9;
    DataMng::UserData.BallNo = 4;
    mng = RankingMng::mng;
    ASSERT_NE(mng, nullptr);
  }
  // The period requests sent so far, by their "mode".
  std::vector<std::string> periodsAsked() const {
    std::vector<std::string> modes;
    for (const auto& s : http->sent()) {
      const std::string mode = tv::formField(s.request.form, "mode").value_or("");
      if (std::string_view(s.request.url).ends_with("mysql_RankingData.php") && mode != "send")
        modes.push_back(mode);
    }
    return modes;
  }
  // Answers the period request still waiting, and runs until it has ended.
  void reply(tv::HttpResponse r) {
    const tv::ScriptedHttpClient::Sent* waiting = nullptr;
    for (const auto& s : http->sent())
      if (!s.answered && std::string_view(s.request.url).ends_with("mysql_RankingData.php"))
        waiting = &s;
    ASSERT_NE(waiting, nullptr) << "no period request waits";
    http->reply(waiting->id, std::move(r));
    // The frames that deliver it and end its request, even when nothing waits on screen.
    app->frames(3);
    ASSERT_TRUE(runUntil([this] { return !mng->Loading(); }, 1));
  }
  void reply(const std::string& body) { reply(tv::HttpResponse::Ok(body)); }
  void choose(const std::string& key) {
    int i = 0;
    while (tvp::backend::period::kAll[i] != key) ++i;
    tap("RankingPeriodBtn" + std::to_string(i));
  }
  int rowsShown() const { return static_cast<int>(mng->NodeList.size()); }
  bool cached(const std::string& key) const { return mng->RankingDataDict.at(key).has_value(); }

  tv::ScriptedHttpClient* http = nullptr;
  RankingMng* mng = nullptr;
};

TEST_F(Ranking, OpensFromTheStartMenuLockedAndClosesUnlocked) {
  openMenu();
  const int clicks0 = clicks();
  tap("RankingBtn");
  EXPECT_TRUE(shown("RankingObj"));
  EXPECT_TRUE(shown("RankingTopContent"));
  EXPECT_FALSE(shown("RankingContent"));
  EXPECT_TRUE(CmnMng::processFlag) << "the panel holds the input lock";
  EXPECT_EQ(clicks(), clicks0 + 1);
  // The framed area leaves the insets free.
  const auto* area = named("RankingSafeArea");
  EXPECT_EQ(area->rect.size.y, -100.0f);
  EXPECT_EQ(area->rect.position.y, 0.0f);

  tap("RankingCloseBtn");
  EXPECT_FALSE(shown("RankingObj"));
  EXPECT_FALSE(CmnMng::processFlag);
  EXPECT_EQ(clicks(), clicks0 + 2);
  // The start menu's control waits while the lock is held.
  CmnMng::processFlag = true;
  tap("RankingBtn");
  EXPECT_FALSE(shown("RankingObj"));
}

TEST_F(Ranking, NoteUnderTheChoiceInEachLanguage) {
  openMenu("ja");
  EXPECT_EQ(text("AttentionText")->text,
            "PVC/ONLINE/EVENTでのプレイ結果が集計対象となります。\n"
            "広告閲覧による増減の影響は受けません。\n"
            "日付は09: 00(JST)に更新されます。");
  // The period controls read the keys upper-cased in either language.
  const char* labels[] = {"TODAY",     "YESTERDAY",  "THIS WEEK",
                          "LAST WEEK", "THIS MONTH", "LAST MONTH"};
  for (int i = 0; i < 6; ++i) {
    auto* b = dynamic_cast<tv::Button*>(named("RankingPeriodBtn" + std::to_string(i)));
    EXPECT_EQ(style::label(*b)->text, labels[i]);
  }
  openMenu("en");
  const std::string en = text("AttentionText")->text;
  for (const char* part : {"CPU", "ONLINE", "EVENT", "videos", "09:00", "JST"})
    EXPECT_NE(en.find(part), std::string::npos) << part;
}

TEST_F(Ranking, EachPeriodIsAskedOnceWhileThePanelIsOpen) {
  openMenu();
  tap("RankingBtn");
  choose("this week");
  EXPECT_FALSE(shown("RankingTopContent"));
  EXPECT_FALSE(shown("RankingContent")) << "nothing shows while the period loads";
  ASSERT_EQ(periodsAsked(), std::vector<std::string>{"this week"});
  EXPECT_EQ(tv::formField(http->sent().back().request.form, "userid"), "7");
  reply(answer(4, 80, row(1, 1, 300) + "," + row(2, 2, 200) + "," + row(kOwnId, 4, 80)));
  EXPECT_TRUE(shown("RankingContent"));
  EXPECT_EQ(text("RankingTitleText")->text, "THIS WEEK");
  EXPECT_EQ(rowsShown(), 3);
  EXPECT_TRUE(shown("RankingNode2"));

  // Back to the choice and the same period again: from the cache, scrolled to the top.
  auto* scroll = dynamic_cast<tv::ScrollView*>(named("RankingScroll"));
  scroll->scrollOffset = 120;
  tap("RankingCloseBtn");
  EXPECT_TRUE(shown("RankingObj"));
  EXPECT_TRUE(shown("RankingTopContent"));
  EXPECT_FALSE(shown("RankingContent"));
  EXPECT_TRUE(cached("this week")) << "going back to the choice keeps the caches";
  choose("this week");
  EXPECT_EQ(periodsAsked().size(), 1u);
  EXPECT_TRUE(shown("RankingContent"));
  EXPECT_EQ(rowsShown(), 3) << "the rows of the last showing are gone";
  EXPECT_EQ(scroll->scrollOffset, 0.0f);
  app->frame();  // the rows destroyed are removed at the frame's end
  EXPECT_EQ(app->scene().findAllNamed("RankingNode0").size(), 1u);

  // Another period has a cache of its own.
  tap("RankingCloseBtn");
  choose("today");
  EXPECT_EQ(periodsAsked(), (std::vector<std::string>{"this week", "today"}));
  reply(answer(0, 0, row(3, 1, 10)));
  EXPECT_EQ(text("RankingTitleText")->text, "TODAY");

  // Closed from the choice: the caches go, and the next opening asks again.
  tap("RankingCloseBtn");
  tap("RankingCloseBtn");
  EXPECT_FALSE(shown("RankingObj"));
  for (std::string_view key : tvp::backend::period::kAll) {
    EXPECT_FALSE(cached(std::string(key))) << key;
    EXPECT_EQ(mng->UserRankDict.at(std::string(key)), 0);
    EXPECT_EQ(mng->UserScoreDict.at(std::string(key)), 0);
  }
  tap("RankingBtn");
  choose("this week");
  EXPECT_EQ(periodsAsked(), (std::vector<std::string>{"this week", "today", "this week"}));
}

// The own row: places 1..3 by the icon in that place's colour and no
// number, other places by the number, none by "-"; scores as they are,
// below zero with the sign, in the rows too.
TEST_F(Ranking, OwnPlaceAndScoresAsTheyAre) {
  struct Case {
    int place;
    int score;
    bool icon;
    const char* number;
  };
  openMenu();
  tap("RankingBtn");
  int period = 0;
  for (const Case c : {Case{2, 55, true, nullptr}, Case{0, 0, false, "-"}, Case{5, -12, false, "5"},
                       Case{1, 9, true, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << "place " << c.place);
    choose(std::string(tvp::backend::period::kAll[period++]));
    reply(answer(c.place, c.score, row(3, 1, -40, "Neg")));
    const auto* icon = dynamic_cast<tv::Image*>(named("RankingUserIconImage"));
    EXPECT_EQ(icon->activeSelf(), c.icon);
    if (c.icon) {
      EXPECT_EQ(icon->color, mng->IconColors[static_cast<size_t>(c.place - 1)]);
    }
    EXPECT_EQ(shown("RankingUserRankText"), c.number != nullptr);
    if (c.number) {
      EXPECT_EQ(text("RankingUserRankText")->text, c.number);
    }
    EXPECT_EQ(text("RankingUserScoreText")->text, std::to_string(c.score));
    EXPECT_EQ(text("RankingUserLevelText")->text, "9");
    EXPECT_EQ(text("RankingUserNameText")->text, "Ann");
    const auto* ball = dynamic_cast<tv::Image*>(named("RankingUserBallImage"));
    EXPECT_EQ(ball->sprite, DataMng::mng->BallSprite[4]);
    EXPECT_EQ(ball->color, DataMng::mng->BallClrHome[4]);
    ASSERT_EQ(rowsShown(), 1);
    EXPECT_EQ(mng->NodeList[0].ScoreText->text, "-40") << "rankings keep a score below zero";
    tap("RankingCloseBtn");
  }
}

TEST_F(Ranking, FailedRequestCachesNothingAndAsksAgain) {
  openMenu();
  tap("RankingBtn");
  choose("last week");
  reply(tv::HttpResponse::Failed("Could not connect to server"));
  EXPECT_TRUE(ModalMng::mng->IsShown());
  EXPECT_EQ(ModalMng::AlertType, "NetworkError");
  EXPECT_TRUE(shown("RankingContent"));
  EXPECT_TRUE(shown("RankingCautionText"));
  EXPECT_EQ(text("RankingCautionText")->text, "NO DATA");
  EXPECT_EQ(text("RankingUserRankText")->text, "-");
  EXPECT_EQ(text("RankingUserScoreText")->text, "0");
  EXPECT_EQ(text("RankingUserNameText")->text, "Ann");
  EXPECT_FALSE(cached("last week"));

  // A reply whose rows are null is no list either.
  ModalMng::mng->CloseBtnControl();
  mng->OnCloseButton();
  choose("last week");
  EXPECT_EQ(periodsAsked().size(), 2u);
  reply("[{\"result\":\"Success\",\"rankingUserRank\":3,\"rankingData\":null}]");
  EXPECT_FALSE(cached("last week"));
  EXPECT_TRUE(shown("RankingCautionText"));
  EXPECT_FALSE(shown("RankingUserRankText")) << "place 3 shows its icon";

  mng->OnCloseButton();
  choose("last week");
  EXPECT_EQ(periodsAsked().size(), 3u);
  reply(answer(0, 0, row(1, 1, 5)));
  EXPECT_TRUE(cached("last week"));
  EXPECT_FALSE(shown("RankingCautionText"));
}

TEST_F(Ranking, RowsThatDoNotParseAreLeftOut) {
  openMenu();
  tap("RankingBtn");
  choose("this month");
  reply(answer(
      0, 0,
      row(1, 1, 90, "Ok one") + R"(,{"UserID":2,"Rank":2,"UserBall":1,"UserName":"x"},)" +
          R"({"UserID":"three","Rank":3,"UserBall":1,"UserRank":1,"UserName":"y","Score":1},)" +
          R"("not an object",)" + row(4, 4, 70, "Ok two")));
  ASSERT_EQ(rowsShown(), 2);
  EXPECT_EQ(mng->NodeList[0].UserNameText->text, "Ok one");
  EXPECT_EQ(mng->NodeList[1].UserNameText->text, "Ok two");
  EXPECT_EQ(mng->NodeList[1].Root->name(), "RankingNode1") << "the rows kept are numbered in order";
  EXPECT_FALSE(shown("RankingCautionText"));
}

// A close while a period loads goes back to the choice for good: the answer
// that comes later is cached, unless the panel itself has closed meanwhile.
TEST_F(Ranking, CloseWhileLoadingLeavesTheChoiceAlone) {
  openMenu();
  tap("RankingBtn");
  choose("yesterday");
  tap("RankingCloseBtn");
  EXPECT_TRUE(shown("RankingTopContent"));
  reply(answer(6, 30, row(1, 1, 90)));
  EXPECT_TRUE(shown("RankingTopContent"));
  EXPECT_FALSE(shown("RankingContent"));
  EXPECT_TRUE(cached("yesterday"));

  choose("today");
  tap("RankingCloseBtn");
  tap("RankingCloseBtn");
  EXPECT_FALSE(shown("RankingObj"));
  reply(answer(1, 10, row(1, 1, 10)));
  EXPECT_FALSE(shown("RankingObj"));
  EXPECT_FALSE(cached("today")) << "an answer after the panel closed is not kept";
  EXPECT_FALSE(cached("yesterday"));
}

}  // namespace
}  // namespace talvorine::testing
