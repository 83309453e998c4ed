#pragma once
// Builds the app service's overlay: its own canvas above the other layers,
// a full-screen tap blocker that is on from the start, and the container of
// the four notices (no network, update, maintenance, news), each a centred
// card with a badge, a title, a description box and its buttons. The scene
// gives the Japanese texts; Zorvane puts the English ones on the other
// devices when it starts.
//
// A description box grows with its text: fitDescription() measures the text
// with the engine's text layout, wrapped to the box's width, and moves what
// lies below the box and the card's bottom edge with it. Every box starts
// collapsed, so the news box always grows once its text is laid out. The
// news box, whose text comes from the service, grows no further than keeps
// its card on screen; a longer text scrolls inside it.
#include <string>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

// One notice: its container (hidden until shown), title, description with
// its box, and the row of its buttons.
struct ServiceNotice {
  tv::UiNode* root = nullptr;
  tv::Text* index = nullptr;
  tv::UiNode* discriptObj = nullptr;
  tv::Text* discript = nullptr;
  tv::UiNode* buttons = nullptr;
};

struct ServiceScene {
  tv::Canvas* canvas = nullptr;      // "ZorvaneCanvas"
  tv::Image* boxCollider = nullptr;  // "ZorvaneBoxCollider", the tap blocker
  tv::Image* AlertObj = nullptr;     // the notices' container, a scrim

  ServiceNotice network, update, maintenance, news;
  // The button of each notice and the labels the texts go on.
  tv::Button* networkButton = nullptr;  // "Retry"
  tv::Text* NetworkLink = nullptr;
  tv::Button* updateButton = nullptr;  // "Store"
  tv::Text* UpdateLink = nullptr;
  tv::Button* maintenanceButton = nullptr;  // "Twitter"
  tv::Text* MaintenanceLink = nullptr;
  tv::Button* NewsCheckObj = nullptr;  // "Check"
  tv::Text* NewsCheck = nullptr;
  tv::Button* NewsCloseObj = nullptr;  // "Close"
  tv::Text* NewsClose = nullptr;
};

// Sort order of the service canvas: above the dialogs and the black cover
// (the notices show while the screen is still covered at start-up).
inline constexpr int kServiceSortOrder = 200;

ServiceScene buildServiceScene(tv::Scene& scene);

// Sizes the box around `discript` (its parent) to the text as it will be laid
// out (the news box at most to the room on screen), moving the card's later
// rows and its bottom edge by the change. True when the box changed.
bool fitDescription(tv::Text& discript);
// Collapses that box again (a notice that may show another text later).
void collapseDescription(tv::Text& discript);

}  // namespace talvorine
