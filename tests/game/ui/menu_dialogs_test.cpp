// The how-to, settings, review request and event-video dialogs: texts in both
// languages, the play record's rate, the name rule, the sound switches, the
// links, the reward-point box, the review request's opener and answers, the
// event entry by video, dialogs stacked over each other, and the computer's
// strength and the hints switch. The whole-game cases open them from the
// start menu and pay the event video for real.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/play_settings.hpp"
#include "game/online/net_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/player_name.hpp"
#include "game/ui/style.hpp"
#include "tests/game/game_fixture.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine {
namespace {

// These tests run the menu dialogs by opening one with ModalMng's Init and its key, tapping
// controls by name, and comparing the texts, the static player record, the settings store, the
// click count and the opened links. Most cases run in a DialogGame launched afresh by SetUp; the
// language cases launch it again in their own language, and the in-game cases at the end go
// through start-up to the start menu first. A dialog takes its values from the record and settings
// when it opens, so a test sets them before Init. The record, the area, the reward-service flag
// and processFlag belong to classes and not to the launched game, so they have to be set or put
// back by hand.
class MenuDialogs : public testing::GameTest<testing::DialogGame> {
 protected:
  void SetUp() override { open("en"); }
  // A test may call this again to change the language, which launches a new game. processFlag is
  // static and the tests read it as the dialogs' lock, so it is cleared after each launch.
  void open(const std::string& lang) {
    launchIn(lang, std::make_unique<testing::DialogGame>());
    CmnMng::processFlag = false;
  }
  ModalMng& modal() { return *game->modal; }
  tv::TextEntry& nameEntry() { return *modal().SetNameInput.get(); }
  const std::vector<std::string>& opened() { return app->openedUrls(); }
};

TEST_F(MenuDialogs, EachOpensLockedAndClosesWithItsOwnControl) {
  // key, container, close control, clicks on opening
  const std::vector<std::tuple<std::string, std::string, std::string, int>> cases = {
      {"Howto", "HowtoContent", "HowtoCloseBtn", 1},
      {"Setting", "SettingContent", "SetCloseBtn", 1},
      {"Review", "ReviewContent", "ReviewCancelBtn", 0},
      {"EventAd", "EventAdContent", "EventAdCloseBtn", 0},
  };
  for (const auto& [type, container, close, openClicks] : cases) {
    SCOPED_TRACE(type);
    // Clicks are compared as a difference because the count runs on through all four cases. Howto
    // and Setting end two above this value, one for opening and one for closing; Review and
    // EventAd open silently and end one above it.
    const int before = clicks();
    modal().Init(type);
    EXPECT_TRUE(CmnMng::processFlag);
    EXPECT_EQ(modal().nowObject.get(), named(container));
    EXPECT_TRUE(shown(container));
    EXPECT_EQ(clicks() - before, openClicks);
    tap(close);
    EXPECT_FALSE(modal().IsShown());
    EXPECT_FALSE(CmnMng::processFlag);
    EXPECT_FALSE(named(container)->activeSelf());
    EXPECT_EQ(clicks() - before, openClicks + 1);
  }
}

TEST(PlayerName, CleanedAsTheBackendDoes) {
  // The third input is written in two pieces because a hex escape takes in every hex digit after
  // it, so the b would otherwise join the 7F. The last input has fifteen letters and then a space:
  // the cut at sixteen leaves that space at the end, and a second trim takes it off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bob", "Bob"},
      {"  Bob\t ", "Bob"},
      {"B\x01o\x7F"
       "b",
       "Bob"},
      {"\x01\x02\x1B\n", ""},
      {"   \u3000 ", ""},
      {std::string(1000, 'a'), std::string(16, 'a')},
      // Sixteen characters, not bytes.
      {"たたたたたたたたたたたたたたたたたた", "たたたたたたたたたたたたたたたた"},
      {"\u202EevilName", "evilName"},
      {"ok\xFF\xFE", "ok"},
      // A cut that ends in white space is trimmed again.
      {"abcdefghijklmno pqr", "abcdefghijklmno"},
  };
  for (const auto& [typed, clean] : cases) EXPECT_EQ(cleanPlayerName(typed), clean) << typed;
}

