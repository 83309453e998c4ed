#pragma once
// Headless games for the game's tests: the App set-up and tear-down they
// share (the game's statics fresh before and after each App), the dialog
// layer alone (the record manager, the backend client and the dialog host,
// no match), and taps and look-ups through the real input path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/scene/ui.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine::testing {

// The record manager, the backend client and the dialog host, wired as the
// whole game wires them, and no match. With no server the backend is off.
class DialogGame : public tv::Game {
 public:
  explicit DialogGame(std::string server = "") : server_(std::move(server)) {}

  void start(tv::App& app) override {
    data = std::make_unique<DataMng>();
    db = std::make_unique<DatabaseMng>();
    buildUnder(app);
    scene = buildModalScene(app.scene());
    modal = std::make_unique<ModalMng>(scene);
    db->SetServer(server_);
    db->LoadingObj = scene.loadingObj;
  }
  void update(float) override { modal->Update(); }
  void lateUpdate(float) override {}

  std::unique_ptr<DataMng> data;
  std::unique_ptr<DatabaseMng> db;
  std::unique_ptr<ModalMng> modal;
  ModalScene scene;

 protected:
  // What lies behind the dialogs, built before them.
  virtual void buildUnder(tv::App&) {}

 private:
  std::string server_;
};

// Taps and look-ups in the scene of the App `driven`.
struct Driver {
  tv::App* driven = nullptr;

  tv::UiNode* named(const std::string& name) const {
    auto all = driven->scene().findAllNamed(name);
    EXPECT_EQ(all.size(), 1u) << name;
    return all.empty() ? nullptr : dynamic_cast<tv::UiNode*>(all.front());
  }
  tv::Text* text(const std::string& name) const { return dynamic_cast<tv::Text*>(named(name)); }
  bool shown(const std::string& name) const { return named(name)->activeInHierarchy(); }
  // A finger down and up at `p`, a frame each.
  void tapAt(tv::Vec2 p) const {
    for (auto type : {tv::InputEvent::Type::TouchDown, tv::InputEvent::Type::TouchUp}) {
      tv::InputEvent e;
      e.type = type;
      e.pos = p;
      driven->input().push(e);
      driven->frame();
    }
  }
  // Taps the centre of an element's rect as laid out now.
  void tap(tv::UiNode& node) const {
    tv::layoutUi(driven->scene().root(), driven->screenWidth(), driven->screenHeight());
    tv::Rect r = node.screenRect();
    tapAt({r.x + r.w / 2, r.y + r.h / 2});
  }
  void tap(const std::string& name) const { tap(*named(name)); }
  // Click sounds played so far.
  int clicks() const {
    int n = 0;
    for (const auto& p : dynamic_cast<tv::NullAudio&>(driven->audio()).played)
      if (!p.music && p.name == DataMng::mng->ClickSound.name) ++n;
    return n;
  }
};

// One headless App at a time running a game of type G, with the game's
// statics reset before it is built and after it is gone.
template <class G>
class GameTest : public ::testing::Test, protected Driver {
 protected:
  void TearDown() override { close(); }

  // A fresh App in place of the previous one; give it its services, then launch.
  tv::App& fresh(tv::AppConfig config = tv::AppConfig::testing()) {
    close();
    app = std::make_unique<tv::App>(config);
    driven = app.get();
    return *app;
  }
  // Hands the App its game and runs the first frame.
  void launch(std::unique_ptr<G> g) {
    game = g.get();
    app->setGame(std::move(g));
    app->frame();
  }
  // A fresh App in the language `lang` ("en" or "ja") running `g`.
  void launchIn(const std::string& lang, std::unique_ptr<G> g) {
    tv::AppConfig config = tv::AppConfig::testing();
    config.lang = lang;
    fresh(config);
    launch(std::move(g));
  }
  void close() {
    game = nullptr;
    driven = nullptr;
    app.reset();
    TalvorineGame::ResetStatics();
  }

  std::unique_ptr<tv::App> app;
  G* game = nullptr;
};

}  // namespace talvorine::testing
