#pragma once
// The two clocks of the client.
// FrameClock: the time the game sees, advanced once per frame; real time in a
// window, virtual (fixed 1/60 s steps) when headless.
// WallClock: UTC "now" for timestamps; tests set or shift it to cross days.
#include <chrono>
#include <cstdint>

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
  TimePoint now() const { return std::chrono::system_clock::now() + offset_; }
  void set(TimePoint t) { offset_ = t - std::chrono::system_clock::now(); }
  void shift(std::chrono::system_clock::duration d) { offset_ += d; }
  void reset() { offset_ = {}; }

 private:
  std::chrono::system_clock::duration offset_{};
};

}  // namespace tv
