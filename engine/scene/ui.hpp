#pragma once
// The UI object model: canvases scaled from a reference resolution, rect
// layout, texts, images, buttons, toggles, text entries and scroll views.
//
// Coordinates: canvas units with the origin at the top-left and y growing
// downwards. A canvas spans the screen; its scale is screen width / reference
// width ("match width"). A node's rect follows Unity-like anchors: anchorMin
// and anchorMax pick a region of the parent rect (0,0 top-left, 1,1
// bottom-right), `size` is added to that region, `pivot` is the point of the
// node placed at `position` from the anchor reference point.
#include <functional>
#include <memory>
#include <string>

#include "engine/scene/object.hpp"

namespace tv {

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  bool operator==(const Rect&) const = default;
};

struct RectLayout {
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 position;        // canvas units from the anchor reference point to the pivot
  Vec2 size{100, 100};  // canvas units added to the anchored region

  static RectLayout fill() { return {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}}; }
  static RectLayout at(Vec2 anchor, Vec2 pos, Vec2 sz) {
    return {anchor, anchor, {0.5f, 0.5f}, pos, sz};
  }
};

enum class TextAlign { Left, Center, Right };
enum class TextVAlign { Top, Middle, Bottom };

class UiNode : public Object {
 public:
  using Object::Object;
  RectLayout rect;
  // Group alpha: multiplies the alpha of this node and everything under it.
  float alpha = 1;
  // Takes pointer hits (blocks what lies below even when not interactable).
  bool raycastTarget = false;

  // Filled in by the layout pass.
  Rect screenRect() const { return screenRect_; }
  float effectiveAlpha() const;  // own group alpha times every UI parent's
  virtual bool isInteractable() const { return false; }
  // Set by the layout pass.
  void setLayoutResult(Rect r, float scale) {
    screenRect_ = r;
    scale_ = scale;
  }
  // Pointer handling of controls; the default does nothing.
  virtual void handlePointer(const PointerEvent&) {}
  std::string_view kind() const override { return "ui"; }

 protected:
  Rect screenRect_;
  float scale_ = 1;  // pixels per canvas unit, set by layout
};

class Canvas : public UiNode {
 public:
  using UiNode::UiNode;
  Vec2 referenceResolution{640, 960};
  int sortOrder = 0;  // higher draws on top and takes pointer hits first
  float scaleFactor() const { return scale_; }
  std::string_view kind() const override { return "canvas"; }
};

class Text : public UiNode {
 public:
  using UiNode::UiNode;
  std::string text;     // UTF-8; "\n" breaks lines
  float fontSize = 28;  // canvas units
  Color color{1, 1, 1, 1};
  bool bold = false;
  TextAlign align = TextAlign::Center;
  TextVAlign valign = TextVAlign::Middle;
  float effectiveColorAlpha() const { return color.a * effectiveAlpha(); }
  std::string_view kind() const override { return "text"; }
};

enum class FillMethod { Horizontal, Vertical };

class Image : public UiNode {
 public:
  using UiNode::UiNode;
  Color color{1, 1, 1, 1};
  std::shared_ptr<Texture> sprite;  // none: a plain rectangle of `color`
  float fillAmount = 1;             // 0..1 of the rect drawn, from the left (or bottom)
  FillMethod fillMethod = FillMethod::Horizontal;
  float cornerRadius = 0;  // canvas units; rounded rectangles
  bool preserveAspect = false;
  std::string_view kind() const override { return "image"; }
};

class Button : public Image {
 public:
  explicit Button(std::string name = "Button") : Image(std::move(name)) { raycastTarget = true; }
  bool interactable = true;
  std::function<void()> onClick;
  bool isInteractable() const override { return interactable; }
  bool pressed() const { return pressed_; }
  void handlePointer(const PointerEvent& e) override;
  // Tint applied to `color` when not interactable.
  float disabledAlpha = 0.5f;
  std::string_view kind() const override { return "button"; }

 private:
  bool pressed_ = false;
  bool over_ = false;
};

class Toggle : public Image {
 public:
  explicit Toggle(std::string name = "Toggle") : Image(std::move(name)) { raycastTarget = true; }
  bool interactable = true;
  bool isOn() const { return isOn_; }
  void setIsOn(bool on);  // fires onValueChanged when it changes
  std::function<void(bool)> onValueChanged;
  Handle<UiNode> checkmark;  // shown while on
  bool isInteractable() const override { return interactable; }
  void handlePointer(const PointerEvent& e) override;
  std::string_view kind() const override { return "toggle"; }

 private:
  bool isOn_ = false;
  bool pressed_ = false;
};

class TextEntry : public Image {
 public:
  explicit TextEntry(std::string name = "TextEntry") : Image(std::move(name)) {
    raycastTarget = true;
  }
  bool interactable = true;
  int characterLimit = 0;  // in characters (code points); 0 is no limit
  std::string placeholder;
  Handle<Text> textView;  // shows the text, or the placeholder when empty
  const std::string& text() const { return text_; }
  // Sets the text without events (as a program does); clipped to the limit.
  void setText(const std::string& t);
  // Typing: appends code point by code point, firing onValueChanged each time.
  void type(const std::string& utf8);
  void backspace();
  void submit();  // end of editing; fires onEndEdit
  bool focused() const { return focused_; }
  void setFocused(bool f) { focused_ = f; }
  std::function<void(const std::string&)> onValueChanged;
  std::function<void(const std::string&)> onEndEdit;
  bool isInteractable() const override { return interactable; }
  void handlePointer(const PointerEvent& e) override;
  std::string_view kind() const override { return "textentry"; }

 private:
  void refreshView();
  std::string text_;
  bool focused_ = false;
};

// A clipping viewport over a content node that the pointer drags vertically.
class ScrollView : public Image {
 public:
  explicit ScrollView(std::string name = "ScrollView") : Image(std::move(name)) {
    raycastTarget = true;
  }
  Handle<UiNode> content;  // child whose rect height is the scrollable extent
  float scrollOffset = 0;  // canvas units scrolled down from the top
  bool interactable = true;
  void scrollBy(float canvasUnits);
  float maxOffset() const;
  bool isInteractable() const override { return interactable; }
  void handlePointer(const PointerEvent& e) override;
  std::string_view kind() const override { return "scrollview"; }

 private:
  bool dragging_ = false;
  Vec2 last_;
};

// Computes screen rects of every UI node under the canvases of the tree.
void layoutUi(Object& root, int screenW, int screenH);

// Number of UTF-8 code points in s.
size_t utf8Length(const std::string& s);

}  // namespace tv
