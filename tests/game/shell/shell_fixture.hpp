#pragma once
// The whole game for the shell's and the rewards' tests, with the scripted
// rewarded-video service in place of the promotional clip. Without a server
// the start-up chain ends in the first frame; "held" gives it a backend and
// app service that never answer, so start-up stops before its end and the
// title stays loading until a test ends it as the chain would.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/ads/scripted_video.hpp"
#include "engine/app/app.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/talvorine_game.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine::testing {

class ShellTest : public GameTest<TalvorineGame> {
 protected:
  void open(bool held = false, const std::string& lang = "en", const std::string& startMode = "") {
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    fresh(config);
    auto scripted = std::make_unique<tv::ScriptedVideo>();
    video = scripted.get();
    app->setAds(std::move(scripted));
    GameOptions options;
    options.startMode = startMode;
    if (held) {
      auto http = std::make_unique<tv::ScriptedHttpClient>();
      http->setHandler([](const tv::HttpRequest&) { return std::optional<tv::HttpResponse>{}; });
      app->setHttp(std::move(http));
      options.server = "https://backend.test";
    }
    launch(std::make_unique<TalvorineGame>(options));
  }
  // What the end of the start-up chain does.
  void endStartUp() {
    LoadMng::mng->Init();
    CmnMng::mng->AdInit();
  }
  void run(float seconds) { app->frames(static_cast<int>(seconds * 60.0f + 0.5f)); }
  template <class Pred>
  bool runUntil(Pred done, float seconds = 30.0f) {
    for (int i = 0; i < static_cast<int>(seconds * 60.0f) && !done(); ++i) app->frame();
    return done();
  }
  tv::Button& button(const std::string& name) { return *dynamic_cast<tv::Button*>(named(name)); }
  // Opens the start menu the way a player does: the title's start button.
  void toStartMenu() {
    ASSERT_TRUE(runUntil([&] { return !shown("CvrImage"); }, 5));
    tap("StartButton");
    ASSERT_TRUE(runUntil([&] { return shown("StartMenus") && !CmnMng::processFlag; }, 5));
  }

  tv::ScriptedVideo* video = nullptr;
};

}  // namespace talvorine::testing
