#pragma once
// Polls room clients until a condition holds. The cap counts rounds of at
// least a millisecond each, so a loaded machine only gets more time.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/net/room_client.hpp"

namespace tv::testing {

inline bool pollUntil(const std::vector<RoomClient*>& clients, const std::function<bool()>& done,
                      int rounds = 30000) {
  for (int i = 0; i < rounds; ++i) {
    for (RoomClient* c : clients) c->poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace tv::testing
