#pragma once
// Textures made by code for the balls, the board and backgrounds. Ball
// textures are light grey-scale: the material colour tints them, so a pattern
// reads as a darker shade of the ball's own colour.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/math.hpp"
#include "engine/scene/resources.hpp"

namespace tv {

// Ball designs, for a sphere whose uv wraps once around (u: longitude,
// v: from pole to pole). 256 x 128 RGBA. Design d uses pattern d % 6; each
// further round of six changes the pattern's scale, so every design differs.
enum BallPattern : int {
  kBallPlain,    // white with a faint band round the middle
  kBallStripes,  // segments like a beach ball
  kBallDots,     // twelve round dots
  kBallRings,    // bands of latitude
  kBallStars,    // twelve five-pointed stars
  kBallChecker,  // checkerboard
  kBallPatternCount,
};

// A negative design logs a warning and gives the plain ball. Pixels are
// made once per design and process; each call returns a new Texture.
std::shared_ptr<Texture> makeBallTexture(int design);

// A ball design as a round icon: the pattern seen on a lit sphere, clear
// outside the disc, grey-scale like the texture so an image colour tints it.
// 96 x 96 RGBA.
std::shared_ptr<Texture> makeBallIcon(int design);

// Light wood with grain along u, tiling in both directions. 256 x 256.
std::shared_ptr<Texture> makeWoodTexture();

// For code that draws its own pixels: a w x h texture with every byte
// `fill` (255 opaque white, 0 clear), and one texel set from a colour.
std::shared_ptr<Texture> newTexture(std::string name, int w, int h, uint8_t fill = 255);
void setTexel(Texture& t, int x, int y, Color c);

// A vertical gradient, row 0 in `top`, for backgrounds. 4 x 256, dithered.
std::shared_ptr<Texture> makeGradientTexture(Color top, Color bottom);

// Background patterns laid over a gradient. They stay faint (a few percent
// of brightness) so balls in front of them read as well as on the gradient.
enum BackPattern : int {
  kBackPlain,     // the gradient alone
  kBackDiagonal,  // fine diagonal pinstripes
  kBackDots,      // a grid of soft dots
  kBackGlow,      // a soft light from the top centre
  kBackWaves,     // gentle horizontal waves
  kBackPatternCount,
};
// A gradient with a pattern, 180 x 320 (the shape of a phone screen).
std::shared_ptr<Texture> makeBackgroundTexture(Color top, Color bottom, BackPattern pattern);

// Finishes of the board's slab, light grey-scale for the material colour to
// tint; tiling. 128 x 128.
enum StageFinish : int {
  kStageBrushed,  // fine streaks along u
  kStageGrid,     // faint lines between the 4 x 4 cells
  kStageStone,    // speckles
  kStageFinishCount,
};
std::shared_ptr<Texture> makeStageTexture(StageFinish finish);

}  // namespace tv
