// The title and the start menu through the real input path: the start
// button loading until start-up ends, the cover onto the title, the title's
// buttons, the start menu's opening ("start", then "fromStart"), the board's
// scale, the event button's rule, the play buttons and the input lock, the
// random match's guest fallback, the header switch of CvsMng, and the back
// key.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/audio/audio.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/shell/cvs_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/start_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine {
namespace {

using std::chrono::seconds;

class Title : public testing::ShellTest {};

int musicPlays(tv::App& app) {
  int n = 0;
  for (const auto& p : dynamic_cast<tv::NullAudio&>(app.audio()).played)
    if (p.music) ++n;
  return n;
}

TEST_F(Title, LoadsUnderTheCoverUntilStartUpEnds) {
  open(/*held=*/true);
  EXPECT_TRUE(shown("LoadSceneObj"));
  EXPECT_TRUE(shown("BottomMenus"));
  EXPECT_TRUE(shown("CvrImage")) << "the app starts covered";
  EXPECT_FALSE(button("StartButton").interactable);
  EXPECT_FALSE(named("StartButtonTextObj")->activeSelf());
  EXPECT_EQ(text("StartButtonText")->text, "NOW LOADING");
  EXPECT_EQ(text("VersionText")->text, "Version " + app->device().appVersion);
  run(3);
  EXPECT_TRUE(shown("CvrImage")) << "nothing opens before start-up ends";
  EXPECT_EQ(text("StartButtonText")->text, "NOW LOADING");

  // The cover opens onto the title; the text appears once it is open.
  LoadMng::mng->Init();
  run(0.4f);
  EXPECT_TRUE(shown("CvrImage"));
  EXPECT_FALSE(named("StartButtonTextObj")->activeSelf());
  run(0.5f);
  EXPECT_FALSE(shown("CvrImage"));
  EXPECT_TRUE(shown("StartButtonTextObj"));
  EXPECT_FALSE(shown("StartLoadingDots"));
  EXPECT_FALSE(CmnMng::processFlag) << "the opening releases the lock";
  EXPECT_FALSE(button("StartButton").interactable) << "only the end of start-up enables it";
  CmnMng::mng->AdInit();
  EXPECT_EQ(text("StartButtonText")->text, "START GAME");
  EXPECT_TRUE(button("StartButton").interactable);
}

// Whichever of the chain's end and the advertising service's readiness
// comes first enables the button; the second changes nothing.
TEST_F(Title, EitherOrderEnablesTheStartButtonOnce) {
  for (bool serviceFirst : {true, false}) {
    SCOPED_TRACE(serviceFirst ? "service first" : "chain first");
    open(/*held=*/true);
    auto service = [&] {
      video->completeInit();
      app->frame();
    };
    if (serviceFirst) {
      service();
      EXPECT_EQ(text("StartButtonText")->text, "START GAME");
      EXPECT_TRUE(button("StartButton").interactable);
      EXPECT_TRUE(shown("CvrImage")) << "ready before the title is open";
      endStartUp();
    } else {
      endStartUp();
      EXPECT_TRUE(button("StartButton").interactable);
      service();
    }
    run(1);
    EXPECT_EQ(text("StartButtonText")->text, "START GAME");
    EXPECT_TRUE(button("StartButton").interactable);
    EXPECT_TRUE(shown("StartButtonText"));
    EXPECT_TRUE(shown("LoadSceneObj"));
    EXPECT_FALSE(shown("StartMenus"));
    EXPECT_FALSE(shown("CvrImage"));
    EXPECT_EQ(video->initCalls(), 1);
  }
}

TEST_F(Title, StartLeadsThroughTheCoverToTheStartMenuOnce) {
  open();
  ASSERT_TRUE(runUntil([&] { return !shown("CvrImage"); }, 5)) << "start-up ends by itself";
  EXPECT_TRUE(button("StartButton").interactable);
  const int clicks0 = clicks();
  tap("StartButton");
  EXPECT_EQ(clicks(), clicks0 + 1);
  EXPECT_TRUE(CmnMng::processFlag) << "held through the screen change";
  ASSERT_TRUE(runUntil([&] { return shown("StartMenus") && !CmnMng::processFlag; }, 5));
  EXPECT_FALSE(shown("LoadSceneObj"));
  EXPECT_FALSE(shown("BottomMenus"));
  EXPECT_TRUE(shown("StartTop"));
  EXPECT_TRUE(shown("LogoImage"));
  EXPECT_FLOAT_EQ(UiMng::mng->GmCube->scale.y, StartMng::kBoardScale);
  EXPECT_TRUE(StartMng::mng->firstFlag);
  DataMng::mng->Music();  // its rendering ends (a worker thread), then it can play
  app->frame();
  EXPECT_EQ(musicPlays(*app), 1) << "the first opening starts the music";

  // A match and back: the board at full size, then the start menu again with
  // "fromStart", which leaves the music alone; the title never returns.
  tap("CpuMatchBtn");
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5));
  EXPECT_FLOAT_EQ(UiMng::mng->GmCube->scale.y, 1.0f);
  EXPECT_FALSE(shown("StartMenus"));
  GmMng::mng->BackBtnControl();
  ASSERT_TRUE(runUntil([&] { return shown("StartMenus") && !CmnMng::processFlag; }, 5));
  EXPECT_FLOAT_EQ(UiMng::mng->GmCube->scale.y, StartMng::kBoardScale);
  EXPECT_EQ(musicPlays(*app), 1);
  EXPECT_FALSE(shown("LoadSceneObj"));
}

