// The computer's strength and the hints switch in the settings store: read
// each time they are asked for, written and flushed at once, so a setting
// changed in the dialog holds from the next match on and survives a crash.
#include "game/match/play_settings.hpp"

#include "engine/app/app.hpp"

namespace talvorine::play_settings {

namespace {

tv::SettingsStore* store() {
  return tv::App::hasCurrent() ? &tv::App::current().settings() : nullptr;
}

}  // namespace

solver::Strength strength() {
  const tv::SettingsStore* s = store();
  if (!s) return solver::Strength::kCasual;
  return solver::ParseStrength(s->getString(kStrengthKey)).value_or(solver::Strength::kCasual);
}

void setStrength(solver::Strength level) {
  tv::SettingsStore* s = store();
  if (!s) return;
  s->setString(kStrengthKey, solver::StrengthKey(level));
  s->flush();
}

bool hints() {
  const tv::SettingsStore* s = store();
  return s && s->getInt(kHintsKey, 0) != 0;
}

void setHints(bool on) {
  tv::SettingsStore* s = store();
  if (!s) return;
  s->setInt(kHintsKey, on ? 1 : 0);
  s->flush();
}

const char* StrengthLabel(solver::Strength level, bool japanese) {
  switch (level) {
    case solver::Strength::kStrong:
      return japanese ? "つよい" : "STRONG";
    case solver::Strength::kMaster:
      return japanese ? "達人" : "MASTER";
    case solver::Strength::kCasual:
      break;
  }
  return japanese ? "ふつう" : "CASUAL";
}

}  // namespace talvorine::play_settings
