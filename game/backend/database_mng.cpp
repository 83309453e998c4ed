/*
 * Exchanges the player's record, event data and scores with the game backend. The request routines
 * build a form, await Request and then act on the result text. Request is the shared path:
 * RequestInit shows the indicator and makes the Response, Post sends the form, and DataProcessing
 * writes the reply's members into DataMng and RankingMng before the caller sees the result. The
 * busy count and the creating flag live in a shared Life, so a routine that ends after the manager
 * can still settle them.
 */
#include "game/backend/database_mng.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include <openssl/rand.h>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "engine/settings/settings_store.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/prefs_codec.hpp"
#include "game/data/prefs_utility.hpp"
#include "game/data/saturate.hpp"
#include "game/names.hpp"
#include "game/online/ranking_mng.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;
namespace wire = tvp::backend;
namespace field = wire::field;
namespace member = wire::member;
namespace result = wire::result;

UserDataClass& user() {
  return DataMng::UserData;
}

std::string num(int v) {
  return std::to_string(v);
}

// The platform as the backend's "os" field names it.
std::string osName() {
  // Without an App, and on any platform other than Android and iOS, the answer is PC.
  if (!tv::App::hasCurrent()) return wire::os::kPC;
  const tv::DeviceInfo& d = tv::App::current().device();
  if (d.platform == "Android") return wire::os::kAndroid;
  if (d.platform == "iOS") return wire::os::kIPhone;  // kIPad once the device reports its model
  return wire::os::kPC;
}

void saveRecord(bool dbUpdate) {
  if (DataMng::mng)
    DataMng::mng->Save(dbUpdate);
  else
    tv::log::warn("backend: no data manager to save the record");
}

// Sets `field` from an integer member when present and readable.
void takeInt(const Json& obj, const char* name, int& field) {
  auto it = obj.find(name);
  // ApplyObject tries every name on every object, so a missing member is normal: the field keeps
  // its value and nothing is logged.
  if (it == obj.end()) return;
  if (auto v = reply::Int(*it))
    field = *v;
  else
    tv::log::warn("backend reply: \"{}\" is not a decimal integer; ignored", name);
}

void takeTime(const Json& obj, const char* name, DateTime& field) {
  auto it = obj.find(name);
  if (it == obj.end()) return;
  if (auto v = reply::Time(*it))
    field = *v;
  else
    tv::log::warn("backend reply: \"{}\" is not a date-time; ignored", name);
}

// "ranking" and "rankingData": an array of entries, or null.
void takeList(const Json& obj, const char* name, std::optional<std::vector<Json>>& field) {
  auto it = obj.find(name);
  if (it == obj.end()) return;
  if (it->is_null()) {
    // A null leaves no list at all, while an empty array leaves a list with no entries; any other
    // type keeps the old list.
    field.reset();
  } else if (it->is_array()) {
    field = std::vector<Json>(it->begin(), it->end());
  } else {
    tv::log::warn("backend reply: \"{}\" is not an array; ignored", name);
  }
}

// The device's credential; made (and stored) before its first "create", so
// a create whose reply was lost finds the same player when it is repeated.
std::string deviceCredential(bool make) {
  if (auto c = PrefsUtility::LoadString(DatabaseMng::kCredentialKey); c && !c->empty()) return *c;
  // Requests other than a create never make a credential; with none stored they go out without the
  // header.
  if (!make) return "";
  unsigned char raw[32];
  // RAND_bytes returns 1 on success; after any other value the buffer must not be used.
  if (RAND_bytes(raw, sizeof raw) != 1) {
    tv::log::warn("backend: no randomness for a device credential; the server makes one");
    return "";
  }
  std::string c = crypto::base64Encode(std::span<const std::uint8_t>(raw, sizeof raw));
  PrefsUtility::SaveString(DatabaseMng::kCredentialKey, c);
  // Flushed before the request leaves, so the credential survives if the app is killed while
  // waiting for the reply.
  prefs_detail::appSettings().flush();
  return c;
}

std::string resultText(const Response& res) {
  // The quotes let the log tell an empty result from a missing one.
  return res.Result ? "\"" + *res.Result + "\"" : std::string("no result");
}

}  // namespace

void DatabaseMng::resetStatics() {
  mng = nullptr;
  response.reset();
  failedTypes.clear();
}

