#pragma once
// The computer opponent's choice of pole and its waits, as pure functions of
// the board so they can be tested and measured without a match. It plays one
// move deep: win at once, else block a threat, else prefer a pole that works
// on a line of two balls and two empty cells without handing the opponent a
// winning cell. Random numbers are drawn in a fixed order (block pick; else the
// widening draw, then the pick), so a seeded generator replays a match.
//
// GmMng owns the routines that wait and drop the ball; nothing here keeps state.
#include <string>

#include "engine/core/random.hpp"
#include "game/match/board.hpp"

namespace talvorine {

struct CpuChoice {
  int pole;           // 0..15; -1 only when every pole is full or `me` is no side
  bool thinkingFlag;  // false for a winning or blocking move
};

// Chooses a pole for side `me` (1 or 2; the opponent is the other side).
CpuChoice CpuAI(const Board& board, int me, tv::Random& random);

// Wait before choosing, in seconds.
float CpuWaitSeconds(const std::string& playMode, int ballsOnBoard, tv::Random& random);

// Wait between choosing and dropping the ball, in seconds.
float CpuWaitTimeSeconds(const std::string& playMode, int ballsOnBoard, bool thinkingFlag,
                         tv::Random& random);

}  // namespace talvorine
