// The promotional-clip provider: initialisation, availability by fill-rate
// and cool-down, one showing at a time with its clock, event order.
#include "engine/ads/promo_video.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/ads/promo_clip.hpp"
#include "engine/core/log.hpp"
#include "engine/scene/object.hpp"

namespace tv {
namespace {

float clampSetting(const char* name, float value, float lo, float hi) {
  float v = std::isfinite(value) ? std::clamp(value, lo, hi) : lo;
  if (v != value) log::warn("ads: {} {} out of range, using {}", name, value, v);
  return v;
}

PromoVideoSettings checked(PromoVideoSettings s) {
  s.seconds = clampSetting("clip length", s.seconds, 1, 600);
  s.fillRate = clampSetting("fill-rate", s.fillRate, 0, 1);
  s.cooldownSeconds = clampSetting("cool-down", s.cooldownSeconds, 0, 86400);
  s.initDelaySeconds = clampSetting("initialisation delay", s.initDelaySeconds, 0, 600);
  s.retrySeconds = clampSetting("load retry", s.retrySeconds, 0.1f, 600);
  return s;
}

// The service's keys are nine lower-case hexadecimal characters.
bool looksLikeAppKey(const std::string& key) {
  return key.size() == 9 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

PromoVideo::PromoVideo(Scene& scene, PromoVideoSettings settings, bool japanese, uint64_t seed)
    : scene_(scene), settings_(checked(settings)), japanese_(japanese), rng_(seed) {}

PromoVideo::~PromoVideo() = default;

void PromoVideo::setMetaData(const std::string& key, const std::string& value) {
  if (key.empty()) {
    log::warn("ads: meta-data without a key ignored");
    return;
  }
  if (initStarted_) log::warn("ads: meta-data {} set after init; kept for later loads", key);
  log::info("ads: meta-data {} = {}", key, value);
  for (auto& [k, v] : metaData_)
    if (k == key) {
      v = value;
      return;
    }
  metaData_.emplace_back(key, value);
}

void PromoVideo::init(const std::string& appKey) {
  if (initStarted_) {
    log::warn("ads: init called again; ignored");
    return;
  }
  // The key is a setting of the build: it is checked, never logged.
  if (!looksLikeAppKey(appKey))
    log::warn("ads: the application key is not nine lower-case hexadecimal characters");
  log::info("ads: initialising the promotional video provider");
  initStarted_ = true;
  initLeft_ = settings_.initDelaySeconds;
}

void PromoVideo::show(const std::string& placement) {
  if (!initialized_) return events_.showFailed("the advertising service is not initialised");
  if (phase_ != Phase::None) return events_.showFailed("a video is already showing");
  if (failNext_) {
    failNext_ = false;
    return events_.showFailed(kInjectedFailure);
  }
  if (!available_) return events_.showFailed("no video available");
  log::info("ads: showing a video at {}", placement);
  phase_ = Phase::Pending;
  placement_ = placement;
}

void PromoVideo::onPause(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  log::info("ads: {}", paused ? "paused" : "resumed");
}

float PromoVideo::remaining() const {
  if (phase_ == Phase::None) return 0;
  return static_cast<float>(std::max(0.0, settings_.seconds - elapsed_));
}

void PromoVideo::update(float dt) {
  dt = std::max(0.0f, dt);
  stepInit(dt);
  stepShowing(dt);
  stepAvailability(dt);
  events_.deliver();
}

void PromoVideo::stepInit(float dt) {
  if (!initStarted_ || initialized_) return;
  // The update after init() starts the count, so completion never comes in
  // the frame that asked for it, even without a delay.
  if (!initCounting_) {
    initCounting_ = true;
    return;
  }
  initLeft_ -= dt;
  if (initLeft_ > 1e-9) return;
  initialized_ = true;
  loadLeft_ = 0;  // the first load straight away
  events_.initializationCompleted();
}

void PromoVideo::stepShowing(float dt) {
  if (phase_ == Phase::Pending) {
    open();
    if (!closeRequested_) return;  // the clip's clock starts with the next frame
  }
  if (phase_ == Phase::None) return;
  // A close in this frame's input beats a reward point reached in it.
  if (closeRequested_) return close();
  if (paused_) return;
  // The clock runs on past the end too: the end card fades in.
  elapsed_ += dt;
  if (phase_ == Phase::Playing && elapsed_ >= settings_.seconds - 1e-6) {
    phase_ = Phase::Ended;
    events_.rewarded(placement_);
  }
  clip_->pose(static_cast<float>(elapsed_));
}

void PromoVideo::stepAvailability(float dt) {
  // A video on screen is in use; after it the next load waits its cool-down.
  if (!initialized_ || phase_ != Phase::None) return;
  if (hold_) return setAvailable(*hold_);
  if (available_) return;
  loadLeft_ -= dt;
  if (loadLeft_ > 1e-9) return;
  if (loadSucceeds())
    setAvailable(true);
  else
    loadLeft_ = settings_.retrySeconds;
}

void PromoVideo::open() {
  phase_ = Phase::Playing;
  elapsed_ = 0;
  clip_ = std::make_unique<PromoClip>(scene_.root(), settings_.seconds, japanese_,
                                      [this] { closeRequested_ = true; });
  clip_->pose(0);
  events_.opened();
  setAvailable(false);
}

void PromoVideo::close() {
  clip_.reset();
  phase_ = Phase::None;
  closeRequested_ = false;
  placement_.clear();
  elapsed_ = 0;
  loadLeft_ = settings_.cooldownSeconds;
  events_.closed();
}

void PromoVideo::setAvailable(bool available) {
  if (available == available_) return;
  available_ = available;
  events_.availabilityChanged(available);
}

bool PromoVideo::loadSucceeds() {
  // The ends are exact: a fill-rate of 0 never fills, 1 always does.
  if (settings_.fillRate >= 1) return true;
  if (settings_.fillRate <= 0) return false;
  return std::uniform_real_distribution<float>(0, 1)(rng_) < settings_.fillRate;
}

void PromoVideo::holdAvailability(std::optional<bool> available) {
  hold_ = available;
  if (hold_ && initialized_ && phase_ == Phase::None) setAvailable(*hold_);
  if (!hold_ && !available_) loadLeft_ = 0;  // back to the fill-rate: load now
}

bool PromoVideo::requestClose() {
  if (phase_ == Phase::None) return false;
  closeRequested_ = true;
  return true;
}

PromoVideo::Failure PromoVideo::failShow() {
  switch (phase_) {
    case Phase::Pending:
      phase_ = Phase::None;
      placement_.clear();
      events_.showFailed(kInjectedFailure);
      return Failure::PendingShow;
    case Phase::None:
      failNext_ = true;
      return Failure::NextShow;
    case Phase::Playing:
    case Phase::Ended:
      break;
  }
  return Failure::Refused;
}

}  // namespace tv
