// The automation channel's commands on the App's services: "ads" reads and
// drives the promotional video provider (availability, and finishing,
// closing or failing the clip on screen); "opened" lists the addresses the
// app has handed to the system; "webview" is engine/webview/webview_commands.cpp.
#include <cmath>
#include <optional>
#include <string>

#include "engine/ads/promo_video.hpp"
#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "engine/webview/webview_commands.hpp"

namespace tv {

using Json = nlohmann::json;
using Reply = Automation::Reply;

namespace {

PromoVideo& promo(App& app) {
  auto* p = dynamic_cast<PromoVideo*>(&app.ads());
  if (!p) throw AutomationError("the ads command drives the promotional video provider only");
  return *p;
}

Json adsStatus(const PromoVideo& v) {
  Json hold = v.heldAvailability() ? Json(*v.heldAvailability()) : Json(nullptr);
  return Json{{"available", v.available()},
              {"showing", v.showing()},
              {"remaining", std::round(static_cast<double>(v.remaining()) * 1000) / 1000},
              {"placement", v.showing() ? Json(v.placement()) : Json(nullptr)},
              {"initialized", v.initialized()},
              {"rewarded", v.phase() == PromoVideo::Phase::Ended},
              {"paused", v.paused()},
              {"held", hold}};
}

// Runs frames until the clip has played to its end, then closes it as its
// close control would: rewarded, then closed.
Reply finishClip() {
  return Reply::after([closing = false](App& a) mutable -> std::optional<Json> {
    PromoVideo& v = promo(a);
    switch (v.phase()) {
      case PromoVideo::Phase::None:
        if (!closing) throw AutomationError("the video was closed before its end");
        return Json{{"rewarded", true}, {"frame", a.clock().frame()}};
      case PromoVideo::Phase::Ended:
        if (!closing) closing = v.requestClose();
        return std::nullopt;
      case PromoVideo::Phase::Pending:
      case PromoVideo::Phase::Playing:
        if (v.paused()) throw AutomationError("the video is paused (the app is in the background)");
        return std::nullopt;
    }
    return std::nullopt;
  });
}

Reply closeClip(PromoVideo& v) {
  // A clip that has reached its end has paid already; closing only ends it.
  const bool earned = v.phase() == PromoVideo::Phase::Ended;
  v.requestClose();
  return Reply::after([earned](App& a) -> std::optional<Json> {
    if (promo(a).showing()) return std::nullopt;
    return Json{{"rewarded", earned}, {"frame", a.clock().frame()}};
  });
}

Reply adsAction(const std::string& action, App& app) {
  PromoVideo& v = promo(app);
  if (action == "finish" || action == "close") {
    if (!v.showing()) throw AutomationError("no video on screen");
    return action == "finish" ? finishClip() : closeClip(v);
  }
  if (action == "fail") {
    switch (v.failShow()) {
      case PromoVideo::Failure::PendingShow:
        return Json{{"failed", "pending"}};
      case PromoVideo::Failure::NextShow:
        return Json{{"failed", "next"}};
      case PromoVideo::Failure::Refused:
        break;
    }
    throw AutomationError("a video is on screen and can no longer fail: finish or close it");
  }
  throw AutomationError("\"action\" must be finish, close or fail");
}

Reply adsCommand(const Json& req, App& app) {
  PromoVideo& v = promo(app);
  if (req.contains("action")) {
    if (!req["action"].is_string())
      throw AutomationError("\"action\" must be finish, close or fail");
    if (req.contains("available"))
      throw AutomationError("give \"available\" or \"action\", not both");
    return adsAction(req["action"].get<std::string>(), app);
  }
  if (req.contains("available")) {
    const Json& a = req["available"];
    if (!a.is_boolean() && !a.is_null())
      throw AutomationError("\"available\" must be true, false or null");
    v.holdAvailability(a.is_null() ? std::nullopt : std::optional<bool>(a.get<bool>()));
    // The frame after delivers availabilityChanged, so the game knows by the reply.
    return Reply::after([](App& ap) -> std::optional<Json> { return adsStatus(promo(ap)); });
  }
  return adsStatus(v);
}

Reply openedCommand(const Json&, App& app) {
  return Json{{"urls", app.openedUrls()}};
}

}  // namespace

void addServiceCommands(Automation& automation) {
  automation.registerCommand("ads", adsCommand);
  automation.registerCommand("opened", openedCommand);
  addWebViewCommands(automation);
}

}  // namespace tv
