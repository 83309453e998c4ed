// The dialog host and its Retry, Result, CoinGet and Notice dialogs: the
// input lock, what opening and closing show and sound, the texts in both
// languages, the gift odds, the result videos' arithmetic, and taps through
// the real input path (the scrim keeps them from what lies behind).
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/match/gm_mng.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/style.hpp"
#include "tests/game/game_fixture.hpp"
#include "tests/game/match_fixture.hpp"

namespace talvorine {
namespace {

// The dialog layer alone, with a full-screen control behind the dialogs.
class HostGame final : public testing::DialogGame {
 public:
  // Set when the scene is built under the dialogs. The scene owns the button, so this pointer must
  // not be used once the app is gone.
  tv::Button* behind = nullptr;
  int behindClicks = 0;

 protected:
  void buildUnder(tv::App& app) override {
    auto* under = app.scene().root().add<tv::Canvas>("UnderCanvas");
    // The button fills the canvas, so a tap anywhere that gets past the dialogs raises
    // behindClicks. A count still at zero therefore means the dialog layer took the tap.
    behind = style::button(*under, "Behind", tv::RectLayout::fill(), "");
    behind->onClick = [this] { ++behindClicks; };
  }
};

class ModalHost : public testing::GameTest<HostGame> {
 protected:
  // Tests start in English. A test that needs another language calls open again, which launches a
  // new game in place of this one.
  void SetUp() override { open("en"); }
  void open(const std::string& lang) {
    launchIn(lang, std::make_unique<HostGame>());
    // The input lock is a static flag and outlives the game object. Clearing it after each launch
    // keeps a lock left by an earlier test from reaching this one.
    CmnMng::processFlag = false;
  }
  ModalMng& modal() { return *game->modal; }
};

// The dictionary holds an entry for each type in kTypes, but an entry may be empty: only dialogs
// that have been built carry an object. Code that looks up a type must therefore check the value
// as well as the key.
TEST_F(ModalHost, StartsHiddenWithEveryKeyAndOnlyBuiltContainers) {
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(shown("ModalObj"));
  EXPECT_EQ(modal().contentsDict.size(), std::size(ModalMng::kTypes));
  for (const char* key : ModalMng::kTypes) {
    // This has to come before the lookup with [] below, which would insert an empty entry for a
    // missing key and hide that it was missing.
    ASSERT_TRUE(modal().contentsDict.contains(key)) << key;
    bool built = std::set<std::string>{"Retry", "Result",  "CoinGet", "Notice", "Alert",
                                       "Howto", "Setting", "Review",  "EventAd"}
                     .contains(key);
    EXPECT_EQ(static_cast<bool>(modal().contentsDict[key]), built) << key;
  }
  for (const char* c :
       {"RetryContent", "ResultContent", "CoinGetContent", "NoticeContent", "AlertContent"})
    EXPECT_FALSE(named(c)->activeSelf()) << c;
}

TEST_F(ModalHost, OpenLocksShowsAndClicksOnlyForTheGift) {
  // Type, then the name of its container and the number of clicks that opening it sounds.
  const std::map<std::string, std::pair<std::string, int>> cases = {
      {"Retry", {"RetryContent", 0}},
      {"Result", {"ResultContent", 0}},
      {"CoinGet", {"CoinGetContent", 1}},
      {"Notice", {"NoticeContent", 0}},
  };
  for (const auto& [type, expect] : cases) {
    SCOPED_TRACE(type);
    const auto& [containerName, openClicks] = expect;
    CmnMng::processFlag = false;
    // clicks() keeps counting through the loop, so each round compares with the count it started
    // from. CoinGet ends 2 above it, one for opening and one for closing; the other three end 1
    // above it.
    int before = clicks();
    modal().Init(type);
    EXPECT_TRUE(CmnMng::processFlag);
    EXPECT_TRUE(modal().IsShown());
    EXPECT_EQ(modal().contType, type);
    // nowObject and the container found by name must be the same node, so the dialog recorded as
    // open is the one on screen.
    EXPECT_EQ(modal().nowObject.get(), named(containerName));
    EXPECT_TRUE(shown(containerName));
    EXPECT_EQ(clicks() - before, openClicks);

    modal().CloseBtnControl();
    EXPECT_FALSE(CmnMng::processFlag);
    EXPECT_FALSE(modal().IsShown());
    // activeSelf is asked of the container itself. Asking whether it is shown would also be
    // satisfied by a hidden host, with the container left active inside it.
    EXPECT_FALSE(named(containerName)->activeSelf());
    EXPECT_EQ(clicks() - before, openClicks + 1);
  }
}

// CoinGet is used because it clicks on both opening and closing, so one dialog covers both places
// that must respect the setting.
TEST_F(ModalHost, SoundOffMakesNoClick) {
  DataMng::UserData.Sound = false;
  modal().Init("CoinGet");
  modal().CloseBtnControl();
  EXPECT_EQ(clicks(), 0);
}

// Init must find a built container before it takes the lock. If it locked first, there would be no
// dialog on screen whose closing could release the input again.
TEST_F(ModalHost, UnknownOrUnbuiltDialogNeverLocks) {
  for (const char* type : {"Bogus", "Design", "Shop", ""}) {
    modal().Init(type);
    EXPECT_FALSE(CmnMng::processFlag) << type;
    EXPECT_FALSE(modal().IsShown()) << type;
  }
}

// Dialogs nest: closing one removes just the top one and makes the one below current again. The
// lock and the host belong to the whole stack, so they go with the last dialog, not with the first
// close.
TEST_F(ModalHost, SecondDialogStacksOverTheOpenOne) {
  ModalMng::NoticeType = "ErrorEnd";
  modal().Init("Retry");
  modal().Init("Notice");
  EXPECT_EQ(modal().contType, "Notice");
  // Opening a second dialog leaves the first one's container active beneath it.
  EXPECT_TRUE(shown("RetryContent"));
  modal().CloseBtnControl();
  EXPECT_FALSE(named("NoticeContent")->activeSelf());
  // The one below is back on top, with the host and the lock.
  EXPECT_EQ(modal().contType, "Retry");
  EXPECT_TRUE(shown("RetryContent"));
  EXPECT_TRUE(modal().IsShown());
  EXPECT_TRUE(CmnMng::processFlag);
  modal().CloseBtnControl();
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
}

// Runs once per language. SetUp has already launched in English, so the test body launches again
// with its parameter.
class ModalTexts : public ModalHost, public ::testing::WithParamInterface<std::string> {};

TEST_P(ModalTexts, NoticeAndRetryFollowTheLanguage) {
  const bool ja = GetParam() == "ja";
  open(GetParam());
  const std::map<std::string, std::pair<std::string, std::string>> notices = {
      {"FriendCancel",
       {"Friend canceled. \nPlease start again.",
        "フレンドがキャンセルしました。\n最初からやり直してください。"}},
      {"ErrorEnd",
       {"Some error occurred. \nPlease start again.",
        "エラーが発生しました。\n最初からやり直してください。"}},
  };
  // Follows the text shown most recently. The map is sorted by key, ErrorEnd before FriendCancel,
  // so after the loop this holds the FriendCancel text, and the unknown type must leave that one
  // standing.
  std::string last;
  for (const auto& [type, texts] : notices) {
    ModalMng::NoticeType = type;
    modal().Init("Notice");
    last = ja ? texts.second : texts.first;
    EXPECT_EQ(text("NoticeText")->text, last) << type;
    modal().CloseBtnControl();
  }
  // An unknown notice keeps what was shown before.
  ModalMng::NoticeType = "Nope";
  modal().Init("Notice");
  EXPECT_EQ(text("NoticeText")->text, last);
  modal().CloseBtnControl();

  // The labels are read before Retry opens, since opening is what puts the Japanese texts in. The
  // English run then checks that opening leaves the labels as they were built.
  std::vector<std::string> english;
  for (const auto& t : modal().RetryText) english.push_back(t->text);
  // The Japanese texts are matched to the labels by index, so the two lists must have the same
  // length or the loop below would read past the shorter one.
  ASSERT_EQ(modal().RetryText.size(), modal().RetryTextJp.size());
  modal().Init("Retry");
  for (size_t i = 0; i < modal().RetryText.size(); ++i)
    EXPECT_EQ(modal().RetryText[i]->text, ja ? modal().RetryTextJp[i] : english[i]) << i;
  EXPECT_EQ(text("RetryText[0]")->text, ja ? "CPUの勝ち" : "CPU WINS");
}

INSTANTIATE_TEST_SUITE_P(Lang, ModalTexts, ::testing::Values("en", "ja"));

// Each seed is drawn twice: once by the dialog and once by a separate generator in the test, which
// tells what the gift must be. This checks the mapping exactly, seed by seed, and the overall
// shares afterwards.
TEST_F(ModalHost, GiftOddsOverSeeds) {
  // The drawn r (0..99) maps to 100 / 200 / 300 / 500 at the bounds 50, 80, 95.
  auto expected = [](int r) { return r < 50 ? 100 : r < 80 ? 200 : r < 95 ? 300 : 500; };
  const auto fixedNow =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + std::chrono::hours{10};
  // A fixed clock makes the stored gift time predictable, so it can be compared with a written
  // date at the end.
  app->wallClock().set(fixedNow);
  const DateTime t0 = date_time::now();
  std::set<int> drawn;
  std::map<int, int> tally;
  const int kSeeds = 2000;
  for (int seed = 0; seed < kSeeds; ++seed) {
    app->random().seed(static_cast<uint64_t>(seed));
    // The prediction holds only while the gift is the first number the dialog draws from the app's
    // generator after seeding. Another draw placed before it in Init would break the match. For
    // example, r = 79 gives 200 and r = 80 gives 300.
    int r = tv::Random(static_cast<uint64_t>(seed)).range(0, 99);
    // Both values are static and would still be set from the previous round, so they are cleared
    // to prove that this opening sets them itself.
    DataMng::PresentWaitFlag = false;
    DataMng::FreeCoinGetTime = date_time::kZero;
    modal().Init("CoinGet");
    ASSERT_EQ(modal().getCoin, expected(r)) << "seed " << seed << " r " << r;
    ASSERT_EQ(text("GetCoinCnt")->text, std::to_string(modal().getCoin));
    ASSERT_TRUE(shown("GetGetX2Btn"));
    ASSERT_TRUE(DataMng::PresentWaitFlag);
    ASSERT_GE(DataMng::FreeCoinGetTime, t0);
    ASSERT_LE(DataMng::FreeCoinGetTime, date_time::now());
    drawn.insert(r);
    ++tally[modal().getCoin];
    modal().CloseBtnControl();
  }
  // The numbers on either side of each bound must really have come up, or an off-by-one in the
  // mapping could pass unnoticed. With 2000 seeds, a given r is expected about 20 times.
  for (int bound : {0, 49, 50, 79, 80, 94, 95, 99}) EXPECT_TRUE(drawn.contains(bound)) << bound;
  EXPECT_EQ(tally.size(), 4u);
  // For 2000 seeds the accepted counts are 1000 ± 80, 600 ± 80, 300 ± 60 and 100 ± 40. The seeds
  // are fixed, so the tally is the same on each run and cannot fail by chance.
  EXPECT_NEAR(tally[100], kSeeds * 0.50, kSeeds * 0.04);
  EXPECT_NEAR(tally[200], kSeeds * 0.30, kSeeds * 0.04);
  EXPECT_NEAR(tally[300], kSeeds * 0.15, kSeeds * 0.03);
  EXPECT_NEAR(tally[500], kSeeds * 0.05, kSeeds * 0.02);
  // Fifteen characters reach as far as the tens of minutes, so any time from 10:00 to 10:09 passes
  // and the clock may move a little during the loop.
  EXPECT_EQ(date_time::format(DataMng::FreeCoinGetTime).substr(0, 15), "2024-03-09 10:0");
}

// The button doubles the gift and closes the dialog in one step, so a gift of 300 becomes 600. The
// direct call afterwards goes round the button, so the handler itself has to refuse once the
// dialog is closed.
TEST_F(ModalHost, GiftDoublesOncePerOpening) {
  modal().Init("CoinGet");
  int gift = modal().getCoin;
  tap("GetGetX2Btn");
  EXPECT_EQ(modal().getCoin, 2 * gift);
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
  EXPECT_EQ(clicks(), 2);         // the opening and the button, not a third for the close
  modal().GetCoinX2BtnControl();  // no second doubling once the dialog is gone
  EXPECT_EQ(modal().getCoin, 2 * gift);
}

// Result dialog: the state after opening it and watching videos.
struct ResultCase {
  const char* name;
  bool win;
  int coins, score;  // GmMng::getCoins and getScore when the dialog opens
  int videos;
  // What is left after the videos. In the cases below, a loss of -21 coins becomes -10, rounded
  // toward zero, while a score of -31 becomes -16, rounded away from it. After a win tempScore
  // keeps the match's 30 although the label shows 60.
  int coinsAfter, scoreText, tempAfter;
  bool videoOffered;  // after the videos
};

class ModalResult : public ModalHost, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ModalResult, VideosChangeThePayout) {
  const ResultCase& c = GetParam();
  CmnMng::RewardVideoIsReady = true;
  GmMng::winFlag = c.win;
  GmMng::getCoins = c.coins;
  GmMng::getScore = c.score;
  // The pending coins start equal to the match's coins, so the last check can tell whether a
  // payout changed both together.
  DataMng::UserData.KeepCoin = c.coins;
  modal().Init("Result");
  EXPECT_EQ(text("ResultText")->text, c.win ? "YOU WIN!!" : "YOU LOSE...");
  EXPECT_EQ(text("ResultScoreText")->text, std::to_string(c.score));
  EXPECT_TRUE(shown("ResultScoreContent"));
  EXPECT_TRUE(shown("ResultAdButtonObj"));
  EXPECT_FALSE(shown("ResultCloseButtonObj"));
  EXPECT_EQ(text("ResultAdDiscriptText")->text,
            c.win ? "Watch video ad and reward will be doubled."
                  : "Watch video ad and decreasing will be half.");
  for (int i = 0; i < c.videos; ++i) {
    // The handler for a finished video is called directly, so no video has to play. The frame
    // after it lets the per-frame update run before the buttons are checked.
    modal().ResultVideoAdEnd();
    app->frame();
  }
  EXPECT_EQ(modal().ResultVideoCount, c.videos);
  EXPECT_EQ(GmMng::getCoins, c.coinsAfter);
  EXPECT_EQ(modal().tempScore, c.tempAfter);
  EXPECT_EQ(text("ResultScoreText")->text, std::to_string(c.scoreText));
  // The offer and the close button exclude each other: while a video is offered the close button
  // is hidden, and it appears when the offer goes.
  EXPECT_EQ(shown("ResultAdButtonObj"), c.videoOffered);
  EXPECT_EQ(shown("ResultAdDiscriptText"), c.videoOffered);
  EXPECT_EQ(shown("ResultCloseButtonObj"), !c.videoOffered);
  // Of the cases below this applies to LossOneVideo, where -10 coins are still lost after the
  // first video. LossNothingLeft goes from -1 to 0 and gets no second offer.
  if (c.videoOffered && !c.win && c.videos == 1) {
    EXPECT_EQ(text("ResultAdDiscriptText")->text,
              "Watch video ad again and decreasing will be none.");
  }
  // The pending coins follow the payout, and were saved (a save reloads the record).
  EXPECT_EQ(DataMng::UserData.KeepCoin, c.videos > 0 ? c.coinsAfter : c.coins);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModalResult,
                         ::testing::Values(
                             // Winning: the coins double and the shown score is twice the match's.
                             ResultCase{"WinOneVideo", true, 20, 30, 1, 40, 60, 30, false},
                             // Losing: halved toward zero, a second offer, then nothing lost.
                             ResultCase{"LossOneVideo", false, -21, -31, 1, -10, -16, -16, true},
                             ResultCase{"LossTwoVideos", false, -21, -31, 2, 0, 0, 0, false},
                             // Nothing left to win back after the first: no second offer.
                             ResultCase{"LossNothingLeft", false, -1, 0, 1, 0, 0, 0, false},
                             ResultCase{"NoVideoYet", false, -8, -6, 0, -8, -6, -6, true}),
                         [](const ::testing::TestParamInfo<ResultCase>& p) {
                           // Google Test appends this to the test's name, so each case name must
                           // be unique and use only letters and digits.
                           return std::string(p.param.name);
                         });

// Readiness is not set here, so the test relies on it being false after the launch. With no offer
// to wait for, the close button must be there from the start, or the dialog could not be left.
TEST_F(ModalHost, ResultWithoutReadyVideoOffersOnlyClose) {
  GmMng::winFlag = true;
  GmMng::getScore = 12;
  modal().Init("Result");
  EXPECT_FALSE(shown("ResultAdButtonObj"));
  EXPECT_FALSE(shown("ResultAdDiscriptText"));
  EXPECT_TRUE(shown("ResultCloseButtonObj"));
}

// Readiness can change while the dialog is open. The button then stays in place but stops taking
// taps, and RewardType shows whether a tap reached the handler.
TEST_F(ModalHost, ResultVideoButtonFollowsReadinessEachFrame) {
  CmnMng::RewardVideoIsReady = true;
  modal().Init("Result");
  CmnMng::RewardVideoIsReady = false;
  app->frame();
  EXPECT_FALSE(modal().ResultAdButtonObj->interactable);
  tap("ResultAdButtonObj");
  EXPECT_EQ(CmnMng::RewardType, "");
  CmnMng::RewardVideoIsReady = true;
  app->frame();
  EXPECT_TRUE(modal().ResultAdButtonObj->interactable);
  tap("ResultAdButtonObj");
  EXPECT_EQ(CmnMng::RewardType, "Result");
  EXPECT_TRUE(modal().IsShown());  // a video is playing; the dialog waits for it
}

TEST_F(ModalHost, ScrimTakesEveryTapWhileShown) {
  ModalMng::NoticeType = "ErrorEnd";
  modal().Init("Notice");
  app->frame();
  tapAt({20, 20});  // the scrim outside the card
  // Taps on the text and on the card must stop there as well: they neither close the dialog nor
  // fall through to the button behind.
  tap("NoticeText");
  tap("NoticeCard");
  EXPECT_EQ(game->behindClicks, 0);
  EXPECT_TRUE(modal().IsShown());

  tap("NoticeCloseBtn");
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
  // The same point the scrim took before, so the only difference is that the dialog is closed.
  tapAt({20, 20});
  EXPECT_EQ(game->behindClicks, 1);  // what lies behind takes taps again
}

TEST_F(ModalHost, DialogButtonsReachTheirHandlers) {
  modal().Init("Retry");
  tap("RetryDeclineBtn");
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);