DatabaseMng::DatabaseMng() {
  mng = this;
  // Routines and guards can outlast this object; they find it through self, which the destructor
  // sets to null.
  life_->self = this;
}

DatabaseMng::~DatabaseMng() {
  // Replies that arrive later have nobody to go to.
  if (tv::App::hasCurrent() && !inFlight_.empty())
    for (tv::HttpRequestId id : inFlight_) tv::App::current().http().cancel(id);
  // Life may live on in request frames. With self null, a BusyGuard still lowers the count but
  // touches no indicator.
  life_->self = nullptr;
  if (mng == this) mng = nullptr;
}

// --- server ------------------------------------------------------------------

std::optional<std::string> DatabaseMng::ParseServer(std::string_view text, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::string_view rest = text;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.find("://") != std::string_view::npos)
    return fail("the game backend is reached over https only");
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return fail("no host given");
  // The path is fixed; only a host and a port may be given.
  for (char c : rest) {
    // The cast matters because isalnum is undefined for negative char values. Colons and brackets
    // let a port and an IPv6 literal through; a slash left inside, a '?' or an '@' is refused, so
    // no path, query or user name gets into the origin.
    const bool hostChar = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                          c == ':' || c == '[' || c == ']';
    if (!hostChar) return fail("only a host and a port may be given, as https://HOST:PORT");
  }
  return "https://" + std::string(rest);
}

void DatabaseMng::SetServer(const std::string& origin) {
  // ParseServer's result has no trailing slash, so kPath can follow it directly.
  baseUrl = origin.empty() ? "" : origin + kPath;
  if (baseUrl.empty())
    tv::log::info("backend: off (no server set); requests end without effect");
  else
    tv::log::info("backend: {}", baseUrl);
}

// --- holder, indicator, alert --------------------------------------------------

std::shared_ptr<Response> DatabaseMng::RequestInit(const std::string& type) {
  // A BusyGuard lowers this count again, so every call needs one on the same Life; Request makes
  // it straight after.
  ++life_->busy;
  LoadingObjControl(true);
  // The static names only the newest request. A second request replaces it while the first still
  // waits, so each caller works with the pointer returned to it.
  response = std::make_shared<Response>(type);
  return response;
}

DatabaseMng::BusyGuard::~BusyGuard() {
  // If nothing holds Life any more, there is no count left to settle.
  auto l = life.lock();
  if (!l) return;
  // Another request in flight keeps the indicator up.
  if (--l->busy <= 0) {
    l->busy = 0;
    // A request's frame may end after the manager (its routine outlived it).
    if (l->self) l->self->LoadingObjControl(false);
  }
}

void DatabaseMng::LoadingObjControl(bool show) {
  if (tv::UiNode* o = LoadingObj.get()) o->setActive(show);
}

void DatabaseMng::ShowNetworkError(const std::string& type) {
  // Each type is listed once, however often it fails.
  if (std::find(failedTypes.begin(), failedTypes.end(), type) == failedTypes.end())
    failedTypes.push_back(type);
  ModalMng::AlertType = alert::kNetworkError;
  if (ModalMng::mng)
    ModalMng::mng->Init(dialog::kAlert);
  else
    tv::log::warn("backend: {} failed and no dialog host can show the alert", type);
}