// A start mode waits for the same start-up, then opens straight onto the
// match: the title stays under the cover and the start menu never shows.
TEST_F(Title, StartModeWaitsForStartUpThenOpensOntoTheMatch) {
  open(/*held=*/true, "en", "pvc");
  run(2);
  EXPECT_FALSE(GmMng::playFlag) << "start-up has not ended";
  EXPECT_TRUE(shown("CvrImage"));
  endStartUp();
  EXPECT_FALSE(named("LoadSceneObj")->activeSelf());
  bool coverOpenedEarly = false;
  ASSERT_TRUE(runUntil(
      [&] {
        coverOpenedEarly |= !shown("CvrImage") && !GmMng::playFlag;
        return GmMng::playFlag && !CmnMng::processFlag;
      },
      5));
  EXPECT_FALSE(coverOpenedEarly) << "the first opening is onto the match";
  EXPECT_EQ(GmMng::playMode, "pvc");
  EXPECT_FALSE(shown("StartMenus"));
  EXPECT_FALSE(StartMng::mng->firstFlag);
}

TEST_F(Title, ContactAndPrivacyOpenTheirAddresses) {
  for (const char* lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    open(false, lang);
    ASSERT_TRUE(runUntil([&] { return !shown("CvrImage"); }, 5));
    tap("ContactBtn");
    ASSERT_FALSE(app->openedUrls().empty());
    EXPECT_EQ(app->openedUrls().back(), DataMng::ContactMailLink());
    EXPECT_EQ(app->openedUrls().back().rfind("mailto:", 0), 0u);

    // The privacy page opens inside the app (zv_webview_mng_test.cpp); with
    // no app service there is no page, and nothing goes to the browser.
    const size_t opened = app->openedUrls().size();
    tap("PrivacyBtn");
    EXPECT_EQ(app->openedUrls().size(), opened) << "no app service, no page";
    EXPECT_FALSE(shown("ZVWebView"));
    EXPECT_TRUE(shown("LoadSceneObj")) << "the title stays";
  }
}

