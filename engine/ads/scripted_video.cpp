// The scripted rewarded-video double.
#include "engine/ads/scripted_video.hpp"

namespace tv {

void ScriptedVideo::init(const std::string& appKey) {
  ++initCalls_;
  appKey_ = appKey;
}

void ScriptedVideo::show(const std::string& placement) {
  // Recorded before any check, so shown() also lists the shows that fail.
  shown_.push_back(placement);
  if (showing_) return events_.showFailed("a video is already showing");
  if (!failNext_.empty()) {
    events_.showFailed(failNext_);
    // The queued event holds its own copy of the text, so clearing it here only makes the failure
    // one-shot. An empty text never arms it, and a show refused above leaves it armed.
    failNext_.clear();
    return;
  }
  if (!available_) return events_.showFailed("no video available");
  showing_ = true;
  placement_ = placement;
  events_.opened();
}

void ScriptedVideo::setAvailable(bool available) {
  if (available == available_) return;
  available_ = available;
  events_.availabilityChanged(available);
}

void ScriptedVideo::reward() {
  if (showing_) events_.rewarded(placement_);
}

void ScriptedVideo::close() {
  if (!showing_) return;
  showing_ = false;
  events_.closed();
}

}  // namespace tv
