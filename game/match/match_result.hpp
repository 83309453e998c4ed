#pragma once
// The rules of a finished match, as pure functions: who won and the line the
// board shows, what a counted result writes into the record, and the share
// text. GmMng::ResultManage and its neighbours (match_result.cpp) apply them
// to the match and the screens.
#include <string>
#include <string_view>

#include "game/data/date_time.hpp"
#include "game/data/user_data.hpp"

namespace talvorine {

// How a match ended, as ResultManage finds it.
struct MatchEnd {
  std::string_view mode;
  int balls = 0;
  int turnNo = 1;
  int playerTurn = 1;
  bool timeOver = false;
  bool giveUp = false;
  int giveUpTurn = 0;
  bool exit = false;
};

struct Outcome {
  bool win = false;
  std::string line;  // the result line under the board
};

// Decides the winner and writes the result line (Japanese when `ja`).
Outcome DecideOutcome(const MatchEnd& end, const std::string& playerName,
                      const std::string& rivalName, bool ja);

// The changes a counted result shows: coins and event score, signed.
struct CountedResult {
  int coins = 0;
  int score = 0;
};

// Writes a counted result ("pvc", "online", "offline") into the record: the
// ranking time `now`, WinCnt and the ranking change, KeepCoin if nothing is
// pending, KeepScore. `coins` is 64 less the balls, `score` the event score
// of the match (0 outside events). A loss costs at most the coins held and,
// in an event match, at most the event score held. Experience is the
// caller's (it counts up on screen).
CountedResult CountResult(UserDataClass& u, bool win, int coins, int score, bool eventMatch,
                          const std::string& now);

// The text handed to the share sheet with the screenshot.
std::string BuildShareText(std::string_view mode, bool eventMatch, bool win, bool ja, DateTime now,
                           const EventDataClass& event);

}  // namespace talvorine
