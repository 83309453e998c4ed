/*
 * Answers the game's form posts for players, events, scores, past results and rankings. A request
 * enters through handle, which waits for its answer, or handleAsync, which may decline it; both go
 * through route, which checks path, method and form and lets dispatch pick a handler by script. A
 * handler either returns its answer or returns nothing and leaves the answer to a store completion
 * that calls the responder. Requests made for a player pass authorize before player data is read
 * or written. Short-lived caches for the event search, single events and serialised rows are
 * shared between threads, each under its own mutex.
 */
#include "server/backend/backend.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <future>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include "protocol/backend.hpp"
#include "server/backend/checks.hpp"
#include "server/backend/text.hpp"
#include "server/common/form.hpp"

namespace tvs {

using Json = nlohmann::ordered_json;
namespace wire = tvp::backend;
namespace field = wire::field;
namespace member = wire::member;
namespace result = wire::result;

namespace {

// Below 2^53 (about 9.007e15), so an id stays exact even in a JSON reader that keeps numbers as
// doubles.
constexpr std::int64_t kIdMax = 9'000'000'000'000'000;
constexpr std::int64_t kInt32Min = -2'147'483'648;
constexpr std::int64_t kInt32Max = 2'147'483'647;

std::string dumpJson(const Json& j) {
  // Stored text was cleaned on the way in; replace keeps a bad byte from throwing anyway.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `result` only labels the metrics here; the client sees what `array` holds. resultOnly uses one
// word for both.
HttpResponse reply(const Json& array, const std::string& endpoint, const std::string& result,
                   unsigned status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = dumpJson(array);
  r.metricEndpoint = endpoint;
  r.metricResult = result;
  return r;
}

HttpResponse resultOnly(const std::string& word, const std::string& endpoint,
                        unsigned status = 200) {
  return reply(Json::array({Json{{member::kResult, word}}}), endpoint, word, status);
}

// "Success" with members whose values are JSON text already (shared rows are
// not serialised again), in the order given.
HttpResponse successWith(std::initializer_list<std::pair<const char*, std::string_view>> members,
                         const std::string& endpoint) {
  // Appended piece by piece: GCC 12 reports a false overlap in chains of operator+.
  HttpResponse r;
  std::string& b = r.body;
  std::size_t size = 32;
  // The 4 covers the comma, two quotes and colon around each name.
  for (const auto& [name, text] : members) size += std::strlen(name) + text.size() + 4;
  b.reserve(size);  // the rows' text is the bulk: copied once
  b.append("[{\"").append(member::kResult).append("\":\"").append(result::kSuccess).append("\"");
  for (const auto& [name, text] : members) b.append(",\"").append(name).append("\":").append(text);
  b.append("}]");
  r.metricEndpoint = endpoint;
  r.metricResult = result::kSuccess;
  return r;
}

// Header names arrive lower-cased.
const std::string& credentialHeaderKey() {
  // Built once, on the first call; the language makes that initialisation thread-safe, and the
  // returned reference stays valid.
  static const std::string key = [] {
    std::string k = wire::kCredentialHeader;
    for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return k;
  }();
  return key;
}

// 256 random bits, base64url without padding.
std::string newCredential() {
  unsigned char raw[32];
  // The exception reaches route, which turns it into the store-error answer with status 503.
  if (RAND_bytes(raw, sizeof raw) != 1) throw StoreError("no randomness for a credential");
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : raw) {
    // Old bits fall off the top of `acc` harmlessly: at most 5 are still unread when a byte
    // arrives, so 13 of the 32 are in use. The first byte yields one character and leaves 2 bits;
    // the second makes 10, yields another and leaves 4.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out.push_back(kAlphabet[(acc >> (bits - 6)) & 0x3F]);
      bits -= 6;
    }
  }
  // The four bits left over are moved up to fill the high end of a six-bit group, with zeros
  // below.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

Json rowJson(const RankRow& r) {
  namespace row = wire::row;
  return Json{{row::kUserID, r.userId},  {row::kRank, r.rank},     {row::kUserBall, r.ball},
              {row::kUserRank, r.level}, {row::kUserName, r.name}, {row::kScore, r.score}};
}

Json rowsJson(const std::vector<RankRow>& rows) {
  Json a = Json::array();
  for (const auto& r : rows) a.push_back(rowJson(r));
  return a;
}

// The mode is text from the client. Putting "unknown" for a mode outside the route table keeps the
// number of metric labels bounded. The lookup compares modes only, so a mode that belongs to
// another script keeps its name.
std::string endpointLabel(std::string_view script, std::string_view mode) {
  std::string label(script);
  bool known = std::any_of(std::begin(wire::kRoutes), std::end(wire::kRoutes),
                           [mode](const wire::Route& r) { return r.mode == mode; });
  label += '.';
  label += known ? std::string(mode) : std::string("unknown");
  for (auto& c : label)
    if (c == ' ') c = '_';
  return label;
}

// The requests whose store work never waits long: the hot writes answer from
// their completion, the rest from what the store keeps in memory.
bool answersWithoutBlocking(std::string_view script, std::string_view mode) {
  namespace scripts = wire::script;
  namespace modes = wire::mode;
  if (script == scripts::kUserData) return mode == modes::kUpdate;
  if (script == scripts::kScoreData) return mode == modes::kSendV2;
  // An event leaderboard goes to a worker when memory cannot answer it (Ctx::deferred).
  if (script == scripts::kEventData) return mode == modes::kSearch || mode == modes::kRanking;
  if (script == scripts::kRankingData) return mode == modes::kSend || parseRankingPeriod(mode);
  return false;
}

// The answer to a store call that failed: StoreError is the store's, anything else ours.
HttpResponse failed(const std::string& endpoint, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StoreError& e) {
    spdlog::error("{}: store failed: {}", endpoint, e.what());
    return resultOnly(result::kStoreError, endpoint, 503);
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", endpoint, e.what());
  } catch (...) {
    spdlog::error("{}: unknown failure", endpoint);
  }
  return resultOnly(result::kServerError, endpoint, 500);
}

}  // namespace

