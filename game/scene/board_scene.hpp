#pragma once
// Builds the scene of the game: the board camera and light, the board with
// its base, poles and ball anchors, and the canvases. Layout is data here;
// managers get their references from what this returns, never by searching.
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class DataMng;
class GmMng;

struct BoardLayout {
  static constexpr float kPoleSpacing = 13.0f;
  static constexpr float kBallRadius = 5.0f;
  static constexpr float kLevelStep = 10.0f;
  static constexpr float kPoleHeight = 44.0f;
  static constexpr float kPoleRadius = 1.2f;
  static constexpr float kPickHalfWidth = 3.5f;  // around a pole, generous for fingers
  static constexpr float kBaseSize = 60.0f;
  static constexpr float kBaseHeight = 4.0f;
  // Board camera: orbit radius and the pose it starts from.
  static constexpr float kCameraDistance = -120.0f;
  static constexpr float kCameraMinPolar = 120.0f;
  static constexpr tv::Vec3 kLookOffset{0, 12, 0};
};

struct BoardScene {
  tv::Camera* camera = nullptr;
  tv::Object* gameCube = nullptr;
  tv::Object* poles[16] = {};
  tv::Object* anchors[64] = {};
  tv::Object* balls = nullptr;
  tv::MeshObject* ballTemplate = nullptr;
  tv::Canvas* backCanvas = nullptr;
  tv::Image* background = nullptr;
};

// Position of a pole's foot on the board (row along x, columns along z).
tv::Vec3 polePosition(int pole);

BoardScene buildBoardScene(tv::Scene& scene, DataMng& data);

}  // namespace talvorine
