// The UI object model: rect layout of the canvases, and the pointer
// handling of buttons, toggles, text entries and scroll views.
#include "engine/scene/ui.hpp"

#include <algorithm>

namespace tv {

// Multiplies down the parent chain: 0.5 inside 0.5 gives 0.25. Ancestors that are not UI nodes
// leave the product unchanged.
float UiNode::effectiveAlpha() const {
  float a = 1;
  for (const Object* o = this; o; o = o->parent()) {
    if (auto* u = dynamic_cast<const UiNode*>(o)) a *= u->alpha;
  }
  return a;
}

namespace {

// Anchors pick a span of the parent, size is added to it, and the pivot places the result. With a
// parent 200 wide at x = 0, both anchors and pivot at 0.5, size 100, position 10 and scale 2, the
// span is empty at 100, w is 200, px is 120 and the left edge is 20. An object that is not a
// UiNode passes its parent's rect through.
void layoutNode(Object& obj, const Rect& parentRect, float scale) {
  Rect own = parentRect;
  if (auto* u = dynamic_cast<UiNode*>(&obj)) {
    const RectLayout& r = u->rect;
    float x0 = parentRect.x + parentRect.w * r.anchorMin.x;
    float x1 = parentRect.x + parentRect.w * r.anchorMax.x;
    float y0 = parentRect.y + parentRect.h * r.anchorMin.y;
    float y1 = parentRect.y + parentRect.h * r.anchorMax.y;
    float w = (x1 - x0) + r.size.x * scale;
    float h = (y1 - y0) + r.size.y * scale;
    float px = x0 + (x1 - x0) * r.pivot.x + r.position.x * scale;
    float py = y0 + (y1 - y0) * r.pivot.y + r.position.y * scale;
    own = {px - w * r.pivot.x, py - h * r.pivot.y, w, h};
    if (auto* sv = dynamic_cast<ScrollView*>(u)) {
      // Content scrolls up as the offset grows.
      sv->scrollOffset = std::clamp(sv->scrollOffset, 0.0f, sv->maxOffset());
    }
    u->setLayoutResult(own, scale);
  }
  Rect childBase = own;
  // Only the children shift; the view's own rect stays. The offset is in canvas units, so 30 at
  // scale 2 moves them up 60 pixels.
  if (auto* sv = dynamic_cast<ScrollView*>(&obj)) childBase.y -= sv->scrollOffset * scale;
  for (const auto& c : obj.children()) layoutNode(*c, childBase, scale);
}

void layoutUnder(Object& obj, int screenW, int screenH) {
  if (auto* canvas = dynamic_cast<Canvas*>(&obj)) {
    // Width alone sets the scale: a 1280 pixel screen with a 640 reference gives 2. A reference
    // width of zero or less falls back to 1.
    float scale = canvas->referenceResolution.x > 0
                      ? static_cast<float>(screenW) / canvas->referenceResolution.x
                      : 1.0f;
    Rect screen{0, 0, static_cast<float>(screenW), static_cast<float>(screenH)};
    canvas->setLayoutResult(screen, scale);
    for (const auto& c : canvas->children()) layoutNode(*c, screen, scale);
    // The search stops at a canvas; one nested inside it goes through layoutNode() instead of
    // filling the screen.
    return;
  }
  for (const auto& c : obj.children()) layoutUnder(*c, screenW, screenH);
}

}  // namespace

// Active flags are not checked, so inactive objects get rects too.
void layoutUi(Object& root, int screenW, int screenH) {
  layoutUnder(root, screenW, screenH);
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so "é", stored as two bytes, counts
// as one.
size_t utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
// Splits UTF-8 text into code points (as byte strings).
std::vector<std::string> codePoints(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. An invalid lead byte counts as 1, so the loop
    // still advances.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end of the string is kept as the bytes that remain.
    len = std::min(len, s.size() - i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}
}  // namespace

// --- Button -----------------------------------------------------------------

void Button::handlePointer(const PointerEvent& e) {
  switch (e.type) {
    case PointerEventType::Pressed:
      pressed_ = true;
      // A press without an earlier Entered also counts as over.
      over_ = true;
      break;
    case PointerEventType::Entered:
      over_ = true;
      break;
    case PointerEventType::Left:
      over_ = false;
      break;
    case PointerEventType::Released:
      pressed_ = false;
      break;
    case PointerEventType::Clicked:
      if (interactable && onClick) onClick();
      break;
    case PointerEventType::Dragged:
      break;
  }
}

// --- Toggle -----------------------------------------------------------------

void Toggle::setIsOn(bool on) {
  // Without this return, a callback that sets the same value again would recurse. State and
  // checkmark change before the callback, so it sees the new value.
  if (on == isOn_) return;
  isOn_ = on;
  if (auto* mark = checkmark.get()) mark->setActive(on);
  if (onValueChanged) onValueChanged(on);
}

void Toggle::handlePointer(const PointerEvent& e) {
  if (e.type == PointerEventType::Clicked && interactable) setIsOn(!isOn_);
}

// --- TextEntry --------------------------------------------------------------

void TextEntry::refreshView() {
  if (auto* v = textView.get()) v->text = text_.empty() ? placeholder : text_;
}

void TextEntry::setText(const std::string& t) {
  // Refills by whole code points, so the limit never splits one: with a limit of 3, "héllo"
  // becomes "hél", four bytes. A limit of 0 or less means none. Unlike type(), this ignores
  // interactable, keeps line breaks and does not call onValueChanged.
  text_.clear();
  for (const auto& cp : codePoints(t)) {
    if (characterLimit > 0 && static_cast<int>(utf8Length(text_)) >= characterLimit) break;
    text_ += cp;
  }
  refreshView();
}

void TextEntry::type(const std::string& utf8) {
  if (!interactable) return;
  for (const auto& cp : codePoints(utf8)) {
    if (cp == "\n" || cp == "\r") continue;
    if (characterLimit > 0 && static_cast<int>(utf8Length(text_)) >= characterLimit) break;
    text_ += cp;
    refreshView();
    // Fires per code point: typing "ab" into an empty entry reports "a", then "ab".
    if (onValueChanged) onValueChanged(text_);
  }
}

void TextEntry::backspace() {
  if (!interactable || text_.empty()) return;
  auto cps = codePoints(text_);
  // Removes all bytes of the last code point, so no partial sequence is left behind.
  text_.resize(text_.size() - cps.back().size());
  refreshView();
  if (onValueChanged) onValueChanged(text_);
}

void TextEntry::submit() {
  // Cleared first, so onEndEdit runs with the entry already unfocused.
  focused_ = false;
  if (onEndEdit) onEndEdit(text_);
}

void TextEntry::handlePointer(const PointerEvent& e) {
  if (e.type == PointerEventType::Clicked && interactable) focused_ = true;
}

// --- ScrollView -------------------------------------------------------------

float ScrollView::maxOffset() const {
  const UiNode* c = content.get();
  if (!c || scale_ <= 0) return 0;
  float contentH = c->screenRect().h / scale_;
  float viewH = screenRect_.h / scale_;
  // In canvas units: content of 600 pixels in a view of 200 at scale 2 gives 300 - 100 = 200. The
  // floor of 0 covers content shorter than the view and keeps the bounds of std::clamp in order.
  return std::max(0.0f, contentH - viewH);
}

void ScrollView::scrollBy(float units) {
  scrollOffset = std::clamp(scrollOffset + units, 0.0f, maxOffset());
}

void ScrollView::handlePointer(const PointerEvent& e) {
  if (!interactable) return;
  if (e.type == PointerEventType::Pressed) {
    dragging_ = true;
    last_ = e.screen;
  } else if (e.type == PointerEventType::Dragged && dragging_) {
    float dy = e.screen.y - last_.y;
    // Moving the reference point each time makes dy the step since the last event, not the whole
    // drag.
    last_ = e.screen;
    // Dragging up scrolls forward: from y = 300 to 280 at scale 2, dy is -20 and the offset grows
    // by 10.
    if (scale_ > 0) scrollBy(-dy / scale_);
  } else if (e.type == PointerEventType::Released) {
    dragging_ = false;
  }
}

}  // namespace tv
