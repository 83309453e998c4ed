#pragma once
// The game as the App runs it: builds the scene, builds and wires the
// managers through one registry and steps them once a frame in the order
// they were registered.
#include <cstdint>
#include <string>

#include "engine/app/app.hpp"
#include "game/managers.hpp"
#include "game/scene/board_scene.hpp"
#include "game/scene/match_screen.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/scene/title_screen.hpp"

namespace talvorine {

class DataMng;
class GmMng;
class CameraRotater;
class DatabaseMng;
class ModalMng;
class UiMng;
class LoadMng;
class AdsMng;
class CmnMng;
class Zorvane;
class OnlineMng;
class RankingMng;
class LookBack;

struct GameOptions {
  // "pvc" or "pvp": the end of start-up goes straight into that match;
  // "online": on through the title and the start menu's online button into
  // a random match; empty: the title, then the start menu.
  std::string startMode;
  // The game backend's origin, "https://HOST[:PORT]"; "" leaves the backend off.
  std::string server;
  // The app service's origin; "" takes the build's setting, or else the
  // backend's. With the backend off and none given, the service is off too.
  std::string appService;
  // The room service, "wss://HOST[:PORT]/rooms"; "" takes the one beside the
  // backend, and with the backend off there is none (online play falls back).
  std::string rooms;
  // The computer's and the hints' searches stop after this many positions
  // instead of after their think time (0: by time), for runs that must play
  // the same on any machine.
  std::uint64_t cpuNodes = 0;
};

class TalvorineGame final : public tv::Game {
 public:
  explicit TalvorineGame(GameOptions options = {});
  ~TalvorineGame() override;

  void start(tv::App& app) override;
  void update(float dt) override;
  void lateUpdate(float dt) override;
  void onAppEvent(const tv::InputEvent& e) override;
  nlohmann::json state() const override;

  GmMng& gm() { return *gm_; }
  CameraRotater& camera() { return *camera_; }
  const BoardScene& board() const { return board_; }
  const MatchScreen& screen() const { return screen_; }

  // Screen point where a pointer picks pole n (nearer poles can hide parts
  // of farther ones, so it searches down the pole's axis); {-1,-1} if none.
  tv::Vec2 PoleScreenPoint(int n) const;

  // Resets every static of the game's managers; a new game starts clean.
  static void ResetStatics() { ManagerRegistry::ResetStatics(); }

 private:
  // The steps of start(), in their order.
  void buildBackend(tv::App& app);
  void buildShell(tv::App& app);
  void buildMatch();
  void buildServices();
  void wireButtons();
  void loadRecord();
  void enterFirstScreen();
  void registerCommands(tv::App& app);
  // "--start-mode online": the title's start, then the online button, each
  // once the screen before it is usable.
  void startOnline();
  // What quitting does: the match's quit rule, then the app's end.
  void quit();

  GameOptions options_;
  tv::App* app_ = nullptr;
  BoardScene board_;
  MatchScreen screen_;
  ModalScene modalScene_;
  TitleScreen title_;
  ManagerRegistry managers_;
  // The managers the game itself talks to; owned by managers_.
  DataMng* data_ = nullptr;
  DatabaseMng* db_ = nullptr;
  UiMng* ui_ = nullptr;
  ModalMng* modal_ = nullptr;
  GmMng* gm_ = nullptr;
  LookBack* lookBack_ = nullptr;
  CameraRotater* camera_ = nullptr;
  CmnMng* cmn_ = nullptr;
  LoadMng* load_ = nullptr;
  AdsMng* ads_ = nullptr;
  Zorvane* zorvane_ = nullptr;
  OnlineMng* online_ = nullptr;
  RankingMng* ranking_ = nullptr;
};

}  // namespace talvorine
