// Tweens on tweeny. tweeny interpolates and eases; time is kept here in
// seconds (double) so a tween ends in the frame its duration elapses, which
// tweeny's integer milliseconds cannot promise. Each tween is sought to its
// progress every step, and its last step is set to the exact target.
//
// Items are only erased when no step or callback is on the stack: callbacks
// may start tweens (they begin with the next step) or kill any tween,
// including their own.
#include "engine/tween/tween.hpp"

#include <tweeny.h>
#include <algorithm>
#include <optional>

#include "engine/audio/audio.hpp"
#include "engine/core/log.hpp"

namespace tv {
namespace {

// Float frame steps summed in double land a hair off exact boundaries.
constexpr double kTimeEpsilon = 1e-5;
// tweeny's time unit per tween: progress is quantized to 1/kSteps.
constexpr uint16_t kSteps = 60000;

template <class Tween>
void applyEase(Tween& t, Ease e) {
  using E = tweeny::easing;
  switch (e) {
    case Ease::Linear:
      t.via(E::linear);
      break;
    case Ease::InQuad:
      t.via(E::quadraticIn);
      break;
    case Ease::OutQuad:
      t.via(E::quadraticOut);
      break;
    case Ease::InOutQuad:
      t.via(E::quadraticInOut);
      break;
    case Ease::InCubic:
      t.via(E::cubicIn);
      break;
    case Ease::OutCubic:
      t.via(E::cubicOut);
      break;
    case Ease::InOutCubic:
      t.via(E::cubicInOut);
      break;
    case Ease::InOutSine:
      t.via(E::sinusoidalInOut);
      break;
    case Ease::OutBack:
      t.via(E::backOut);
      break;
  }
}

// An object marked for destruction is as good as gone for a tween.
bool gone(const Object* o) {
  if (!o) return true;
  for (; o; o = o->parent())
    if (o->destroyPending()) return true;
  return false;
}

double sanitizeSeconds(float s, const char* what) {
  if (s >= 0) return s;
  log::warn("tween: {} of {} treated as 0", what, s);
  return 0;
}

}  // namespace

struct Tweens::Item {
  enum class Kind { Move, Value, Fade } kind = Kind::Value;
  TweenId id = 0;
  Ease ease = Ease::Linear;
  double delay = 0;
  double duration = 0;  // moves by speed get theirs when they begin
  float speed = -1;     // moveTo only
  double time = 0;      // since the tween was made
  bool begun = false;
  bool dead = false;

  Handle<Object> target;  // Move
  Vec3 to;
  Audio* audio = nullptr;  // Fade
  float fromValue = 0, toValue = 0;
  std::function<void(float)> onStep;  // Value
  std::function<void()> onComplete;

  std::optional<tweeny::tween<float, float, float>> move;
  std::optional<tweeny::tween<float>> number;

  bool targetGone() const { return kind == Kind::Move && gone(target.get()); }

  void begin() {
    begun = true;
    if (kind == Kind::Move) {
      Vec3 from = target->worldPosition();
      if (speed >= 0) duration = speed > 0 ? distance(from, to) / speed : 0;
      move = tweeny::from(from.x, from.y, from.z).to(to.x, to.y, to.z).during(kSteps);
      applyEase(*move, ease);
    } else {
      if (kind == Kind::Fade) fromValue = audio->musicVolume();
      number = tweeny::from(fromValue).to(toValue).during(kSteps);
      applyEase(*number, ease);
    }
  }

  // Sets the value at progress p in [0, 1); the end goes through end().
  void apply(float p) {
    if (kind == Kind::Move) {
      auto v = move->seek(p, true);
      target->setWorldPosition({std::get<0>(v), std::get<1>(v), std::get<2>(v)});
    } else {
      float v = number->seek(p, true);
      if (kind == Kind::Fade)
        audio->setMusicVolume(v);
      else if (onStep)
        onStep(v);
    }
  }

  void end() {
    if (kind == Kind::Move)
      target->setWorldPosition(to);
    else if (kind == Kind::Fade)
      audio->setMusicVolume(toValue);
    else if (onStep)
      onStep(toValue);
  }

