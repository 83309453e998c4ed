#pragma once
// The player's match preferences kept in the settings store (never in the
// player record, so the record and what the backend receives stay as they
// are): the computer's strength and whether hints are shown.
#include "game/solver/player.hpp"

namespace talvorine::play_settings {

inline constexpr const char* kStrengthKey = "CpuStrength";  // "casual", "strong", "master"
inline constexpr const char* kHintsKey = "Hints";           // 0 or 1

// Casual when the key is missing or holds a word it does not know.
solver::Strength strength();
void setStrength(solver::Strength s);  // stored and flushed
bool hints();                          // off by default
void setHints(bool on);                // stored and flushed

// "CASUAL"/"ふつう", "STRONG"/"つよい", "MASTER"/"達人".
const char* StrengthLabel(solver::Strength s, bool japanese);

}  // namespace talvorine::play_settings
