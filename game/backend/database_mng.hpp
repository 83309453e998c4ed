#pragma once
// DatabaseMng: the requests to the game backend. No backend client exists
// yet, so every request logs that and ends at once; callers already await
// them as routines, so the client can replace the bodies without changing
// any caller.
#include <string>

#include "engine/routine/routine.hpp"

namespace talvorine {

class DatabaseMng {
 public:
  static inline DatabaseMng* mng = nullptr;

  DatabaseMng() { mng = this; }
  ~DatabaseMng() {
    if (mng == this) mng = nullptr;
  }
  DatabaseMng(const DatabaseMng&) = delete;
  DatabaseMng& operator=(const DatabaseMng&) = delete;
  static void resetStatics() { mng = nullptr; }

  // Sends an event-score change ("RESULT", "VIDEO-1" or "VIDEO-2").
  tv::Routine SendEventScoreData(int userid, int score, std::string roomID, std::string type);
};

}  // namespace talvorine