  // Advances by dt; true when the end was reached in this step.
  bool advance(float dt) {
    time += dt;
    if (!begun) {
      if (time + kTimeEpsilon < delay) return false;
      begin();
    }
    double t = time - delay;
    if (t + kTimeEpsilon >= duration) {
      end();
      return true;
    }
    apply(static_cast<float>(std::max(0.0, t) / duration));
    return false;
  }
};

Tweens::Tweens() = default;
Tweens::~Tweens() = default;

TweenId Tweens::moveTo(Handle<Object> target, Vec3 to, float delay, float speed, Ease ease,
                       std::function<void()> onComplete) {
  if (!(speed > 0)) {
    log::warn("Tweens::moveTo: speed {} is not positive; the move jumps", speed);
    speed = 0;
  }
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Move;
  it->target = target;
  it->to = to;
  it->delay = sanitizeSeconds(delay, "delay");
  it->speed = speed;
  it->ease = ease;
  it->onComplete = std::move(onComplete);
  it->id = nextId_++;
  items_.push_back(std::move(it));
  return items_.back()->id;
}

TweenId Tweens::moveToIn(Handle<Object> target, Vec3 to, float duration, float delay, Ease ease,
                         std::function<void()> onComplete) {
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Move;
  it->target = target;
  it->to = to;
  it->duration = sanitizeSeconds(duration, "duration");
  it->delay = sanitizeSeconds(delay, "delay");
  it->ease = ease;
  it->onComplete = std::move(onComplete);
  it->id = nextId_++;
  items_.push_back(std::move(it));
  return items_.back()->id;
}

TweenId Tweens::value(float from, float to, float duration, std::function<void(float)> onStep,
                      std::function<void()> onComplete, Ease ease, float delay) {
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Value;
  it->fromValue = from;
  it->toValue = to;
  it->duration = sanitizeSeconds(duration, "duration");
  it->delay = sanitizeSeconds(delay, "delay");
  it->ease = ease;
  it->onStep = std::move(onStep);
  it->onComplete = std::move(onComplete);
  it->id = nextId_++;
  items_.push_back(std::move(it));
  return items_.back()->id;
}

TweenId Tweens::fadeMusic(Audio& audio, float to, float duration,
                          std::function<void()> onComplete) {
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Fade;
  it->audio = &audio;
  it->toValue = std::clamp(to, 0.0f, 1.0f);
  it->duration = sanitizeSeconds(duration, "duration");
  it->onComplete = std::move(onComplete);
  it->id = nextId_++;
  items_.push_back(std::move(it));
  return items_.back()->id;
}

void Tweens::kill(TweenId id, bool complete) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [id](const auto& i) { return i->id == id && !i->dead; });
  if (found == items_.end()) return;
  Item* it = found->get();
  it->dead = true;
  bool outer = !stepping_;
  stepping_ = true;
  if (complete && !it->targetGone()) {
    it->end();
    if (auto cb = std::move(it->onComplete)) cb();
  }
  if (outer) {
    stepping_ = false;
    std::erase_if(items_, [](const auto& i) { return i->dead; });
  }
}

void Tweens::killAll() {
  for (auto& it : items_) it->dead = true;
  if (!stepping_) items_.clear();
}

bool Tweens::active(TweenId id) const {
  return std::any_of(items_.begin(), items_.end(),
                     [id](const auto& i) { return i->id == id && !i->dead; });
}

size_t Tweens::count() const {
  return static_cast<size_t>(
      std::count_if(items_.begin(), items_.end(), [](const auto& i) { return !i->dead; }));
}

bool Tweens::moving(const Object* target) const {
  if (!target) return false;
  return std::any_of(items_.begin(), items_.end(), [target](const auto& i) {
    return !i->dead && i->kind == Item::Kind::Move && i->target.get() == target;
  });
}

void Tweens::step(float dt) {
  if (stepping_) {
    log::warn("Tweens::step called from a tween callback; ignored");
    return;
  }
  stepping_ = true;
  // Tweens made during this step begin with the next one. Items are heap
  // objects and none is erased before the loop ends, so pointers hold.
  size_t n = items_.size();
  for (size_t i = 0; i < n; ++i) {
    Item* it = items_[i].get();
    if (it->dead) continue;
    if (it->targetGone()) {
      it->dead = true;
      continue;
    }
    bool done = it->advance(dt);
    if (it->dead || !done) continue;  // killed from its own onStep
    it->dead = true;
    if (auto cb = std::move(it->onComplete)) cb();
  }
  stepping_ = false;
  std::erase_if(items_, [](const auto& i) { return i->dead; });
}

}  // namespace tv
