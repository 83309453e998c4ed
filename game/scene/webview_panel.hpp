#pragma once
// Builds the in-app web page panel on the app service's overlay canvas: a
// full-screen holder (inactive until a page is opened) whose sliding content
// carries a header bar with the page's title and a close control, and below
// it the area that the web view covers. The layout here is the resting one;
// ZVWebViewMng::Init places the parts for the device.
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

struct WebViewPanel {
  tv::UiNode* root = nullptr;      // "ZVWebView", the panel object
  tv::Image* content = nullptr;    // "ZVWebViewContent", the sliding panel
  tv::Image* top = nullptr;        // "ZVWebViewTop", the header bar
  tv::Text* title = nullptr;       // "ZVWebViewTitle"
  tv::Button* closeBtn = nullptr;  // "ZVWebViewCloseBtn"
  tv::Image* area = nullptr;       // "ZVWebviewArea", what the web view covers
};

// The header bar's height, in canvas units.
inline constexpr float kWebViewHeaderHeight = 102;

// Adds the panel as the last child of `overlay`, so it draws above the notices.
WebViewPanel buildWebViewPanel(tv::Canvas& overlay);

}  // namespace talvorine