TEST_F(Title, EventButtonNeedsAKnownEventStillShown) {
  open();
  toStartMenu();
  const DateTime now = date_time::parse("2026-12-24 12:00:00").value();
  app->wallClock().set(now);
  struct Case {
    int id;
    DateTime dispEnd;
    bool open;
  } cases[] = {{0, now + seconds{3600}, false},
               {7, now + seconds{3600}, true},
               {7, now, true},
               {7, now - seconds{1}, false}};
  for (const auto& c : cases) {
    DataMng::EventData.ID = c.id;
    DataMng::EventData.DispEndTime = c.dispEnd;
    StartMng::mng->Init();
    run(1);
    EXPECT_EQ(button("EventButton").interactable, c.open)
        << "id " << c.id << " end " << date_time::format(c.dispEnd);
  }
}

TEST_F(Title, PlayButtonsWaitForTheLock) {
  open();
  toStartMenu();
  GmMng::eventFlag = true;
  CmnMng::processFlag = true;
  tap("PlayerMatchBtn");
  run(1);
  EXPECT_FALSE(UiMng::mng->CoverBusy()) << "a held lock drops the tap";
  CmnMng::processFlag = false;
  tap("PlayerMatchBtn");
  EXPECT_EQ(GmMng::playMode, "pvp");
  EXPECT_FALSE(GmMng::eventFlag) << "a match from the start menu is never an event match";
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
  EXPECT_FALSE(shown("StartMenus"));
  EXPECT_FALSE(shown("LoadSceneObj"));
}

// Without a room service a random match plays the guest fallback at once,
// presented as the side that joined.
TEST_F(Title, RandomMatchEndsInTheGuestFallback) {
  open();
  toStartMenu();
  tap("OnlineMatchBtn");
  EXPECT_TRUE(CmnMng::processFlag) << "the connection holds the lock";
  tap("CpuMatchBtn");
  EXPECT_NE(GmMng::playMode, "pvc") << "the scrim and the lock keep the menu out";
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5));
  EXPECT_EQ(GmMng::playMode, "offline");
  EXPECT_FALSE(GmMng::eventFlag);
  EXPECT_EQ(GmMng::playerTurn, 2);
  EXPECT_EQ(GmMng::rivalTurn, 1);
  EXPECT_EQ(DataMng::UserData.NetRoomID.size(), 17u + 6u);
  EXPECT_TRUE(DataMng::UserData.NetRoomID.ends_with("_dummy"));
}

TEST_F(Title, CvsMngSwitchesTheGroupsAndStartsTheMatch) {
  open();
  toStartMenu();
  CvsMng cvs;
  cvs.StartTop = named("StartTop");
  cvs.GmTop = named("GmTop");
  cvs.StartBot = named("StartMenus");
  cvs.GmBot = named("GmMenus");
  cvs.LogoImage = named("LogoImage");
  GmMng::playMode = mode::kPvc;
  cvs.GmStartBtnControl("ignored");
  EXPECT_FALSE(named("StartTop")->activeSelf());
  EXPECT_FALSE(named("StartMenus")->activeSelf());
  EXPECT_FALSE(named("LogoImage")->activeSelf());
  EXPECT_TRUE(named("GmTop")->activeSelf());
  EXPECT_TRUE(named("GmMenus")->activeSelf());
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag; }, 5));
  EXPECT_EQ(GmMng::playMode, "pvc") << "the match plays the current mode";
}

TEST_F(Title, BackKeyQuitsAtOnceAndChargesARunningMatch) {
  open();
  toStartMenu();
  tap("CpuMatchBtn");
  ASSERT_TRUE(runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5));
  DataMng::UserData.RankingKeepScore = 0;
  tv::InputEvent back;
  back.type = tv::InputEvent::Type::Key;
  back.key = tv::Key::Back;
  app->input().push(back);
  app->frame();
  EXPECT_TRUE(app->quitRequested());
  EXPECT_EQ(DataMng::UserData.RankingKeepScore, -64) << "the quit rule of a running match";
}

}  // namespace
}  // namespace talvorine
