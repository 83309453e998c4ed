// The routine scheduler: keeps suspended coroutines, resumes each when what
// it waits for is due, and destroys frames of stopped routines.
//
// Entries are only removed through finish(), and never while their coroutine
// runs (busy): a stop from inside a routine, or from a destructor running
// during another stop, marks the entry and the frame is destroyed once
// control is back here. Every loop works on ids looked up afresh, so routines
// may start and stop others at any point. Single-threaded by design.
#include "engine/routine/routine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/log.hpp"

namespace tv {
namespace {

Scheduler* g_current = nullptr;
uint64_t g_nextOwnerId = 1;

// Frame times are sums of float steps; a wait of 0.4 s at 1/60 s must not
// slip a frame because the sum lands a hair below 0.4.
constexpr double kTimeEpsilon = 1e-6;

}  // namespace

// --- RoutineOwner ------------------------------------------------------------

RoutineOwner::RoutineOwner() : ownerId_(g_nextOwnerId++) {}

RoutineOwner::~RoutineOwner() {
  if (Scheduler* s = Scheduler::current()) s->stopAll(this);
}

// --- Routine -----------------------------------------------------------------

Routine& Routine::operator=(Routine&& o) noexcept {
  if (this != &o) {
    if (h_) h_.destroy();
    h_ = o.h_;
    o.h_ = {};
  }
  return *this;
}

Routine::~Routine() {
  if (h_) h_.destroy();  // never started
}

bool Routine::await_suspend(std::coroutine_handle<promise_type> parent) {
  Scheduler* s = parent.promise().scheduler;
  uint64_t parentId = parent.promise().id;
  RoutineHandle child = s->startChild(release(), parentId);
  // Go on at once when the child is already over, unless the parent was
  // stopped meanwhile: then it must suspend so its frame can be destroyed.
  return s->running(child) || !s->running({parentId});
}

void Routine::promise_type::unhandled_exception() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    log::error("routine {} ended by an exception: {}", id, e.what());
  } catch (...) {
    log::error("routine {} ended by an unknown exception", id);
  }
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(WaitSeconds w) {
  double s = w.seconds;
  if (!(s >= 0)) {
    log::warn("routine {}: WaitSeconds of {} treated as 0", id, s);
    s = 0;
  }
  wait = {};
  wait.kind = RoutineWait::Kind::Seconds;
  wait.resumeAt = scheduler->frameTime() + s;
  return {};
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(NextFrame) {
  wait = {};
  wait.kind = RoutineWait::Kind::NextFrame;
  return {};
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(EndOfFrame) {
  wait = {};
  wait.kind = RoutineWait::Kind::EndOfFrame;
  return {};
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(WaitUntil w) {
  wait = {};
  wait.kind = RoutineWait::Kind::Condition;
  if (!w.condition) log::warn("routine {}: WaitUntil without a condition holds at once", id);
  wait.condition = std::move(w.condition);
  return {};
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(RoutineHandle h) {
  wait = {};
  if (h.id == id) {
    log::warn("routine {} awaits itself; waiting one frame instead", id);
    wait.kind = RoutineWait::Kind::NextFrame;
    return {};
  }
  wait.kind = RoutineWait::Kind::Other;
  wait.other = h.id;
  return {};
}

// --- Scheduler ---------------------------------------------------------------

struct Scheduler::Entry {
  uint64_t id = 0;
  Routine::handle_type h;
  uint64_t owner = 0;   // ownerId, 0 when none
  uint64_t parent = 0;  // routine that awaits this one as its child
  uint64_t child = 0;   // child this routine awaits
  bool stopped = false;
  bool busy = false;            // its coroutine (or its condition) is running
  uint64_t suspendedTick = 0;   // tick_ at its last suspension
  uint64_t suspendedFrame = 0;  // frame_ at its last suspension
};

namespace {

// A template so it needs no access to the private entry type's name.
template <class Entries>
auto findEntry(const Entries& entries, uint64_t id) -> decltype(entries.front().get()) {
  if (id == 0) return nullptr;
  for (const auto& e : entries)
    if (e->id == id) return e.get();
  return nullptr;
}

}  // namespace

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
  // Destructors of routine locals may start or stop routines; whatever they
  // start is destroyed in the next round, and stops find nothing to do.
  while (!entries_.empty()) {
    auto dying = std::move(entries_);
    entries_.clear();
    for (auto& e : dying) e->stopped = true;
    for (auto& e : dying) e->h.destroy();
  }
  if (g_current == this) g_current = nullptr;
}

Scheduler* Scheduler::current() {
  return g_current;
}
void Scheduler::setCurrent(Scheduler* s) {
  g_current = s;
}

RoutineHandle Scheduler::start(Routine r, const RoutineOwner* owner) {
  Routine::handle_type h = r.release();
  if (!h) {
    log::warn("Scheduler::start: empty routine");
    return {};
  }
  auto e = std::make_unique<Entry>();
  e->id = nextId_++;
  e->h = h;
  e->owner = owner ? owner->ownerId() : 0;
  h.promise().scheduler = this;
  h.promise().id = e->id;
  Entry& ref = *e;
  entries_.push_back(std::move(e));
  RoutineHandle handle{ref.id};
  resume(ref);
  return handle;
}

RoutineHandle Scheduler::startChild(Routine::handle_type h, uint64_t parentId) {
  Entry* parent = findEntry(entries_, parentId);
  if (!parent || parent->stopped) {
    h.destroy();
    return {};
  }
  auto e = std::make_unique<Entry>();
  e->id = nextId_++;
  e->h = h;
  e->owner = parent->owner;
  e->parent = parentId;
  h.promise().scheduler = this;
  h.promise().id = e->id;
  parent->child = e->id;
  parent->h.promise().wait = {};
  parent->h.promise().wait.kind = RoutineWait::Kind::Other;
  parent->h.promise().wait.other = e->id;
  Entry& ref = *e;
  entries_.push_back(std::move(e));
  RoutineHandle handle{ref.id};
  resume(ref);
  // The parent is busy (this runs inside its co_await), so it was not erased.
  if (!running(handle)) parent->child = 0;
  return handle;
}

void Scheduler::resume(Entry& e) {
  e.h.promise().wait = {};
  e.busy = true;
  uint64_t prev = running_;
  running_ = e.id;
  e.h.resume();
  running_ = prev;
  e.busy = false;
  e.suspendedTick = tick_;
  e.suspendedFrame = frame_;
  if (e.stopped || e.h.done()) finish(e.id);
}

void Scheduler::finish(uint64_t id) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [id](const auto& p) { return p->id == id; });
  if (it == entries_.end()) return;
  // Out of the list before the frame dies, so nested stops from destructors
  // of its locals see a consistent list and cannot reach it again.
  std::unique_ptr<Entry> e = std::move(*it);
  entries_.erase(it);
  bool ended = !e->stopped;
  uint64_t parentId = e->parent;
  e->h.destroy();
  if (!ended || !parentId) return;
  // A parent awaiting this child goes on right after the child's last step.
  Entry* p = findEntry(entries_, parentId);
  if (p && !p->stopped && !p->busy && p->child == id) {
    p->child = 0;
    resume(*p);
  }
}

void Scheduler::stop(RoutineHandle h) {
  Entry* e = findEntry(entries_, h.id);
  if (!e || e->stopped) return;
  e->stopped = true;
  if (e->child) stop({e->child});
  e = findEntry(entries_, h.id);
  if (e && !e->busy) finish(h.id);
}

void Scheduler::stopAll(const RoutineOwner* owner) {
  if (!owner) return;
  uint64_t ownerId = owner->ownerId();
  std::vector<uint64_t> ids;
  for (const auto& e : entries_)
    if (e->owner == ownerId && !e->stopped) ids.push_back(e->id);
  for (uint64_t id : ids) stop({id});
}

bool Scheduler::running(RoutineHandle h) const {
  const Entry* e = findEntry(entries_, h.id);
  return e && !e->stopped && !e->h.done();
}

size_t Scheduler::count() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->stopped; }));
}

