#pragma once
// The look of every screen: one palette, one set of sizes, and small helpers
// that build the common elements. Screens build their layout with these so
// they stay consistent.
#include <array>
#include <string>

#include "engine/scene/ui.hpp"

namespace talvorine::style {

// Palette: deep navy surfaces, warm coral and ocean blue for the two sides,
// a soft gold accent for rewards.
inline constexpr tv::Color kInk = tv::Color::rgb(0x121826);
inline constexpr tv::Color kSurface = tv::Color::rgb(0x1E2738);
inline constexpr tv::Color kSurfaceHigh = tv::Color::rgb(0x2A3550);
inline constexpr tv::Color kLine = tv::Color::rgb(0x3C4866);
inline constexpr tv::Color kText = tv::Color::rgb(0xF4F1EA);
inline constexpr tv::Color kTextDim = tv::Color::rgb(0xA9B1C6);
inline constexpr tv::Color kPrimary = tv::Color::rgb(0xF25F5C);    // coral
inline constexpr tv::Color kSecondary = tv::Color::rgb(0x2D7DD2);  // ocean
inline constexpr tv::Color kAccent = tv::Color::rgb(0xF6C453);     // gold
inline constexpr tv::Color kScrim{0.04f, 0.05f, 0.09f, 0.72f};
// Places 1, 2 and 3 of a leaderboard: gold, silver, bronze.
inline constexpr std::array<tv::Color, 3> kPlaceColors = {kAccent, tv::Color::rgb(0xC9D2E3),
                                                          tv::Color::rgb(0xD98E5A)};

inline constexpr float kRadius = 18;  // corner radius of buttons and panels
inline constexpr float kFontBody = 28;
inline constexpr float kFontTitle = 40;
inline constexpr float kFontSmall = 22;
inline constexpr float kButtonHeight = 84;
inline constexpr float kCardWidth = 560;  // a dialog card
inline constexpr float kCardPad = 40;     // padding inside a card

// A colour with another opacity; a colour darkened by a factor, its opacity kept.
constexpr tv::Color withAlpha(tv::Color c, float a) {
  c.a = a;
  return c;
}
constexpr tv::Color darker(tv::Color c, float k) {
  return {c.r * k, c.g * k, c.b * k, c.a};
}

// Picks a label's English or Japanese form by the device language the screen is built for.
struct Tr {
  bool jp;
  std::string operator()(const char* en, const char* ja) const { return jp ? ja : en; }
};

// A plain container with a layout rect.
tv::UiNode* node(tv::Object& parent, const std::string& name, tv::RectLayout rect);
// A rounded panel.
tv::Image* panel(tv::Object& parent, const std::string& name, tv::RectLayout rect,
                 tv::Color color = kSurface, float radius = kRadius);
// A text.
tv::Text* text(tv::Object& parent, const std::string& name, tv::RectLayout rect,
               const std::string& value, float size = kFontBody, tv::Color color = kText,
               bool bold = false, tv::TextAlign align = tv::TextAlign::Center);
// A rounded button with a centred label (the label is its child "Label").
tv::Button* button(tv::Object& parent, const std::string& name, tv::RectLayout rect,
                   const std::string& label, tv::Color color = kPrimary,
                   tv::Color labelColor = kText, float size = kFontBody);
// Spaces the active children of a row evenly around its centre, `gap` apart
// (canvas units), keeping their sizes.
void arrangeRow(tv::Object& row, float gap = 15);
// The label text of a button made by button().
tv::Text* label(tv::Button& b);

// A centred card whose rows stack from its top edge; finish() sizes the card
// to its rows so every dialog keeps the same padding.
class Card {
 public:
  Card(tv::Object& parent, const std::string& name, float width = kCardWidth);
  tv::Image& node() { return *card_; }
  // Width of a row that fills the card inside its padding.
  float inner() const { return width_ - 2 * kCardPad; }
  // The rect of the next row, centred horizontally; a width <= 0 fills the card.
  tv::RectLayout row(float height, float width = 0);
  void gap(float g) { y_ += g; }
  void finish() { card_->rect.size.y = y_ + kCardPad; }

 private:
  tv::Image* card_;
  float width_;
  float y_ = kCardPad;
};

}  // namespace talvorine::style
