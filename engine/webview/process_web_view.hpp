#pragma once
// The helper-process web view host: each view is one talvorine-webview
// process (WebKitGTK), started when the view is made and ended when it is
// destroyed, driven over a socket pair on its stdin/stdout in the line
// protocol of docs/webview-protocol.md. Reads never block the frame: each
// poll() takes what the socket holds and delivers the events on the main
// loop. A helper that cannot start or dies delivers "load failed" once and
// its view goes quiet.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/webview/web_view.hpp"

namespace tv {

struct ProcessWebViewSettings {
  // The helper program: this path, else $TALVORINE_WEBVIEW, else
  // talvorine-webview next to the running binary, else on PATH.
  std::string helper;
  std::string caFile;   // PEM certificates the pages may present beyond the system's
  std::string dataDir;  // cookies and storage kept here; "": nothing kept
  // Where the game window's top-left sits on the desktop (none: 0,0).
  std::function<std::optional<std::pair<int, int>>()> windowOrigin;
};

class ProcessWebViewHost : public WebViewHost {
 public:
  // Asks every shown view for a picture of its page and waits for them,
  // up to timeoutMs in all. Each is a PNG file in directory (a folder of
  // the caller's own) with the rectangle the view covers in screen pixels;
  // views that do not answer are left out.
  struct Snapshot {
    std::string file;
    Rect frame;
  };
  virtual std::vector<Snapshot> snapshots(const std::string& directory, int timeoutMs) = 0;

  // Blocks until some helper has written or ended, at most timeoutMs; false
  // when none did (or none runs). What it wrote waits for poll().
  virtual bool wait(int timeoutMs) = 0;
  // The live views, oldest first, for the automation channel.
  struct ViewState {
    WebView* view;
    bool shown;
    Rect frame;  // zero until the view is placed
  };
  virtual std::vector<ViewState> viewStates() const = 0;
  // Runs JavaScript in a view's page (tests drive pages so); done gets its
  // value as text, or false and why, at a later poll.
  using ScriptDone = std::function<void(bool ok, const std::string& result)>;
  virtual void runScript(WebView& view, const std::string& js, ScriptDone done) = 0;
};

// The helper program that settings name (see ProcessWebViewSettings::helper).
std::string findWebViewHelper(const std::string& configured);
std::unique_ptr<ProcessWebViewHost> createProcessWebViewHost(ProcessWebViewSettings settings);

}  // namespace tv
