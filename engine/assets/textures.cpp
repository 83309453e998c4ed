// Procedural textures. Ball patterns are defined on the unit sphere (a
// direction per texel), so they do not stretch at the poles or break at the
// u seam; texels are supersampled 4 x 4 for clean edges.
#include "engine/assets/textures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "engine/core/log.hpp"

namespace tv {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

// The 12 vertices of an icosahedron: evenly spread spots on a sphere.
std::array<Vec3, 12> icosahedron() {
  const float g = (1 + std::sqrt(5.0f)) / 2;
  std::array<Vec3, 12> v = {{{-1, g, 0},
                             {1, g, 0},
                             {-1, -g, 0},
                             {1, -g, 0},
                             {0, -1, g},
                             {0, 1, g},
                             {0, -1, -g},
                             {0, 1, -g},
                             {g, 0, -1},
                             {g, 0, 1},
                             {-g, 0, -1},
                             {-g, 0, 1}}};
  for (Vec3& p : v) p = normalize(p);
  return v;
}

// True when d lies inside a five-pointed star of angular radius r around c.
bool inStar(Vec3 d, Vec3 c, float r, float cosR) {
  if (dot(d, c) < cosR) return false;  // outside the star's circle
  Vec3 e1 = normalize(cross(c, std::abs(c.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
  Vec3 e2 = cross(c, e1);
  float x = dot(d, e1), y = dot(d, e2);
  float dist = std::atan2(std::sqrt(x * x + y * y), dot(d, c));  // angle from the centre
  if (dist > r) return false;
  // Fold the angle into one point's half: outer tip at 0, inner corner at pi/5.
  const float sector = 2 * kPi / 5;
  float a = std::fmod(std::atan2(y, x) + 2 * kPi, sector);
  a = std::abs(a - sector / 2);
  a = sector / 2 - a;  // 0 at the tip
  const float inner = 0.42f * r;
  const Vec2 p1{r, 0}, p2{inner * std::cos(kPi / 5), inner * std::sin(kPi / 5)};
  const Vec2 e{p2.x - p1.x, p2.y - p1.y};
  const Vec2 ray{std::cos(a), std::sin(a)};
  float edge = (p1.x * e.y - p1.y * e.x) / (ray.x * e.y - ray.y * e.x);
  return dist < edge;
}

// Brightness of a ball pattern at direction d (y towards v = 0). `variant`
// (0, 1, 2, ...) scales the pattern.
float ballShade(int pattern, int variant, Vec3 d, float u, float v) {
  constexpr float dark = 0.58f;
  static const std::array<Vec3, 12> spots = icosahedron();
  static const int segments[] = {8, 6, 12, 4, 10};  // even, so u's seam lines up
  static const int bands[] = {7, 5, 9, 3, 11};      // odd, so the middle band is light
  const int k = variant % 5;
  static const float sizes[] = {1.0f, 0.8f, 1.15f, 0.65f, 0.9f};
  const float size = sizes[k];
  const float lat = (0.5f - v) * kPi;  // +pi/2 at the top row
  switch (pattern) {
    case kBallStripes:
      return static_cast<int>(std::floor(u * segments[k])) % 2 ? dark : 1.0f;
    case kBallDots: {
      const float cosR = std::cos(0.3f * size);
      for (Vec3 c : spots)
        if (dot(d, c) > cosR) return dark;
      return 1.0f;
    }
    case kBallRings:
      return static_cast<int>(std::floor(v * bands[k])) % 2 ? dark : 1.0f;
    case kBallStars: {
      const float r = 0.36f * size, cosR = std::cos(r);
      for (Vec3 c : spots)
        if (inStar(d, c, r, cosR)) return dark;
      return 1.0f;
    }
    case kBallChecker: {
      int a = static_cast<int>(std::floor(u * segments[k]));
      int b = static_cast<int>(std::floor(v * segments[k] / 2));
      return (a + b) % 2 ? dark : 1.0f;
    }
    default: {
      // Plain: a faint band round the middle with fine lines at its edges.
      const float l = std::abs(lat), half = 0.10f * size;
      if (l < half) return 0.90f;
      if (l < half + 0.03f) return 0.80f;
      return 1.0f;
    }
  }
}

// Lattice value noise in 0..1 that repeats every px cells in x, py in y.
float valueNoise(float x, float y, int px, int py) {
  auto hash = [px, py](int ix, int iy) {
    ix = ((ix % px) + px) % px;
    iy = ((iy % py) + py) % py;
    uint32_t h = static_cast<uint32_t>(ix) * 374761393u + static_cast<uint32_t>(iy) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
  };
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  float fx = x - ix, fy = y - iy;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  float a = hash(ix, iy), b = hash(ix + 1, iy), c = hash(ix, iy + 1), e = hash(ix + 1, iy + 1);
  return (a + (b - a) * fx) * (1 - fy) + (c + (e - c) * fx) * fy;
}

}  // namespace

namespace {

// Pixels of the textures every App builds in full (the design set): made once
// per process, so a second App (every test builds one) copies them. The lock
// covers only the lookup and the insert; textures are made in parallel.
class PixelCache {
 public:
  bool take(const std::string& key, Texture& t) {
    std::lock_guard lock(mutex_);
    auto it = made_.find(key);
    if (it == made_.end()) return false;
    t.pixels = it->second;
    return true;
  }
  void keep(const std::string& key, const Texture& t) {
    std::lock_guard lock(mutex_);
    made_.emplace(key, t.pixels);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<uint8_t>> made_;
};

PixelCache& pixelCache() {
  static PixelCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<Texture> makeBallTexture(int design) {
  static const char* const names[] = {"plain", "stripes", "dots", "rings", "stars", "checker"};
  if (design < 0) {
    log::warn("makeBallTexture: unknown design {}, using the plain ball", design);
    design = 0;
  }
  constexpr int w = 256, h = 128, ss = 2;  // 2x2 samples a pixel: smooth enough, quick at start
  const int pattern = design % kBallPatternCount, variant = design / kBallPatternCount;
  auto t = newTexture("ball_" + std::to_string(design) + "_" + names[pattern], w, h);
  if (pixelCache().take(t->name, *t)) return t;
  // Sub-sample directions separate into a latitude and a longitude part.
  std::vector<float> sinT(h * ss), cosT(h * ss), sinP(w * ss), cosP(w * ss);
  for (int i = 0; i < h * ss; ++i) {
    float theta = (i + 0.5f) / (h * ss) * kPi;
    sinT[i] = std::sin(theta);
    cosT[i] = std::cos(theta);
  }
  for (int i = 0; i < w * ss; ++i) {
    float phi = (i + 0.5f) / (w * ss) * 2 * kPi;
    sinP[i] = std::sin(phi);
    cosP[i] = std::cos(phi);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int sy = y * ss; sy < (y + 1) * ss; ++sy)
        for (int sx = x * ss; sx < (x + 1) * ss; ++sx) {
          Vec3 d{sinT[sy] * cosP[sx], cosT[sy], sinT[sy] * sinP[sx]};
          sum += ballShade(pattern, variant, d, (sx + 0.5f) / (w * ss), (sy + 0.5f) / (h * ss));
        }
      uint8_t g = toByte(sum / (ss * ss));
      uint8_t* p = &t->pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
    }
  pixelCache().keep(t->name, *t);
  return t;
}

std::shared_ptr<Texture> makeBallIcon(int design) {
  if (design < 0) {
    log::warn("makeBallIcon: unknown design {}, using the plain ball", design);
    design = 0;
  }
  constexpr int size = 96, ss = 3;
  const int pattern = design % kBallPatternCount, variant = design / kBallPatternCount;
  auto t = newTexture("ball_icon_" + std::to_string(design), size, size, 0);
  if (pixelCache().take(t->name, *t)) return t;
  const Vec3 light = normalize(Vec3{-0.45f, 0.6f, 0.65f});
  // Tilted a little towards the viewer so the top of the pattern shows.
  const float tilt = 0.35f, ct = std::cos(tilt), st = std::sin(tilt);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float shade = 0, cover = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          float px = ((x + (sx + 0.5f) / ss) / size) * 2 - 1;
          float py = 1 - ((y + (sy + 0.5f) / ss) / size) * 2;
          float r2 = px * px + py * py;
          if (r2 > 0.97f) continue;  // a hair inside the edge: no clipped rim
          float pz = std::sqrt(0.97f - r2);
          Vec3 n = normalize(Vec3{px, py, pz});
          // The pattern's frame: rotate the view normal about x.
          Vec3 d{n.x, n.y * ct + n.z * st, -n.y * st + n.z * ct};
          float u = std::atan2(d.z, d.x) / (2 * kPi);
          if (u < 0) u += 1;
          float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
          float lit = 0.62f + 0.38f * std::max(0.0f, dot(n, light));
          float glint = std::pow(std::max(0.0f, dot(normalize(light + Vec3{0, 0, 1}), n)), 60.0f);
          shade += std::min(1.0f, ballShade(pattern, variant, d, u, v) * lit + 0.35f * glint);
          cover += 1;
        }
      if (cover == 0) continue;
      uint8_t* p = &t->pixels[(static_cast<size_t>(y) * size + x) * 4];
      p[0] = p[1] = p[2] = toByte(shade / cover);
      p[3] = toByte(cover / (ss * ss));
    }
  pixelCache().keep(t->name, *t);
  return t;
}

std::shared_ptr<Texture> makeWoodTexture() {
  constexpr int size = 256;
  auto t = newTexture("wood", size, size);
  const Color light{0.95f, 0.86f, 0.72f}, dark{0.80f, 0.64f, 0.47f};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
      // Growth rings seen from the side: bands along u that wander slowly.
      float warp = valueNoise(u * 2, v * 3, 2, 3) * 0.9f + valueNoise(u * 4, v * 6, 4, 6) * 0.3f;
      float rings = v * 10 + warp;
      float band = 0.5f + 0.5f * std::sin(rings * 2 * kPi);
      band = band * band * band;  // thin dark late-wood, wide light early-wood
      // Fine grain: noise stretched along u.
      float grain =
          valueNoise(u * 6, v * 96, 6, 96) * 0.6f + valueNoise(u * 12, v * 160, 12, 160) * 0.4f;
      float k = std::clamp(band * 0.75f + grain * 0.25f, 0.0f, 1.0f);
      uint8_t* p = &t->pixels[(static_cast<size_t>(y) * size + x) * 4];
      p[0] = toByte(light.r + (dark.r - light.r) * k);
      p[1] = toByte(light.g + (dark.g - light.g) * k);
      p[2] = toByte(light.b + (dark.b - light.b) * k);
      p[3] = 255;
    }
  return t;
}

std::shared_ptr<Texture> newTexture(std::string name, int w, int h, uint8_t fill) {
  auto t = std::make_shared<Texture>();
  t->name = std::move(name);
  t->width = w;
  t->height = h;
  t->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, fill);
  return t;
}

void setTexel(Texture& t, int x, int y, Color c) {
  uint8_t* p = &t.pixels[(static_cast<size_t>(y) * static_cast<size_t>(t.width) + x) * 4];
  p[0] = toByte(c.r);
  p[1] = toByte(c.g);
  p[2] = toByte(c.b);
  p[3] = toByte(c.a);
}

std::shared_ptr<Texture> makeGradientTexture(Color top, Color bottom) {
  constexpr int w = 4, h = 256;
  auto t = newTexture("gradient", w, h);
  // An ordered dither of +-half a level hides banding in slow gradients.
  static const float bayer[2][2] = {{-0.375f, 0.125f}, {0.375f, -0.125f}};
  for (int y = 0; y < h; ++y) {
    float k = static_cast<float>(y) / (h - 1);
    Color c{top.r + (bottom.r - top.r) * k, top.g + (bottom.g - top.g) * k,
            top.b + (bottom.b - top.b) * k, top.a + (bottom.a - top.a) * k};
    for (int x = 0; x < w; ++x) {
      float d = (y == 0 || y == h - 1) ? 0 : bayer[y % 2][x % 2] / 255;
      uint8_t* p = &t->pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = toByte(c.r + d);
      p[1] = toByte(c.g + d);
      p[2] = toByte(c.b + d);
      p[3] = toByte(c.a);
    }
  }
  return t;
}

std::shared_ptr<Texture> makeBackgroundTexture(Color top, Color bottom, BackPattern pattern) {
  constexpr int w = 180, h = 320;
  static const char* const names[] = {"plain", "diagonal", "dots", "glow", "waves"};
  const int kind = std::clamp(static_cast<int>(pattern), 0, kBackPatternCount - 1);
  auto t = newTexture(std::string("background_") + names[kind], w, h);
  const std::string key = t->name + "_" + std::to_string(top.r) + "," + std::to_string(top.g) +
                          "," + std::to_string(top.b) + "_" + std::to_string(bottom.r) + "," +
                          std::to_string(bottom.g) + "," + std::to_string(bottom.b);
  if (pixelCache().take(key, *t)) return t;
  static const float bayer[2][2] = {{-0.375f, 0.125f}, {0.375f, -0.125f}};
  for (int y = 0; y < h; ++y) {
    const float k = static_cast<float>(y) / (h - 1);
    for (int x = 0; x < w; ++x) {
      float lift = 0;  // brightness added by the pattern, at most a few percent
      switch (kind) {
        case kBackDiagonal:
          lift = (x + y) % 14 < 2 ? 0.025f : 0;
          break;
        case kBackDots: {
          float dx = static_cast<float>(x % 20) - 9.5f, dy = static_cast<float>(y % 20) - 9.5f;
          lift =
              0.035f * std::clamp(1.0f - (std::sqrt(dx * dx + dy * dy) - 2.0f) / 1.5f, 0.0f, 1.0f);
          break;
        }
        case kBackGlow: {
          float dx = (static_cast<float>(x) - w / 2.0f) / w, dy = static_cast<float>(y) / h;
          lift = 0.07f * std::exp(-(dx * dx + dy * dy) * 5);
          break;
        }
        case kBackWaves: {
          float wave = std::sin(static_cast<float>(y) / h * 2 * kPi * 9 +
                                std::sin(static_cast<float>(x) / w * 2 * kPi) * 1.2f);
          lift = 0.02f * (wave > 0.85f ? 1.0f : 0.0f);
          break;
        }
        default:
          break;
      }
      const float d = bayer[y % 2][x % 2] / 255;
      uint8_t* p = &t->pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = toByte(top.r + (bottom.r - top.r) * k + lift + d);
      p[1] = toByte(top.g + (bottom.g - top.g) * k + lift + d);
      p[2] = toByte(top.b + (bottom.b - top.b) * k + lift + d);
      p[3] = 255;
    }
  }
  pixelCache().keep(key, *t);
  return t;
}

std::shared_ptr<Texture> makeStageTexture(StageFinish finish) {
  constexpr int size = 128;
  static const char* const names[] = {"brushed", "grid", "stone"};
  const int kind = std::clamp(static_cast<int>(finish), 0, kStageFinishCount - 1);
  auto t = newTexture(std::string("stage_") + names[kind], size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
      float g = 1;
      if (kind == kStageBrushed) {
        g = 0.93f + 0.07f * valueNoise(u * 4, v * 128, 4, 128);
      } else if (kind == kStageGrid) {
        const int cell = size / 4, at = x % cell, bt = y % cell;
        const bool line = at < 2 || at >= cell - 2 || bt < 2 || bt >= cell - 2;
        g = line ? 0.84f : 0.97f + 0.03f * valueNoise(u * 8, v * 8, 8, 8);
      } else {
        float n = valueNoise(u * 32, v * 32, 32, 32);
        g = 0.9f + 0.1f * valueNoise(u * 6, v * 6, 6, 6) - (n > 0.82f ? 0.08f : 0);
      }
      setTexel(*t, x, y, Color{g, g, g, 1});
    }
  return t;
}

}  // namespace tv
