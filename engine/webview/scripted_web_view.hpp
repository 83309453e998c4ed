#pragma once
// The scripted web view host, the test double of tv::WebViewHost: each view
// records every call made to it (loads, backs, reloads with their cache
// flag, frames, shown, its options) and a test fires its events. Nothing is
// loaded; no process, no display.
//
// fire*() deliver at once (a test runs on the main loop). With
// setAutoFinish(), every load, back and reload also plays a page that
// starts and finishes with the given status, delivered at the next poll()
// as the helper's events would be.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/webview/web_view.hpp"

namespace tv {

class ScriptedWebViewHost;

class ScriptedWebView final : public WebView {
 public:
  ScriptedWebView(ScriptedWebViewHost& host, int id, WebViewOptions options);
  ~ScriptedWebView() override;

  void load(const std::string& url) override;
  void goBack() override;
  void reload(bool clearCache) override;
  void setFrame(const Rect& screenPixels) override;
  void show() override { shown_ = true; }
  std::string currentUrl() const override { return currentUrl_; }

  int id() const { return id_; }
  const WebViewOptions& options() const { return options_; }
  const std::vector<std::string>& loads() const { return loads_; }
  int backs() const { return backs_; }
  const std::vector<bool>& reloads() const { return reloads_; }  // clearCache of each
  const std::vector<Rect>& frames() const { return frames_; }
  Rect frame() const { return frames_.empty() ? Rect{} : frames_.back(); }
  bool shown() const { return shown_; }

  // Each sets what a real view would (the current address) and calls the
  // handler, if any. The view may be destroyed by its handler.
  void firePageStarted(const std::string& url);
  void firePageFinished(int status, const std::string& url);
  void firePageFinished(int status) { firePageFinished(status, currentUrl_); }
  // A page navigating to url: delivered as a message when its scheme is
  // one this view delivers; false (nothing delivered) otherwise.
  bool fireMessage(const std::string& url);
  void fireLoadFailed(const std::string& url, const std::string& error);

 private:
  void play(const std::string& url);
  std::shared_ptr<ScriptedWebViewHost*> host_;  // null once the host is gone
  int id_;
  WebViewOptions options_;
  std::vector<std::string> loads_;
  std::vector<std::string> history_;
  std::vector<bool> reloads_;
  std::vector<Rect> frames_;
  std::string currentUrl_;
  int backs_ = 0;
  bool shown_ = false;
};

class ScriptedWebViewHost final : public WebViewHost {
 public:
  ScriptedWebViewHost() = default;
  ~ScriptedWebViewHost() override { *self_ = nullptr; }
  ScriptedWebViewHost(const ScriptedWebViewHost&) = delete;
  ScriptedWebViewHost& operator=(const ScriptedWebViewHost&) = delete;
  std::unique_ptr<WebView> create(const WebViewOptions& options) override;
  void poll() override;

  // The live views, oldest first; the newest one (null when none).
  const std::vector<ScriptedWebView*>& views() const { return views_; }
  ScriptedWebView* last() const { return views_.empty() ? nullptr : views_.back(); }
  // Views created so far, closed ones included.
  int created() const { return nextId_ - 1; }
  // Every later load, back and reload plays a page finishing with this
  // status at the next poll; none: only what the test fires.
  void setAutoFinish(std::optional<int> status) { autoFinish_ = status; }

 private:
  friend class ScriptedWebView;
  struct Queued {
    int view;
    std::string url;
  };
  void forget(ScriptedWebView* view);
  std::shared_ptr<ScriptedWebViewHost*> self_ = std::make_shared<ScriptedWebViewHost*>(this);
  std::vector<ScriptedWebView*> views_;
  std::vector<Queued> queued_;
  std::optional<int> autoFinish_;
  int nextId_ = 1;
};

}  // namespace tv