TEST_F(MenuDialogs, NameIsStoredCleanedOrPutBack) {
  DataMng::UserData.Name = "ALICE";
  modal().Init("Setting");
  EXPECT_EQ(nameEntry().text(), "ALICE");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", "ALICE"},                                // white space only: put back
      {"\x01\x02\x03", "ALICE"},                       // controls only: put back
      {std::string(1000, 'z'), std::string(16, 'z')},  // cut, never stored as typed
      {"  Marie ", "Marie"},
  };
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed.substr(0, 20));
    // The dialog stays open through all the cases, so the field still shows the last stored name
    // and is emptied before typing. An input that cleans to nothing must bring the old name back
    // into both the record and the field.
    nameEntry().setText("");
    tap("SetNameInput");
    nameEntry().type(typed);
    tap("SetNameBtn");
    EXPECT_EQ(DataMng::UserData.Name, stored);
    EXPECT_EQ(DataMng::RecordJson()["Name"], stored);  // what the store holds
    EXPECT_EQ(nameEntry().text(), stored);
    // Only the sixteen z's are swapped for ALICE, so the last case starts from a short known name.
    // Saving keeps the stored record in step with the one in memory.
    DataMng::UserData.Name = stored == std::string(16, 'z') ? "ALICE" : stored;
    DataMng::mng->Save(false);
  }
}

// The rate is wins over games played, with two decimals: 3 of 7 gives 42.86. No games played gives
// 0.00 even when wins are recorded, and one win in a million games rounds down to 0.00.
TEST_F(MenuDialogs, RateTextNeverDividesByZero) {
  const std::vector<std::tuple<int, int, std::string>> cases = {
      {7, 3, "42.86 %"}, {0, 0, "0.00 %"},   {0, 4, "0.00 %"},
      {5, 0, "0.00 %"},  {3, 3, "100.00 %"}, {1000000, 1, "0.00 %"},
  };
  for (const auto& [played, won, text] : cases)
    EXPECT_EQ(ModalMng::RateText(played, won), text) << played << " " << won;
}

TEST_F(MenuDialogs, SettingsShowTheRecord) {
  // The graph takes a fraction while the text shows a percentage, so 3 wins in 7 games fill about
  // 0.4286 beside "42.86 %". The record is set before each opening, and the dialog is closed at
  // the end of the round so that the next Init reads the new values.
  for (auto [played, won, rate, fill] :
       {std::tuple{7, 3, "42.86 %", 3.0f / 7}, std::tuple{0, 0, "0.00 %", 0.0f}}) {
    DataMng::UserData.PlayCnt = played;
    DataMng::UserData.WinCnt = won;
    modal().Init("Setting");
    EXPECT_EQ(text("SetPlayText")->text, std::to_string(played));
    EXPECT_EQ(text("SetWinText")->text, std::to_string(won));
    EXPECT_EQ(text("SetAveText")->text, rate);
    EXPECT_NEAR(modal().SetAveGraph->fillAmount, fill, 1e-4);
    EXPECT_EQ(text("SetVerText")->text, "Version " + app->device().appVersion);
    modal().CloseBtnControl();
  }
}

// The click follows the state after the tap: switching off is silent, switching on is heard. The
// button's alpha shows the same state, 0.8 for off and 1.0 for on.
TEST_F(MenuDialogs, SoundSwitchClicksOnlyWhenTurnedOn) {
  modal().Init("Setting");
  const int before = clicks();
  tap("SetSoundBtn");
  EXPECT_FALSE(DataMng::UserData.Sound);
  EXPECT_EQ(clicks(), before);  // off: that tap is silent
  EXPECT_FLOAT_EQ(modal().SetSoundBtn->color.a, 0.8f);
  tap("SetSoundBtn");
  EXPECT_TRUE(DataMng::UserData.Sound);
  EXPECT_EQ(clicks(), before + 1);
  EXPECT_FLOAT_EQ(modal().SetSoundBtn->color.a, 1.0f);
  EXPECT_TRUE(DataMng::RecordJson()["Sound"]);
}

