#pragma once
// Input: raw events from the platform (or the automation channel), the
// per-frame state that the camera reads, and the routing of pointer events to
// the topmost UI control under the pointer, else by ray picking to 3D objects.
//
// Screen coordinates are pixels with the origin at the top-left. Movements
// reported to game code (touch delta, mouse axis) have y growing upwards, as
// a phone's touch API reports them; one mouse-axis unit is one pixel.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.hpp"
#include "engine/scene/object.hpp"

namespace tv {

class UiNode;
class TextEntry;

enum class Key { None, Back, Enter, Backspace, Escape, Other };

struct InputEvent {
  enum class Type {
    MouseDown,
    MouseMove,
    MouseUp,
    TouchDown,
    TouchMove,
    TouchUp,
    Key,
    Text,
    Wheel,
    Pause,
    Resume,
    Quit,
    Resize,
  };
  Type type = Type::MouseMove;
  Vec2 pos;  // pixels, top-left origin (mouse, touch)
  int64_t finger = 0;
  Key key = Key::None;
  std::string text;  // Text events, UTF-8
  float wheel = 0;
  int width = 0, height = 0;  // Resize
};

enum class TouchPhase { Began, Moved, Stationary, Ended };

struct Touch {
  int64_t finger = 0;
  Vec2 position;       // pixels, top-left origin
  Vec2 deltaPosition;  // pixels since the last frame, y up
  TouchPhase phase = TouchPhase::Began;
};

class Input {
 public:
  // Queued events are applied at the start of the next frame.
  void push(const InputEvent& e) { queue_.push_back(e); }
  // A touch event of one finger (TouchDown, TouchMove or TouchUp) at pos.
  void pushTouch(InputEvent::Type type, Vec2 pos, int64_t finger = 0) {
    InputEvent e;
    e.type = type;
    e.pos = pos;
    e.finger = finger;
    push(e);
  }

  // Applies the queue: updates touches and mouse, routes pointer events
  // into the scene. Returns the app-level events (pause, resume, quit, back
  // key, resize) for the app to handle.
  std::vector<InputEvent> beginFrame(Scene& scene, int screenW, int screenH);

  // Per-frame state, as a phone's input API offers it. While something
  // outside the game covers the screen (a rewarded video) the game sees no
  // touches and no held mouse; the covering UI still gets its pointer events.
  int touchCount() const { return covered_ ? 0 : static_cast<int>(touches_.size()); }
  const Touch& touch(int i) const { return touches_[static_cast<size_t>(i)]; }
  bool mouseButtonHeld() const { return !covered_ && mouseHeld_; }
  Vec2 mouseAxis() const { return covered_ ? Vec2{} : mouseAxis_; }  // y up
  void setCovered(bool covered) { covered_ = covered; }
  Vec2 mousePosition() const { return mousePos_; }
  bool keyPressedThisFrame(Key k) const;

  // What the pointer pressed, for tests and the automation channel.
  Object* pressedObject() const { return pressed_.get(); }
  TextEntry* focusedEntry() const;
  // What a pointer at pos would hit: an interactable UI control, else the
  // nearest picked 3D object; none when nothing or a blocking image is there.
  Object* pick(Scene& scene, Vec2 pos, int w, int h) const { return hitTest(scene, pos, w, h); }

 private:
  void pointerDown(Scene& scene, int pointer, Vec2 pos, int w, int h);
  void pointerMove(Scene& scene, int pointer, Vec2 pos, int w, int h);
  void pointerUp(Scene& scene, int pointer, Vec2 pos, int w, int h);
  Object* hitTest(Scene& scene, Vec2 pos, int w, int h) const;

  std::vector<InputEvent> queue_;
  std::vector<Touch> touches_;
  std::vector<int64_t> endedTouches_;
  bool mouseHeld_ = false;
  Vec2 mousePos_, mouseAxis_;
  bool covered_ = false;
  std::vector<Key> keys_;
  Handle<Object> pressed_;  // receives Released / Clicked / Dragged
  Handle<Object> hovered_;  // receives Entered / Left
  Handle<Object> focused_;  // text entry with keyboard focus
  int activePointer_ = -1;  // only one pointer routes at a time
};

}  // namespace tv
