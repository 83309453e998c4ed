#pragma once
// VideoEventQueue: the events of a rewarded-video provider, held until the
// provider's update() delivers them, so no handler of the game ever runs
// inside one of the game's own calls. Shared by every provider; it also
// writes each event to the debug log.
#include <string>
#include <vector>

#include "engine/ads/rewarded_video.hpp"

namespace tv {

class VideoEventQueue {
 public:
  void setHandlers(RewardedVideoEvents handlers) { handlers_ = std::move(handlers); }

  void initializationCompleted() { queue_.push_back({Kind::Initialized}); }
  void availabilityChanged(bool available) { queue_.push_back({Kind::Availability, available}); }
  void opened() { queue_.push_back({Kind::Opened}); }
  void rewarded(const std::string& placement) {
    queue_.push_back({Kind::Rewarded, false, placement});
  }
  void closed() { queue_.push_back({Kind::Closed}); }
  void showFailed(const std::string& error) { queue_.push_back({Kind::ShowFailed, false, error}); }

  // Calls the handlers in queue order. Events that a handler causes wait
  // for the next call, so one delivery never runs into another.
  void deliver();
  bool empty() const { return queue_.empty(); }

 private:
  enum class Kind { Initialized, Availability, Opened, Rewarded, Closed, ShowFailed };
  struct Event {
    Kind kind;
    bool flag = false;
    std::string text;
  };
  void deliverOne(const Event& e);
  RewardedVideoEvents handlers_;
  std::vector<Event> queue_;
};

}  // namespace tv
