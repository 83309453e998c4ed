#pragma once
// The game as the App runs it: builds the scene, owns the managers and steps
// them once a frame in a fixed order.
#include <memory>
#include <vector>

#include "engine/app/app.hpp"
#include "game/scene/board_scene.hpp"
#include "game/scene/match_screen.hpp"

namespace talvorine {

class DataMng;
class GmMng;
class GmMenu;
class CameraRotater;
class DatabaseMng;
class ModalMng;
class NetMng;
class StartMng;
class UiMng;

struct GameOptions {
  // "pvc" or "pvp" goes straight into that match; empty opens the start menu.
  std::string startMode;
  // The game backend's origin, "https://HOST[:PORT]"; "" leaves the backend off.
  std::string server;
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
  static void ResetStatics();

 private:
  void registerCommands(tv::App& app);
  GameOptions options_;
  tv::App* app_ = nullptr;
  BoardScene board_;
  MatchScreen screen_;
  std::unique_ptr<DataMng> data_;
  std::unique_ptr<DatabaseMng> db_;
  std::unique_ptr<NetMng> net_;
  std::unique_ptr<UiMng> ui_;
  std::unique_ptr<StartMng> start_;
  std::unique_ptr<ModalMng> modal_;
  std::unique_ptr<GmMng> gm_;
  std::unique_ptr<CameraRotater> camera_;
  std::vector<std::unique_ptr<GmMenu>> menus_;
};

}  // namespace talvorine
