#pragma once
// The game as the App runs it: builds the scene, owns the managers and steps
// them once a frame in a fixed order.
#include <memory>
#include <vector>

#include "engine/app/app.hpp"
#include "game/scene/board_scene.hpp"

namespace talvorine {

class DataMng;
class GmMng;
class GmMenu;
class CameraRotater;

struct GameOptions {
  std::string startMode = "pvp";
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
  std::unique_ptr<DataMng> data_;
  std::unique_ptr<GmMng> gm_;
  std::unique_ptr<CameraRotater> camera_;
  std::vector<std::unique_ptr<GmMenu>> menus_;
};

}  // namespace talvorine
