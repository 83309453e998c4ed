// The in-app web page panel over the scripted web view: the page and title
// of each device language from both openers, the opening and closing slides
// with the web view following the area, the input lock and the close taps it
// turns away (during either slide), a failed page that still closes, the
// layout for both screen kinds, and the panel's own overlay coming and going.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"
#include "engine/webview/scripted_web_view.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/scene/service_scene.hpp"
#include "game/scene/webview_panel.hpp"
#include "game/services/zorvane.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

constexpr const char* kSite = "https://site.test";

// The dialog layer with the app service's overlay (its checks passed), the
// panel on it, and the title's manager for its privacy button.
class PanelGame final : public testing::DialogGame {
 public:
  explicit PanelGame(std::string site) : site_(std::move(site)) {}

  std::unique_ptr<UiMng> ui;
  std::unique_ptr<Zorvane> zorvane;
  std::unique_ptr<ZVWebViewMng> panel;
  std::unique_ptr<LoadMng> load;

 protected:
  void buildUnder(tv::App& app) override {
    ui = std::make_unique<UiMng>();
    ServiceScene service = buildServiceScene(app.scene());
    zorvane = std::make_unique<Zorvane>(service);
    // What the end of the checks leaves: the overlay and its blocker off.
    service.canvas->setActive(false);
    service.boxCollider->setActive(false);
    panel = std::make_unique<ZVWebViewMng>(buildWebViewPanel(*service.canvas), site_);
    load = std::make_unique<LoadMng>();
  }

 private:
  std::string site_;
};

class WebViewPanelTest : public testing::GameTest<PanelGame> {
 protected:
  void open(const std::string& lang = "en", const std::string& site = kSite) {
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    fresh(config);
    launch(std::make_unique<PanelGame>(site));
    CmnMng::processFlag = false;  // the title, ready for taps
  }
  tv::ScriptedWebViewHost& host() {
    return dynamic_cast<tv::ScriptedWebViewHost&>(app->webViews());
  }
  ZVWebViewMng& panel() { return *game->panel; }
  float contentY() { return panel().Content.get()->rect.position.y; }
  bool overlayOn() { return game->zorvane->canvas.get()->activeSelf(); }
  // Frames until `done`, at most `frames` of them.
  template <class Pred>
  bool runUntil(Pred done, int frames = 120) {
    for (int i = 0; i < frames && !done(); ++i) app->frame();
    return done();
  }
  // The area's rect on screen as the layout places it now.
  tv::Rect areaRect() {
    tv::layoutUi(app->scene().root(), app->screenWidth(), app->screenHeight());
    return named("ZVWebviewArea")->screenRect();
  }
  // Opens the panel through the title's button and waits for the opening's end.
  tv::ScriptedWebView& openFully() {
    LoadMng::mng->OnMenuButton(LoadMng::kPrivacy);
    EXPECT_TRUE(runUntil([&] { return !CmnMng::processFlag; }));
    return *host().last();
  }
  float half() {
    return 640.0f / static_cast<float>(app->screenWidth()) *
           static_cast<float>(app->screenHeight()) / 2;
  }
};

TEST_F(WebViewPanelTest, EachLanguageGetsItsPageAndTitleFromBothOpeners) {
  struct Case {
    const char* lang;
    bool fromSettings;
    const char* url;
    const char* title;
  } cases[] = {
      {"en", false, "https://site.test/appli/privacy/en/", "PRIVACY POLICY"},
      {"ja", false, "https://site.test/appli/privacy/jp/", "プライバシーポリシー"},
      {"en", true, "https://site.test/appli/privacy/en/", "PRIVACY POLICY"},
      {"ja", true, "https://site.test/appli/privacy/jp/", "プライバシーポリシー"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + (c.fromSettings ? " settings" : " title"));
    open(c.lang);
    EXPECT_FALSE(shown("ZVWebView"));
    if (c.fromSettings) {
      game->modal->Init("Setting");
      tap("SetPrivacyBtn");
    } else {
      LoadMng::mng->OnMenuButton(LoadMng::kPrivacy);
    }
    EXPECT_EQ(ZVWebViewMng::type, "privacy");
    EXPECT_TRUE(overlayOn());
    EXPECT_TRUE(shown("ZVWebViewContent"));
    EXPECT_EQ(text("ZVWebViewTitle")->text, c.title);
    EXPECT_EQ(panel().Url, c.url);
    ASSERT_EQ(host().views().size(), 1u);
    EXPECT_EQ(host().last()->loads(), std::vector<std::string>{c.url});
    EXPECT_TRUE(host().last()->options().spinner);
    EXPECT_TRUE(app->openedUrls().empty()) << "no external browser";
    const tv::Color bg = game->zorvane->boxCollider.get()->color;
    EXPECT_EQ(bg.a, 0.0f);
    EXPECT_EQ(bg.r + bg.g + bg.b, 3.0f) << "white";
  }
}

