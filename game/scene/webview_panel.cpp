#include "game/scene/webview_panel.hpp"

#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using style::withAlpha;

using tv::RectLayout;
namespace s = style;

constexpr float kCloseW = 72, kCloseH = 64;
constexpr float kCloseMargin = 19;  // the close control's gap to the right edge
constexpr float kTitleW = 420;
// Under the page while it loads: the colour most pages open on.
constexpr tv::Color kPageGround{1, 1, 1, 1};

}  // namespace

WebViewPanel buildWebViewPanel(tv::Canvas& overlay) {
  WebViewPanel p;
  p.root = s::node(overlay, "ZVWebView", RectLayout::fill());
  p.root->setActive(false);
  // The panel takes every tap: nothing behind it reacts while it is up.
  p.content = s::panel(*p.root, "ZVWebViewContent", RectLayout::fill(), s::kInk, 0);
  p.content->raycastTarget = true;

  // The header: across the top, the title centred, the close control right.
  p.top = s::panel(*p.content, "ZVWebViewTop",
                   {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, kWebViewHeaderHeight}}, s::kSurface, 0);
  s::panel(*p.top, "ZVWebViewTopRule", {{0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 2}}, s::kLine, 0);
  p.title = s::text(*p.top, "ZVWebViewTitle",
                    RectLayout::at({0.5f, 0.5f}, {0, -4}, {kTitleW, kWebViewHeaderHeight - 30}), "",
                    s::kFontBody + 2, s::kText, true);
  s::panel(*p.top, "ZVWebViewTitleRule", {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0, -16}, {64, 4}},
           withAlpha(s::kAccent, 0.7f), 2);
  p.closeBtn = s::button(*p.top, "ZVWebViewCloseBtn",
                         {{1, 0.5f}, {1, 0.5f}, {1, 0.5f}, {-kCloseMargin, 0}, {kCloseW, kCloseH}},
                         "\u00D7", s::kSurfaceHigh, s::kText, s::kFontTitle);

  // The page's area: below the header to the bottom; Init sizes it.
  p.area =
      s::panel(*p.content, "ZVWebviewArea",
               {{0, 0}, {1, 1}, {0.5f, 0}, {0, kWebViewHeaderHeight}, {0, -kWebViewHeaderHeight}},
               kPageGround, 0);
  return p;
}

}  // namespace talvorine
