#pragma once
// ScriptedVideo, the test double of tv::RewardedVideo: nothing is drawn and
// nothing happens by itself. It records what the game asked for (meta-data,
// the key, every placement shown, pause calls) and a test decides the rest:
// when initialisation completes, whether a video is available, and how a
// showing ends. Every event arrives at the next update(), as from a real
// provider.
#include <string>
#include <utility>
#include <vector>

#include "engine/ads/rewarded_video.hpp"
#include "engine/ads/video_events.hpp"

namespace tv {

class ScriptedVideo final : public RewardedVideo {
 public:
  void setEvents(RewardedVideoEvents events) override { events_.setHandlers(std::move(events)); }
  void setMetaData(const std::string& key, const std::string& value) override {
    metaData_.emplace_back(key, value);
  }
  void init(const std::string& appKey) override;
  // Available: the video opens (opened). Otherwise, or after failNextShow(),
  // showFailed.
  void show(const std::string& placement) override;
  void onPause(bool paused) override { pauses_.push_back(paused); }
  bool available() const override { return available_; }
  bool showing() const override { return showing_; }
  void update(float) override { events_.deliver(); }

  // What the game asked for.
  const std::vector<std::pair<std::string, std::string>>& metaData() const { return metaData_; }
  const std::string& appKey() const { return appKey_; }
  int initCalls() const { return initCalls_; }
  const std::vector<std::string>& shown() const { return shown_; }  // every show(), in order
  const std::vector<bool>& pauses() const { return pauses_; }

  // What the service does.
  void completeInit() { events_.initializationCompleted(); }
  void setAvailable(bool available);  // reported when it changes
  void failNextShow(std::string error) { failNext_ = std::move(error); }
  // The showing on screen reaches its reward point (rewarded) and/or ends
  // (closed). Without a showing they do nothing.
  void reward();
  void close();
  void finish() {
    reward();
    close();
  }

 private:
  VideoEventQueue events_;
  std::vector<std::pair<std::string, std::string>> metaData_;
  std::string appKey_;
  int initCalls_ = 0;
  std::vector<std::string> shown_;
  std::vector<bool> pauses_;
  std::string failNext_;
  std::string placement_;
  bool available_ = false;
  bool showing_ = false;
};

}  // namespace tv