TEST_F(WebViewPanelTest, SlidesInWithTheViewFollowingThenShowsIt) {
  open();
  LoadMng::mng->OnMenuButton(LoadMng::kPrivacy);
  tv::ScriptedWebView& view = *host().last();
  EXPECT_TRUE(CmnMng::processFlag) << "held from the activation";
  EXPECT_FALSE(view.shown());
  // The slide starts from half the overlay's height below and comes up to 0.
  std::vector<float> ys;
  int frames = 0;
  while (CmnMng::processFlag && frames < 60) {
    app->frame();
    ++frames;
    ys.push_back(contentY());
    if (CmnMng::processFlag) {
      EXPECT_FALSE(view.shown());
    }
  }
  EXPECT_FALSE(CmnMng::processFlag);
  EXPECT_TRUE(view.shown());
  EXPECT_EQ(contentY(), 0.0f);
  // 0.2 s at 60 frames a second, give or take the frame that starts it.
  EXPECT_GE(frames, 12);
  EXPECT_LE(frames, 14);
  ASSERT_GE(ys.size(), 3u);
  EXPECT_NEAR(ys[0], half(), 0.01f);
  for (size_t i = 1; i < ys.size(); ++i) EXPECT_LE(ys[i], ys[i - 1]);
  // Linear: equal steps between the first and last frames of the slide.
  const float step = ys[1] - ys[2];
  EXPECT_NEAR(ys[2] - ys[3], step, 0.01f);
  // The view followed the area at every step and ends on it at rest: made
  // where the area was parked, then from half the overlay's height below.
  ASSERT_GE(view.frames().size(), ys.size() + 1);
  EXPECT_EQ(view.frame(), areaRect());
  const float scale = static_cast<float>(app->screenWidth()) / 640.0f;
  const tv::Rect start = view.frames()[1];
  EXPECT_NEAR(start.y - view.frame().y, half() * scale, 0.5f);
  EXPECT_EQ(start.h, view.frame().h);
  EXPECT_NEAR(view.frames()[0].y - view.frame().y, 2 * half() * scale, 0.5f);
}

TEST_F(WebViewPanelTest, CloseSlidesOutOnceAndEndsTheView) {
  open();
  tv::ScriptedWebView& view = openFully();
  (void)view;
  const int before = clicks();
  tap("ZVWebViewCloseBtn");
  EXPECT_TRUE(CmnMng::processFlag);
  EXPECT_EQ(clicks() - before, 1);
  ASSERT_EQ(host().views().size(), 1u) << "the view follows the closing slide";
  const float early = contentY();
  EXPECT_GT(early, 0.0f);
  // A second tap during the closing slide: no new slide, no second click.
  tap("ZVWebViewCloseBtn");
  EXPECT_EQ(clicks() - before, 1);
  EXPECT_GT(contentY(), early) << "the same slide goes on";
  ASSERT_TRUE(runUntil([&] { return !shown("ZVWebView"); }, 14));
  EXPECT_TRUE(host().views().empty());
  EXPECT_EQ(ZVWebViewMng::webView, nullptr);
  EXPECT_FALSE(CmnMng::processFlag);
  EXPECT_FALSE(overlayOn());
  EXPECT_NEAR(contentY(), half(), 0.01f);

  // Each opening makes a new view.
  openFully();
  EXPECT_EQ(host().created(), 2);
  EXPECT_TRUE(shown("ZVWebView"));
}

TEST_F(WebViewPanelTest, CloseDuringTheOpeningSlideIsIgnored) {
  open();
  LoadMng::mng->OnMenuButton(LoadMng::kPrivacy);
  app->frames(3);
  ASSERT_TRUE(CmnMng::processFlag);
  tap("ZVWebViewCloseBtn");
  ASSERT_TRUE(runUntil([&] { return !CmnMng::processFlag; }));
  EXPECT_TRUE(shown("ZVWebView"));
  EXPECT_TRUE(host().last()->shown());
  EXPECT_EQ(contentY(), 0.0f);
}

TEST_F(WebViewPanelTest, AFailedPageStillCloses) {
  open();
  tv::ScriptedWebView& view = openFully();
  view.firePageStarted(panel().Url);
  view.fireLoadFailed(panel().Url, "Could not connect");
  app->frames(2);
  tap("ZVWebViewCloseBtn");
  ASSERT_TRUE(runUntil([&] { return !shown("ZVWebView"); }));
  EXPECT_TRUE(host().views().empty());
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(WebViewPanelTest, OverTheSettingsDialogTheDialogKeepsItsLock) {
  open();
  game->modal->Init("Setting");
  tap("SetPrivacyBtn");
  ASSERT_TRUE(runUntil([&] { return !CmnMng::processFlag; }));
  tap("ZVWebViewCloseBtn");
  ASSERT_TRUE(runUntil([&] { return !shown("ZVWebView"); }));
  EXPECT_TRUE(game->modal->IsShown());
  EXPECT_TRUE(CmnMng::processFlag) << "the dialog is still open";
  tap("SetCloseBtn");
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(WebViewPanelTest, LayoutForBothScreensAndRepeatable) {
  for (bool safe : {false, true}) {
    SCOPED_TRACE(safe);
    open();
    UiMng::safeArea = safe;
    UiMng::addBot = 50;
    panel().Init();
    panel().Init();
    const float headerY = safe ? 40.0f : 0.0f;
    EXPECT_EQ(panel().TopObj.get()->rect.position.y, headerY);
    const tv::RectLayout area = panel().WebviewObjRectTransform.get()->rect;
    EXPECT_EQ(area.position.y, headerY + kWebViewHeaderHeight);
    EXPECT_EQ(area.size.y, -(102.0f + 50.0f));
    EXPECT_NEAR(contentY(), 2 * half(), 0.01f) << "parked a screen below";
    EXPECT_LT(areaRect().y, static_cast<float>(app->screenHeight()) * 2);
  }
}

TEST_F(WebViewPanelTest, NoSiteNoPanel) {
  open("en", "");
  LoadMng::mng->OnMenuButton(LoadMng::kPrivacy);
  app->frames(2);
  EXPECT_FALSE(shown("ZVWebView"));
  EXPECT_FALSE(overlayOn());
  EXPECT_EQ(host().created(), 0);
  EXPECT_FALSE(CmnMng::processFlag);
}

}  // namespace
}  // namespace talvorine
