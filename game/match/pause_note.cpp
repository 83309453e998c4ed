// The pause note's arithmetic. Every change to a stored counter saturates,
// and the note records the change as applied, so taking it back restores the
// field exactly even at the ends of its range.
#include "game/match/pause_note.hpp"

#include "game/data/saturate.hpp"

namespace talvorine {
namespace {

constexpr int kAllCells = 64;

// Subtracts `amount` from the field and returns the change it made.
std::int64_t charge(int& field, int amount) {
  const int before = field;
  sat::subFrom(field, amount);
  return static_cast<std::int64_t>(field) - before;
}

void undo(int& field, std::int64_t applied) {
  field = sat::clampInt(static_cast<std::int64_t>(field) - applied);
}

}  // namespace

void PauseNote::pause(UserDataClass& u, bool eventMatch, int refScore, const std::string& now) {
  if (active_) return;
  *this = {};
  active_ = true;
  if (u.KeepCoin == 0) {
    u.KeepCoin = -kAllCells;
    keepCoinSet_ = true;
  }
  if (eventMatch) keepScoreDelta_ = charge(u.KeepScore, refScore);
  previousPlayTime_ = u.RankingPlayTimeStr;
  u.RankingPlayTimeStr = now;
  rankingDelta_ = charge(u.RankingKeepScore, kAllCells);
}

void PauseNote::settle(UserDataClass& u) {
  if (!active_) return;
  undo(u.RankingKeepScore, rankingDelta_);
  u.RankingPlayTimeStr = previousPlayTime_;
  if (keepCoinSet_) u.KeepCoin = 0;
  undo(u.KeepScore, keepScoreDelta_);
  *this = {};
}

PauseNote::Charge PauseNote::quit(UserDataClass& u, int balls, bool eventMatch, int refScore,
                                  const std::string& now) {
  settle(u);
  Charge c;
  c.coins = kAllCells - balls;
  if (u.KeepCoin == 0) u.KeepCoin = sat::neg(c.coins);
  u.RankingPlayTimeStr = now;
  sat::subFrom(u.RankingKeepScore, kAllCells);
  if (eventMatch) {
    c.score = sat::sub(refScore, balls);
    sat::subFrom(u.KeepScore, c.score);
  }
  return c;
}

}  // namespace talvorine