  modal().Init("Result");
  // This button can be tapped at once because no video is ready. With one ready, the dialog would
  // open with the offer in its place.
  tap("ResultCloseButtonObj");
  EXPECT_FALSE(modal().IsShown());
  EXPECT_EQ(game->behindClicks, 0);
}

TEST_F(ModalHost, DialogsFitTheScreenAndTheirCards) {
  // Every element of an open dialog lies inside its card, and the card on screen.
  auto inside = [](const tv::Rect& in, const tv::Rect& out) {
    // Half a pixel of slack on each side absorbs rounding in the layout, so a child that exactly
    // fills its card still counts as inside.
    return in.x >= out.x - 0.5f && in.y >= out.y - 0.5f && in.x + in.w <= out.x + out.w + 0.5f &&
           in.y + in.h <= out.y + out.h + 0.5f;
  };
  const tv::Rect screen{0, 0, static_cast<float>(app->screenWidth()),
                        static_cast<float>(app->screenHeight())};
  for (const char* type :
       {"Retry", "Result", "CoinGet", "Notice", "Howto", "Setting", "Review", "EventAd"}) {
    modal().Init(type);
    // No frame runs in this loop, so the layout is computed by hand. Without it the rectangles
    // would not yet reflect the dialog just opened.
    tv::layoutUi(app->scene().root(), app->screenWidth(), app->screenHeight());
    // Relies on the card being the first child of the dialog's container. A node placed before it
    // would be measured in its stead.
    auto* card = dynamic_cast<tv::UiNode*>(modal().nowObject->children().front().get());
    ASSERT_TRUE(card);
    EXPECT_TRUE(inside(card->screenRect(), screen)) << type;
    for (const auto& child : card->children()) {
      // Measures the card's direct children that are active. Hidden ones are skipped, and nodes
      // nested deeper are not looked at.
      if (auto* ui = dynamic_cast<tv::UiNode*>(child.get()); ui && ui->activeSelf()) {
        EXPECT_TRUE(inside(ui->screenRect(), card->screenRect())) << type << " " << ui->name();
      }
    }
    modal().CloseBtnControl();
  }
}

