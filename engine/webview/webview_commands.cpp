// The "webview" automation command (webview_commands.hpp).
//   {"cmd":"webview"}: the open views, oldest first: url, shown, frame.
//   "view": an index into that list (default: the newest one), with
//   "script": JavaScript run in that page (the helper's views); answers its
//     value as text once the helper has run it;
//   "fire": "started", "finished", "message" or "failed" with "url" (and
//     "status", "error"): an event of a scripted view, as its page would.
#include "engine/webview/webview_commands.hpp"

#include <memory>

#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "engine/webview/process_web_view.hpp"
#include "engine/webview/scripted_web_view.hpp"

namespace tv {
namespace {
using Json = nlohmann::json;
using Reply = Automation::Reply;

struct Listed {
  WebView* view;
  bool shown;
  Rect frame;
};

std::vector<Listed> listViews(App& app) {
  std::vector<Listed> out;
  if (auto* p = dynamic_cast<ProcessWebViewHost*>(&app.webViews()))
    for (const auto& s : p->viewStates()) out.push_back({s.view, s.shown, s.frame});
  if (auto* s = dynamic_cast<ScriptedWebViewHost*>(&app.webViews()))
    for (auto* v : s->views()) out.push_back({v, v->shown(), v->frame()});
  return out;
}

Reply fire(ScriptedWebView& v, const Json& req) {
  const std::string what = req["fire"].get<std::string>();
  const std::string url = req.value("url", v.currentUrl());
  if (what == "started") {
    v.firePageStarted(url);
  } else if (what == "finished") {
    v.firePageFinished(req.value("status", 200), url);
  } else if (what == "failed") {
    v.fireLoadFailed(url, req.value("error", std::string("failed")));
  } else if (what == "message") {
    if (!v.fireMessage(url)) throw AutomationError("not a message address of this view");
  } else {
    throw AutomationError("\"fire\" must be started, finished, message or failed");
  }
  return Json::object();
}

Reply script(App& app, WebView& view, const std::string& js) {
  auto* host = dynamic_cast<ProcessWebViewHost*>(&app.webViews());
  if (!host) throw AutomationError("\"script\" needs the helper's web views");
  auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  host->runScript(view, js, [answer](bool ok, const std::string& r) { *answer = {ok, r}; });
  return Reply::after([answer](App&) -> std::optional<Json> {
    if (!*answer) return std::nullopt;
    if (!(*answer)->first) throw AutomationError("script: " + (*answer)->second);
    return Json{{"result", (*answer)->second}};
  });
}

Reply webviewCommand(const Json& req, App& app) {
  auto views = listViews(app);
  if (!req.contains("script") && !req.contains("fire")) {
    Json list = Json::array();
    for (const auto& l : views)
      list.push_back({{"url", l.view->currentUrl()},
                      {"shown", l.shown},
                      {"frame", {l.frame.x, l.frame.y, l.frame.w, l.frame.h}}});
    return Json{{"views", list}};
  }
  if (views.empty()) throw AutomationError("no web view is open");
  const int index = req.value("view", static_cast<int>(views.size()) - 1);
  if (index < 0 || index >= static_cast<int>(views.size()))
    throw AutomationError("no web view " + std::to_string(index));
  WebView& view = *views[static_cast<size_t>(index)].view;
  if (req.contains("script")) return script(app, view, req["script"].get<std::string>());
  auto* scripted = dynamic_cast<ScriptedWebView*>(&view);
  if (!scripted) throw AutomationError("\"fire\" drives scripted web views only");
  return fire(*scripted, req);
}
}  // namespace

void addWebViewCommands(Automation& automation) {
  automation.registerCommand("webview", webviewCommand);
}

}  // namespace tv
