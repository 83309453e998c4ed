#pragma once
// The two clocks of the client.
// FrameClock: the time the game sees, advanced once per frame; real time in a
// window, virtual (fixed 1/60 s steps) when headless.
// WallClock: UTC "now" for timestamps; tests and the automation channel set
// or shift it to cross days. A running clock follows the system's; a frozen
// one stands where it was frozen and moves only when set or shifted, so a
// stored time never depends on how fast the machine ran.
#include <chrono>
#include <cstdint>
#include <optional>

namespace tv {

class FrameClock {
 public:
  static constexpr float kHeadlessStep = 1.0f / 60.0f;
  void advance(float dt) {
    dt_ = dt;
    time_ += dt;
    ++frame_;
  }
  float deltaTime() const { return dt_; }
  double time() const { return time_; }
  uint64_t frame() const { return frame_; }

 private:
  float dt_ = 0;
  double time_ = 0;
  uint64_t frame_ = 0;
};

class WallClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class Mode { Running, Frozen };

  explicit WallClock(Mode mode = Mode::Running) {
    if (mode == Mode::Frozen) freeze();
  }
  TimePoint now() const { return base() + offset_; }
  void set(TimePoint t) { offset_ = t - base(); }
  void shift(std::chrono::system_clock::duration d) { offset_ += d; }
  // Back to the system's time (a frozen clock stays frozen, at that time).
  void reset() {
    offset_ = {};
    if (frozenAt_) frozenAt_ = std::chrono::system_clock::now();
  }
  // Stops the clock at the time it shows now.
  void freeze() {
    frozenAt_ = now();
    offset_ = {};
  }
  bool frozen() const { return frozenAt_.has_value(); }

 private:
  TimePoint base() const { return frozenAt_ ? *frozenAt_ : std::chrono::system_clock::now(); }
  std::optional<TimePoint> frozenAt_;
  std::chrono::system_clock::duration offset_{};
};

}  // namespace tv