// Lives on route's stack and refers to things owned there or by the caller. A store completion may
// run after route has returned, so completions copy `done` and `endpoint` instead of capturing the
// context.
struct Backend::Ctx {
  const HttpRequest& req;
  const Form& form;
  std::string endpoint;  // metrics label
  Time now;
  const Responder& done;  // for the replies that come from a store completion
  bool mayBlock = true;
  bool deferred = false;  // set instead of an answer: the request needs a worker thread
};

// Without a metrics object it makes its own, so metrics_ can be used without a null test. The gain
// budgets are measured in matches, not points: with secondsPerMatch at 60 the rate is 1/60 match
// per second. The default clock is cut to whole seconds, and the caches compare such times for
// equality.
Backend::Backend(std::shared_ptr<Store> store, std::shared_ptr<Metrics> metrics,
                 BackendOptions options, NowFn now)
    : store_(std::move(store)),
      metrics_(metrics ? std::move(metrics) : std::make_shared<Metrics>()),
      options_(options),
      now_(now ? std::move(now)
               : [] { return std::chrono::floor<std::chrono::seconds>(Clock::now()); }),
      playerLimiter_(options_.playerRate, options_.playerBurst),
      eventGainBudget_(1.0 / options_.secondsPerMatch, options_.maxMatchesPerEventSend),
      rankingGainBudget_(1.0 / options_.secondsPerMatch, options_.maxMatchesPerRankingSend) {}

// A RefScore of 100 gives 200 and one of 10 gives 2 * 64 = 128.
std::int64_t Backend::eventPerMatch(std::int64_t refScore) {
  // A match scores RefScore - n (n >= 7 balls) and a video bonus may add as much
  // again; a small RefScore still lets a loss give back up to 64 - RefScore.
  return 2 * std::max<std::int64_t>(refScore, 64);
}

HttpResponse Backend::handle(const HttpRequest& req) {
  // A hot write answers from its completion, maybe on a store thread: wait for it.
  struct Waiting {
    std::promise<HttpResponse> reply;
    std::atomic<bool> given{false};
  };
  // Shared with the callback, so the promise still exists if a completion runs on another thread
  // while this one returns.
  auto waiting = std::make_shared<Waiting>();
  auto reply = waiting->reply.get_future();
  route(
      req,
      [waiting](HttpResponse r) {
        // Only the first answer counts; a second set_value on the same promise would throw inside
        // the caller of the callback.
        if (!waiting->given.exchange(true)) waiting->reply.set_value(std::move(r));
      },
      true);
  try {
    return reply.get();
  } catch (const std::future_error&) {  // a completion that never came
    return resultOnly(result::kServerError, "other", 500);
  }
}

