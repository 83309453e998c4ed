// Sprites of the promotional clip, drawn pixel by pixel once per clip.
#include "engine/ads/promo_art.hpp"

#include <algorithm>
#include <cmath>

#include "engine/assets/textures.hpp"

namespace tv::promo {
namespace {

// Blends all four channels, alpha included, from a at k = 0 to b at k = 1. k is not clamped, so
// callers keep it in range.
Color mix(Color a, Color b, float k) {
  return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k,
          a.a + (b.a - a.a) * k};
}

// The base at one board-local point: its top face with the poles' sockets,
// its front face below the front edge, or nothing.
Color baseAt(float x, float y) {
  using G = BoardGeometry;
  constexpr float kFrontRow = 3.4f, kBackRow = -0.45f, kEdge = 0.85f, kThickness = 24;
  const Color top = Color::rgb(0xDDAE73), back = Color::rgb(0xB9854F);
  const Color side = Color::rgb(0x8E5F35), socket = Color::rgb(0x5E3F22);
  // Inverts BoardGeometry::foot() to get a fractional row from y: 150 gives row 3 and -20 gives
  // row 0. The column below is its inverse in x, at that row's scale.
  const float row = 3 - (G::kBaseY - y) / G::kRise * 3;
  if (row <= kFrontRow && row >= kBackRow) {
    const float col = x / (G::kSpacing * G::scaleAt(row)) + 1.5f;
    if (col < -kEdge || col > 3 + kEdge) return {0, 0, 0, 0};
    Color c = mix(back, top, (row - kBackRow) / (kFrontRow - kBackRow));
    const float pr = std::clamp(std::round(row), 0.0f, 3.0f);
    const float pc = std::clamp(std::round(col), 0.0f, 3.0f);
    // Row distance is stretched so that the socket looks flattened: at the front it reaches about
    // 17 units sideways but only 5 up and down.
    const float dr = (row - pr) * 1.6f, dc = col - pc;
    if (dr * dr + dc * dc < 0.02f) return socket;
    // A lighter bevel along the front edge.
    if (row > kFrontRow - 0.12f) c = mix(c, Color::rgb(0xF0C995), 0.6f);
    return c;
  }
  // The face hangs from where the top ends, at about y = 172.7, and is as wide as the top at that
  // row.
  const float frontY = G::foot(kFrontRow, 0).y;
  const float halfW = (1.5f + kEdge) * G::kSpacing * G::scaleAt(kFrontRow);
  if (y > frontY && y <= frontY + kThickness && std::fabs(x) <= halfW)
    return mix(side, Color::rgb(0x6A4324), (y - frontY) / kThickness);
  return {0, 0, 0, 0};
}

}  // namespace

std::shared_ptr<Texture> makeBallSprite() {
  constexpr int n = 96;
  auto t = newTexture("promo-ball", n, n, 0);
  const Vec3 light = normalize(Vec3{-0.45f, 0.55f, 0.7f});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / n * 2 - 1;
      const float v = (static_cast<float>(y) + 0.5f) / n * 2 - 1;
      const float r2 = u * u + v * v;
      // Distance to the rim in texels, cut to 0..1, so the outline fades over one texel.
      const float edge = std::clamp((1 - std::sqrt(r2)) * n / 2, 0.0f, 1.0f);
      if (edge <= 0) continue;
      // Texture rows run downwards while the light's y points up, hence -v. The third component
      // lifts the point onto a unit sphere facing the viewer.
      const Vec3 normal{u, -v, std::sqrt(std::max(0.0f, 1 - r2))};
      const float diffuse = 0.45f + 0.55f * std::max(0.0f, dot(normal, light));
      // The highlight peaks where the normal lies halfway between the light and a viewer straight
      // ahead; the high power keeps it small.
      const float shine =
          std::pow(std::max(0.0f, dot(normal, normalize(light + Vec3{0, 0, 1}))), 40);
      const float g = std::min(1.0f, diffuse + shine * 0.8f);
      setTexel(*t, x, y, {g, g, g, edge});
    }
  return t;
}

std::shared_ptr<Texture> makeGlowSprite() {
  constexpr int n = 64;
  auto t = newTexture("promo-glow", n, n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / n * 2 - 1;
      const float v = (static_cast<float>(y) + 0.5f) / n * 2 - 1;
      const float k = std::max(0.0f, 1 - std::sqrt(u * u + v * v));
      // Squaring softens the fall: halfway out alpha is 0.25, and from the rim to the corners it
      // is 0.
      setTexel(*t, x, y, {1, 1, 1, k * k});
    }
  return t;
}

BaseArt makeBoardBase() {
  // The board-local rect of the picture, at half a texel a canvas unit (it
  // is drawn smooth), with 2 x 2 samples a texel for clean edges.
  constexpr float x0 = -310, y0 = -60, w = 620, h = 300;
  constexpr int tw = 310, th = 150;
  auto t = newTexture("promo-base", tw, th, 0);
  for (int ty = 0; ty < th; ++ty)
    for (int tx = 0; tx < tw; ++tx) {
      Color sum{0, 0, 0, 0};
      for (int s = 0; s < 4; ++s) {
        const float x = x0 + (static_cast<float>(tx) + 0.25f + 0.5f * (s & 1)) * w / tw;
        const float y = y0 + (static_cast<float>(ty) + 0.25f + 0.5f * (s >> 1)) * h / th;
        const Color c = baseAt(x, y);
        // Colours are summed weighted by alpha, so empty samples do not darken the edge. With one
        // sample in four hit, the texel keeps that sample's colour at alpha 0.25.
        sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
      }
      if (sum.a > 0) setTexel(*t, tx, ty, {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / 4});
    }
  return {t, {x0 + w / 2, y0 + h / 2}, {w, h}};
}

}  // namespace tv::promo
