#pragma once
// RewardedVideo: the rewarded-video advertising service as the game sees it.
// A phone build would put an advertising SDK behind this interface; here the
// engine provides its own (PromoVideo, a promotional clip drawn over the
// game) and a scripted one for tests (ScriptedVideo). The App owns one and
// calls update() once a frame.
//
// The operations are the SDK's: meta-data before initialisation, initialise
// with an application key, show a video at a placement, the pause
// notification. Its six events are delivered on the main thread from
// update(), never from inside a call of the game: what a call causes (the
// showFailed of a show() that cannot play, the initializationCompleted of
// init()) arrives at the next update().
//
// For one showing the events come in this order: opened, then rewarded
// (only when the video reached its reward point), then closed; or
// showFailed alone. availabilityChanged comes on every change of
// available(), also between those (a video on screen is no longer
// available).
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

  // Replaces the event handlers (the game registers them before init); an
  // empty handler drops its event.
  virtual void setEvents(RewardedVideoEvents events) = 0;
  // A meta-data pair such as "do_not_sell" = "true"; meant for before init().
  virtual void setMetaData(const std::string& key, const std::string& value) = 0;
  // Starts the service; initializationCompleted follows on a later frame.
  // A second call is ignored.
  virtual void init(const std::string& appKey) = 0;
  // Shows a video at the placement; the events above follow.
  virtual void show(const std::string& placement) = 0;
  // The app went to the background (true) or came back (false).
  virtual void onPause(bool paused) = 0;
  // Whether a video can be shown now; each change is also reported through
  // availabilityChanged.
  virtual bool available() const = 0;
  // True from an accepted show() until its closed event.
  virtual bool showing() const = 0;
  // Once a frame, from the App: timers and event delivery.
  virtual void update(float dt) = 0;
};

}  // namespace tv