// False means `done` was not called and the request still needs an answer from a thread that may
// wait. True means it was called or is left to a store completion.
bool Backend::handleAsync(const HttpRequest& req, Responder done) {
  return route(req, done, false);
}

// The checks run from cheap to costly, and each failure is answered at once. With `mayBlock` set
// the result is true, because neither of the two places that return false can be reached.
bool Backend::route(const HttpRequest& req, const Responder& done, bool mayBlock) {
  auto answerNow = [&done](HttpResponse r) {
    done(std::move(r));
    return true;
  };
  std::string_view path = req.path();
  std::string_view base = wire::kPath;
  if (path.substr(0, base.size()) != base)
    return answerNow(resultOnly(result::kNotFound, "other", 404));
  std::string_view script = path.substr(base.size());
  namespace scripts = wire::script;
  // An exact match against the known scripts. The fixed cut into scriptLabel below depends on it,
  // as a shorter name would make substr throw or its length wrap around.
  if (std::find(std::begin(scripts::kAll), std::end(scripts::kAll), script) ==
      std::end(scripts::kAll))
    return answerNow(resultOnly(result::kNotFound, "other", 404));
  std::string scriptLabel(script.substr(6, script.size() - 6 - 4));  // "UserData"
  if (req.method != "POST") {
    auto r = resultOnly(result::kMethodNotAllowed, scriptLabel + ".unknown", 405);
    r.headers.emplace_back("Allow", "POST");
    return answerNow(std::move(r));
  }
  // A request without a content type is accepted and judged by its body.
  if (!req.contentType.empty() && !isFormMediaType(req.contentType))
    return answerNow(resultOnly(result::kUnsupportedMediaType, scriptLabel + ".unknown", 415));

  auto form = Form::parse(req.body);
  if (!form) {
    spdlog::info("{} from {}: malformed form", script, req.peer);
    return answerNow(resultOnly(result::kBadRequest, scriptLabel + ".unknown", 400));
  }
  // A missing mode becomes "", which the handlers refuse as unknown. The view is used while `form`
  // is alive, until route returns.
  std::string_view mode = form->get(field::kMode).value_or("");
  // Has to come before dispatch, so that a declined request has had no effect and can be run again
  // from the start.
  if (!mayBlock && !answersWithoutBlocking(script, mode)) return false;
  Ctx c{req, *form, endpointLabel(scriptLabel, mode), now_(), done, mayBlock};
  Answer answer;
  try {
    answer = dispatch(c, script);
  } catch (...) {
    answer = failed(c.endpoint, std::current_exception());
  }
  // A handler that defers has changed nothing, so the whole request can be repeated on a worker.
  if (c.deferred && !answer) return false;
  // No answer and no deferral means that a store completion will call `done`.
  if (answer) done(std::move(*answer));
  return true;
}

Backend::Answer Backend::dispatch(Ctx& c, std::string_view script) {
  namespace scripts = wire::script;
  if (script == scripts::kUserData) return userData(c);
  if (script == scripts::kEventData) return eventData(c);
  if (script == scripts::kScoreData) return scoreData(c);
  if (script == scripts::kResultData) return resultData(c);
  // No test is needed for the last script: route let through known ones only.
  return rankingData(c);
}

