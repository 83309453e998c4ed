/*
 * Assembles the board's scene from the layout constants and the materials in DataMng: background,
 * camera, light, base, 16 poles and 64 ball positions. The returned BoardScene holds pointers to
 * the nodes that later code needs, while the nodes themselves are added under the scene's root.
 * Poles and cells are tied together by numbering: pole = 4 * row + column and cell = 4 * pole +
 * level.
 */
#include "game/scene/board_scene.hpp"

#include <cmath>
#include <string>

#include "game/data/data_mng.hpp"

namespace talvorine {

using tv::Vec3;

// Centres the grid on the origin: pole 5 is row 1, column 1 and lies at (0.5, 0, -0.5) times the
// spacing. Expects 0 to 15 and does not check it.
tv::Vec3 polePosition(int pole) {
  int row = pole / 4, col = pole % 4;
  // Seen from the default camera (on the -z side), x grows to the left:
  // pole 0 stands front left, pole 3 front right, pole 12 back left.
  return {(1.5f - static_cast<float>(col)) * BoardLayout::kPoleSpacing, 0,
          (static_cast<float>(row) - 1.5f) * BoardLayout::kPoleSpacing};
}

BoardScene buildBoardScene(tv::Scene& scene, DataMng& data) {
  using L = BoardLayout;
  BoardScene s;
  tv::Object& root = scene.root();

  // Background picture behind the board.
  s.backCanvas = root.add<tv::Canvas>("BackCanvas");
  s.backCanvas->sortOrder = -1;
  s.background = s.backCanvas->add<tv::Image>("Background");
  s.background->rect = tv::RectLayout::fill();
  s.background->sprite = data.CurrentBackground();

  // Board camera, starting from the orbit pose it returns to after a drag
  // at the lowest allowed angle, so the first touch does not jump.
  s.camera = root.add<tv::Camera>("SubCamera");
  s.camera->fovYDegrees = 58;
  s.camera->nearZ = 10;
  s.camera->farZ = 600;
  s.camera->clearColor = tv::Color::rgb(0x121826);
  {
    // Spherical coordinates around the look point: the polar angle is measured from the vertical,
    // so its cosine gives the height and its sine the horizontal distance.
    float az = tv::deg2rad(90), po = tv::deg2rad(L::kCameraMinPolar), d = L::kCameraDistance;
    Vec3 look = L::kLookOffset;
    s.camera->position = look + Vec3{std::cos(az) * d * std::sin(po), d * std::cos(po),
                                     std::sin(az) * d * std::sin(po)};
    s.camera->lookAt(look);
  }

  auto* light = root.add<tv::Light>("Light");
  light->direction = tv::normalize(Vec3{0.35f, -1.0f, 0.55f});
  light->color = tv::Color::rgb(0xFFF6EA);
  light->intensity = 1.0f;
  light->ambient = tv::Color::rgb(0x48526A);

  // The board.
  s.gameCube = root.add<tv::Object>("GameCube");
  auto* base = s.gameCube->add<tv::MeshObject>("Base");
  base->mesh = tv::makeBox({L::kBaseSize, L::kBaseHeight, L::kBaseSize});
  base->materials = {data.StgBottom};
  // Puts the top of the base at y = 0, the level from which poles and balls are measured.
  base->position = {0, -L::kBaseHeight / 2, 0};

  auto poleMesh = tv::makeCylinder(L::kPoleRadius, L::kPoleHeight, 24);
  auto* anchorsParent = s.gameCube->add<tv::Object>("BallPosi");
  for (int p = 0; p < 16; ++p) {
    auto* pole = s.gameCube->add<tv::MeshObject>("Pole" + std::to_string(p));
    pole->mesh = poleMesh;
    pole->materials = {data.StgPole};
    pole->position = polePosition(p) + Vec3{0, L::kPoleHeight / 2, 0};
    pole->pickable = true;
    float hw = L::kPickHalfWidth, hh = L::kPoleHeight / 2;
    // The pick box is relative to the pole's middle and reaches one unit above its top.
    pole->colliderMin = {-hw, -hh, -hw};
    pole->colliderMax = {hw, hh + 1, hw};
    s.poles[p] = pole;
    for (int level = 0; level < 4; ++level) {
      // Pole 5, level 2 is cell 22.
      int cell = 4 * p + level;
      auto* a = anchorsParent->add<tv::Object>("BallPosi" + std::to_string(cell));
      // The lowest ball's centre is one radius above the base, so it rests on it.
      a->position =
          polePosition(p) + Vec3{0, L::kBallRadius + L::kLevelStep * static_cast<float>(level), 0};
      s.anchors[cell] = a;
    }
  }
  s.balls = s.gameCube->add<tv::Object>("Balls");

  s.ballTemplate = root.add<tv::MeshObject>("BallTemplate");
  // A unit sphere, so the scale below is the ball's radius itself; the template stays inactive and
  // is not drawn.
  s.ballTemplate->mesh = tv::makeSphere(1.0f, 24, 12);
  s.ballTemplate->scale = {L::kBallRadius, L::kBallRadius, L::kBallRadius};
  s.ballTemplate->setActive(false);

  return s;
}

}  // namespace talvorine
