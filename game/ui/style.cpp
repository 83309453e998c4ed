/*
 * Builds styled UI elements under a given parent and lays them out. The element helpers add a
 * child, set its rect and look, and return it for further changes. arrangeRow() centres a row's
 * visible children, while Card hands out rects from the top down and gets its height last.
 */
#include "game/ui/style.hpp"

#include <vector>

namespace talvorine::style {

tv::UiNode* node(tv::Object& parent, const std::string& name, tv::RectLayout rect) {
  auto* n = parent.add<tv::UiNode>(name);
  n->rect = rect;
  return n;
}

tv::Image* panel(tv::Object& parent, const std::string& name, tv::RectLayout rect, tv::Color color,
                 float radius) {
  auto* p = parent.add<tv::Image>(name);
  p->rect = rect;
  p->color = color;
  p->cornerRadius = radius;
  return p;
}

tv::Text* text(tv::Object& parent, const std::string& name, tv::RectLayout rect,
               const std::string& value, float size, tv::Color color, bool bold,
               tv::TextAlign align) {
  auto* t = parent.add<tv::Text>(name);
  t->rect = rect;
  t->text = value;
  t->fontSize = size;
  t->color = color;
  t->bold = bold;
  t->align = align;
  return t;
}

tv::Button* button(tv::Object& parent, const std::string& name, tv::RectLayout rect,
                   const std::string& labelText, tv::Color color, tv::Color labelColor,
                   float size) {
  auto* b = parent.add<tv::Button>(name);
  b->rect = rect;
  b->color = color;
  b->cornerRadius = kRadius;
  // The name must stay "Label": label() finds the text by it.
  text(*b, "Label", tv::RectLayout::fill(), labelText, size, labelColor, true);
  return b;
}

void arrangeRow(tv::Object& row, float gap) {
  std::vector<tv::UiNode*> shown;
  float total = 0;
  for (const auto& c : row.children())
    if (auto* n = dynamic_cast<tv::UiNode*>(c.get()); n && n->activeSelf()) {
      shown.push_back(n);
      total += n->rect.size.x;
    }
  // Also keeps size() - 1 below from wrapping round on an empty list.
  if (shown.empty()) return;
  total += gap * static_cast<float>(shown.size() - 1);
  // Widths 100 and 60 with gap 15 total 175: x starts at -87.5, and the centres land at -37.5 and
  // 57.5.
  float x = -total / 2;
  for (auto* n : shown) {
    n->rect.position.x = x + n->rect.size.x / 2;
    x += n->rect.size.x + gap;
  }
}

tv::Text* label(tv::Button& b) {
  return dynamic_cast<tv::Text*>(b.find("Label"));
}

Card::Card(tv::Object& parent, const std::string& name, float width)
    : card_(panel(parent, name, tv::RectLayout::at({0.5f, 0.5f}, {0, 0}, {width, 0}), kSurface,
                  kRadius * 1.4f)),
      width_(width) {}

// Each call moves the card's cursor down, so call it once per row, in display order. Starting at
// 40, rows of 50 and 84 sit at 40 and 90, and finish() makes the card 214 high.
tv::RectLayout Card::row(float height, float width) {
  tv::RectLayout r{{0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {0, y_}, {width > 0 ? width : inner(), height}};
  y_ += height;
  return r;
}

}  // namespace talvorine::style
