// Input: applies queued events at the start of a frame and routes the
// pointer to UI controls or picked 3D objects.
#include "engine/input/input.hpp"

#include <algorithm>

#include "engine/scene/ui.hpp"

namespace tv {
namespace {

// The control's own handling runs before the game's onPointer. A null target is accepted, so
// callers can pass an empty handle's pointer straight in.
void send(Object* target, PointerEventType type, Vec2 pos, int pointer) {
  if (!target) return;
  PointerEvent e{type, pos, pointer};
  Handle<Object> keep(target);
  if (auto* ui = dynamic_cast<UiNode*>(target)) ui->handlePointer(e);
  // The control's own handling may have destroyed it (deferred) or more;
  // the handle tells us whether it is still there.
  if (auto* t = keep.get(); t && t->onPointer) t->onPointer(e);
}

bool clippedOut(const UiNode& node, Vec2 pos) {
  // Every enclosing scroll view must contain the point, so nested ones clip together. The node
  // itself is not tested.
  for (const Object* p = node.parent(); p; p = p->parent())
    if (auto* sv = dynamic_cast<const ScrollView*>(p))
      if (!sv->screenRect().contains(pos)) return true;
  return false;
}

// Topmost UI node under pos that takes hits, in reverse drawing order.
UiNode* topmostUi(Object& obj, Vec2 pos) {
  // Returning here skips the whole subtree, as does an alpha of 0 below: children of an invisible
  // node cannot be hit.
  if (!obj.activeSelf() || obj.destroyPending()) return nullptr;
  auto* ui = dynamic_cast<UiNode*>(&obj);
  if (ui && ui->alpha <= 0) return nullptr;
  // Children are tried before their parent, and the last child first. The parent's rectangle does
  // not limit them, so a child that sticks out can still be hit.
  const auto& kids = obj.children();
  for (size_t i = kids.size(); i-- > 0;)
    if (UiNode* hit = topmostUi(*kids[i], pos)) return hit;
  // A canvas itself is never a hit, so its empty areas let the pointer through to lower canvases
  // and 3D objects.
  if (ui && ui->raycastTarget && !dynamic_cast<Canvas*>(ui) && ui->screenRect().contains(pos) &&
      !clippedOut(*ui, pos))
    return ui;
  return nullptr;
}

void collectCanvases(Object& obj, std::vector<Canvas*>& out) {
  if (!obj.activeSelf() || obj.destroyPending()) return;
  if (auto* c = dynamic_cast<Canvas*>(&obj)) {
    out.push_back(c);
    // The search stops here: a canvas nested in this one is not listed on its own but reached
    // through topmostUi() as a child.
    return;
  }
  for (const auto& k : obj.children()) collectCanvases(*k, out);
}

}  // namespace

bool Input::keyPressedThisFrame(Key k) const {
  return std::find(keys_.begin(), keys_.end(), k) != keys_.end();
}

TextEntry* Input::focusedEntry() const {
  auto* e = dynamic_cast<TextEntry*>(focused_.get());
  // An entry can have lost its own focus while focused_ still refers to it; then no entry receives
  // keys.
  return e && e->focused() ? e : nullptr;
}

Object* Input::hitTest(Scene& scene, Vec2 pos, int w, int h) const {
  std::vector<Canvas*> canvases;
  collectCanvases(scene.root(), canvases);
  // Highest sortOrder first. The stable sort keeps tree order among equals, so the earlier canvas
  // is asked first.
  std::stable_sort(canvases.begin(), canvases.end(),
                   [](const Canvas* a, const Canvas* b) { return a->sortOrder > b->sortOrder; });
  for (Canvas* c : canvases) {
    if (c->alpha <= 0) continue;
    UiNode* hit = topmostUi(*c, pos);
    if (!hit) continue;
    // A hit on a plain part of a control belongs to the control.
    for (Object* o = hit; o; o = o->parent()) {
      auto* u = dynamic_cast<UiNode*>(o);
      // The nearest such ancestor decides. If it is not interactable the result is null, and the
      // pointer does not go on to a 3D object behind it.
      if (u && (dynamic_cast<Button*>(u) || dynamic_cast<Toggle*>(u) ||
                dynamic_cast<TextEntry*>(u) || dynamic_cast<ScrollView*>(u)))
        return u->isInteractable() ? u : nullptr;
    }
    return nullptr;  // a blocking image
  }
  Camera* cam = scene.mainCamera();
  if (!cam || w <= 0 || h <= 0) return nullptr;
  Ray ray = cam->screenRay(pos, w, h);
  Object* best = nullptr;
  float bestDist = 1e30f;
  scene.visit([&](Object& o) {
    if (!o.pickable || !o.activeInHierarchy()) return;
    Mat4 world = o.worldMatrix();
    Mat4 inv = world.inverse();
    // The ray is moved into the object's own space, where its collider is an axis-aligned box
    // whatever the object's rotation.
    Ray local{inv.transformPoint(ray.origin), normalize(inv.transformDir(ray.dir))};
    float t = rayBox(local, o.colliderMin, o.colliderMax);
    if (t < 0) return;
    // The local direction was normalized, so t is in the object's own units and cannot be compared
    // between objects. Measuring in world space can: for an object scaled by 2 with its face 10
    // units away, t is 5 but d is 10.
    float d = distance(ray.origin, world.transformPoint(local.origin + local.dir * t));
    if (d < bestDist) {
      bestDist = d;
      best = &o;
    }
  });
  return best;
}

void Input::pointerDown(Scene& scene, int pointer, Vec2 pos, int w, int h) {
  // A second finger's press is dropped here, and its moves and release are dropped by the same id
  // check in pointerMove() and pointerUp().
  if (activePointer_ != -1) return;  // one pointer routes at a time
  activePointer_ = pointer;
  Object* target = hitTest(scene, pos, w, h);
  // A touch comes with no move before it, so hover is brought up to date here and Entered precedes
  // Pressed.
  if (target != hovered_.get()) {
    send(hovered_.get(), PointerEventType::Left, pos, pointer);
    hovered_ = target;
    send(target, PointerEventType::Entered, pos, pointer);
  }
  // Pressing elsewhere submits the text being edited before the new target gets Pressed. An entry
  // that is no longer focused is not submitted, only forgotten.
  if (auto* prev = dynamic_cast<TextEntry*>(focused_.get()); prev && prev != target) {
    if (prev->focused()) prev->submit();
    focused_ = nullptr;
  }
  pressed_ = target;
  send(target, PointerEventType::Pressed, pos, pointer);
  if (dynamic_cast<TextEntry*>(target)) focused_ = target;
}

void Input::pointerMove(Scene& scene, int pointer, Vec2 pos, int w, int h) {
  // With nothing pressed, any pointer may change the hover; during a press only the pressing one
  // may.
  if (activePointer_ != -1 && pointer != activePointer_) return;
  Object* target = hitTest(scene, pos, w, h);
  if (target != hovered_.get()) {
    send(hovered_.get(), PointerEventType::Left, pos, pointer);
    hovered_ = target;
    send(target, PointerEventType::Entered, pos, pointer);
  }
  // Drags go to the object that was pressed, even after the pointer has left it.
  if (activePointer_ != -1) send(pressed_.get(), PointerEventType::Dragged, pos, pointer);
}

void Input::pointerUp(Scene& scene, int pointer, Vec2 pos, int w, int h) {
  if (pointer != activePointer_) return;
  activePointer_ = -1;
  Object* target = hitTest(scene, pos, w, h);
  Object* pressed = pressed_.get();
  // Cleared before the events go out, so handlers already see no pressed object.
  pressed_ = nullptr;
  send(pressed, PointerEventType::Released, pos, pointer);
  // A click needs the release over the object that was pressed. Released is sent either way.
  if (pressed && pressed == target) send(pressed, PointerEventType::Clicked, pos, pointer);
  // Pointer 0 is the mouse, which still hovers after its button is up.
  if (pointer != 0) {  // a lifted finger hovers nothing
    send(hovered_.get(), PointerEventType::Left, pos, pointer);
    hovered_ = nullptr;
  }
}

std::vector<InputEvent> Input::beginFrame(Scene& scene, int w, int h) {
  std::vector<InputEvent> appEvents;
  mouseAxis_ = {};
  keys_.clear();
  // An ended touch stays for the rest of the frame that ended it, so the game can see the Ended
  // phase; it goes here, one frame later.
  std::erase_if(touches_, [](const Touch& t) { return t.phase == TouchPhase::Ended; });
  for (auto& t : touches_) {
    t.phase = TouchPhase::Stationary;
    t.deltaPosition = {};
  }
  // Layout must be current for UI hit tests.
  layoutUi(scene.root(), w, h);

  // The queue is moved out first: events that handlers push while this loop runs wait for the next
  // frame and cannot upset the iteration.
  auto events = std::move(queue_);
  queue_.clear();
  for (const InputEvent& e : events) {
    using T = InputEvent::Type;
    switch (e.type) {
      case T::MouseDown:
        mouseHeld_ = true;
        mousePos_ = e.pos;
        pointerDown(scene, 0, e.pos, w, h);
        break;
      case T::MouseMove:
        // Several moves in one frame add up. The y difference is reversed to grow upwards: from
        // (100, 200) to (110, 190) adds (10, 10). mousePos_ must change only afterwards.
        mouseAxis_ = mouseAxis_ + Vec2{e.pos.x - mousePos_.x, mousePos_.y - e.pos.y};
        mousePos_ = e.pos;
        pointerMove(scene, 0, e.pos, w, h);
        break;
      case T::MouseUp:
        mouseHeld_ = false;
        mousePos_ = e.pos;
        pointerUp(scene, 0, e.pos, w, h);
        break;
      case T::TouchDown: {
        // A finger that lifts and lands again in one frame replaces its ended entry, which keeps
        // one Touch per finger.
        std::erase_if(touches_, [&](const Touch& t) { return t.finger == e.finger; });
        touches_.push_back({e.finger, e.pos, {}, TouchPhase::Began});
        // The added 1 keeps finger 0 apart from the mouse, which is pointer 0.
        pointerDown(scene, static_cast<int>(e.finger) + 1, e.pos, w, h);
        break;
      }
      case T::TouchMove: {
        for (auto& t : touches_)
          if (t.finger == e.finger) {
            t.deltaPosition =
                t.deltaPosition + Vec2{e.pos.x - t.position.x, t.position.y - e.pos.y};
            t.position = e.pos;
            // A touch that begins and moves in the same frame stays Began, so the game does not
            // miss its start; the movement is still in deltaPosition.
            if (t.phase != TouchPhase::Began) t.phase = TouchPhase::Moved;
          }
        pointerMove(scene, static_cast<int>(e.finger) + 1, e.pos, w, h);
        break;
      }
      case T::TouchUp: {
        for (auto& t : touches_)
          if (t.finger == e.finger) {
            t.deltaPosition =
                t.deltaPosition + Vec2{e.pos.x - t.position.x, t.position.y - e.pos.y};
            t.position = e.pos;
            // A tap that starts and ends within one frame shows only as Ended.
            t.phase = TouchPhase::Ended;
          }
        pointerUp(scene, static_cast<int>(e.finger) + 1, e.pos, w, h);
        break;
      }
      case T::Key:
        keys_.push_back(e.key);
        if (auto* entry = focusedEntry()) {
          if (e.key == Key::Backspace) entry->backspace();
          if (e.key == Key::Enter) entry->submit();
        }
        // Back is also recorded in keys_, so both the app and keyPressedThisFrame() see it.
        if (e.key == Key::Back) appEvents.push_back(e);
        break;
      case T::Text:
        if (auto* entry = focusedEntry()) entry->type(e.text);
        break;
      case T::Wheel: {
        // Scroll the scroll view under the mouse.
        for (Object* o = hitTest(scene, mousePos_, w, h); o; o = o->parent())
          if (auto* sv = dynamic_cast<ScrollView*>(o)) {
            // Each wheel unit scrolls by 40 with the sign reversed: a wheel of 1 calls
            // scrollBy(-40). Only the innermost scroll view moves.
            sv->scrollBy(-e.wheel * 40);
            break;
          }
        break;
      }
      case T::Pause:
      case T::Resume:
      case T::Quit:
      case T::Resize:
        appEvents.push_back(e);
        break;
    }
  }
  return appEvents;
}

}  // namespace tv