// Returns the 429 answer when the key has used up its allowance, nullopt to go on. The callers'
// "id:" and "uuid:" prefixes keep a player number and a device id with the same characters apart.
std::optional<HttpResponse> Backend::playerLimit(Ctx& c, const std::string& key) {
  if (playerLimiter_.allow(key)) return std::nullopt;
  metrics_->count("player_rate_limited_total");
  auto r = resultOnly(result::kRateLimited, c.endpoint, 429);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// Returns the refusal to send, or nullopt when the request may act for `userId`. The limiter is
// charged first, so a request over the limit does not reach the store, and failed credentials use
// up allowance too. An absent, malformed or wrong credential gets the same 403, which does not
// tell the client which it was.
std::optional<HttpResponse> Backend::authorize(Ctx& c, PlayerId userId) {
  if (auto limited = playerLimit(c, "id:" + std::to_string(userId))) return limited;
  std::string_view credential = c.req.header(credentialHeaderKey());
  if (credential.empty() || !credentialShapeOk(credential) ||
      !store_->verifyCredential(userId, credential)) {
    metrics_->count("credential_refused_total");
    spdlog::warn("{} from {}: credential refused for user {}", c.endpoint, c.req.peer, userId);
    return resultOnly(result::kForbidden, c.endpoint, 403);
  }
  return std::nullopt;
}

namespace {
HttpResponse badRequest(const std::string& endpoint, const HttpRequest& req, const char* what) {
  spdlog::info("{} from {}: {}", endpoint, req.peer, what);
  return resultOnly(result::kBadRequest, endpoint, 400);
}

// The user-data fields of "create" and "update"; nullopt when one is missing or bad.
std::optional<PlayerFields> readPlayerFields(const Form& f) {
  PlayerFields p;
  auto name = f.get(field::kName);
  auto os = f.get(field::kOs);
  auto lastPlay = f.get(field::kLastPlay);
  auto eventPlay = f.get(field::kEventPlay);
  auto level = f.getInt(field::kRank, 0, kInt32Max);
  auto ball = f.getInt(field::kBall, 0, kInt32Max);
  auto stage = f.getInt(field::kStage, 0, kInt32Max);
  auto back = f.getInt(field::kBack, 0, kInt32Max);
  auto coin = f.getInt(field::kCoin, kInt32Min, kInt32Max);
  auto stone = f.getInt(field::kStone, kInt32Min, kInt32Max);
  auto ticket = f.getInt(field::kTicket, kInt32Min, kInt32Max);
  if (!name || !level || !ball || !stage || !back || !coin || !stone || !ticket)
    return std::nullopt;
  p.name = cleanName(*name);
  p.level = *level;
  p.ball = *ball;
  p.stage = *stage;
  p.back = *back;
  p.coin = *coin;
  p.stone = *stone;
  p.ticket = *ticket;
  p.os = cleanText(os.value_or(""), 16);
  p.lastPlay = cleanText(lastPlay.value_or(""), 32);
  p.eventPlay = cleanText(eventPlay.value_or(""), 32);
  return p;
}
}  // namespace

Backend::Answer Backend::userData(Ctx& c) {
  std::string_view mode = c.form.get(field::kMode).value_or("");
  // Both modes carry the same user fields, so these are read once before the paths split.
  if (mode != wire::mode::kCreate && mode != wire::mode::kUpdate)
    return badRequest(c.endpoint, c.req, "unknown mode");
  auto fields = readPlayerFields(c.form);
  if (!fields) return badRequest(c.endpoint, c.req, "missing or bad user fields");
  if (mode == wire::mode::kUpdate) return updatePlayer(c, *fields);

  std::string_view uuid = c.form.get(field::kUuid).value_or("");
  if (!uuidShapeOk(uuid)) return badRequest(c.endpoint, c.req, "bad uuid");
  // A new player has no number yet, so the device id is what gets limited.
  if (auto limited = playerLimit(c, "uuid:" + std::string(uuid))) return limited;
  // A device that made its own secret sends it, so a retried create finds its
  // player again; otherwise the server makes one and hands it back.
  std::string credential(c.req.header(credentialHeaderKey()));
  if (!credential.empty() && !credentialShapeOk(credential))
    return badRequest(c.endpoint, c.req, "bad credential shape");
  if (credential.empty()) credential = newCredential();
  // A retried create is reported as Existing and gets the same success answer with the player's
  // number, so the client needs no separate case for it.
  CreateResult created = store_->createPlayer(uuid, credential, *fields, c.now);
  if (created.kind == CreateResult::Kind::Invalid)
    return badRequest(c.endpoint, c.req, "create refused");
  if (created.kind == CreateResult::Kind::Existing)
    spdlog::info("create retried for user {}", created.id);
  auto r = reply(
      Json::array({Json{{member::kResult, result::kCreateSuccess}, {member::kUserID, created.id}}}),
      c.endpoint, result::kCreateSuccess);
  // Sent back whether the client or the server made it, so the client handles both cases alike.
  r.headers.emplace_back(wire::kCredentialHeader, credential);
  return r;
}

Backend::Answer Backend::updatePlayer(Ctx& c, const PlayerFields& fields) {
  auto id = c.form.getInt(field::kId, 1, kIdMax);
  if (!id) return badRequest(c.endpoint, c.req, "bad id");
  if (auto refused = authorize(c, *id)) return refused;
  // The answer comes from the completion, possibly after this method and its context are gone,
  // hence the copies in the capture.
  store_->updatePlayerAsync(
      *id, fields, c.now,
      [done = c.done, endpoint = c.endpoint](bool found, std::exception_ptr error) {
        if (error) return done(failed(endpoint, error));
        // An unknown player is reported by the word alone; the status stays 200, unlike the 404
        // for an unknown path.
        done(resultOnly(found ? result::kUpdateSuccess : result::kNotFound, endpoint));
      });
  return std::nullopt;
}

// Serves the kept search answer without parsing the form or asking the store; nullopt sends the
// caller down the normal path. The body must equal the search form exactly, so one with an extra
// field is left to the normal path.
std::optional<HttpResponse> Backend::quick(const HttpRequest& req) {
  // The one form a search sends.
  static const std::string kSearchPath = std::string(wire::kPath) + wire::script::kEventData;
  static const std::string kSearchBody = std::string(field::kMode) + "=" + wire::mode::kSearch;
  if (options_.searchCacheTime.count() <= 0 || req.method != "POST" || req.path() != kSearchPath ||
      req.body != kSearchBody)
    return std::nullopt;
  std::lock_guard lock(searchMutex_);
  // The answer depends on the time, since an event may open or close, so it counts only within the
  // second it was made for. The steady clock limits its real age as well, even when the supplied
  // clock stands still or is set back.
  if (!searchReply_ || now_() != searchTime_ ||
      std::chrono::steady_clock::now() - searchMadeAt_ > options_.searchCacheTime)
    return std::nullopt;
  return *searchReply_;
}

Backend::Answer Backend::eventData(Ctx& c) {
  std::string_view mode = c.form.get(field::kMode).value_or("");
  if (mode == wire::mode::kSearch) {
    // Keeps the answer for quick and passes it on. "None" is kept as well, so searches between
    // events are also spared the store. The time stored is the one the event was looked up with,
    // not the time when the lookup finished.
    auto remember = [&](HttpResponse r) {
      if (options_.searchCacheTime.count() > 0) {
        std::lock_guard lock(searchMutex_);
        searchReply_ = r;
        searchTime_ = c.now;
        searchMadeAt_ = std::chrono::steady_clock::now();
      }
      return r;
    };
    auto ev = store_->currentEvent(c.now);
    if (!ev) return remember(resultOnly(result::kNone, c.endpoint));
    Json o{{member::kResult, result::kSuccess},
           {member::kEventID, ev->id},
           {member::kEventTitle, ev->title},
           {member::kRefScore, ev->refScore},
           {member::kPlayCount, ev->tickets},
           {member::kAdCount, ev->ads},
           {member::kDispStartTime, formatDateTime(ev->dispStart)},
           {member::kDispEndTime, formatDateTime(ev->dispEnd)},
           {member::kEventStartTime, formatDateTime(ev->start)},
           {member::kEventEndTime, formatDateTime(ev->end)}};
    return remember(reply(Json::array({o}), c.endpoint, result::kSuccess));
  }
  if (mode != wire::mode::kRanking) return badRequest(c.endpoint, c.req, "unknown mode");
  auto eventId = c.form.getInt(field::kEventId, 0, kIdMax);
  auto userId = c.form.getInt(field::kUserId, 0, kIdMax);
  if (!eventId || !userId) return badRequest(c.endpoint, c.req, "bad eventid or userid");
  // The version tells the store which rows are already held as text, so that it can leave them
  // out. This is a copy, and its shared text stays alive even if another thread replaces the cache
  // entry.
  const RowsText kept = keptRows(*eventId);
  // On a network thread only what memory holds; a stale snapshot is rebuilt on a worker.
  std::optional<Leaderboard> board;
  if (!c.mayBlock) {
    board = store_->heldEventLeaderboard(*eventId, *userId, c.now, kept.version);
    // Decided before authorize, so a request that moves to a worker is charged to the player's
    // limiter once, not twice.
    if (!board) {
      c.deferred = true;
      return std::nullopt;
    }
  }
  // Without a player number the board is public; with one, the player's place is theirs.
  if (*userId != 0)
    if (auto refused = authorize(c, *userId)) return refused;
  // Reached without a board only when waiting is allowed, and only after authorize, so a refused
  // request does not cause a leaderboard load.
  if (!board) board = store_->eventLeaderboard(*eventId, *userId, c.now, kept.version);
  if (!board) return resultOnly(result::kNone, c.endpoint);
  // `rows` holds the text for as long as successWith reads it through a view. The to_string
  // temporaries likewise live until the call is over.
  auto rows = rowsText(*eventId, kept, *board, c.now);
  return successWith({{member::kRanking, *rows},
                      {member::kUserrank, std::to_string(*userId != 0 ? board->playerRank : 0)},
                      {member::kUserScore, std::to_string(*userId != 0 ? board->playerScore : 0)}},
                     c.endpoint);
}

// Returns a copy taken under the lock, or an empty entry when nothing is kept. Events use their id
// as key, which is 0 or more; rankings use negative keys.
Backend::RowsText Backend::keptRows(std::int64_t key) {
  std::lock_guard lock(rowsMutex_);
  auto it = rowsCache_.find(key);
  return it == rowsCache_.end() ? RowsText{} : it->second;
}

// Gives the JSON text of the board's rows, reusing `kept` where possible. `kept` must be the entry
// whose version was passed to the store for this board: if the store left the rows out, that text
// is the only source of them, and a newer cache entry would not do.
std::shared_ptr<const std::string> Backend::rowsText(std::int64_t key, const RowsText& kept,
                                                     const Leaderboard& board, Time now) {
  const std::int64_t second = now.time_since_epoch().count();
  // A version other than 0 identifies the rows: kept 7 and board 7 reuse the text, board 8 builds
  // it anew. Version 0 marks rows without one, whose text is good only within the same second.
  const bool same = board.rowsVersion != 0 ? kept.version == board.rowsVersion
                                           : kept.version == 0 && kept.second == second;
  if (kept.text && same) return kept.text;  // the store left the rows out, or they are these
  // Serialised outside the lock, so a long board does not hold up other requests. Two threads may
  // both build it; the later one stays in the cache.
  auto text = std::make_shared<const std::string>(dumpJson(rowsJson(board.rows)));
  std::lock_guard lock(rowsMutex_);
  rowsCache_[key] = RowsText{board.rowsVersion, second, text};
  return text;
}

// Looks an event up through a small cache, which also remembers that an id is unknown. An entry
// serves only requests of the same second and within eventCacheTime by the steady clock; a cache
// time of 0 or less turns it off.
std::optional<Event> Backend::event(EventId id, Time now) {
  const auto keep = options_.eventCacheTime;
  if (keep.count() <= 0) return store_->getEvent(id);
  const auto steadyNow = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(eventsMutex_);
    auto it = events_.find(id);
    if (it != events_.end() && it->second.askedAt == now && steadyNow - it->second.madeAt <= keep)
      return it->second.event;
  }
  // The lock is not held during the store call, so a slow lookup does not block hits on other
  // events. Threads that miss together each ask the store.
  auto ev = store_->getEvent(id);
  std::lock_guard lock(eventsMutex_);
  // Keeps the map at 1024 entries at most. Emptying it loses nothing but speed, as entries can be
  // fetched again.
  if (events_.size() >= 1024) events_.clear();  // many unknown ids: start again
  events_[id] = KnownEvent{ev, now, steadyNow};
  return ev;
}

