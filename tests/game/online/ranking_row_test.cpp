// The shared row element: how a leaderboard entry is read (the entries a
// server or a damaged reply may send), and what a built row shows (place
// icon or number, the ball's design, the own row's colour, negative scores).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/scene/ui.hpp"
#include "game/data/data_mng.hpp"
#include "game/online/ranking_node_mng.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine::testing {
namespace {

using Json = nlohmann::json;

Json entry() {
  return Json{{"UserID", 7},    {"Rank", 4},          {"UserBall", 3},
              {"UserRank", 12}, {"UserName", "Mika"}, {"Score", 250}};
}
Json with(const char* key, Json value) {
  Json e = entry();
  e[key] = std::move(value);
  return e;
}
Json without(const char* key) {
  Json e = entry();
  e.erase(key);
  return e;
}

TEST(RankingRow, EntriesAreReadAsTextOrSkipped) {
  const struct {
    const char* name;
    Json entry;
    std::optional<RankingRow> want;  // nullopt: skipped
  } cases[] = {
      {"numbers", entry(), RankingRow{7, 4, 3, 12, "Mika", 250}},
      {"numbers as text",
       Json{{"UserID", "7"},
            {"Rank", " 4"},
            {"UserBall", "3"},
            {"UserRank", "12"},
            {"UserName", "Mika"},
            {"Score", "-40"}},
       RankingRow{7, 4, 3, 12, "Mika", -40}},
      {"a number as the name", with("UserName", 1234), RankingRow{7, 4, 3, 12, "1234", 250}},
      {"controls and marks left out of the name", with("UserName", "\u202EMi\nka\u0007\t"),
       RankingRow{7, 4, 3, 12, "Mika", 250}},
      {"a long name cut to 16", with("UserName", "ABCDEFGHIJKLMNOPQRSTU"),
       RankingRow{7, 4, 3, 12, "ABCDEFGHIJKLMNOP", 250}},
      {"markup kept as plain text", with("UserName", "<b>Mika</b>"),
       RankingRow{7, 4, 3, 12, "<b>Mika</b>", 250}},
      {"a ball above the designs", with("UserBall", 99), RankingRow{7, 4, 26, 12, "Mika", 250}},
      {"a ball below the designs", with("UserBall", -5), RankingRow{7, 4, 0, 12, "Mika", 250}},
      {"no place", without("Rank"), std::nullopt},
      {"no user", without("UserID"), std::nullopt},
      {"no ball", without("UserBall"), std::nullopt},
      {"no level", without("UserRank"), std::nullopt},
      {"no name", without("UserName"), std::nullopt},
      {"no score", without("Score"), std::nullopt},
      {"text as the score", with("Score", "many"), std::nullopt},
      {"a fraction as the place", with("Rank", 1.5), std::nullopt},
      {"a score past an int", with("Score", "99999999999"), std::nullopt},
      {"true as the level", with("UserRank", true), std::nullopt},
      {"null as the name", with("UserName", nullptr), std::nullopt},
      {"an object as the name", with("UserName", Json::object()), std::nullopt},
      {"not an object", Json::array({7, 4, 3}), std::nullopt},
      {"a string", Json("row"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseRankingRow(c.entry);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->userId, c.want->userId);
    EXPECT_EQ(got->rank, c.want->rank);
    EXPECT_EQ(got->ballNo, c.want->ballNo);
    EXPECT_EQ(got->userRank, c.want->userRank);
    EXPECT_EQ(got->userName, c.want->userName);
    EXPECT_EQ(got->score, c.want->score);
  }
}

// Rows built in a scene, with the design tables of a record manager.
class RankingRowScene : public GameTest<DialogGame> {
 protected:
  void SetUp() override {
    fresh();
    launch(std::make_unique<DialogGame>());
    auto* canvas = app->scene().root().add<tv::Canvas>("RowCanvas");
    list = canvas->add<tv::UiNode>("RowList");
    list->rect = {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 0}};
  }
  RankingNodeMng build(int index, RowKind kind = RowKind::Leaderboard) {
    RankingNodeMng row;
    BuildRankingRow(*list, "Row" + std::to_string(index), index, kind, row);
    return row;
  }
  tv::UiNode* list = nullptr;
};

TEST_F(RankingRowScene, PlacesOneToThreeShowTheirCrownOthersTheNumber) {
  for (int rank : {1, 2, 3, 4, 0, 100}) {
    SCOPED_TRACE(rank);
    RankingNodeMng row = build(0);
    row.Fill({9, rank, 0, 1, "Ann", 5}, 7, true);
    const bool crown = rank >= 1 && rank <= 3;
    EXPECT_EQ(row.IconImage->activeSelf(), crown);
    EXPECT_EQ(row.RankText->activeSelf(), !crown);
    EXPECT_TRUE(row.IconImage->sprite);
    if (crown)
      EXPECT_EQ(row.IconImage->color, style::kPlaceColors[static_cast<size_t>(rank - 1)]);
    else
      EXPECT_EQ(row.RankText->text, std::to_string(rank));
  }
}

TEST_F(RankingRowScene, OwnRowIsYellowAndScoresClampOnlyWhenAsked) {
  RankingNodeMng own = build(0), other = build(1);
  own.Fill({7, 5, 4, 30, "Mika", -12}, 7, true);
  other.Fill({8, 6, 4, 31, "Rex", -12}, 7, false);
  for (tv::Text* t : {own.RankText.get(), own.UserNameText.get(), own.ScoreText.get()})
    EXPECT_EQ(t->color, RankingNodeMng::kOwnColor) << t->name();
  for (tv::Text* t : {other.RankText.get(), other.UserNameText.get(), other.ScoreText.get()})
    EXPECT_NE(t->color, RankingNodeMng::kOwnColor) << t->name();
  EXPECT_EQ(own.ScoreText->text, "0");
  EXPECT_EQ(other.ScoreText->text, "-12");
  EXPECT_EQ(own.UserRankText->text, "30");
  EXPECT_EQ(own.UserNameText->text, "Mika");
  // The ball in its design's home colour.
  const DataMng& d = *DataMng::mng;
  EXPECT_EQ(own.UserBallImage->sprite, d.BallSprite[4]);
  EXPECT_EQ(own.UserBallImage->color, d.BallClrHome[4]);
  // A row filled again for another player loses the own colours.
  own.Fill({8, 5, 4, 30, "Rex", 3}, 7, true);
  EXPECT_NE(own.ScoreText->color, RankingNodeMng::kOwnColor);
}

TEST_F(RankingRowScene, RowsStackDownTheListAndGrowIt) {
  const RankingNodeMng first = build(0), third = build(2);
  const float h = RankingRowHeight(RowKind::Leaderboard);
  EXPECT_FLOAT_EQ(third.Root->rect.position.y - first.Root->rect.position.y,
                  2 * (h + kRankingRowGap));
  EXPECT_GE(list->rect.size.y, third.Root->rect.position.y + h);
  for (const char* part :
       {"IconImage", "RankText", "UserBallImage", "UserRankText", "UserNameText", "ScoreText"})
    EXPECT_NE(first.Root->find(part), nullptr) << part;
  const RankingNodeMng past = build(3, RowKind::Past);
  for (const char* part : {"EventDateText", "EventTitleText", "IconImage", "RankText", "ScoreText"})
    EXPECT_NE(past.Root->find(part), nullptr) << part;
  EXPECT_TRUE(past.EventDateText && past.EventTitleText);
  EXPECT_FALSE(first.EventDateText);
}

}  // namespace
}  // namespace talvorine::testing