// --- In the whole game -------------------------------------------------------

class ModalInGame : public testing::MatchFixture {
 protected:
  void SetUp() override {
    start("pvc");
    d.driven = app.get();
    // The history length at the start of the match. Take-back is compared with this rather than
    // with zero.
    n0 = gm().PutHistory.size();
  }
  // The end the computer's completed line leads to, without playing it out.
  void computerWon() {
    // Puts the static match state where a win by the computer leaves it, then lets RetryCheck open
    // the Retry dialog. No winning line has to be built on the board.
    GmMng::playFlag = false;
    GmMng::overFlag = true;
    GmMng::turnNo = GmMng::rivalTurn;
    gm().RetryCheck();
    app->frame();
  }
  // The player drops a ball on the first free pole; the computer answers.
  void moveAndReply() {
    const size_t before = gm().PutHistory.size();
    // Tries the poles in order, skips those already holding four balls, and stops as soon as the
    // history has grown, so just one ball is dropped.
    for (int pole = 0; pole < GmMng::kPoles && gm().PutHistory.size() == before; ++pole)
      if (gm().PoleCnt[static_cast<size_t>(pole)] < 4) play(pole);
    // Waits for two new entries, the player's and the computer's, and for the lock to be released.
    // The limit of 600 frames keeps a missing reply from hanging the test.
    for (int i = 0; i < 600 && (gm().PutHistory.size() < before + 2 || CmnMng::processFlag); ++i)
      app->frame();
    land();
    // A failed assertion here leaves only this helper; the calling test goes on with its next
    // line.
    ASSERT_EQ(gm().PutHistory.size(), before + 2);
  }