Backend::Answer Backend::scoreData(Ctx& c) {
  namespace modes = wire::mode;
  std::string_view mode = c.form.get(field::kMode).value_or("");
  if (mode != modes::kUserScore && mode != modes::kSendV2)
    return badRequest(c.endpoint, c.req, "unknown mode");
  auto eventId = c.form.getInt(field::kEventId, 1, kIdMax);
  // A player the backend has not registered yet (id 0) asks at its first
  // start, before its "create" has answered: it has no score.
  auto userId = c.form.getInt(field::kUserId, mode == modes::kUserScore ? 0 : 1, kIdMax);
  if (!eventId || !userId) return badRequest(c.endpoint, c.req, "bad eventid or userid");
  if (mode == modes::kSendV2) return sendEventScore(c, *eventId, *userId);

  // Answered before authorize, because a player without a number has no credential to check.
  if (*userId == 0)
    return reply(Json::array({Json{{member::kResult, result::kSuccess}, {member::kUserScore, 0}}}),
                 c.endpoint, result::kSuccess);
  if (auto refused = authorize(c, *userId)) return refused;
  Json o{{member::kResult, result::kSuccess},
         {member::kUserScore, store_->eventScore(*eventId, *userId)}};
  return reply(Json::array({o}), c.endpoint, result::kSuccess);
}

