#pragma once
// The match screen around the board: which groups and buttons a mode shows,
// how the two sides are dressed at set-up (names, levels, ball icons, ball
// materials; for the online-type modes the time bars and the room's stage and
// background), the guest the computer poses as in "offline", and the
// highlight of the side to move. Reads GmMng's display references and the
// match statics; decides nothing about the flow.
#include "engine/core/random.hpp"
#include "engine/scene/object.hpp"

namespace talvorine {

class GmMng;

namespace match_screen {

// The device's language is Japanese.
bool japanese();
// The click sound (only with sound on).
void click();

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (auto* n = h.get()) n->setActive(on);
}
template <class T>
void interact(const tv::Handle<T>& h, bool on) {
  if (auto* b = h.get()) b->interactable = on;
}

// The match header, menu and buttons of the mode, the start screens hidden.
void ShowMatch(GmMng& gm);
// The start header over the match once its result is taken.
void ShowResultHeader();
// The opponent the computer poses as in "offline": name, level, ball.
void DrawGuest(tv::Random& random);
// Names, levels and balls of both sides; clocks, stage and background in the
// online-type modes; the ball materials the next balls take.
void DressSides(GmMng& gm);
// The side to move opaque, the other at alpha 0.4.
void HighlightTurn(GmMng& gm);

}  // namespace match_screen
}  // namespace talvorine
