// Resource identities and the procedural meshes (box, cylinder, uv sphere).
// Meshes are centred on the origin, triangles wind counter-clockwise seen from
// outside, normals point outwards. Texture v runs from the top row (v = 0) of
// an image downwards, as Texture stores its rows.
#include "engine/scene/resources.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/core/log.hpp"

namespace tv {

uint64_t nextResourceUid() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;  // 0 never names a resource
}

void Mesh::computeBounds() {
  if (vertices.empty()) {
    boundsMin = boundsMax = {};
    return;
  }
  boundsMin = boundsMax = vertices.front().position;
  for (const Vertex& v : vertices) {
    boundsMin = {std::min(boundsMin.x, v.position.x), std::min(boundsMin.y, v.position.y),
                 std::min(boundsMin.z, v.position.z)};
    boundsMax = {std::max(boundsMax.x, v.position.x), std::max(boundsMax.y, v.position.y),
                 std::max(boundsMax.z, v.position.z)};
  }
}

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

float positiveOrWarn(float v, const char* what) {
  if (!(v >= 0)) {  // also catches NaN
    log::warn("mesh: negative or invalid {} {}; using its magnitude", what, v);
    return std::isnan(v) ? 0.0f : std::fabs(v);
  }
  return v;
}

int atLeast(int v, int minimum, const char* what) {
  if (v < minimum) {
    log::warn("mesh: {} {} is too few; using {}", what, v, minimum);
    return minimum;
  }
  return v;
}

}  // namespace

std::shared_ptr<Mesh> makeBox(Vec3 size) {
  Vec3 h{positiveOrWarn(size.x, "box width") / 2, positiveOrWarn(size.y, "box height") / 2,
         positiveOrWarn(size.z, "box depth") / 2};
  auto mesh = std::make_shared<Mesh>();
  mesh->name = "Box";
  // Each face: outward normal n, right axis r and up axis u with cross(r, u) = n.
  struct Face {
    Vec3 n, r, u;
  };
  static constexpr Face kFaces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  mesh->vertices.reserve(24);
  mesh->indices.reserve(36);
  for (const Face& f : kFaces) {
    auto base = static_cast<uint32_t>(mesh->vertices.size());
    static constexpr float kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : kCorner) {
      Vec3 p = (f.n + f.r * c[0] + f.u * c[1]) * h;
      mesh->vertices.push_back({p, f.n, {(c[0] + 1) / 2, (1 - c[1]) / 2}});
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh->indices.push_back(base + i);
  }
  mesh->computeBounds();
  return mesh;
}

std::shared_ptr<Mesh> makeCylinder(float radius, float height, int segments) {
  float r = positiveOrWarn(radius, "cylinder radius");
  float hh = positiveOrWarn(height, "cylinder height") / 2;
  int seg = atLeast(segments, 3, "cylinder segments");
  auto mesh = std::make_shared<Mesh>();
  mesh->name = "Cylinder";
  auto& vs = mesh->vertices;
  auto& is = mesh->indices;
  vs.reserve(static_cast<size_t>(seg + 1) * 4 + 2);
  is.reserve(static_cast<size_t>(seg) * 12);

  // Sides: a seam column is repeated so u runs 0..1 once around. Angle 0 faces +z
  // and grows towards +x, which is to the right seen from outside.
  for (int i = 0; i <= seg; ++i) {
    float u = static_cast<float>(i) / seg;
    float a = u * kTwoPi;
    Vec3 n{std::sin(a), 0, std::cos(a)};
    vs.push_back({{n.x * r, hh, n.z * r}, n, {u, 0}});
    vs.push_back({{n.x * r, -hh, n.z * r}, n, {u, 1}});
  }
  for (int i = 0; i < seg; ++i) {
    auto t0 = static_cast<uint32_t>(2 * i), b0 = t0 + 1, t1 = t0 + 2, b1 = t0 + 3;
    is.insert(is.end(), {b0, b1, t1, b0, t1, t0});
  }

  // Caps: a centre vertex and their own rim so the edge stays sharp.
  for (int cap = 0; cap < 2; ++cap) {
    bool top = cap == 0;
    Vec3 n{0, top ? 1.0f : -1.0f, 0};
    auto centre = static_cast<uint32_t>(vs.size());
    vs.push_back({{0, n.y * hh, 0}, n, {0.5f, 0.5f}});
    for (int i = 0; i <= seg; ++i) {
      float a = static_cast<float>(i) / seg * kTwoPi;
      float s = std::sin(a), c = std::cos(a);
      vs.push_back(
          {{s * r, n.y * hh, c * r}, n, {0.5f + s / 2, top ? 0.5f + c / 2 : 0.5f - c / 2}});
    }
    for (int i = 0; i < seg; ++i) {
      uint32_t a = centre + 1 + static_cast<uint32_t>(i), b = a + 1;
      // The angle grows counter-clockwise seen from above.
      if (top)
        is.insert(is.end(), {centre, a, b});
      else
        is.insert(is.end(), {centre, b, a});
    }
  }
  mesh->computeBounds();
  return mesh;
}

std::shared_ptr<Mesh> makeSphere(float radius, int segments, int rings) {
  float r = positiveOrWarn(radius, "sphere radius");
  int seg = atLeast(segments, 3, "sphere segments");
  int rg = atLeast(rings, 2, "sphere rings");
  auto mesh = std::make_shared<Mesh>();
  mesh->name = "Sphere";
  auto& vs = mesh->vertices;
  auto& is = mesh->indices;
  vs.reserve(static_cast<size_t>(seg + 1) * (rg + 1));
  is.reserve(static_cast<size_t>(seg) * (rg - 1) * 6);

  // u: longitude once around (angle 0 faces +z); v: 0 at the north pole (+y).
  for (int j = 0; j <= rg; ++j) {
    float v = static_cast<float>(j) / rg;
    float phi = v * std::numbers::pi_v<float>;
    float sp = std::sin(phi), cp = std::cos(phi);
    for (int i = 0; i <= seg; ++i) {
      float u = static_cast<float>(i) / seg;
      float a = u * kTwoPi;
      Vec3 n = normalize({sp * std::sin(a), cp, sp * std::cos(a)});
      // A pole vertex takes the middle u of the one triangle that uses it (the
      // column left of it at the top, right of it at the bottom) so the texture
      // does not twist there; the spare one of each row stays within 0..1.
      if (j == 0) u = std::max(0.0f, (static_cast<float>(i) - 0.5f) / seg);
      if (j == rg) u = std::min(1.0f, (static_cast<float>(i) + 0.5f) / seg);
      vs.push_back({n * r, n, {u, v}});
    }
  }
  auto row = static_cast<uint32_t>(seg + 1);
  for (int j = 0; j < rg; ++j) {
    for (int i = 0; i < seg; ++i) {
      uint32_t a = static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);  // top-left
      uint32_t b = a + row;                                                    // bottom-left
      if (j != 0) is.insert(is.end(), {a, b, a + 1});
      if (j != rg - 1) is.insert(is.end(), {a + 1, b, b + 1});
    }
  }
  mesh->computeBounds();
  return mesh;
}

}  // namespace tv