// Books a score for an event in a fixed order: form, credential, event and play period, size,
// budget, store. The budget comes last before the store because asking it uses it up, so requests
// refused earlier cost the player nothing there.
Backend::Answer Backend::sendEventScore(Ctx& c, EventId eventId, PlayerId userId) {
  auto score = c.form.getInt(field::kScore, -1'000'000'000, 1'000'000'000);
  std::string_view roomId = c.form.get(field::kRoomId).value_or("");
  std::string_view type = c.form.get(field::kType).value_or("");
  if (!score) return badRequest(c.endpoint, c.req, "bad score");
  namespace types = wire::score_type;
  if (std::find(std::begin(types::kAll), std::end(types::kAll), type) == std::end(types::kAll))
    return badRequest(c.endpoint, c.req, "bad score type");
  // The room id must be unchanged by cleanText; it is refused rather than repaired, since a
  // repaired id could equal that of another room.
  if (roomId.empty() || roomId.size() > 64 || cleanText(roomId, 64) != roomId)
    return badRequest(c.endpoint, c.req, "bad roomid");
  if (auto refused = authorize(c, userId)) return refused;

  auto ev = event(eventId, c.now);
  if (!ev) return resultOnly(result::kUnknownEvent, c.endpoint);
  // Both ends of the play period are inclusive.
  if (c.now < ev->start || c.now > ev->end) {
    spdlog::info("score for event {} by user {} outside its play period", eventId, userId);
    return resultOnly(result::kClosed, c.endpoint);
  }
  // One video correction is one match's worth; the other kinds may carry a kept sum.
  std::int64_t perMatch = eventPerMatch(ev->refScore);
  bool single = type == types::kVideo1 || type == types::kVideo2;
  // With a RefScore of 100 a match is worth 200, so a video correction may move 100 either way.
  // With maxMatchesPerEventSend at 5 the other types may move 1000.
  std::int64_t cap = single ? perMatch / 2 : perMatch * options_.maxMatchesPerEventSend;
  std::int64_t amount = *score;
  bool refused = amount > cap || amount < -cap;
  // Losses are held to the bound but draw nothing from the budget. A gain of 300 at 200 per match
  // costs 1.5 matches.
  if (!refused && amount > 0) {
    double matches = static_cast<double>(amount) / static_cast<double>(perMatch);
    std::string budgetKey = "e";
    // The colon keeps the numbers apart: event 1 with player 23 would otherwise share a key with
    // event 12 and player 3.
    budgetKey.append(std::to_string(eventId)).append(":").append(std::to_string(userId));
    refused = !eventGainBudget_.allow(budgetKey, matches);
  }
  if (refused) {
    metrics_->count("amounts_refused_total");
    spdlog::warn("refused event score {} ({}) for user {} in event {}: bound {}", amount, type,
                 userId, eventId, cap);
    return resultOnly(result::kRefused, c.endpoint);
  }
  ScoreRequest sr{eventId, userId, std::string(roomId), std::string(type), amount};
  store_->addEventScoreAsync(
      sr, c.now, [done = c.done, endpoint = c.endpoint](ScoreResult res, std::exception_ptr error) {
        if (error) return done(failed(endpoint, error));
        switch (res.kind) {
          case ScoreResult::Kind::Applied:
          // A repeat of a score already booked is a success for the client, so it can resend after
          // a lost answer.
          case ScoreResult::Kind::Duplicate:
            return done(resultOnly(result::kSuccess, endpoint));
          case ScoreResult::Kind::UnknownEvent:
            return done(resultOnly(result::kUnknownEvent, endpoint));
          case ScoreResult::Kind::UnknownPlayer:
            return done(resultOnly(result::kForbidden, endpoint, 403));
        }
        // Answers a kind that the switch does not list, so the client is not left waiting.
        done(resultOnly(result::kServerError, endpoint, 500));
      });
  return std::nullopt;
}

