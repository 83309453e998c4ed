#pragma once
// PauseNote: what leaving the app does to the record while a counted match
// ("pvc", "online", "offline") is being played. A pause writes placeholders
// that charge the match as lost in case the app never comes back; the note
// keeps exactly what they changed, so a resume, or the match ending while
// the app is away, takes back just that. A quit charges the unfinished match
// once, whether or not a pause came first. Works on the record it is given
// and saves nothing; GmMng decides when and saves.
#include <cstdint>
#include <string>

#include "game/data/user_data.hpp"

namespace talvorine {

class PauseNote {
 public:
  // What a quit charged: the coin change and the event-score change.
  struct Charge {
    int coins = 0;
    int score = 0;
  };

  // Placeholders for a match that may never be finished: KeepCoin -64 if
  // nothing is pending, the event's reference score off KeepScore (event
  // matches), -64 ranking score with the ranking time `now`. A second pause
  // before a settle changes nothing.
  void pause(UserDataClass& u, bool eventMatch, int refScore, const std::string& now);
  // Takes back exactly what the pause changed; nothing without a pause.
  void settle(UserDataClass& u);
  // The app quits with `balls` on the board: settles a pause, then charges
  // the match as lost: KeepCoin -(64 - balls) if nothing is pending, -64
  // ranking score at `now`, and in an event match the reference score less
  // the balls off KeepScore.
  Charge quit(UserDataClass& u, int balls, bool eventMatch, int refScore, const std::string& now);

  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool keepCoinSet_ = false;
  // Applied changes, which a saturated field may have made smaller.
  std::int64_t keepScoreDelta_ = 0;
  std::int64_t rankingDelta_ = 0;
  std::string previousPlayTime_;
};

}  // namespace talvorine
