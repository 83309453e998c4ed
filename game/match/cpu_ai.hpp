#pragma once
// The computer opponent's choice of pole and its waits, as pure functions of
// the board so they can be tested and measured without a match. It plays one
// move deep: win at once, else block a threat, else prefer a pole that works
// on a line of two balls and two empty cells without handing the opponent a
// winning cell. Random numbers are drawn in a fixed order (block pick; else the
// widening draw, then the pick), so a seeded generator replays a match.
//
// GmMng owns the routines that wait and drop the ball; nothing here keeps state.
#include <array>
#include <string>
#include <vector>

#include "engine/core/random.hpp"

namespace talvorine {

struct CpuChoice {
  int pole;           // 0..15; -1 only when every pole is full or the board is malformed
  bool thinkingFlag;  // false for a winning or blocking move
};

// Chooses a pole for side `me` (the opponent is 2 when me is 1, else 1).
// PutNo holds 64 owners by cell, PoleCnt 16 ball counts, Lines the 76 winning
// lines in their binding order.
CpuChoice CpuAI(const std::vector<int>& PutNo, const std::vector<int>& PoleCnt,
                const std::vector<std::array<int, 4>>& Lines, int me, tv::Random& random);

// Wait before choosing, in seconds.
float CpuWaitSeconds(const std::string& playMode, int ballsOnBoard, tv::Random& random);

// Wait between choosing and dropping the ball, in seconds.
float CpuWaitTimeSeconds(const std::string& playMode, int ballsOnBoard, bool thinkingFlag,
                         tv::Random& random);

}  // namespace talvorine