Backend::Answer Backend::resultData(Ctx& c) {
  if (c.form.get(field::kMode).value_or("") != wire::mode::kPastResult)
    return badRequest(c.endpoint, c.req, "unknown mode");
  auto eventId = c.form.getInt(field::kEventId, 1, kIdMax);
  auto userId = c.form.getInt(field::kUserId, 0, kIdMax);
  if (!eventId || !userId) return badRequest(c.endpoint, c.req, "bad eventid or userid");
  if (*userId == 0) return resultOnly(result::kNone, c.endpoint);  // not registered: no result
  if (auto refused = authorize(c, *userId)) return refused;
  // An unknown event, or one without a result for this player, is not an error: the store returns
  // nothing and the client is told "None".
  auto past = store_->pastResult(*eventId, *userId, c.now);
  if (!past) return resultOnly(result::kNone, c.endpoint);
  Json o{{member::kResult, result::kSuccess},
         {member::kPastEventID, past->event},
         {member::kPastEventTitle, past->title},
         {member::kPastEventStartTime, formatDateTime(past->start)},
         {member::kPastEventEndTime, formatDateTime(past->end)},
         {member::kPastEventRank, past->rank},
         {member::kPastEventScore, past->score}};
  return reply(Json::array({o}), c.endpoint, result::kSuccess);
}