  testing::Driver d;
  size_t n0 = 0;
};

TEST_F(ModalInGame, RetryTakeBackResumesAndDeclineTakesTheResult) {
  moveAndReply();
  computerWon();
  ASSERT_EQ(game->state()["dialog"], "Retry");
  ASSERT_TRUE(CmnMng::processFlag);
  // Taking back removes the computer's ball and the player's own before it, two entries, so the
  // history returns to its starting length and the turn to the player.
  d.tap("ReturnBtns[1]");
  EXPECT_EQ(gm().PutHistory.size(), n0);
  EXPECT_TRUE(GmMng::playFlag);
  EXPECT_EQ(GmMng::turnNo, GmMng::playerTurn);
  EXPECT_TRUE(game->state()["dialog"].is_null());
  EXPECT_FALSE(CmnMng::processFlag);

  // The resumed match has to be playable: a full exchange of moves must work again before the
  // second offer is declined.
  moveAndReply();
  computerWon();
  ASSERT_EQ(game->state()["dialog"], "Retry");
  d.tap("RetryDeclineBtn");
  EXPECT_TRUE(gm().resultFlag);
  EXPECT_FALSE(GmMng::winFlag);
  EXPECT_EQ(d.text("InfoText")->text, app->device().isJapanese() ? "敗北..." : "YOU LOSE...");
  EXPECT_TRUE(game->state()["dialog"].is_null());
}

// The dialog tests above check the doubled gift on the dialog itself; here it has to reach the
// player's balance. A gift of 200 raises Coin by 400.
TEST_F(ModalInGame, GiftTapAddsTheDoubledCoins) {
  int coins = DataMng::UserData.Coin;
  ModalMng::mng->Init("CoinGet");
  int gift = ModalMng::mng->getCoin;
  d.tap("GetGetX2Btn");
  EXPECT_EQ(DataMng::UserData.Coin, coins + 2 * gift);
  EXPECT_TRUE(game->state()["dialog"].is_null());
}

}  // namespace
}  // namespace talvorine
