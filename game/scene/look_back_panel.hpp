#pragma once
// The look-back panel: a card along the bottom of the match screen, over the
// board's foot but clear of the board, with the move shown, its side and
// pole, the proved value after it, the verdict, the review's progress and the
// step controls. Layout and fixed labels only; LookBack fills and drives it.
#include "engine/scene/ui.hpp"

namespace talvorine {

struct LookBackPanel {
  tv::UiNode* root = nullptr;  // "LookBackObj", hidden until opened
  tv::Text* titleText = nullptr;
  tv::Text* moveText = nullptr;      // "MOVE k / n"
  tv::Text* sideText = nullptr;      // the mover and the pole
  tv::Text* provedText = nullptr;    // the value after the move
  tv::Text* verdictText = nullptr;   // a win let slip, a draw lost
  tv::Text* progressText = nullptr;  // while the review runs
  tv::Button* prevBtn = nullptr;
  tv::Button* nextBtn = nullptr;
  tv::Button* jumpBtn = nullptr;  // the next move with a verdict
  tv::Button* closeBtn = nullptr;
};

LookBackPanel buildLookBackPanel(tv::UiNode& canvas, bool japanese);

}  // namespace talvorine
