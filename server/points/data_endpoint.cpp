// The data endpoint the game posts to (mysql/<script>.php): "Complete" (today's
// completion, or the count so far), "Yet" (points not yet collected), "Action"
// (count actions; "complete" the once a mission completes), and "Claim" (pay an
// exchange once: "<Kind>,<Nums>"). Plain text; every refusal is a non-2xx status
// with a body "Error: ...", which the game reads as a failed request. The token
// must belong to the UserId. Missions are counted per UTC day.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "protocol/points.hpp"
#include "server/points/handlers.hpp"

namespace tvs::points {

namespace {

namespace field = tvp::points::field;
namespace wire = tvp::points::mode;
using tvp::points::answer::kComplete;
using tvp::points::answer::kTrue;

// Answers one form post with a short text body and a status. dataEndpoint() runs the checks from
// cheap to costly: method, size, media type, form, mode, app secret, and last the token's owner,
// which needs the store. Only then does answerMode() act for the user, so it may take the user id
// as proven. Every answer, refusals included, is built by plain(), which also sets the metric
// labels. Exceptions end in dataEndpoint() as 503 or 500.
constexpr std::int64_t kMaxCount = 1000;  // actions one post may count

// A new mode needs an entry here as well as a branch in answerMode(); a mode missing from this
// list is refused before it gets there.
constexpr std::string_view kModes[] = {wire::kComplete, wire::kYet, wire::kAction, wire::kClaim};

// `mode` and `result` become metric labels, so callers pass fixed words and never text from the
// request. The answers change from post to post, hence no-store.
HttpResponse plain(unsigned status, std::string body, std::string_view mode,
                   std::string_view result) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.metricEndpoint = "points.data." + std::string(mode);
  r.metricResult = std::string(result);
  r.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return r;
}

HttpResponse refuse(unsigned status, std::string_view mode, std::string_view result,
                    std::string_view why) {
  return plain(status, "Error: " + std::string(why) + "\n", mode, result);
}

std::optional<MissionKind> missionOf(const Env& env, std::string_view secret) {
  // Every secret is compared, so the time taken names none of them.
  std::optional<MissionKind> found;
  // There is no early exit, so if two kinds shared a secret, the later one would win.
  for (std::size_t k = 0; k < kMissionKinds; ++k)
    if (sameSecret(secret, env.options.missionSecrets[k])) found = static_cast<MissionKind>(k);
  return found;
}

HttpResponse answerMode(Env& env, const Form& form, std::string_view mode, PointsUserId user) {
  // The day comes from env.now, the same instant passed on to the store, so a post around midnight
  // is counted under one day throughout.
  const PointsDay today = pointsDayOf(env.now);
  if (mode == wire::kYet) {
    // A user the store does not find is answered with 0, not with a refusal.
    auto u = env.points.user(user);
    return plain(200, std::to_string(u ? u->yet : 0), mode, "ok");
  }
  if (mode == wire::kClaim) {
    auto id = form.getInt(field::kId, 1, INT64_MAX);
    if (!id) return refuse(400, mode, "BadRequest", "ID is an exchange's number");
    // The store decides whether this post is the one that pays: the first claim of an exchange of
    // kind "gem" and nums 5 answers "gem,5", and a repeat gets 409 with no item in the body.
    const ClaimResult c = env.points.claim(user, *id, env.now);
    if (c.kind == ClaimResult::Kind::Paid)
      return plain(200, c.item.kind + "," + std::to_string(c.item.nums), mode, "Paid");
    if (c.kind == ClaimResult::Kind::AlreadyPaid)
      return refuse(409, mode, "AlreadyPaid", "this exchange was delivered already");
    return refuse(404, mode, "NotFound", "no such exchange of this user");
  }
  // Yet and Claim have returned by now; only the two modes below concern a mission, so only they
  // need its secret.
  auto kind = missionOf(env, form.get(field::kMissionSecret).value_or(""));
  if (!kind) return refuse(403, mode, "UnknownMission", "unknown mission");
  if (mode == wire::kComplete) {
    // Complete only reads the day's progress; it counts nothing, so the game may ask again freely.
    const MissionProgress p = env.points.day(user, today).missions[static_cast<std::size_t>(*kind)];
    return plain(200, p.complete ? kTrue : std::to_string(p.count), mode,
                 p.complete ? "true" : "count");
  }
  // A count out of range is refused, not clamped: 1000 is counted, while 0, 1001 or a missing
  // field gets 400 and leaves the progress as it was.
  auto count = form.getInt(field::kCount, 1, kMaxCount);
  if (!count) return refuse(400, mode, "BadRequest", "Count is a number from 1 to 1000");
  const ActionResult a = env.points.addAction(
      user, today, *kind, *count, env.options.rules[static_cast<std::size_t>(*kind)], env.now);
  switch (a.kind) {
    case ActionResult::Kind::Completed:
      return plain(200, kComplete, mode, "complete");
    // Possible even though the token was accepted: the store looks for the user again when it
    // counts.
    case ActionResult::Kind::UnknownUser:
      return refuse(403, mode, "SignedOut", "not signed in");
    default:
      return plain(200, std::to_string(a.count), mode, "count");
  }
}

}  // namespace

HttpResponse dataEndpoint(Env& env, const HttpRequest& req) {
  // Declared outside the try so that the handlers below can label their answers; it stays
  // "unknown" until the posted mode is recognised.
  std::string_view mode = "unknown";
  try {
    if (req.method != "POST") {
      auto r = refuse(405, mode, "MethodNotAllowed", "use POST");
      r.headers.emplace_back("Allow", "POST");
      return r;
    }
    if (req.body.size() > env.options.maxBody)
      return refuse(413, mode, "TooLarge", "the form is too large");
    // A post without a content type is let through and judged by whether its body parses as a
    // form.
    if (!req.contentType.empty() && !isFormMediaType(req.contentType))
      return refuse(415, mode, "UnsupportedMediaType", "send a form");
    auto form = Form::parse(req.body, 16);
    if (!form) return refuse(400, mode, "BadRequest", "the form is malformed");
    const std::string_view given = form->get(field::kMode).value_or("");
    const auto* known = std::find(std::begin(kModes), std::end(kModes), given);
    if (known == std::end(kModes)) return refuse(400, mode, "BadRequest", "unknown mode");
    mode = *known;  // one of ours: safe as a label
    if (!sameSecret(form->get(field::kAppSecret).value_or(""), env.options.appSecret))
      return refuse(403, mode, "UnknownApp", "unknown app");
    auto user = form->getInt(field::kUserId, 1, INT64_MAX);
    auto owner = env.points.tokenUser(form->get(field::kToken).value_or(""));
    // A bad UserId, an unknown token and a token of someone else get the same answer: the token of
    // user 7 sent with UserId 8 is simply "not signed in".
    if (!user || !owner || *owner != *user) return refuse(403, mode, "SignedOut", "not signed in");
    return answerMode(env, *form, mode, *user);
  } catch (const StoreError& e) {
    // Handlers are tried in order, so this one stands before the general one to keep store
    // failures a 503. The exception's text goes to the log only; the body carries a fixed
    // sentence.
    spdlog::error("points.data.{}: store failed: {}", mode, e.what());
    return refuse(503, mode, "StoreError", "the store is unavailable; try again");
  } catch (const std::exception& e) {
    spdlog::error("points.data.{}: {}", mode, e.what());
    return refuse(500, mode, "ServerError", "the server failed; try again");
  }
}

}  // namespace tvs::points