TEST_F(MenuDialogs, MusicStopsAtOnceAndComesBackAtLowVolume) {
  auto& audio = dynamic_cast<tv::NullAudio&>(app->audio());
  (void)DataMng::mng->Music();  // rendered before the switch needs it
  // The music is started by hand so that the first tap has something to stop; otherwise the check
  // for an empty musicPlaying would hold without the switch doing anything.
  audio.playMusic(DataMng::mng->Music(), true);
  modal().Init("Setting");
  tap("SetMusicBtn");
  EXPECT_FALSE(DataMng::UserData.Music);
  EXPECT_TRUE(audio.musicPlaying.empty());
  EXPECT_FLOAT_EQ(modal().SetMusicBtn->color.a, 0.8f);
  tap("SetMusicBtn");
  EXPECT_TRUE(DataMng::UserData.Music);
  EXPECT_EQ(audio.musicPlaying, DataMng::mng->Music().name);
  EXPECT_FLOAT_EQ(audio.musicVolume(), 0.3f);
  EXPECT_FALSE(DataMng::RecordJson()["Music"].is_null());
}

TEST_F(MenuDialogs, LinksOpenTheirAddresses) {
  modal().Init("Setting");
  tap("SetContactBtn");
  // The list of opened links only grows within a test, so a size still at one after the next two
  // taps proves that neither opened anything.
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened().back(), DataMng::ContactMailLink());
  // No app-service origin here: "More" and "Privacy" have nothing to open.
  tap("SetMoreBtn");
  tap("SetPrivacyBtn");
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_TRUE(modal().IsShown());
  // The address is built by a static function of the origin, so it can be checked here with an
  // origin that the launched game does not have. An empty origin gives an empty address.
  EXPECT_EQ(ModalMng::MoreUrl("https://apps.test"),
            "https://apps.test/applist/all.php?Name=Talvorine");
  EXPECT_EQ(ModalMng::MoreUrl(""), "");
}

// The box needs both the area JP and the available flag. The openings go through neither, JP
// alone, both, and the flag alone, closing in between because the choice is made on opening.
TEST_F(MenuDialogs, RewardPointBoxOnlyInJapan) {
  MarvoltSDK::available = false;
  modal().Init("Setting");
  EXPECT_FALSE(shown("MvltObj"));
  auto* card = dynamic_cast<tv::UiNode*>(named("SettingCard"));
  // The card's height without the box. It must grow when the box is shown and come back to exactly
  // this value when the area changes again.
  const float small = card->rect.size.y;
  modal().CloseBtnControl();

  DataMng::Area = "JP";
  modal().Init("Setting");
  EXPECT_FALSE(shown("MvltObj")) << "not before the start-up checks have passed";
  modal().CloseBtnControl();
  MarvoltSDK::available = true;
  modal().Init("Setting");
  EXPECT_TRUE(shown("MvltObj"));
  EXPECT_GT(card->rect.size.y, small);
  // Nobody is signed in to the service.
  EXPECT_TRUE(shown("MvltDiscriptText"));
  EXPECT_EQ(text("MvltDiscriptText")->text, "左のリンクより\nログインしてください");
  EXPECT_FALSE(shown("MvltVideoButton"));
  EXPECT_FALSE(shown("MvltClearText"));
  modal().CloseBtnControl();
  DataMng::Area = "EN";
  modal().Init("Setting");
  EXPECT_FLOAT_EQ(card->rect.size.y, small);
  // The flag is static and would otherwise stay on for the tests that run later in the same
  // process.
  MarvoltSDK::available = false;
}

