// The event queue of the rewarded-video providers.
#include "engine/ads/video_events.hpp"

#include "engine/core/log.hpp"

namespace tv {
namespace {

// A copy of the handler is called: the handler may replace the handlers.
template <class Fn, class... Args>
void call(const Fn& fn, const Args&... args) {
  if (Fn copy = fn) copy(args...);
}

}  // namespace

void VideoEventQueue::deliver() {
  std::vector<Event> now;
  // The swap empties queue_ before a handler runs. If the opened handler calls show() again, its
  // showFailed goes into queue_ for the next deliver(), while the loop walks a vector that cannot
  // grow under it.
  now.swap(queue_);
  for (const Event& e : now) deliverOne(e);
}

void VideoEventQueue::deliverOne(const Event& e) {
  // Each case logs first, so an event with an empty handler still shows in the log. handlers_ is
  // read per event: after a handler replaces the set, the rest of the batch goes to the new one.
  switch (e.kind) {
    case Kind::Initialized:
      log::debug("ads: initialization completed");
      call(handlers_.initializationCompleted);
      break;
    case Kind::Availability:
      log::debug("ads: availability changed: {}", e.flag);
      call(handlers_.availabilityChanged, e.flag);
      break;
    case Kind::Opened:
      log::debug("ads: opened");
      call(handlers_.opened);
      break;
    case Kind::Rewarded:
      log::debug("ads: rewarded at {}", e.text);
      call(handlers_.rewarded, e.text);
      break;
    case Kind::Closed:
      log::debug("ads: closed");
      call(handlers_.closed);
      break;
    case Kind::ShowFailed:
      log::debug("ads: show failed: {}", e.text);
      call(handlers_.showFailed, e.text);
      break;
  }
}

}  // namespace tv
