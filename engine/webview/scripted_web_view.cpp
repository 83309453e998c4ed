// The scripted web view host (scripted_web_view.hpp).
#include "engine/webview/scripted_web_view.hpp"

#include <algorithm>

#include "engine/webview/web_message.hpp"

namespace tv {

ScriptedWebView::ScriptedWebView(ScriptedWebViewHost& host, int id, WebViewOptions options)
    : host_(host.self_), id_(id), options_(std::move(options)) {}

ScriptedWebView::~ScriptedWebView() {
  if (*host_) (*host_)->forget(this);
}

void ScriptedWebView::load(const std::string& url) {
  loads_.push_back(url);
  history_.push_back(url);
  play(url);
}

void ScriptedWebView::goBack() {
  // Counted even when the history is too short to go back.
  ++backs_;
  if (history_.size() < 2) return;  // nothing to go back to, as a real view
  // The last entry is the current address: after loads of A and B, B is dropped and A plays
  // without being pushed again.
  history_.pop_back();
  play(history_.back());
}

void ScriptedWebView::reload(bool clearCache) {
  reloads_.push_back(clearCache);
  if (!history_.empty()) play(history_.back());
}

void ScriptedWebView::setFrame(const Rect& screenPixels) {
  frames_.push_back(screenPixels);
}

void ScriptedWebView::play(const std::string& url) {
  auto* host = *host_;
  // Queued by id, not pointer, so an entry never dangles; without an auto-finish status nothing is
  // queued.
  if (host && host->autoFinish_) host->queued_.push_back({id_, url});
}

void ScriptedWebView::firePageStarted(const std::string& url) {
  currentUrl_ = url;
  callHandler(onPageStarted, url);
}

void ScriptedWebView::firePageFinished(int status, const std::string& url) {
  currentUrl_ = url;
  callHandler(onPageFinished, status, url);
}

bool ScriptedWebView::fireMessage(const std::string& url) {
  auto message = parseWebMessage(url);
  // extraSchemes comes from the options the view was created with; a refused address leaves
  // currentUrl_ and the history as they were.
  if (!message || !isMessageScheme(message->scheme, options_.extraSchemes)) return false;
  callHandler(onMessage, *message);
  return true;
}

void ScriptedWebView::fireLoadFailed(const std::string& url, const std::string& error) {
  callHandler(onLoadFailed, url, error);
}

std::unique_ptr<WebView> ScriptedWebViewHost::create(const WebViewOptions& options) {
  auto view = std::make_unique<ScriptedWebView>(*this, nextId_++, options);
  views_.push_back(view.get());
  return view;
}

void ScriptedWebViewHost::forget(ScriptedWebView* view) {
  std::erase(views_, view);
  // Reaches only pages still in queued_; those a running poll() has already taken are skipped by
  // its lookup.
  std::erase_if(queued_, [&](const Queued& q) { return q.view == view->id(); });
}

void ScriptedWebViewHost::poll() {
  // A handler may close views or load again: run what was queued before it.
  std::vector<Queued> due;
  // Swapping empties queued_, so a load made by a handler plays at the next poll() and cannot
  // extend this loop.
  due.swap(queued_);
  for (const Queued& q : due) {
    auto find = [&] {
      auto it = std::find_if(views_.begin(), views_.end(),
                             [&](ScriptedWebView* v) { return v->id() == q.view; });
      return it == views_.end() ? nullptr : *it;
    };
    if (auto* v = find()) v->firePageStarted(q.url);
    // Looked up again because the started handler may have destroyed the view. The status is read
    // now, not at queueing: 200 if auto-finish was cleared since.
    if (auto* v = find()) v->firePageFinished(autoFinish_.value_or(200), q.url);
  }
}

}  // namespace tv
