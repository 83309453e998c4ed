#pragma once
// PromoVideo: the engine's own rewarded-video provider. A "video" is a
// promotional clip of the game drawn over everything (PromoClip, on its own
// canvas above every other one, taking every tap while it is up); reaching
// the clip's end is the reward point. There is no network behind it: loads
// succeed by a fill-rate, a cool-down follows each showing, and
// initialisation completes after a delay, so the game meets the cases a real
// advertising service puts it in.
//
// Availability: once initialised, a load is tried at once, and again every
// retrySeconds while none succeeds; after each showing the next load waits
// cooldownSeconds. A test or the automation channel may hold availability at
// a value instead.
//
// Headless the clip is built all the same (the null renderer draws nothing);
// its clock runs on frame time, so a 15 s clip is 900 headless frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/ads/rewarded_video.hpp"
#include "engine/ads/video_events.hpp"

namespace tv {

class PromoClip;
class Scene;

struct PromoVideoSettings {
  float seconds = 15;             // length of the clip; its end is the reward point
  float fillRate = 1;             // chance, 0..1, that a load finds a video
  float cooldownSeconds = 0;      // after a showing, before the next load
  float initDelaySeconds = 0.5f;  // from init() to initializationCompleted
  float retrySeconds = 3;         // between loads while none succeeds
};

class PromoVideo final : public RewardedVideo {
 public:
  // The clip's canvas sorts above every canvas of the game.
  static constexpr int kSortOrder = 30000;
  // The error of a show that the automation channel made fail.
  static constexpr const char* kInjectedFailure = "the video could not be played";

  enum class Phase { None, Pending, Playing, Ended };

  // Out-of-range settings are clamped with a warning. `seed` drives the fill-rate.
  PromoVideo(Scene& scene, PromoVideoSettings settings, bool japanese, uint64_t seed);
  ~PromoVideo() override;

  void setEvents(RewardedVideoEvents events) override { events_.setHandlers(std::move(events)); }
  void setMetaData(const std::string& key, const std::string& value) override;
  void init(const std::string& appKey) override;
  void show(const std::string& placement) override;
  void onPause(bool paused) override;
  bool available() const override { return available_; }
  bool showing() const override { return phase_ != Phase::None; }
  void update(float dt) override;

  // What the automation channel and tests read.
  bool initialized() const { return initialized_; }
  Phase phase() const { return phase_; }
  const std::string& placement() const { return placement_; }  // "" without a showing
  float remaining() const;  // seconds to the reward point; 0 without a showing
  bool paused() const { return paused_; }
  const std::vector<std::pair<std::string, std::string>>& metaData() const { return metaData_; }
  const PromoVideoSettings& settings() const { return settings_; }

  // What the automation channel and tests do.
  // Holds availability at a value, over the fill-rate and the cool-down,
  // until held again; nullopt returns to them. Applies at once (reported at
  // the next update) unless a video is on screen or initialisation is due.
  void holdAvailability(std::optional<bool> available);
  std::optional<bool> heldAvailability() const { return hold_; }
  // Closes the showing as its close control does; false without one.
  bool requestClose();
  // Makes the pending show fail, or else the next one; refused while a clip
  // is on screen (a video that has opened cannot fail any more).
  enum class Failure { PendingShow, NextShow, Refused };
  Failure failShow();

 private:
  void stepInit(float dt);
  void stepShowing(float dt);
  void stepAvailability(float dt);
  void open();
  void close();
  void setAvailable(bool available);
  bool loadSucceeds();

  Scene& scene_;
  PromoVideoSettings settings_;
  bool japanese_;
  std::mt19937_64 rng_;
  VideoEventQueue events_;
  std::vector<std::pair<std::string, std::string>> metaData_;
  std::unique_ptr<PromoClip> clip_;
  std::optional<bool> hold_;
  std::string placement_;
  Phase phase_ = Phase::None;
  double elapsed_ = 0;   // clip time of the showing
  double initLeft_ = 0;  // timers in double: 180 frames of 1/60 s make 3 s
  double loadLeft_ = 0;  // until the next load, while none is available
  bool initStarted_ = false;
  bool initCounting_ = false;
  bool initialized_ = false;
  bool available_ = false;
  bool paused_ = false;
  bool closeRequested_ = false;
  bool failNext_ = false;
};

}  // namespace tv
