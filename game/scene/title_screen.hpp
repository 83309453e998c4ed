#pragma once
// The title screen and the start menu, built on the game's main canvas from
// the shared look (game/ui/style). Every picture is drawn from rounded
// panels and text; no image files.
//
// The title: a backdrop over the board, the emblem (a 4 x 4 grid of balls
// with one winning line), the name and tagline, the start button (its text
// in a child object of its own), the version and the contact and privacy
// buttons. The start menu: the header (ball, name, level meter, coins), the
// logo, the present button with its clock, the play buttons ("pvc", "pvp",
// online) and the online panel's buttons (friend room, event). The waiting
// view of a random match is the online panel's (online_panel.hpp).
#include "engine/scene/ui.hpp"

namespace talvorine {

struct MatchScreen;

struct TitleScreen {
  tv::UiNode* loadSceneObj = nullptr;  // "LoadSceneObj", the whole title
  tv::Button* startButton = nullptr;
  tv::UiNode* startButtonTextObj = nullptr;
  tv::UiNode* loadingDots = nullptr;  // in the button until its text shows
  tv::Text* startButtonText = nullptr;
  tv::Text* versionText = nullptr;
  tv::UiNode* bottomMenus = nullptr;
  tv::Button* contactBtn = nullptr;
  tv::Button* privacyBtn = nullptr;
};

// The title, on top of what the canvas holds; shown.
TitleScreen buildTitleScreen(tv::Canvas& canvas, bool japanese);

// The start header and menu into `m`'s start fields; hidden.
void buildStartMenu(tv::Canvas& canvas, bool japanese, MatchScreen& m);

}  // namespace talvorine
