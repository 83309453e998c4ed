#pragma once
// RewardedVideo: the rewarded-video advertising service as the game sees it.
// A phone build would put an advertising SDK behind this interface; here the
// engine provides its own (a promotional clip drawn over the game) and a
// scripted one for tests.
//
// The operations are the SDK's: meta-data before initialisation, initialise
// with an application key, show a video at a placement, the pause
// notification. Its six events are delivered on the main thread, from the
// App's frame, never from inside a call of the game: a call to show() that
// fails reports showFailed on a later frame.
//
// For one showing the events come in this order: opened, then rewarded
// (only when the video reached its reward point), then closed; or
// showFailed alone.
#include <functional>
#include <string>

namespace tv {

struct RewardedVideoEvents {
  std::function<void()> initializationCompleted;
  std::function<void(bool available)> availabilityChanged;
  std::function<void()> opened;
  std::function<void(const std::string& placement)> rewarded;
  std::function<void()> closed;
  std::function<void(const std::string& error)> showFailed;
};

class RewardedVideo {
 public:
  virtual ~RewardedVideo() = default;

  // Replaces the event handlers (the game registers them before init).
  virtual void setEvents(RewardedVideoEvents events) = 0;
  // A meta-data pair such as "do_not_sell" = "true"; only before init().
  virtual void setMetaData(const std::string& key, const std::string& value) = 0;
  // Starts the service; initializationCompleted follows on a later frame.
  virtual void init(const std::string& appKey) = 0;
  // Shows a video at the placement; the events above follow.
  virtual void show(const std::string& placement) = 0;
  // The app went to the background (true) or came back (false).
  virtual void onPause(bool paused) = 0;
  // Whether a video can be shown now (the last availability report).
  virtual bool available() const = 0;
  // True while a video covers the screen.
  virtual bool showing() const = 0;
  // Once a frame, from the App: timers and event delivery.
  virtual void update(float dt) = 0;
};

}  // namespace tv