// Runs its tests once for each language. SetUp has already opened the game in English, so each
// test opens it again with its parameter.
class MenuDialogTexts : public MenuDialogs, public ::testing::WithParamInterface<std::string> {};

TEST_P(MenuDialogTexts, FollowTheLanguage) {
  const bool ja = GetParam() == "ja";
  open(GetParam());
  ASSERT_EQ(modal().HowtoTexts.size(), modal().HowtoJp.size());
  ASSERT_EQ(modal().ReviewText.size(), modal().ReviewTextJp.size());
  // The texts are copied before the dialog is opened, while they still hold the English wording
  // they were built with. In English, Init must leave them as they are; in Japanese, it must
  // replace each with the entry of HowtoJp at the same index, which is why the sizes are asserted
  // first.
  std::vector<std::string> english;
  for (const auto& t : modal().HowtoTexts) english.push_back(t->text);
  modal().Init("Howto");
  for (size_t i = 0; i < modal().HowtoTexts.size(); ++i)
    EXPECT_EQ(modal().HowtoTexts[i]->text, ja ? modal().HowtoJp[i] : english[i]) << i;
  // A picture and a caption for each of the six kinds of line.
  EXPECT_EQ(app->scene().findAllNamed("LinePicture").size(), 6u);
  // 24 lit pieces over six pictures come to four for a line.
  EXPECT_EQ(app->scene().findAllNamed("Lit").size(), 24u);
  modal().CloseBtnControl();

  modal().Init("Review");
  EXPECT_EQ(text("ReviewText[0]")->text, ja ? "TALVORINEは楽しい？" : "ENJOYING TALVORINE?");
  modal().CloseBtnControl();

  // The first number is the entries left and not the videos watched: paying a video lowers
  // EventAdPlay by one. With 2 left of 3 the text reads 2/3, the same in both languages.
  DataMng::UserData.EventAdPlay = 2;
  DataMng::EventData.AdCount = 3;
  modal().Init("EventAd");
  EXPECT_EQ(text("EventAdCountText")->text, "TODAY 2/3");
  EXPECT_EQ(modal().EventAdButtonText->text, ja ? "広告を再生" : "PLAY AD");
  EXPECT_EQ(text("EventDiscriptAdText")->text,
            ja ? "動画広告を最後まで再生すると\nゲームに1度参加できます。\n\n広告再生後に広告を"
                 "閉じると\nすぐにマッチングが始まります。"
               : "You can play the game once\nby playing video ad to the end.\n\nMatching "
                 "begins as soon as\nclose ad after video playing.");
}

// Covers every TEST_P of the suite, including the one defined further down, because GoogleTest
// puts the instances together when the program starts and not at this line.
INSTANTIATE_TEST_SUITE_P(Lang, MenuDialogTexts, ::testing::Values("en", "ja"));

// The computer's strength and the hints switch, in the settings store.
class PlaySettings : public MenuDialogs {
 protected:
  // Strength and hints live in this key-value store, apart from the player record that holds the
  // name, sound and music.
  tv::SettingsStore& store() { return app->settings(); }
  tv::Button& segment(int i) {
    return *dynamic_cast<tv::Button*>(named("SetStrengthBtn[" + std::to_string(i) + "]"));
  }
  tv::Button& hintSwitch() { return *dynamic_cast<tv::Button*>(named("SetHintBtn")); }
  std::string hintState() { return dynamic_cast<tv::Text*>(hintSwitch().find("State"))->text; }
  // Only the chosen segment is filled with the accent colour.
  void expectChosen(int chosen) {
    // All three segments are checked, so a former choice that stays highlighted fails as surely as
    // a new one that does not light up.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const bool on = i == chosen;
      EXPECT_EQ(segment(i).color, on ? style::kAccent : style::kSurfaceHigh);
      EXPECT_EQ(style::label(segment(i))->color, on ? style::kInk : style::kText);
    }
  }
};

