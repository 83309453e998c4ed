#pragma once
// Routines: C++20 coroutines run by the Scheduler on the main thread. This is
// how every wait of the game is written:
//
//   Routine GmMng::GameOverControl() {
//     co_await WaitSeconds{0.4f};
//     ...
//   }
//   handle = app.routines().start(GameOverControl(), this);
//
// A routine runs synchronously from start() until its first suspension. It
// can co_await WaitSeconds (frame time), NextFrame, EndOfFrame, WaitUntil(pred),
// another Routine (started as a child and awaited to its end) or the
// RoutineHandle of a running routine. A routine is stopped by its handle, or
// with its owner (RoutineOwner's destructor); a stopped routine never resumes,
// its frame is destroyed, and it never touches its owner again. Stopping a
// routine stops the child it awaits.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tv {

class Scheduler;

// Base for objects that start routines: they end with it.
class RoutineOwner {
 public:
  RoutineOwner();
  virtual ~RoutineOwner();
  RoutineOwner(const RoutineOwner&) = delete;
  RoutineOwner& operator=(const RoutineOwner&) = delete;
  uint64_t ownerId() const { return ownerId_; }

 private:
  uint64_t ownerId_;
};

struct RoutineHandle {
  uint64_t id = 0;
  bool operator==(const RoutineHandle&) const = default;
};

struct WaitSeconds {
  float seconds = 0;
};
struct NextFrame {};
struct EndOfFrame {};
struct WaitUntil {
  std::function<bool()> condition;  // checked once a frame
};

class Routine {
 public:
  struct promise_type;
  using handle_type = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(handle_type h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
  Routine& operator=(Routine&& o) noexcept;
  Routine(const Routine&) = delete;
  ~Routine();

  // Scheduler use.
  handle_type release() {
    auto h = h_;
    h_ = {};
    return h;
  }

  // co_await of a Routine inside a routine: start it as a child, wait for it.
  // The parent does not suspend when the child ends synchronously.
  bool await_ready() const noexcept { return !h_; }
  bool await_suspend(std::coroutine_handle<promise_type> parent);
  void await_resume() const noexcept {}

 private:
  handle_type h_;
};

// What a suspended routine waits for; kept in its promise.
struct RoutineWait {
  enum class Kind { None, Seconds, NextFrame, EndOfFrame, Condition, Other } kind = Kind::None;
  double resumeAt = 0;              // Seconds: frame time to resume at
  std::function<bool()> condition;  // Condition
  uint64_t other = 0;               // Other: routine id to outlive
};

struct Routine::promise_type {
  Scheduler* scheduler = nullptr;
  uint64_t id = 0;
  RoutineWait wait;
  Routine get_return_object() { return Routine(handle_type::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept;

  // Awaitables available inside a routine.
  struct Suspend {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
  };
  Suspend await_transform(WaitSeconds w);
  Suspend await_transform(NextFrame);
  Suspend await_transform(EndOfFrame);
  Suspend await_transform(WaitUntil w);
  Suspend await_transform(RoutineHandle h);
  Routine&& await_transform(Routine&& r) { return std::move(r); }
};

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();  // destroys every routine without resuming it
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs r until its first suspension and keeps it if it is not done.
  RoutineHandle start(Routine r, const RoutineOwner* owner = nullptr);
  void stop(RoutineHandle h);
  void stopAll(const RoutineOwner* owner);
  bool running(RoutineHandle h) const;
  size_t count() const;

  // Resumes what is due at this frame time: seconds elapsed, next frame,
  // conditions met, awaited routines ended. Called once a frame.
  void update(double frameTime);
  // Resumes routines waiting for the end of the frame.
  void endOfFrame();

  // The scheduler of the running app; owner destructors use it.
  static Scheduler* current();
  static void setCurrent(Scheduler* s);

  // Internal: child routines and time.
  RoutineHandle startChild(Routine::handle_type h, uint64_t parentId);
  double frameTime() const { return frameTime_; }
  // The app sets the frame's time at its start, so waits begun by input or
  // the game's step count from this frame, not the previous one.
  // It also starts a new frame for NextFrame: a routine that suspends before
  // this frame's update resumes in the next frame's, as a frame-yield should.
  void setFrameTime(double t) {
    frameTime_ = t;
    ++frame_;
    framed_ = true;
  }

 private:
  struct Entry;
  void resume(Entry& e);
  void finish(uint64_t id);
  std::vector<std::unique_ptr<Entry>> entries_;
  uint64_t nextId_ = 1;
  double frameTime_ = 0;
  uint64_t running_ = 0;  // id of the routine being resumed, 0 when none
  uint64_t tick_ = 0;     // counts update and endOfFrame calls
  uint64_t frame_ = 0;    // counts frames (setFrameTime, or update when none is set)
  bool framed_ = false;   // setFrameTime began this frame
  bool inUpdate_ = false;
};

}  // namespace tv