Backend::Answer Backend::rankingData(Ctx& c) {
  std::string_view mode = c.form.get(field::kMode).value_or("");
  if (mode == wire::mode::kSend) return sendRanking(c);
  auto period = parseRankingPeriod(mode);
  if (!period) return badRequest(c.endpoint, c.req, "unknown mode");
  auto userId = c.form.getInt(field::kUserId, 0, kIdMax);
  if (!userId) return badRequest(c.endpoint, c.req, "bad userid");
  // Number 0 asks for the public board, which needs no credential; the player's own rank and score
  // are then sent as 0.
  if (*userId != 0)
    if (auto refused = authorize(c, *userId)) return refused;
  // Maps period 0 to -1, 1 to -2 and so on, so rankings can share the rows cache with event ids,
  // which start at 0.
  const std::int64_t key = -1 - static_cast<std::int64_t>(*period);
  const RowsText kept = keptRows(key);
  Leaderboard board = store_->ranking(*period, *userId, c.now, kept.version);
  auto rows = rowsText(key, kept, board, c.now);
  return successWith(
      {{member::kRankingUserRank, std::to_string(*userId != 0 ? board.playerRank : 0)},
       {member::kRankingUserScore, std::to_string(*userId != 0 ? board.playerScore : 0)},
       {member::kRankingData, *rows}},
      c.endpoint);
}

// Works like sendEventScore without an event: form, credential, bound, budget, then the store. The
// budget here is a separate one, so event play does not use up ranking gains, and the player
// number alone is enough as its key.
Backend::Answer Backend::sendRanking(Ctx& c) {
  auto userId = c.form.getInt(field::kUserId, 1, kIdMax);
  auto score = c.form.getInt(field::kScore, -1'000'000'000, 1'000'000'000);
  auto playTime = parseDateTime(c.form.get(field::kPlayTime).value_or(""));
  if (!userId || !score || !playTime)
    return badRequest(c.endpoint, c.req, "bad userid, score or playTime");
  if (auto refused = authorize(c, *userId)) return refused;
  // The bound holds in both directions, but as with events only gains draw on the budget.
  std::int64_t cap = kRankingPerMatch * options_.maxMatchesPerRankingSend;
  std::int64_t amount = *score;
  bool refused = amount > cap || amount < -cap;
  if (!refused && amount > 0)
    refused = !rankingGainBudget_.allow(std::to_string(*userId),
                                        static_cast<double>(amount) / kRankingPerMatch);
  if (refused) {
    metrics_->count("amounts_refused_total");
    spdlog::warn("refused ranking score {} for user {}: bound {}", amount, *userId, cap);
    return resultOnly(result::kRefused, c.endpoint);
  }
  // The store places a playTime ahead of now at now, and counts a repeat once.
  store_->addRankingScoreAsync(
      RankingSend{*userId, amount, *playTime, c.now},
      [done = c.done, endpoint = c.endpoint](RankingSendResult res, std::exception_ptr error) {
        if (error) return done(failed(endpoint, error));
        if (res.kind == RankingSendResult::Kind::UnknownPlayer)
          return done(resultOnly(result::kForbidden, endpoint, 403));
        done(resultOnly(result::kSuccess, endpoint));  // applied, or a repeat counted before
      });
  return std::nullopt;
}

}  // namespace tvs
