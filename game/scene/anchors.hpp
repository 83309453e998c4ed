#pragma once
// Rects for the screen builders: a size placed from the parent's top or
// bottom centre, its centre, or its left or right edge (centred vertically).
// Positions are canvas units from that point, y down.
#include "engine/scene/ui.hpp"

namespace talvorine::anchor {

inline tv::RectLayout top(float y, float w, float h) {
  return {{0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {0, y}, {w, h}};
}
inline tv::RectLayout bottom(float y, float w, float h) {
  return {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0, -y}, {w, h}};
}
inline tv::RectLayout at(float x, float y, float w, float h) {
  return {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {x, y}, {w, h}};
}
inline tv::RectLayout left(float x, float y, float w, float h) {
  return {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {x, y}, {w, h}};
}
inline tv::RectLayout right(float x, float y, float w, float h) {
  return {{1, 0.5f}, {1, 0.5f}, {1, 0.5f}, {-x, y}, {w, h}};
}

}  // namespace talvorine::anchor
