#pragma once
// CPU-side resources that scene objects refer to. The renderer uploads them on
// first use and keys its GPU copies by `uid`; `version` tells it to upload
// again after a change. Resources are shared (shared_ptr): two balls with the
// same material see one change.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.hpp"

namespace tv {

uint64_t nextResourceUid();

struct Vertex {
  Vec3 position;
  Vec3 normal;
  Vec2 uv;
};

struct Mesh {
  std::string name;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;  // triangles
  Vec3 boundsMin, boundsMax;
  const uint64_t uid = nextResourceUid();
  void computeBounds();
};

// RGBA8 pixels, rows from the top.
struct Texture {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool smooth = true;
  const uint64_t uid = nextResourceUid();
  uint32_t version = 0;
  void changed() { ++version; }
};

struct Material {
  std::string name;
  Color color;
  std::shared_ptr<Texture> texture;  // multiplied by color; none means white
  float shininess = 32;              // specular exponent
  float specular = 0.3f;             // specular strength
  bool unlit = false;
};

// Procedural meshes, centred on the origin; uv wraps once around.
std::shared_ptr<Mesh> makeBox(Vec3 size);
std::shared_ptr<Mesh> makeCylinder(float radius, float height, int segments = 32);
std::shared_ptr<Mesh> makeSphere(float radius, int segments = 32, int rings = 16);

}  // namespace tv
