// The design collection in the whole game: the tiles built once, the
// preview balls on an empty board, the tabs, choosing a design and what the
// board shows afterwards, and the colour-safe ball designs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/ui/custom_mng.hpp"
#include "game/ui/custom_node_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine {
namespace {

class Collection : public testing::ShellTest {
 protected:
  void SetUp() override {
    open();
    toStartMenu();
  }
  void openDesign() {
    ModalMng::mng->Init(dialog::kDesign);
    app->frame();
  }
  void closeDesign() {
    ModalMng::mng->CloseBtnControl();
    app->frame();
  }
  // Tiles in the scene, by name prefix.
  size_t tilesNamed(const std::string& prefix) {
    size_t n = 0;
    for (int i = 0; i < 40; ++i) n += app->scene().findAllNamed(prefix + std::to_string(i)).size();
    return n;
  }
  CustomMng& custom() { return *CustomMng::mng; }
  DataMng& data() { return *DataMng::mng; }
};

TEST_F(Collection, FirstOpeningBuildsEveryTileAndLaterOnesNone) {
  ASSERT_TRUE(CustomMng::mng);
  EXPECT_FALSE(custom().initFlag);
  EXPECT_EQ(tilesNamed("DesignBall"), 0u);
  openDesign();
  EXPECT_TRUE(custom().initFlag);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(custom().BallNodes.size(), 27u);
    EXPECT_EQ(custom().StageNodes.size(), 15u);
    EXPECT_EQ(custom().BackNodes.size(), 20u);
    EXPECT_EQ(tilesNamed("DesignBall"), 27u);
    EXPECT_EQ(tilesNamed("DesignStage"), 15u);
    EXPECT_EQ(tilesNamed("DesignBack"), 20u);
    for (int c = 0; c < 3; ++c)
      for (size_t n = 0; n < custom().NodeDict[c]->size(); ++n) {
        const CustomNodeMng& tile = *(*custom().NodeDict[c])[n];
        EXPECT_EQ(tile.ContentType, custom().contentNameList[static_cast<size_t>(c)]);
        EXPECT_EQ(tile.No, static_cast<int>(n));
      }
    // The tiles picture their designs.
    const CustomNodeMng& ball = *custom().BallNodes[5];
    ASSERT_EQ(ball.Images.size(), 2u);
    EXPECT_EQ(ball.Images[0]->sprite, data().BallSprite[5]);
    EXPECT_EQ(ball.Images[0]->color, data().BallClrHome[5]);
    EXPECT_EQ(ball.Images[1]->color, data().BallClrAway[5]);
    const CustomNodeMng& stage = *custom().StageNodes[4];
    ASSERT_EQ(stage.Images.size(), 5u);
    EXPECT_EQ(stage.Images[0]->color, data().StgBottomClr[4]);
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(stage.Images[i]->color, data().StgPoleClr[4]);
    EXPECT_EQ(custom().BackNodes[9]->Images.at(0)->sprite, data().Backgrounds[9]);

    // Every opening starts on the balls, whatever was shown when it closed.
    EXPECT_EQ(custom().contentNo, 0);
    EXPECT_TRUE(shown("DesignGrid0"));
    EXPECT_FALSE(shown("DesignGrid1"));
    EXPECT_FALSE(shown("DesignGrid2"));
    EXPECT_FALSE(shown("StartTop"));
    EXPECT_FALSE(shown("StartMenus"));
    tap("DesignTab2");
    closeDesign();
    EXPECT_TRUE(shown("StartTop"));
    EXPECT_TRUE(shown("StartMenus"));
    openDesign();
  }
}

TEST_F(Collection, AnEmptyBoardGetsTwentyPreviewBallsAlternatingAwayAndHome) {
  ASSERT_TRUE(GmMng::balls.empty());
  openDesign();
  ASSERT_EQ(GmMng::balls.size(), 20u);
  // Each ball sits on an anchor of the board, no two on one, and a pole
  // fills from its bottom.
  std::map<int, std::set<int>> levels;  // pole -> levels taken
  const GmMng& gm = *GmMng::mng;
  for (size_t i = 0; i < GmMng::balls.size(); ++i) {
    SCOPED_TRACE(i);
    tv::MeshObject* ball = GmMng::balls[i].get();
    ASSERT_TRUE(ball);
    EXPECT_EQ(ball->materials.at(0), i % 2 ? data().BallGmHome : data().BallGmAway);
    EXPECT_EQ(ball->parent(), gm.BallsObj.get());
    int cell = -1;
    for (int c = 0; c < GmMng::kCells; ++c)
      if (tv::length(gm.BallPosiObj[static_cast<size_t>(c)]->worldPosition() -
                     ball->worldPosition()) < 0.01f)
        cell = c;
    ASSERT_GE(cell, 0) << "not on an anchor";
    EXPECT_TRUE(levels[cell / 4].insert(cell % 4).second) << "two balls in cell " << cell;
  }
  for (const auto& [pole, taken] : levels) {
    EXPECT_LE(taken.size(), 4u);
    EXPECT_EQ(*taken.rbegin(), static_cast<int>(taken.size()) - 1) << "pole " << pole;
  }
  // They stay, and a second opening adds none.
  closeDesign();
  openDesign();
  EXPECT_EQ(GmMng::balls.size(), 20u);
}

