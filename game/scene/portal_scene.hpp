#pragma once
// Builds the reward-point portal's canvas: the sliding panel with its header
// (back, title, close), the area its web view covers and the bottom menu of
// the service's four pages; and the invitation pop-up with its login button,
// its "do not show again" toggle and its close button. MarvoltSDK drives it.
//
// The panel hangs below the visible screen (vertical position 0) and slides
// up by the canvas's height to cover it. The portal is offered only in
// Japan, so its texts are Japanese.
#include <array>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

// The bottom menu's pages, in their order on the bar; each is a page of the
// service ("<name>.php"), so the names are fixed here.
inline constexpr std::array<const char*, 4> kPortalPages = {"mission", "point", "item", "account"};

struct PortalScene {
  tv::Canvas* canvas = nullptr;   // "MarvoltCanvas", inactive until used
  tv::Image* content = nullptr;   // "MarvoltContent": the sliding panel
  tv::Image* top = nullptr;       // "MarvoltTop": the header bar
  tv::Image* bottom = nullptr;    // "MarvoltBottom": the bottom menu bar
  tv::Image* webArea = nullptr;   // "MarvoltWebviewArea": what the web view covers
  tv::Button* backBtn = nullptr;  // "MarvoltBackBtn"
  tv::Button* closeBtn = nullptr;
  tv::Text* title = nullptr;
  std::array<tv::Button*, kPortalPages.size()> menuBtns{};  // "MarvoltMenuBtn_<page>"
  tv::Image* infoObj = nullptr;                             // "MarvoltInfoObj"
  tv::Toggle* infoToggle = nullptr;
  tv::Button* infoLoginBtn = nullptr;
  tv::Button* infoCloseBtn = nullptr;
};

// Above the dialogs (it opens from the settings dialog), under the cover and
// the app service's overlay.
inline constexpr int kPortalSortOrder = 30;

PortalScene buildPortalScene(tv::Scene& scene);

}  // namespace talvorine
