// The shop in the whole game: ticket packs against the stones held, free
// stones by video with the daily limit and the next day's reset, the cover
// around each transaction and after a video that pays nothing, and the
// section shown on opening.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game/data/data_mng.hpp"
#include "game/names.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/shop_mng.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;

class Shop : public testing::ShellTest {
 protected:
  void SetUp() override {
    open();
    video->completeInit();
    video->setAvailable(true);
    app->frame();
    toStartMenu();
  }
  void openShop() {
    ModalMng::mng->Init(dialog::kShop);
    app->frame();
  }
  UserDataClass& user() { return DataMng::UserData; }
  bool coverShown() { return named("ShopCover")->activeInHierarchy(); }
  // A free-stone video that ends as `end` says.
  void watch(bool rewarded) {
    tap("FreeStoneBtn");
    EXPECT_TRUE(coverShown());
    if (rewarded)
      video->finish();
    else
      video->close();
    app->frames(2);
  }
};

TEST_F(Shop, NineStonesBuyTheFirstPackButNotTheSecond) {
  user().Stone = 9;
  user().Ticket = 0;
  openShop();
  EXPECT_EQ(text("TicketCountText1")->text, "\u00D75");
  EXPECT_EQ(text("TicketBonusText1")->text, "3 + 2 BONUS");
  EXPECT_EQ(text("TicketBonusText0")->text, "");
  EXPECT_EQ(text("TicketPriceText1")->text, "10");
  EXPECT_TRUE(button("TicketBuyBtn0").interactable);
  EXPECT_FALSE(button("TicketBuyBtn1").interactable);
  EXPECT_FALSE(button("TicketBuyBtn2").interactable);

  tap("TicketBuyBtn1");  // not interactable: nothing happens
  EXPECT_EQ(user().Stone, 9);
  tap("TicketBuyBtn0");
  EXPECT_EQ(user().Stone, 6);
  EXPECT_EQ(user().Ticket, 1);
  EXPECT_EQ(text("ShopStoneText")->text, "6");
  EXPECT_EQ(text("TicketHoldText")->text, "1");
  EXPECT_FALSE(coverShown());
  // A direct call cannot overdraw either.
  ShopMng::mng->OnTicketBuyButton(1);
  EXPECT_EQ(user().Stone, 6);
  EXPECT_EQ(user().Ticket, 1);
}

TEST_F(Shop, FreeStonesStopAtTheDailyLimitAndComeBackTheNextDay) {
  openShop();
  EXPECT_EQ(text("FreeStoneText")->text, "Earn by watch Video Ads");
  for (int i = 1; i <= DataMng::FreeStoneMax; ++i) {
    ASSERT_TRUE(button("FreeStoneBtn").interactable) << i;
    watch(true);
    EXPECT_EQ(user().Stone, i);
    EXPECT_EQ(user().FreeStone, i);
    EXPECT_FALSE(coverShown());
  }
  EXPECT_FALSE(button("FreeStoneBtn").interactable);
  ModalMng::mng->CloseBtnControl();
  app->frame();

  // The next start on a new day resets the count.
  app->wallClock().shift(24h);
  DataMng::mng->Init();
  openShop();
  EXPECT_EQ(user().FreeStone, 0);
  EXPECT_EQ(user().Stone, 3);
  EXPECT_TRUE(button("FreeStoneBtn").interactable);
}

TEST_F(Shop, NoVideoReadyKeepsTheFreeStoneButtonOff) {
  video->setAvailable(false);
  app->frame();
  openShop();
  EXPECT_FALSE(button("FreeStoneBtn").interactable);
  // A video becomes ready while the shop is open.
  video->setAvailable(true);
  app->frames(2);
  EXPECT_TRUE(button("FreeStoneBtn").interactable);
}

// The cover goes when the video closes early or cannot be shown; nothing is paid.
TEST_F(Shop, AVideoThatPaysNothingReleasesTheCover) {
  openShop();
  watch(false);
  EXPECT_FALSE(coverShown());
  EXPECT_EQ(user().Stone, 0);

  video->failNextShow("no fill");
  tap("FreeStoneBtn");
  app->frames(2);
  EXPECT_FALSE(coverShown());
  EXPECT_EQ(user().Stone, 0);
  EXPECT_EQ(user().FreeStone, 0);
}

TEST_F(Shop, OpeningShowsTheStoneSectionFirst) {
  openShop();
  tap("ShopTabTicket");
  EXPECT_EQ(ShopMng::mng->nowContent, "Ticket");
  EXPECT_GT(dynamic_cast<tv::ScrollView*>(named("ShopScroll"))->scrollOffset, 0.0f);
  ModalMng::mng->CloseBtnControl();
  app->frame();
  openShop();
  EXPECT_EQ(ShopMng::mng->nowContent, "Stone");
  EXPECT_EQ(dynamic_cast<tv::ScrollView*>(named("ShopScroll"))->scrollOffset, 0.0f);
}

TEST_F(Shop, JapaneseTexts) {
  open(false, "ja");
  ShopMng::mng->Init();
  EXPECT_EQ(text("FreeStoneText")->text, "動画広告を見て獲得");
}

}  // namespace
}  // namespace talvorine