void Scheduler::update(double frameTime) {
  if (inUpdate_) {
    log::warn("Scheduler::update called from inside a routine; ignored");
    return;
  }
  inUpdate_ = true;
  frameTime_ = frameTime;
  ++tick_;
  if (!framed_) ++frame_;
  framed_ = false;
  // Ids are in ascending order: entries are appended with growing ids.
  std::vector<uint64_t> ids;
  ids.reserve(entries_.size());
  for (const auto& e : entries_) ids.push_back(e->id);

  for (uint64_t id : ids) {
    Entry* e = findEntry(entries_, id);
    // Skip what suspended during this very update: it waits for the next one.
    if (!e || e->stopped || e->busy || e->suspendedTick == tick_) continue;
    RoutineWait& w = e->h.promise().wait;
    bool due = false;
    switch (w.kind) {
      case RoutineWait::Kind::None:
        due = true;
        break;
      case RoutineWait::Kind::NextFrame:
        due = e->suspendedFrame < frame_;
        break;
      case RoutineWait::Kind::Seconds:
        due = frameTime_ + kTimeEpsilon >= w.resumeAt;
        break;
      case RoutineWait::Kind::EndOfFrame:
        break;
      case RoutineWait::Kind::Condition: {
        // The condition may stop this very routine; keep the frame alive.
        e->busy = true;
        bool failed = false;
        try {
          due = !w.condition || w.condition();
        } catch (const std::exception& ex) {
          log::error("routine {}: WaitUntil condition threw: {}", id, ex.what());
          failed = true;
        } catch (...) {
          log::error("routine {}: WaitUntil condition threw", id);
          failed = true;
        }
        e->busy = false;
        if (failed) {
          stop({id});
          continue;
        }
        if (e->stopped) {  // by the condition itself; its child went with it
          finish(id);
          continue;
        }
        break;
      }
      case RoutineWait::Kind::Other:
        // One that ends during this update releases its waiters in the next,
        // whatever the order of the two in the list.
        due = !running({w.other}) && !std::binary_search(ids.begin(), ids.end(), w.other);
        break;
    }
    if (due) resume(*e);
  }
  inUpdate_ = false;
}

void Scheduler::endOfFrame() {
  if (inUpdate_) {
    log::warn("Scheduler::endOfFrame called from inside a routine; ignored");
    return;
  }
  inUpdate_ = true;
  ++tick_;
  std::vector<uint64_t> ids;
  for (const auto& e : entries_)
    if (e->h.promise().wait.kind == RoutineWait::Kind::EndOfFrame) ids.push_back(e->id);
  for (uint64_t id : ids) {
    Entry* e = findEntry(entries_, id);
    if (!e || e->stopped || e->busy || e->suspendedTick == tick_) continue;
    if (e->h.promise().wait.kind == RoutineWait::Kind::EndOfFrame) resume(*e);
  }
  inUpdate_ = false;
}

}  // namespace tv