std::string DatabaseMng::TimeRoomID() {
  using namespace std::chrono;
  const auto t = tv::App::hasCurrent() ? tv::App::current().wallClock().now() : system_clock::now();
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char buf[32];
  // Seventeen digits from year to millisecond, zero-padded, with no time zone applied: the fifth
  // of March at 07:08:09.042 gives the year followed by 0305070809042.
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

// --- transfer ------------------------------------------------------------------

tv::Routine DatabaseMng::Post(std::shared_ptr<Response> res, const char* script,
                              tv::HttpFields form, std::shared_ptr<Transfer> out) {
  if (!Enabled()) {
    tv::log::debug("backend off: {} not sent", res->type);
    // Reported as a successful reply without content, so Request ends as Empty: no alert is shown
    // and onFailed does not run.
    out->reply = tv::HttpResponse::Ok("");
    out->done = true;
    res->received = true;
    co_return;
  }
  tv::HttpRequest req;
  req.method = tv::HttpRequest::Method::Post;
  req.url = baseUrl + script;
  req.form = std::move(form);
  req.timeoutSeconds = timeOut;
  // Read from req.form, because form itself has just been moved from.
  const bool create = tv::formField(req.form, field::kMode) == wire::mode::kCreate;
  if (std::string cred = deviceCredential(create); !cred.empty())
    req.headers.emplace_back(kCredentialHeader, cred);

  // inFlight_ goes along so that the destructor can cancel what is still waiting.
  co_await tv::sendAndWait(std::move(req), out, inFlight_);

  if (!out->reply.ok) co_return;
  res->received = true;
  res->text = out->reply.body;
  // "create" answers with the credential the server keeps for this device.
  if (auto cred = out->reply.header(kCredentialHeader);
      cred && !cred->empty() && *cred != deviceCredential(false)) {
    // The check runs on any reply that carries the header, not only a create's, and writes only
    // when the value differs from the stored one. This is also how a credential made by the server
    // reaches a device that could not make its own.
    PrefsUtility::SaveString(kCredentialKey, *cred);
    prefs_detail::appSettings().flush();
  }
}

// Leaves one of three kinds in out: Failed when no reply came, Empty when it came without content,
// Applied once DataProcessing has run. Applied does not mean success: a reply that is no JSON
// array also ends as Applied, with no Result, so callers must still compare Result.
tv::Routine DatabaseMng::Request(Outcome& out, const char* kind, const char* script,
                                 tv::HttpFields form, std::function<void()> onFailed) {
  out.res = RequestInit(kind);
  // The guard sits in the caller's Outcome, so the indicator stays up until the caller has
  // finished with the reply, not just until it arrives.
  out.guard.emplace(life_);
  auto t = std::make_shared<Transfer>();
  co_await Post(out.res, script, std::move(form), t);
  const Response& res = *out.res;
  if (!t->reply.ok) {
    out.kind = Outcome::Kind::Failed;
    tv::log::warn("backend: {} failed: {}", res.type,
                  t->reply.error.empty() ? "no reply" : t->reply.error);
    // Runs before the alert, so the caller's amounts are put right and its save requested by the
    // time the dialog opens.
    if (onFailed) onFailed();
    ShowNetworkError(res.type);
    co_return;
  }
  // A bare JSON null counts as no content.
  if (!res.received || res.text.empty() || res.text == "null") {
    out.kind = Outcome::Kind::Empty;
    co_return;
  }
  DataProcessing(*out.res);
  out.kind = Outcome::Kind::Applied;
}

// For a reply that arrived but whose result the caller does not accept; the player sees the same
// alert as for a failed transfer.
void DatabaseMng::Unaccepted(const Response& res) {
  tv::log::warn("backend: {} answered {}", res.type, resultText(res));
  ShowNetworkError(res.type);
}

// --- reply ---------------------------------------------------------------------

void DatabaseMng::DataProcessing(Response& res) {
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, tested
  // next.
  Json body = Json::parse(res.text, nullptr, false);
  if (body.is_discarded() || !body.is_array()) {
    tv::log::warn("backend: the reply to {} is not a JSON array; ignored", res.type);
    res.Result.reset();
    return;
  }
  // Elements apply in order, so a later object overwrites members set by an earlier one, and the
  // last element alone decides Result: [{"result":"a"},{}] leaves none.
  for (const Json& obj : body) {
    if (!obj.is_object()) {
      tv::log::warn("backend: the reply to {} holds a non-object; skipped", res.type);
      res.Result.reset();
      continue;
    }
    ApplyObject(obj, res);
  }
}

void DatabaseMng::ApplyObject(const Json& obj, Response& res) {
  // Every object decides the result: one without it leaves none.
  res.Result.reset();
  if (auto it = obj.find(member::kResult); it != obj.end()) {
    if (it->is_string())
      res.Result = it->get<std::string>();
    else
      tv::log::warn("backend: \"result\" of the reply to {} is not a string", res.type);
  }

  UserDataClass& u = user();
  EventDataClass& e = DataMng::EventData;
  takeInt(obj, member::kUserID, u.ID);
  takeInt(obj, member::kEventID, e.ID);
  if (auto it = obj.find(member::kEventTitle); it != obj.end()) {
    // Null clears the title, text replaces it, and anything else leaves it alone.
    if (it->is_null())
      e.EventTitle.reset();
    else if (auto t = reply::Text(*it))
      e.EventTitle = *t;
    else
      tv::log::warn("backend reply: \"EventTitle\" is not text; ignored");
  }
  takeInt(obj, member::kRefScore, e.RefScore);
  takeInt(obj, member::kPlayCount, e.PlayCount);
  takeInt(obj, member::kAdCount, e.AdCount);
  takeTime(obj, member::kDispStartTime, e.DispStartTime);
  takeTime(obj, member::kDispEndTime, e.DispEndTime);
  takeTime(obj, member::kEventStartTime, e.StartTime);
  takeTime(obj, member::kEventEndTime, e.EndTime);
  takeInt(obj, member::kUserScore, u.EventScore);
  takeInt(obj, member::kUserrank, e.UserRank);
  takeList(obj, member::kRanking, e.RankingIList);

  if (auto it = obj.find(member::kPastEventID); it != obj.end()) {
    // A past event is taken once: if its id is already in the dictionary, its other members are
    // not even read.
    const auto id = reply::Int(*it);
    if (!id) {
      tv::log::warn("backend reply: \"PastEventID\" is not a decimal integer; ignored");
    } else if (!DataMng::PastEventDataDict.contains(*id)) {
      // An absent member becomes a JSON null, so presence and readability are tested together
      // below.
      const auto part = [&obj](const char* name) {
        auto m = obj.find(name);
        return m == obj.end() ? Json() : *m;
      };
      const auto title = reply::Text(part(member::kPastEventTitle));
      const auto start = reply::Time(part(member::kPastEventStartTime));
      const auto end = reply::Time(part(member::kPastEventEndTime));
      const auto rank = reply::Int(part(member::kPastEventRank));
      const auto score = reply::Int(part(member::kPastEventScore));
      // All or nothing, unlike the running event above, whose members are applied one by one.
      if (title && start && end && rank && score)
        DataMng::PastEventDataDict.set(
            *id, PastEventDataClass(*id, *title, date_time::format(*start), date_time::format(*end),
                                    *rank, *score));
      else
        tv::log::warn("backend reply: past event {} lacks one of its members; ignored", *id);
    }
  }

  // The ranking panel's buffers.
  takeInt(obj, member::kRankingUserRank, RankingMng::getUserRank);
  takeInt(obj, member::kRankingUserScore, RankingMng::getUserScore);
  takeList(obj, member::kRankingData, RankingMng::getIListData);
}

// --- requests ------------------------------------------------------------------

tv::Routine DatabaseMng::SetUserData() {
  // A second "create" before the first reply would make a second player.
  if (life_->creating) {
    Life* l = life_.get();
    // Waits on the flag in Life, which the running create clears once its request has ended,
    // whether or not it succeeded.
    co_await tv::WaitUntil{[l] { return !l->creating; }};
  }
  const UserDataClass& u = user();
  // Read after the wait: if the earlier create brought an id, this call goes out as an update. An
  // ID of 0 means not registered yet.
  const bool create = u.ID == 0;
  tv::HttpFields form = {{field::kMode, create ? wire::mode::kCreate : wire::mode::kUpdate},
                         {field::kId, num(u.ID)},
                         {field::kUuid, u.UUID},
                         {field::kName, u.Name},
                         {field::kRank, num(u.Rank)},
                         {field::kBall, num(u.BallNo)},
                         {field::kStage, num(u.StageNo)},
                         {field::kBack, num(u.BackNo)},
                         {field::kCoin, num(u.Coin)},
                         {field::kStone, num(u.Stone)},
                         {field::kTicket, num(u.Ticket)},
                         {field::kOs, osName()},
                         {field::kLastPlay, date_time::format(DataMng::LastPlayTime)},
                         {field::kEventPlay, date_time::format(DataMng::EventPlayTime)}};
  // Clears the flag even if this frame is destroyed while it waits; otherwise later calls would
  // wait for a create that never ends. It shares Life because the manager may be gone by then.
  struct Creating {
    std::shared_ptr<Life> life;
    ~Creating() { life->creating = false; }
  } creating{life_};
  // Set before the request suspends, so a call arriving in the meantime sees it.
  life_->creating = create;
  Outcome o;
  co_await Request(o, request::kSetUserData, wire::script::kUserData, std::move(form));
  life_->creating = false;
  if (!o.applied()) co_return;
  // The new id needs storing, but the record has just been sent, so the save asks for no backend
  // update.
  if (o.res->Result == result::kCreateSuccess)
    saveRecord(false);
  else if (o.res->Result != result::kUpdateSuccess)
    Unaccepted(*o.res);
}

tv::Routine DatabaseMng::SearchEventData() {
  tv::HttpFields form = {{field::kMode, wire::mode::kSearch}};
  Outcome o;
  co_await Request(o, request::kSearchEventData, wire::script::kEventData, std::move(form));
  if (!o.applied()) co_return;

  UserDataClass& u = user();
  // Request has already written the reply, so e holds the event just found while u.EventID still
  // names the previous one.
  const EventDataClass& e = DataMng::EventData;
  const DateTime today = date_time::midnight(date_time::now());
  if (o.res->Result == result::kSuccess) {
    if (u.EventID == e.ID) {
      // The daily refill: only the day-of-month numbers are compared.
      if (date_time::dayOfMonth(DataMng::EventPlayTime) != date_time::dayOfMonth(today)) {
        // A refill never takes tickets away: with a PlayCount of 3, 1 ticket becomes 3 and 5 stay
        // 5.
        u.Ticket = std::max(u.Ticket, e.PlayCount);
        u.EventAdPlay = e.AdCount;
        // Moves the mark to today, so another search on the same day refills nothing.
        DataMng::EventPlayTime = today;
        saveRecord(true);
      }
    } else {
      // Total, kept score and final rank belong to the previous event, so a new one starts them at
      // 0.
      u.EventScore = 0;
      u.KeepScore = 0;
      u.EventID = e.ID;
      u.Ticket = std::max(u.Ticket, e.PlayCount);
      u.EventAdPlay = e.AdCount;
      DataMng::EventPlayTime = today;
      u.EventFinalRank = 0;
      saveRecord(true);
    }
    // The start menu's event button joins here.
    if (DataMng::mng) DataMng::mng->SetPushNotifications();
  } else if (o.res->Result == result::kNone) {
    // With EventID at 0, the next event found differs from it and takes the new-event branch
    // above.
    u.EventID = 0;
    u.EventScore = 0;
    saveRecord(true);
  } else {
    Unaccepted(*o.res);
  }
}

tv::Routine DatabaseMng::GetEventRankingData() {
  tv::HttpFields form = {{field::kMode, wire::mode::kRanking},
                         {field::kEventId, num(DataMng::EventData.ID)},
                         {field::kUserId, num(user().ID)}};
  Outcome o;
  co_await Request(o, request::kGetEventRankingData, wire::script::kEventData, std::move(form));
  // Stamped only after an applied reply, so a failed or empty fetch leaves the old time standing.
  if (o.applied()) DataMng::EventData.RankingGetTime = date_time::now();
}

tv::Routine DatabaseMng::GetUserScoreData() {
  tv::HttpFields form = {{field::kMode, wire::mode::kUserScore},
                         {field::kEventId, num(DataMng::EventData.ID)},
                         {field::kUserId, num(user().ID)}};
  Outcome o;
  // ApplyObject has stored what the reply holds; the result text is not examined.
  co_await Request(o, request::kGetUserScoreData, wire::script::kScoreData, std::move(form));
}

// KeepScore holds points the backend has not counted yet, and this routine settles them. With 30
// kept and sent as a kept score, success adds 30 to EventScore and leaves KeepScore at 0; a
// refusal or a failed transfer takes 30 out and puts 30 back. A type that carries nothing leaves
// KeepScore alone on success and adds its score there when it did not count.
tv::Routine DatabaseMng::SendEventScoreData(int userid, int score, std::string roomID,
                                            std::string type) {
  if (userid == 0 || user().ID == 0) {
    // Not registered yet: register; the score stays kept for a later send.
    co_await SetUserData();
    co_return;
  }
  // What this send carries out of KeepScore: a kept or a match score does,
  // a video correction or a floor fix does not.
  const int carried =
      type == wire::score_type::kKeep || type == wire::score_type::kResult ? score : 0;
  // Outside a room the send is named by its time.
  if (roomID.empty()) roomID = TimeRoomID();
  // Keeps the total from going below zero: with an EventScore of 40, a score of -60 is sent as
  // -40. carried was fixed before this, so KeepScore still gives up the full -60.
  if (sat::add(user().EventScore, score) < 0) score = sat::neg(user().EventScore);

  // Amounts kept while this send was in flight stay kept; what it carried
  // comes out, and what it sent is kept again when it did not count.
  const auto own = [userid] { return userid == user().ID; };
  // Captures copies, because it runs after the wait and needs the amounts as they were sent.
  const auto keepSent = [score, carried] {
    UserDataClass& u = user();
    sat::subFrom(u.KeepScore, carried);
    sat::addTo(u.KeepScore, score);
  };
  const std::function<void()> onFailed = [own, keepSent] {
    if (!own()) return;
    keepSent();
    saveRecord(false);
  };
  tv::HttpFields form = {{field::kMode, wire::mode::kSendV2},
                         {field::kEventId, num(DataMng::EventData.ID)},
                         {field::kUserId, num(userid)},
                         {field::kScore, num(score)},
                         {field::kRoomId, roomID},
                         {field::kType, type}};
  Outcome o;
  co_await Request(o, request::kSendEventScoreData, wire::script::kScoreData, std::move(form),
                   onFailed);
  // onFailed has already settled a failed send inside Request; going on would take carried out
  // twice.
  if (o.kind == Outcome::Kind::Failed || !own()) co_return;
  UserDataClass& u = user();
  if (!o.applied()) {
    // An empty reply neither counts the score nor keeps it.
    sat::subFrom(u.KeepScore, carried);
  } else if (o.res->Result == result::kSuccess) {
    // Floored again, since EventScore may have changed while the send was in flight.
    u.EventScore = std::max(0, sat::add(u.EventScore, score));
    sat::subFrom(u.KeepScore, carried);
  } else {
    tv::log::warn("backend: event score {} ({}) refused: {}", score, type, resultText(*o.res));
    keepSent();
  }
  saveRecord(false);
}

tv::Routine DatabaseMng::GetPastEventData(int eventID) {
  tv::HttpFields form = {{field::kMode, wire::mode::kPastResult},
                         {field::kEventId, num(eventID)},
                         {field::kUserId, num(user().ID)}};
  Outcome o;
  co_await Request(o, request::kGetPastEventData, wire::script::kResultData, std::move(form));
  // ApplyObject has already put the event into PastEventDataDict; what remains is to store it, and
  // only after a success.
  if (!o.applied() || o.res->Result != result::kSuccess) co_return;
  if (DataMng::mng)
    DataMng::mng->SavePastEvent();
  else
    tv::log::warn("backend: no data manager to store past event {}", eventID);
}

tv::Routine DatabaseMng::SendRankingScoreData() {
  // An unregistered player is only registered here; the points stay in RankingKeepScore for a
  // later call.
  if (user().ID == 0) {
    co_await SetUserData();
    co_return;
  }
  // A snapshot, because the field can grow during the wait: with 50 sent and 20 counted meanwhile,
  // success leaves 20.
  const int sent = user().RankingKeepScore;
  tv::HttpFields form = {{field::kMode, wire::mode::kSend},
                         {field::kUserId, num(user().ID)},
                         {field::kScore, num(sent)},
                         {field::kPlayTime, user().RankingPlayTimeStr}};
  const std::function<void()> onFailed = [] { saveRecord(false); };
  Outcome o;
  co_await Request(o, request::kSendRankingScoreData, wire::script::kRankingData, std::move(form),
                   onFailed);
  // onFailed has saved the record already, with the points still in it.
  if (o.kind == Outcome::Kind::Failed) co_return;
  if (o.applied() && o.res->Result == result::kSuccess) {
    // Points counted while this send was in flight stay for the next one.
    UserDataClass& u = user();
    sat::subFrom(u.RankingKeepScore, sent);
    // The play time goes with the waiting points, so it is dropped only when none are left.
    if (u.RankingKeepScore == 0) u.RankingPlayTimeStr.clear();
  }
  saveRecord(false);
}

// The mode is sent as given. The answer reaches the ranking panel's buffers through ApplyObject,
// so nothing remains to be done after the wait.
tv::Routine DatabaseMng::GetRankingData(std::string mode) {
  tv::HttpFields form = {{field::kMode, mode}, {field::kUserId, num(user().ID)}};
  Outcome o;
  co_await Request(o, request::kGetRankingData, wire::script::kRankingData, std::move(form));
}

}  // namespace talvorine
