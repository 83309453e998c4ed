#pragma once
// Value animation on tweeny: move an object, animate a number, fade music.
// Tweens are stepped once a frame with the frame time. A tween whose target
// object is gone is dropped without calling its completion.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/math.hpp"
#include "engine/scene/object.hpp"

namespace tv {

class Audio;

enum class Ease {
  Linear,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InOutSine,
  OutBack
};

using TweenId = uint64_t;

class Tweens {
 public:
  Tweens();
  ~Tweens();
  // Moves the object's world position to `to`, starting after `delay`
  // seconds, at `speed` units per second (the duration is distance / speed).
  TweenId moveTo(Handle<Object> target, Vec3 to, float delay, float speed, Ease ease,
                 std::function<void()> onComplete = {});
  // Same, with a duration in seconds instead of a speed.
  TweenId moveToIn(Handle<Object> target, Vec3 to, float duration, float delay, Ease ease,
                   std::function<void()> onComplete = {});
  // Animates a number from `from` to `to` over `duration` seconds; onStep gets
  // every value including the last.
  TweenId value(float from, float to, float duration, std::function<void(float)> onStep,
                std::function<void()> onComplete = {}, Ease ease = Ease::Linear, float delay = 0);
  // Fades the music volume to `to` over `duration`.
  TweenId fadeMusic(Audio& audio, float to, float duration, std::function<void()> onComplete = {});

  // Stops a tween; with complete it jumps to the end and calls its completion.
  void kill(TweenId id, bool complete = false);
  void killAll();
  bool active(TweenId id) const;
  size_t count() const;
  // Is any move of this object running?
  bool moving(const Object* target) const;

  void step(float dt);

 private:
  struct Item;
  std::vector<std::unique_ptr<Item>> items_;
  TweenId nextId_ = 1;
  bool stepping_ = false;
};

}  // namespace tv