TEST_F(PlaySettings, OpensOnWhatIsStored) {
  modal().Init("Setting");
  expectChosen(0);  // nothing stored: Casual, hints off
  EXPECT_EQ(hintState(), "OFF");
  EXPECT_FLOAT_EQ(hintSwitch().color.a, 0.8f);
  modal().CloseBtnControl();

  // Written straight to the store while the dialog is closed, so the next opening can only have
  // got these values by reading them.
  store().setString(play_settings::kStrengthKey, "master");
  store().setInt(play_settings::kHintsKey, 1);
  modal().Init("Setting");
  expectChosen(2);
  EXPECT_EQ(hintState(), "ON");
  EXPECT_FLOAT_EQ(hintSwitch().color.a, 1.0f);
  modal().CloseBtnControl();

  // A word the game does not know reads as Casual.
  store().setString(play_settings::kStrengthKey, "godlike");
  modal().Init("Setting");
  expectChosen(0);
  EXPECT_EQ(play_settings::strength(), solver::Strength::kCasual);
}

TEST_F(PlaySettings, TapsAreStoredAtOnceWithTheClick) {
  modal().Init("Setting");
  // Master is tapped twice in a row on purpose: the chosen segment is not a toggle, so a second
  // tap keeps the value and still clicks.
  const struct {
    int tap;
    const char* stored;
  } cases[] = {{1, "strong"}, {2, "master"}, {2, "master"}, {0, "casual"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tap);
    const int before = clicks();
    tap(segment(c.tap));
    EXPECT_EQ(store().getString(play_settings::kStrengthKey), c.stored);
    EXPECT_EQ(clicks(), before + 1);
    expectChosen(c.tap);
  }
  // Hints start off because nothing is stored, so the first tap turns them on and the second off.
  for (const auto& [on, state, stored] : {std::tuple{true, "ON", 1}, {false, "OFF", 0}}) {
    tap(hintSwitch());
    EXPECT_EQ(play_settings::hints(), on);
    // The default of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(store().getInt(play_settings::kHintsKey, -1), stored);
    EXPECT_EQ(hintState(), state);
  }
  // With the sound off the tap still stores, silently.
  DataMng::UserData.Sound = false;
  const int before = clicks();
  tap(segment(1));
  EXPECT_EQ(play_settings::strength(), solver::Strength::kStrong);
  EXPECT_EQ(clicks(), before);
}

TEST_P(MenuDialogTexts, StrengthAndHintsFollowTheLanguage) {
  const bool ja = GetParam() == "ja";
  open(GetParam());
  modal().Init("Setting");
  EXPECT_EQ(text("SetStrengthCaption")->text, ja ? "コンピューター" : "COMPUTER");
  EXPECT_EQ(style::label(*dynamic_cast<tv::Button*>(named("SetHintBtn")))->text,
            ja ? "ヒント" : "HINTS");
  const char* en[] = {"CASUAL", "STRONG", "MASTER"};
  const char* jp[] = {"ふつう", "つよい", "達人"};
  for (int i = 0; i < 3; ++i) {
    auto* b = dynamic_cast<tv::Button*>(named("SetStrengthBtn[" + std::to_string(i) + "]"));
    EXPECT_EQ(style::label(*b)->text, ja ? jp[i] : en[i]) << i;
  }
}