TEST_F(Collection, ABoardWithBallsGetsNoPreviewBalls) {
  // As after a match: the board still holds the match's balls.
  auto* left = GmMng::mng->BallsObj->add<tv::MeshObject>("Ball");
  GmMng::balls.emplace_back(left);
  openDesign();
  EXPECT_EQ(GmMng::balls.size(), 1u);
}

TEST_F(Collection, TheShownTabCannotBePressedAndTheOthersCan) {
  openDesign();
  auto tab = [&](int i) { return &button("DesignTab" + std::to_string(i)); };
  for (int shownTab : {0, 2, 1, 0}) {
    SCOPED_TRACE(shownTab);
    const int before = clicks();
    if (shownTab != custom().contentNo) {
      tap(*tab(shownTab));
      EXPECT_EQ(clicks(), before + 1);
    }
    EXPECT_EQ(custom().contentNo, shownTab);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(tab(i)->interactable, i != shownTab) << i;
      EXPECT_EQ(shown("DesignGrid" + std::to_string(i)), i == shownTab) << i;
    }
    EXPECT_EQ(custom().ScrollViewScrollRect->content.get(),
              custom().ContentRectTransforms[static_cast<size_t>(shownTab)].get());
  }
  // Pressing the shown tab does nothing.
  const int before = clicks();
  tap(*tab(0));
  EXPECT_EQ(clicks(), before);
}

TEST_F(Collection, ChoosingADesignSavesItAndDressesTheBoard) {
  DataMng::UserData.Coin = 1234;
  openDesign();
  EXPECT_EQ(text("DesignCoinText")->text, "1234");
  EXPECT_TRUE(shown("DesignBall0Chosen"));

  tap("DesignTab1");
  tap("DesignStage3");
  EXPECT_EQ(DataMng::UserData.StageNo, 3);
  EXPECT_TRUE(shown("DesignStage3Chosen"));
  EXPECT_FALSE(shown("DesignStage0Chosen"));
  // The save reloads the record, which dresses the board at once; the next
  // tab dresses it again from the record.
  EXPECT_EQ(data().StgBottom->color, data().StgBottomClr[3]);
  tap("DesignTab2");
  EXPECT_EQ(data().StgBottom->color, data().StgBottomClr[3]);
  EXPECT_EQ(data().StgPole->color, data().StgPoleClr[3]);
  EXPECT_EQ(data().StgBottom->texture, data().StgBottomTexture[3]);

  tap("DesignBack2");
  EXPECT_EQ(DataMng::UserData.BackNo, 2);
  tap("DesignTab0");
  tap("DesignBall1");
  EXPECT_EQ(DataMng::UserData.BallNo, 1);

  // Closing puts the whole choice on the board and keeps it in the record.
  closeDesign();
  EXPECT_EQ(data().BallGmHome->color, data().BallClrHome[1]);
  EXPECT_EQ(data().BallGmAway->color, data().BallClrAway[1]);
  EXPECT_EQ(dynamic_cast<tv::Image&>(*named("Background")).sprite, data().Backgrounds[2]);
  EXPECT_EQ(data().StgBottom->color, data().StgBottomClr[3]);
}

TEST_F(Collection, ADesignOutsideTheTablesIsRefused) {
  openDesign();
  for (int no : {-1, 27}) custom().SetCustomDesign(no);
  EXPECT_EQ(DataMng::UserData.BallNo, 0);
  custom().ChangeMenu(3);
  EXPECT_EQ(custom().contentNo, 0);
}

TEST_F(Collection, OnlyTheColourSafeBallsDifferByPatternBetweenTheSides) {
  DesignAssets& d = data();
  const std::set<int> safe(std::begin(DesignAssets::kColourSafeBalls),
                           std::end(DesignAssets::kColourSafeBalls));
  EXPECT_EQ(safe.size(), 2u);
  for (int n = 0; n < DesignAssets::kBallDesigns; ++n) {
    SCOPED_TRACE(n);
    const auto i = static_cast<size_t>(n);
    if (safe.count(n)) {
      EXPECT_NE(d.BallTexture[i]->pixels, d.BallTextureAway[i]->pixels);
      EXPECT_NE(d.BallSprite[i]->pixels, d.BallSpriteAway[i]->pixels);
    } else {
      EXPECT_EQ(d.BallTextureAway[i], d.BallTexture[i]);
      EXPECT_EQ(d.BallSpriteAway[i], d.BallSprite[i]);
    }
  }
  d.DressBalls(25, 25);
  EXPECT_EQ(d.BallGmHome->texture, d.BallTexture[25]);
  EXPECT_EQ(d.BallGmAway->texture, d.BallTextureAway[25]);
  // Each design is its own pair of colours.
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  auto key = [](tv::Color c) {
    return static_cast<uint32_t>(c.r * 255) << 16 | static_cast<uint32_t>(c.g * 255) << 8 |
           static_cast<uint32_t>(c.b * 255);
  };
  for (size_t i = 0; i < d.BallClrHome.size(); ++i)
    pairs.insert({key(d.BallClrHome[i]), key(d.BallClrAway[i])});
  EXPECT_EQ(pairs.size(), 27u);
}

}  // namespace
}  // namespace talvorine
