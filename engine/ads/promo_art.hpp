#pragma once
// The art of the promotional clip: the little board's geometry (a 4 x 4 grid
// of poles seen from the front and above, rows shrinking as they recede) and
// the sprites drawn by code for it: a shaded ball, a soft disc of light, and
// the board's wooden base that follows the same geometry.
#include <memory>

#include "engine/core/math.hpp"
#include "engine/scene/resources.hpp"

namespace tv::promo {

// Board-local canvas units: the origin is the centre of the board's rect,
// y grows downwards. Row 0 is the back row, row 3 the front one.
struct BoardGeometry {
  static constexpr float kSpacing = 118;   // between poles of the front row
  static constexpr float kShrink = 0.28f;  // how much smaller the back row is
  static constexpr float kRise = 170;      // the back row sits this much higher
  static constexpr float kBaseY = 150;     // the front row's foot
  static constexpr float kBallRadius = 26;

  // 0 at the front row, 1 at the back.
  static float depth(float row) { return (3 - row) / 3; }
  static float scaleAt(float row) { return 1 - kShrink * depth(row); }
  // The foot of a pole, or any point of the base, at (row, column).
  static Vec2 foot(float row, float col) {
    return {(col - 1.5f) * kSpacing * scaleAt(row), kBaseY - depth(row) * kRise};
  }
  // The centre of a ball resting at a level (0 at the bottom) of a pole.
  static Vec2 ball(int row, int col, int level) {
    Vec2 f = foot(static_cast<float>(row), static_cast<float>(col));
    float s = scaleAt(static_cast<float>(row));
    return {f.x, f.y - s * (kBallRadius * (1 + 2 * static_cast<float>(level)) + 6)};
  }
  static float poleHeight(int row) {
    return scaleAt(static_cast<float>(row)) * (8 * kBallRadius + 22);
  }
};

// The base's picture and the board-local rect it covers.
struct BaseArt {
  std::shared_ptr<Texture> texture;
  Vec2 centre, size;
};

// White and grey, to be tinted by an image's colour; lit from the top left.
std::shared_ptr<Texture> makeBallSprite();
// White with alpha falling off from the centre.
std::shared_ptr<Texture> makeGlowSprite();
BaseArt makeBoardBase();

}  // namespace tv::promo