TEST_F(MenuDialogs, EventVideoEntryIsSavedAtOnce) {
  DataMng::UserData.EventAdPlay = 2;
  DataMng::EventData.AdCount = 3;
  // Puts the two entries in the store, so that the 1 read back later can only come from the save
  // made when the video was paid.
  DataMng::mng->Save(false);
  modal().Init("EventAd");
  tap("EventAdButton");
  EXPECT_EQ(CmnMng::RewardType, "EventPlay");
  // The dispatch pays the watched video.
  modal().EventAdVideoAdEnd();
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 1);
  EXPECT_FALSE(modal().IsShown());
  EXPECT_TRUE(GmMng::eventFlag);
  EXPECT_EQ(GmMng::playMode, "online");
  // Read back from the store, as the next start would.
  DataMng::UserData.EventAdPlay = 9;
  // Memory holds a false 9 at this point, so finding 1 afterwards proves that the value came from
  // the store.
  DataMng::mng->Load();
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 1);
  // Never below nothing.
  DataMng::UserData.EventAdPlay = 0;
  modal().EventAdVideoAdEnd();
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 0);
}

TEST_F(MenuDialogs, StackedDialogsCloseTopFirst) {
  modal().Init("Setting");
  modal().Init("Review");
  // The alert's kind is set before Init.
  ModalMng::AlertType = "EventEnd";
  modal().Init("Alert");
  app->frame();
  // The upper dialogs take the taps meant for the one below.
  tap("SetSoundBtn");
  EXPECT_TRUE(DataMng::UserData.Sound);
  // Each tap closes the top dialog and makes the one beneath current again: the alert gives way to
  // Review, then Review to Setting. The lock has to hold until the last one is closed, or the menu
  // behind would open up while Setting is still shown.
  for (auto [button, top] : {std::pair{"AlertButton", "Review"}, {"ReviewCancelBtn", "Setting"}}) {
    tap(button);
    EXPECT_EQ(modal().contType, top);
    EXPECT_TRUE(modal().IsShown());
    EXPECT_TRUE(CmnMng::processFlag);
    EXPECT_TRUE(shown("SettingContent"));
  }
  tap("SetSoundBtn");  // reachable again
  EXPECT_FALSE(DataMng::UserData.Sound);
  tap("SetCloseBtn");
  EXPECT_FALSE(modal().IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(MenuDialogs, ReviewAnswersStoreTheSameTwoSettings) {
  DataMng::UserData.WinCnt = 6;
  auto answer = [&](const char* button) {
    // Both keys are deleted before each answer. Otherwise the second and third answers would pass
    // on what the first had stored.
    app->settings().deleteKey("ReviewAskedVersion");
    app->settings().deleteKey("ReviewAskedWins");
    modal().Init("Review");
    tap(button);
    EXPECT_FALSE(modal().IsShown()) << button;
    return std::pair{app->settings().getString("ReviewAskedVersion"),
                     app->settings().getInt("ReviewAskedWins")};
  };
  const auto review = answer("ReviewBtn");
  EXPECT_EQ(review, (std::pair<std::string, int>{app->device().appVersion, 6}));
  EXPECT_EQ(answer("ReviewCancelBtn"), review);
  EXPECT_EQ(answer("FeedbackBtn"), review);
  // Three answers open two links: the review button the first, the feedback button the second, and
  // cancelling none.
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_EQ(opened()[1].rfind("mailto:", 0), 0u);
  EXPECT_NE(opened()[1].find("?subject=TALVORINE_Linux_" + app->device().appVersion),
            std::string::npos);
}

// The arguments are the wins now, the version last asked in, the wins at that time and the running
// version. Five wins must have come since the last request: 9 after 5 is four and too few, 10
// after 5 is just enough. In the same version it is never due again, whatever the wins.
TEST(ReviewRequest, DueAfterFiveWinsOncePerVersion) {
  EXPECT_FALSE(ModalMng::ReviewDue(4, "", 0, "1.0"));
  EXPECT_TRUE(ModalMng::ReviewDue(5, "", 0, "1.0"));
  EXPECT_FALSE(ModalMng::ReviewDue(9, "1.0", 5, "1.0"));  // asked in this version
  EXPECT_FALSE(ModalMng::ReviewDue(9, "1.0", 5, "1.1"));  // too few wins since
  EXPECT_TRUE(ModalMng::ReviewDue(10, "1.0", 5, "1.1"));
}

// --- In the whole game -----------------------------------------------------------

class MenuDialogsInGame : public testing::ShellTest {};

TEST_F(MenuDialogsInGame, StartMenuButtonsOpenSettingsAndHowto) {
  open();
  endStartUp();
  toStartMenu();
  tap("SettingBtn");
  EXPECT_EQ(game->state()["dialog"], "Setting");
  tap("SetCloseBtn");
  tap("HowtoBtn");
  EXPECT_EQ(game->state()["dialog"], "Howto");
  tap("HowtoCloseBtn");
  EXPECT_TRUE(game->state()["dialog"].is_null());
}

TEST_F(MenuDialogsInGame, ReviewRequestWaitsForTheStartMenu) {
  open();
  // Five wins with no earlier request is the lowest count at which the review is due. The test
  // never opens the dialog itself; the game has to do so in a frame on the start menu.
  DataMng::UserData.WinCnt = 5;
  DataMng::mng->Save(false);
  endStartUp();
  app->frame();
  EXPECT_TRUE(game->state()["dialog"].is_null());  // not over the title
  toStartMenu();
  app->frame();
  EXPECT_EQ(game->state()["dialog"], "Review");
  tap("ReviewCancelBtn");
  // Gives the game further frames on the start menu in which it could wrongly ask again.
  app->frames(3);
  EXPECT_TRUE(game->state()["dialog"].is_null());  // once per run and version
}

// Unlike the case that calls EventAdVideoAdEnd directly, this one lets the video service finish
// and the next frame pay the entry, so the whole path from the button to the match start is run.
TEST_F(MenuDialogsInGame, WatchedEventVideoStartsTheMatch) {
  open();
  endStartUp();
  toStartMenu();
  DataMng::UserData.EventAdPlay = 1;
  video->completeInit();
  video->setAvailable(true);
  app->frame();
  ModalMng::mng->Init("EventAd");
  tap("EventAdButton");
  // Asserted because finishing a video that is not showing would make the checks below
  // meaningless.
  ASSERT_TRUE(video->showing());
  video->finish();
  app->frame();
  EXPECT_EQ(DataMng::UserData.EventAdPlay, 0);
  EXPECT_TRUE(game->state()["dialog"].is_null());
  EXPECT_TRUE(GmMng::eventFlag);
  EXPECT_STREQ(NetMng::mng->phaseName(), "connecting");
  EXPECT_TRUE(NetMng::paidWithVideo) << "a start that fails gives the video entry back";
  EXPECT_TRUE(CmnMng::processFlag);  // held by the match start until its cover opens
}

TEST_F(MenuDialogsInGame, CollectionAndShopCloseBackToTheStartMenu) {
  open();
  endStartUp();
  toStartMenu();
  for (const char* type : {"Design", "Shop"}) {
    SCOPED_TRACE(type);
    ModalMng::mng->Init(type);
    ASSERT_EQ(game->state()["dialog"], type);
    // The collection takes the header and menus away for its preview.
    named("StartTop")->setActive(false);
    named("StartMenus")->setActive(false);
    ModalMng::mng->Init("Alert");  // stacked: the alert closes first
    // Closing the alert must bring back the dialog beneath it, not the bare start menu. Only the
    // second close empties the state and releases the lock.
    ModalMng::mng->OnAlertButton();
    ASSERT_EQ(game->state()["dialog"], type);
    ModalMng::mng->CloseBtnControl();
    EXPECT_TRUE(game->state()["dialog"].is_null());
    EXPECT_FALSE(CmnMng::processFlag);
    // The header and menus are hidden above for both types, but their return is expected here only
    // from closing the collection.
    if (std::string(type) == "Design") {
      EXPECT_TRUE(shown("StartTop"));
      EXPECT_TRUE(shown("StartMenus"));
    }
  }
}

}  // namespace
}  // namespace talvorine
