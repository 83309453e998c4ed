#pragma once
// The web view: a real browser page over a rectangle of the game's screen.
// Game code sees only this interface and gets the host from
// tv::App::current().webViews(). The helper-process host (a WebKit helper
// per view) and the scripted host for tests implement it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scene/ui.hpp"

namespace tv {

// A message from a page: a navigation to "<scheme>://<path>?<query>" of a
// registered scheme, not loaded but delivered. Arguments percent-decoded, in order.
struct WebMessage {
  std::string scheme, path;
  std::vector<std::pair<std::string, std::string>> args;
  std::string url;  // the whole address (never log it: it may hold a token)
  // The first argument of that key; "" when absent.
  std::string arg(std::string_view key) const;
};
// The scheme every web view delivers as messages (pages navigate to "talvorine://path?...").
inline constexpr const char* kWebMessageScheme = "talvorine";

struct WebViewOptions {
  std::string userAgentSuffix;            // appended to the engine's own user agent
  bool spinner = true;                    // a spinner while a page loads
  std::vector<std::string> extraSchemes;  // further schemes delivered as messages ("appid")
};

class WebView {
 public:
  virtual ~WebView() = default;  // destroying it closes the view
  virtual void load(const std::string& url) = 0;
  virtual void goBack() = 0;
  virtual void reload(bool clearCache) = 0;
  // The view covers this rectangle of the game's screen, in screen pixels
  // (top-left origin, as tv::UiNode::screenRect()); called again whenever it moves.
  virtual void setFrame(const Rect& screenPixels) = 0;
  virtual void show() = 0;  // at once, no animation; a new view is hidden until shown
  virtual std::string currentUrl() const = 0;  // "" before the first page starts
  // Events, delivered on the main loop (during WebViewHost::poll()).
  std::function<void(const std::string& url)> onPageStarted;
  std::function<void(int status, const std::string& url)> onPageFinished;
  std::function<void(const WebMessage&)> onMessage;
  std::function<void(const std::string& url, const std::string& error)> onLoadFailed;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  virtual std::unique_ptr<WebView> create(const WebViewOptions& options) = 0;
  virtual void poll() = 0;  // the App calls it once a frame
};

}  // namespace tv
