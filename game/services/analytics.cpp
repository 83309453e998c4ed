/*
 * Sends a visit's events as a chain of form posts: a good reply to one event starts the next, so
 * the order holds and one request at most is open. ReportStart works through the static instance
 * pointer and sets the once-per-run mark before it looks for an origin or a network, so a report
 * skipped for either reason is not made up later.
 */
#include "game/services/analytics.hpp"

#include <iterator>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "protocol/appservice.hpp"

namespace talvorine {
namespace {

namespace wire = tvp::appservice;
namespace an = wire::analytics;

// The events of one visit, in the order they are sent.
constexpr std::string_view kVisit[] = {an::event::kVisitStart, an::event::kScreenView,
                                       an::event::kVisitEnd};
constexpr int kVisitSize = static_cast<int>(std::size(kVisit));

}  // namespace

Analytics::Analytics() {
  mng = this;
}

Analytics::~Analytics() {
  // The reply callback uses this object, so a request still open is cancelled before the object
  // goes.
  if (inFlight_ != 0 && tv::App::hasCurrent()) tv::App::current().http().cancel(inFlight_);
  if (mng == this) mng = nullptr;
}

void Analytics::SetServer(const std::string& origin) {
  url_ = origin.empty() ? "" : origin + wire::kCollectPath;
}

void Analytics::ReportStart() {
  Analytics* a = mng;
  if (!a || a->reported_) return;
  a->reported_ = true;
  if (!a->Enabled()) {
    tv::log::debug("analytics: off; the visit is not reported");
    return;
  }
  if (!tv::App::current().device().networkReachable) {
    tv::log::debug("analytics: no network; the visit is dropped");
    return;
  }
  a->pending_ = kVisitSize;
  a->Send(0);
}

void Analytics::Send(int i) {
  if (i >= kVisitSize) return;
  tv::App& app = tv::App::current();
  tv::HttpRequest req;
  req.method = tv::HttpRequest::Method::Post;
  req.url = url_;
  req.timeoutSeconds = 30;
  req.form = {{an::field::kEvent, std::string(kVisit[i])},
              {an::field::kPlatform, app.device().platform},
              {an::field::kUser, std::to_string(std::max(0, DataMng::UserData.ID))}};
  if (kVisit[i] == an::event::kScreenView) req.form.emplace_back(an::field::kScreen, kStartScreen);
  inFlight_ = app.http().send(std::move(req), [this, i](const tv::HttpResponse& r) {
    // Cleared first, so the destructor does not cancel a finished request; Send(i + 1) below
    // stores the next id.
    inFlight_ = 0;
    if (!r.ok) {
      tv::log::debug("analytics: {} not sent ({}); the rest is dropped", kVisit[i],
                     r.error.empty() ? "no reply" : r.error);
      pending_ = 0;
      return;
    }
    --pending_;
    Send(i + 1);
  });
}

}  // namespace talvorine
