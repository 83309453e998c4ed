// The routine scheduler over simulated frames: when each wait resumes, child
// routines and awaited handles, stopping (by handle, from inside, with the
// owner, re-entrantly from destructors) and exceptions.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/routine/routine.hpp"

namespace tv {
namespace {

using Log = std::vector<std::string>;

// Sets a flag when destroyed: shows that a routine's frame was destroyed.
struct Guard {
  // Points at a flag in the test, which must outlive the routine. It is also set when a routine
  // runs to its end, so tests pair it with an "after" flag to tell a stopped routine from a
  // finished one.
  bool* destroyed;
  ~Guard() { *destroyed = true; }
};

// Drives a scheduler by hand with simulated time. What routines do goes into log, where the
// "-eof-" marks show in which half of which frame it happened.
class RoutineTest : public ::testing::Test {
 protected:
  // Made current so that an owner destroyed during a test can find the scheduler that runs its
  // routines. The destructor clears it, or the next user would reach a scheduler that is gone.
  RoutineTest() { Scheduler::setCurrent(&s); }
  ~RoutineTest() override { Scheduler::setCurrent(nullptr); }

  // One frame as the app runs it: due routines, then the end of the frame.
  void frame(float dt = 1.0f / 60.0f) {
    // Time moves on before update(), so the first frame runs at dt and not at zero. The mark is
    // logged before endOfFrame(): entries just after it come from routines resumed at the end of
    // the frame.
    time += dt;
    ++frameNo;
    s.update(time);
    log.push_back("-eof-");
    s.endOfFrame();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  Scheduler s;
  double time = 0;
  int frameNo = 0;
  Log log;
};

// Takes the frame counter by pointer because it must be read at the moment of resuming, not when
// the routine is created.
Routine waitSecondsThenMark(float seconds, const int* frameNo, int* resumedAt) {
  co_await WaitSeconds{seconds};
  *resumedAt = *frameNo;
}

struct SecondsCase {
  float dt;
  float seconds;
  int frame;  // the frame whose update resumes the routine
};

TEST(RoutineWaitSeconds, ResumesInTheFirstFrameAtOrPastItsTime) {
  // In the second case three steps of 0.1f add up to about 0.3000000045 as a double, while 0.3f is
  // about 0.3000000119. An exact comparison would resume in frame 4, so the scheduler has to allow
  // a small tolerance. The 0.38 case falls short in the same way. For 0.41 at 60 frames a second,
  // frame 24 is at 0.4 and frame 25 at about 0.417, so it resumes in frame 25.
  const SecondsCase cases[] = {
      {1.0f / 60.0f, 0.4f, 24},                             // exact multiple of the step
      {0.1f, 0.3f, 3},                                      // float sum lands a hair below 0.3
      {0.02f, 0.38f, 19},       {1.0f / 60.0f, 0.41f, 25},  // between frames: the next one
      {1.0f / 60.0f, 0.0f, 1},                              // zero: the next update
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << " wait " << c.seconds);
    // A new scheduler for each case starts its clock at zero, so the expected frame number depends
    // on dt and the wait alone.
    Scheduler s;
    int frameNo = 0, resumedAt = -1;
    double time = 0;
    s.start(waitSecondsThenMark(c.seconds, &frameNo, &resumedAt));
    // The cap turns a wait that never ends into a failed check, with resumedAt still at -1, and
    // not into an endless loop.
    while (resumedAt < 0 && frameNo < 100) {
      ++frameNo;
      time += c.dt;
      s.update(time);
    }
    EXPECT_EQ(resumedAt, c.frame);
  }
}

TEST_F(RoutineTest, WaitSecondsCountsFromTheFrameTimeWhenItSuspends) {
  int resumedAt = -1;
  frames(10);
  // Ten frames have passed, and 0.1 s is six frames of 1/60 s, so the wait ends in frame 16.
  // Counted from time zero it would be overdue already and end in frame 11.
  s.start(waitSecondsThenMark(0.1f, &frameNo, &resumedAt));
  frames(5);
  EXPECT_EQ(resumedAt, -1);
  frame();
  EXPECT_EQ(resumedAt, 16);
}

// Goes through the kinds of wait one after another. Two of them are awaited while endOfFrame() is
// running, which is where a wait could wrongly resume within the same pass.
Routine sequence(Log* log) {
  log->push_back("start");
  co_await NextFrame{};
  log->push_back("next");
  co_await EndOfFrame{};
  log->push_back("eof");
  co_await EndOfFrame{};  // awaited inside endOfFrame: the next frame's one
  log->push_back("eof2");
  co_await WaitSeconds{0};
  log->push_back("zero");
  co_await NextFrame{};
  log->push_back("next2");
}

TEST_F(RoutineTest, WaitsResumeInFrameOrder) {
  RoutineHandle h = s.start(sequence(&log));
  EXPECT_EQ(log, (Log{"start"}));  // synchronous up to the first wait
  // Frame 1 logs "next" in its update and "eof" at its end. Frame 2 has nothing to do until its
  // end, "eof2". The zero wait started there resumes in frame 3's update, and "next2" follows in
  // frame 4, where the routine finishes.
  frames(4);
  EXPECT_EQ(log, (Log{"start", "next", "-eof-", "eof", "-eof-", "eof2", "zero", "-eof-", "next2",
                      "-eof-"}));
  EXPECT_FALSE(s.running(h));
  EXPECT_EQ(s.count(), 0u);
}

// Has no end of its own, so it stays with the scheduler until it is stopped or the scheduler goes.
Routine countFrames(int* n) {
  for (;;) {
    ++*n;
    co_await NextFrame{};
  }
}

TEST_F(RoutineTest, NextFrameResumesOncePerUpdate) {
  int n = 0;
  RoutineHandle h = s.start(countFrames(&n));
  frames(5);
  // One step at start(), which runs up to the first wait, and one for each of the five updates.
  EXPECT_EQ(n, 6);
  EXPECT_TRUE(s.running(h));
  EXPECT_EQ(s.count(), 1u);
}

TEST_F(RoutineTest, RoutineEndingAtOnceIsNotKept) {
  // Captures nothing and takes the log as a parameter: parameters are copied into the coroutine's
  // frame, while captures stay in the lambda object, which the frame does not keep alive.
  auto immediate = [](Log* l) -> Routine {
    l->push_back("ran");
    co_return;
  };
  RoutineHandle h = s.start(immediate(&log));
  EXPECT_EQ(log, (Log{"ran"}));
  // The handle has a real id although the routine is already over, so a caller can pass it to
  // running() or stop() like any other.
  EXPECT_NE(h.id, 0u);
  EXPECT_FALSE(s.running(h));
  EXPECT_EQ(s.count(), 0u);
  EXPECT_FALSE(s.running(s.start(Routine{})));  // empty routine: nothing kept
}

// The condition captures the pointer and not the value, so each check sees the flag as it is at
// that time.
Routine waitUntil(const bool* flag, const int* frameNo, int* resumedAt) {
  co_await WaitUntil{[flag] { return *flag; }};
  *resumedAt = *frameNo;
}

TEST_F(RoutineTest, WaitUntilResumesInTheUpdateWhereItFirstHolds) {
  bool flag = true;
  int atOnce = -1;
  s.start(waitUntil(&flag, &frameNo, &atOnce));
  EXPECT_EQ(atOnce, -1);  // checked in updates, not at the co_await
  frame();
  EXPECT_EQ(atOnce, 1);

  // One frame has run so far. Frames 2 to 4 find the flag false, and frame 5 is the first update
  // after it turns true.
  flag = false;
  int later = -1;
  s.start(waitUntil(&flag, &frameNo, &later));
  frames(3);
  EXPECT_EQ(later, -1);
  flag = true;
  frame();
  EXPECT_EQ(later, 5);
}

// With waits at 0 the loop is skipped and the routine ends inside the call that started it.
Routine child(Log* log, const char* name, int waits) {
  log->push_back(std::string(name) + " begin");
  for (int i = 0; i < waits; ++i) co_await NextFrame{};
  log->push_back(std::string(name) + " end");
}

// Awaiting the Routine itself runs the child at once, as a routine of its own that the parent
// depends on.
Routine parent(Log* log, int childWaits) {
  log->push_back("parent begin");
  co_await child(log, "child", childWaits);
  log->push_back("parent after");
  co_await NextFrame{};
  log->push_back("parent end");
}

TEST_F(RoutineTest, AwaitedChildResumesParentRightAfterItsLastStep) {
  RoutineHandle h = s.start(parent(&log, 2));
  EXPECT_EQ(log, (Log{"parent begin", "child begin"}));
  // Parent and child are counted separately, though the caller holds a handle for the parent
  // alone.
  EXPECT_EQ(s.count(), 2u);
  // The child uses up its two waits in frames 1 and 2, and the parent continues in the same update
  // as "child end", with no frame lost between them. Its own wait then ends in frame 3.
  frames(3);
  EXPECT_EQ(log, (Log{"parent begin", "child begin", "-eof-", "child end", "parent after", "-eof-",
                      "parent end", "-eof-"}));
  EXPECT_FALSE(s.running(h));
}

TEST_F(RoutineTest, ChildEndingSynchronouslyDoesNotSuspendParent) {
  s.start(parent(&log, 0));
  EXPECT_EQ(log, (Log{"parent begin", "child begin", "child end", "parent after"}));
  // What remains is the parent, now at its own NextFrame; the child was never left waiting.
  EXPECT_EQ(s.count(), 1u);
}

Routine grandparent(Log* log) {
  co_await parent(log, 1);
  log->push_back("grandparent after");
}

TEST_F(RoutineTest, NestedChildrenEndInOneUpdate) {
  // Three levels are started by one call, and the innermost waits a single frame.
  s.start(grandparent(&log));
  EXPECT_EQ(s.count(), 3u);
  frame();
  EXPECT_EQ(log, (Log{"parent begin", "child begin", "child end", "parent after", "-eof-"}));
  // The parent's last wait ends here, and its end carries on into the grandparent within this one
  // update. That is why the count is zero straight after it.
  frame();
  EXPECT_EQ(log.back(), "-eof-");
  EXPECT_EQ(log[log.size() - 2], "grandparent after");
  EXPECT_EQ(s.count(), 0u);
}

// Waits for a routine that someone else started. Unlike an awaited child, it runs independently of
// this one.
Routine awaitHandle(RoutineHandle other, Log* log) {
  co_await other;
  log->push_back("after other");
}

TEST_F(RoutineTest, AwaitedHandleResumesInTheUpdateAfterItEnds) {
  // other is started first and ends in frame 1, but the waiter's turn comes an update later. An
  // awaited child would have resumed its parent at once.
  RoutineHandle other = s.start(child(&log, "other", 1));
  s.start(awaitHandle(other, &log));
  frame();  // other ends here; its waiter goes on in the next update
  EXPECT_EQ(log, (Log{"other begin", "other end", "-eof-"}));
  frame();
  EXPECT_EQ(log, (Log{"other begin", "other end", "-eof-", "after other", "-eof-"}));

  log.clear();
  // A handle that has already ended still costs one suspension: the code after the co_await does
  // not run inside start().
  s.start(awaitHandle(other, &log));  // no longer running: the next update
  EXPECT_TRUE(log.empty());
  frame();
  EXPECT_EQ(log, (Log{"after other", "-eof-"}));
}

// Suspends once, in the wait chosen by kind, with the guard already alive. The Condition case
// would come true at the first check, so the stop is all that keeps it from resuming.
Routine guardedWait(bool* destroyed, bool* after, RoutineWait::Kind kind) {
  Guard g{destroyed};
  if (kind == RoutineWait::Kind::Seconds) co_await WaitSeconds{1};
  if (kind == RoutineWait::Kind::NextFrame) co_await NextFrame{};
  if (kind == RoutineWait::Kind::EndOfFrame) co_await EndOfFrame{};
  if (kind == RoutineWait::Kind::Condition) co_await WaitUntil{[] { return true; }};
  *after = true;
}

TEST_F(RoutineTest, StopDestroysTheFrameAndNeverResumes) {
  for (auto kind : {RoutineWait::Kind::Seconds, RoutineWait::Kind::NextFrame,
                    RoutineWait::Kind::EndOfFrame, RoutineWait::Kind::Condition}) {
    SCOPED_TRACE(static_cast<int>(kind));
    bool destroyed = false, after = false;
    RoutineHandle h = s.start(guardedWait(&destroyed, &after, kind));
    EXPECT_TRUE(s.running(h));
    // The frame is destroyed within this call, not at the next update, so the guard's flag can be
    // checked straight away.
    s.stop(h);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(s.running(h));
    EXPECT_EQ(s.count(), 0u);
    // 70 frames are about 1.17 s, enough for the one-second wait to come due if the stopped
    // routine were still scheduled.
    frames(70);
    EXPECT_FALSE(after);
    s.stop(h);  // again: nothing
  }
}

Routine guardedChild(bool* destroyed, bool* after) {
  Guard g{destroyed};
  co_await WaitSeconds{1};
  *after = true;
}

// The guard sits in the child, so its flag shows whether stopping the parent reached down to the
// child's frame.
Routine guardedParent(bool* childDestroyed, bool* childAfter, bool* parentAfter) {
  co_await guardedChild(childDestroyed, childAfter);
  *parentAfter = true;
}

TEST_F(RoutineTest, StoppingParentStopsTheChildItAwaits) {
  bool childDestroyed = false, childAfter = false, parentAfter = false;
  RoutineHandle h = s.start(guardedParent(&childDestroyed, &childAfter, &parentAfter));
  // The child was started by the co_await and its handle was never given out. Stopping the parent
  // has to take it along, or it would run on with nobody waiting for it.
  s.stop(h);
  EXPECT_TRUE(childDestroyed);
  EXPECT_EQ(s.count(), 0u);
  frames(70);
  EXPECT_FALSE(childAfter);
  EXPECT_FALSE(parentAfter);
}

// Takes its own handle by pointer because start() returns it after the first step has run. The
// first wait gives the test time to store it; read any earlier, it would still be empty.
Routine stopsItself(Scheduler* s, RoutineHandle* self, bool* destroyed, bool* after) {
  Guard g{destroyed};
  co_await NextFrame{};
  // The frame is in use here, so it cannot be destroyed yet. The stop is remembered and carried
  // out when the routine next suspends, on the line below.
  s->stop(*self);
  co_await NextFrame{};
  *after = true;
}

TEST_F(RoutineTest, StopFromInsideEndsAtTheNextSuspension) {
  bool destroyed = false, after = false;
  RoutineHandle h;
  h = s.start(stopsItself(&s, &h, &destroyed, &after));
  frame();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(s.running(h));
  frames(3);
  EXPECT_FALSE(after);
}

// Stops the parent that is waiting for it. This takes the child down too, but the child is the one
// running and goes on until its next co_await.
Routine stopsParent(Scheduler* s, const RoutineHandle* parentHandle, bool* childDestroyed) {
  Guard g{childDestroyed};
  co_await NextFrame{};
  s->stop(*parentHandle);
  co_await NextFrame{};
}

Routine parentOfStopper(Scheduler* s, const RoutineHandle* self, bool* parentDestroyed,
                        bool* childDestroyed, bool* after) {
  // Two guards, one in each frame, tell whether both frames are destroyed.
  Guard g{parentDestroyed};
  co_await stopsParent(s, self, childDestroyed);
  *after = true;
}

TEST_F(RoutineTest, ChildMayStopItsParent) {
  bool parentDestroyed = false, childDestroyed = false, after = false;
  RoutineHandle h;
  h = s.start(parentOfStopper(&s, &h, &parentDestroyed, &childDestroyed, &after));
  // One update is enough for both: the child resumes, stops its parent, and both frames are gone
  // once the child suspends again.
  frame();
  EXPECT_TRUE(parentDestroyed);
  EXPECT_TRUE(childDestroyed);
  EXPECT_EQ(s.count(), 0u);
  frames(3);
  EXPECT_FALSE(after);
}

Routine stopsParentAtOnce(Scheduler* s, const RoutineHandle* parentHandle) {
  s->stop(*parentHandle);  // the parent is inside its co_await right now
  // Makes the function a coroutine; without a co_ keyword in its body it would be a plain function
  // that fails to return a Routine.
  co_return;
}

Routine parentStoppedSynchronously(Scheduler* s, const RoutineHandle* self, bool* destroyed,
                                   bool* after) {
  Guard g{destroyed};
  // Lets the test store the handle before the child reads it through self.
  co_await NextFrame{};
  co_await stopsParentAtOnce(s, self);
  *after = true;  // the child ended at once, but the parent is stopped
}

TEST_F(RoutineTest, ParentStoppedByASynchronousChildDoesNotGoOn) {
  bool destroyed = false, after = false;
  RoutineHandle h;
  h = s.start(parentStoppedSynchronously(&s, &h, &destroyed, &after));
  // The child ends without suspending, which would normally let the parent carry straight on. The
  // stop made in between has to win, so the parent's frame is destroyed at that co_await.
  frame();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(after);
  EXPECT_EQ(s.count(), 0u);
}

TEST_F(RoutineTest, ParentGoesOnWhenItsChildIsStoppedFromOutside) {
  // A hundred waits keep the child far from its own end, so it is the stop that releases the
  // parent.
  RoutineHandle p = s.start(parent(&log, 100));
  // The child's handle is the next id after its parent's.
  s.stop({p.id + 1});
  // Stopping works downwards: a parent takes its child along, but a stopped child just counts as
  // finished. The parent resumes in the next update, and "child end" is missing from the log.
  EXPECT_TRUE(s.running(p));
  frame();
  EXPECT_EQ(log, (Log{"parent begin", "child begin", "parent after", "-eof-"}));
}

// Stops other routines from its destructor, as an owner's member might.
struct StopOnDestroy {
  Scheduler* s;
  std::vector<RoutineHandle> targets;
  // Runs while the scheduler is destroying the frame that holds this object, so these calls enter
  // stop() from within stop().
  ~StopOnDestroy() {
    for (auto h : targets) s->stop(h);
  }
};

// The wait is far longer than the test, so the destructor runs because of a stop and not because
// the routine finished.
Routine stopsOthersWhenDestroyed(Scheduler* s, std::vector<RoutineHandle> targets) {
  StopOnDestroy d{s, std::move(targets)};
  co_await WaitSeconds{10};
}

TEST_F(RoutineTest, StopFromADestructorDuringAStopIsSafe) {
  bool destroyedB = false, afterB = false;
  RoutineHandle b = s.start(guardedWait(&destroyedB, &afterB, RoutineWait::Kind::NextFrame));
  // a stops itself (the next id) and b when its frame is destroyed.
  RoutineHandle a = s.start(stopsOthersWhenDestroyed(&s, {RoutineHandle{b.id + 1}, b}));
  // The handle for a was worked out before a existed, on the basis that ids are given out
  // consecutively. If that changed, the test would no longer stop what it means to.
  ASSERT_EQ(a.id, b.id + 1);
  // Destroying a's frame calls stop() for a again, which is already being stopped, and then for b.
  // The first must do nothing and the second must still take effect.
  s.stop(a);
  EXPECT_TRUE(destroyedB);
  EXPECT_EQ(s.count(), 0u);
  frame();
  EXPECT_FALSE(afterB);
}

// Changes the set of routines from inside an update, while the scheduler is going through it.
Routine stopsAndStarts(Scheduler* s, const RoutineHandle* victim, Log* log) {
  co_await NextFrame{};
  s->stop(*victim);
  s->start(child(log, "started", 1));
}

TEST_F(RoutineTest, UpdateCopesWithRoutinesStartingAndStoppingOthers) {
  RoutineHandle victim;
  // Started before the victim so that it resumes first in the update and can stop the victim ahead
  // of its turn. The handle is passed by pointer because it is filled in afterwards.
  s.start(stopsAndStarts(&s, &victim, &log));
  victim = s.start(child(&log, "victim", 1));
  frame();
  // The victim was due in the same update but never resumed; the new one
  // ran up to its wait and resumes with the next update, not this one.
  EXPECT_EQ(log, (Log{"victim begin", "started begin", "-eof-"}));
  frame();
  EXPECT_EQ(log, (Log{"victim begin", "started begin", "-eof-", "started end", "-eof-"}));
}

// The base class ties routines to this object: its destruction stops those that were started with
// it as owner.
struct Owner : RoutineOwner {
  int value = 0;
};

// Writes through the owner twice, once after 0.1 s and once a frame later, so that a routine left
// behind would be caught touching it.
Routine writesOwnerLater(Owner* o, bool* destroyed) {
  Guard g{destroyed};
  co_await WaitSeconds{0.1f};
  o->value = 1;  // would be a use after free if the routine outlived its owner
  co_await NextFrame{};
  o->value = 2;
}

Routine ownerParent(Owner* o, bool* destroyed) {
  co_await writesOwnerLater(o, destroyed);
}

TEST_F(RoutineTest, DestroyingTheOwnerStopsItsRoutines) {
  auto owner = std::make_unique<Owner>();
  auto other = std::make_unique<Owner>();
  bool direct = false, nested = false, others = false;
  s.start(writesOwnerLater(owner.get(), &direct), owner.get());
  s.start(ownerParent(owner.get(), &nested), owner.get());  // the child runs for the same owner
  s.start(writesOwnerLater(other.get(), &others), other.get());
  // Two routines were started directly, and ownerParent brings a child with it, which makes four.
  EXPECT_EQ(s.count(), 4u);
  owner.reset();
  EXPECT_TRUE(direct);
  EXPECT_TRUE(nested);
  EXPECT_FALSE(others);
  EXPECT_EQ(s.count(), 1u);
  // The surviving routine belongs to the other owner: it writes 1 in frame 6 and 2 in frame 7,
  // well within the ten.
  frames(10);
  EXPECT_EQ(other->value, 2);
}

TEST_F(RoutineTest, OwnerWithoutACurrentSchedulerIsHarmless) {
  Scheduler::setCurrent(nullptr);
  { Owner o; }
  // Put back before the null owner is tried, so that both cases run: an owner without a scheduler,
  // and a scheduler asked to stop the routines of no owner.
  Scheduler::setCurrent(&s);
  s.stopAll(nullptr);
}

// Throws after a wait, so the exception appears inside update() and not in the call to start().
Routine throwsAfterAWait(Log* log) {
  co_await NextFrame{};
  log->push_back("before throw");
  throw std::runtime_error("broken board");
}

Routine awaitsThrower(Log* log) {
  co_await throwsAfterAWait(log);
  log->push_back("parent after");
}

// The log goes to a memory sink for the duration. The former logger is restored before the checks,
// because a failing ASSERT returns early and would otherwise leave the test's logger in place.
TEST_F(RoutineTest, ExceptionEndsTheRoutineAndIsLogged) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));

  int n = 0;
  RoutineHandle counter = s.start(countFrames(&n));
  RoutineHandle thrower = s.start(throwsAfterAWait(&log));
  s.start(awaitsThrower(&log));
  // In frame 1 the thrower fails twice, once on its own and once as an awaited child. The
  // exception is not passed to the parent, which continues as if the child had ended. The second
  // frame shows that nothing further happens to them.
  frames(2);
  spdlog::set_default_logger(previous);

  EXPECT_FALSE(s.running(thrower));
  EXPECT_TRUE(s.running(counter));
  // One step at start and two updates: another routine's exception does not cost the counter a
  // turn.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(log, (Log{"before throw", "before throw", "parent after", "-eof-", "-eof-"}));
  auto lines = sink->last_formatted();
  // One logged line for each of the two throws.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("broken board"), std::string::npos);
}

// The flags stand outside the inner block because the guards write to them while the scheduler is
// being destroyed.
TEST(SchedulerLifetime, DestructionDestroysFramesWithoutResuming) {
  bool destroyed = false, after = false, childDestroyed = false, childAfter = false,
       parentAfter = false;
  {
    Scheduler s;
    s.start(guardedWait(&destroyed, &after, RoutineWait::Kind::NextFrame));
    // Leaves a parent waiting on its child, so the destructor has to clear linked frames as well.
    // Ending the child must not wake the parent, as a stop from outside would.
    s.start(guardedParent(&childDestroyed, &childAfter, &parentAfter));
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(childDestroyed);
  EXPECT_FALSE(after || childAfter || parentAfter);
}

}  // namespace
}  // namespace tv
