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
#include "game/names.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {
namespace {

using Json = nlohmann::json;

UserDataClass& user() {
  return DataMng::UserData;
}

std::string num(int v) {
  return std::to_string(v);
}

// The platform as the backend's "os" field names it.
std::string osName() {
  if (!tv::App::hasCurrent()) return "PC";
  const tv::DeviceInfo& d = tv::App::current().device();
  if (d.platform == "Android") return "Android";
  if (d.platform == "iOS") return "iPhone";  // "iPad" once the device reports its model
  return "PC";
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
  if (!make) return "";
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    tv::log::warn("backend: no randomness for a device credential; the server makes one");
    return "";
  }
  std::string c = crypto::base64Encode(std::span<const std::uint8_t>(raw, sizeof raw));
  PrefsUtility::SaveString(DatabaseMng::kCredentialKey, c);
  prefs_detail::appSettings().flush();
  return c;
}

std::string resultText(const Response& res) {
  return res.Result ? "\"" + *res.Result + "\"" : std::string("no result");
}

}  // namespace

void DatabaseMng::resetStatics() {
  mng = nullptr;
  response.reset();
  failedTypes.clear();
  getUserRank = 0;
  getUserScore = 0;
  getIListData.reset();
}

DatabaseMng::DatabaseMng() {
  mng = this;
  life_->self = this;
}

DatabaseMng::~DatabaseMng() {
  // Replies that arrive later have nobody to go to.
  if (tv::App::hasCurrent() && !inFlight_.empty())
    for (tv::HttpRequestId id : inFlight_) tv::App::current().http().cancel(id);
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
    const bool hostChar = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                          c == ':' || c == '[' || c == ']';
    if (!hostChar) return fail("only a host and a port may be given, as https://HOST:PORT");
  }
  return "https://" + std::string(rest);
}

void DatabaseMng::SetServer(const std::string& origin) {
  baseUrl = origin.empty() ? "" : origin + kPath;
  if (baseUrl.empty())
    tv::log::info("backend: off (no server set); requests end without effect");
  else
    tv::log::info("backend: {}", baseUrl);
}

// --- holder, indicator, alert --------------------------------------------------

std::shared_ptr<Response> DatabaseMng::RequestInit(const std::string& type) {
  ++life_->busy;
  LoadingObjControl(true);
  response = std::make_shared<Response>(type);
  return response;
}

DatabaseMng::BusyGuard::~BusyGuard() {
  auto l = life.lock();
  if (!l) return;
  // Another request in flight keeps the indicator up.
  if (--l->busy <= 0) {
    l->busy = 0;
    l->self->LoadingObjControl(false);
  }
}

void DatabaseMng::LoadingObjControl(bool show) {
  if (tv::UiNode* o = LoadingObj.get()) o->setActive(show);
}

void DatabaseMng::ShowNetworkError(const std::string& type) {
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
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

// --- transfer ------------------------------------------------------------------

tv::Routine DatabaseMng::Post(std::shared_ptr<Response> res, std::string endpoint,
                              tv::HttpFields form, std::shared_ptr<Transfer> out) {
  if (!Enabled()) {
    tv::log::debug("backend off: {} not sent", res->type);
    out->reply = tv::HttpResponse::Ok("");
    out->done = true;
    res->received = true;
    co_return;
  }
  tv::HttpRequest req;
  req.method = tv::HttpRequest::Method::Post;
  req.url = baseUrl + endpoint;
  req.form = std::move(form);
  req.timeoutSeconds = timeOut;
  const bool create = tv::formField(req.form, "mode") == "create";
  if (std::string cred = deviceCredential(create); !cred.empty())
    req.headers.emplace_back(kCredentialHeader, cred);

  const tv::HttpRequestId id =
      tv::App::current().http().send(std::move(req), [out](const tv::HttpResponse& r) {
        out->reply = r;
        out->done = true;
      });
  if (id != 0) inFlight_.push_back(id);
  // A plain pointer: the frame keeps `out` alive, and the lambda stays trivial.
  Transfer* transfer = out.get();
  if (!out->done) co_await tv::WaitUntil{[transfer] { return transfer->done; }};
  std::erase(inFlight_, id);

  if (!out->reply.ok) co_return;
  res->received = true;
  res->text = out->reply.body;
  // "create" answers with the credential the server keeps for this device.
  if (auto cred = out->reply.header(kCredentialHeader);
      cred && !cred->empty() && *cred != deviceCredential(false)) {
    PrefsUtility::SaveString(kCredentialKey, *cred);
    prefs_detail::appSettings().flush();
  }
}

bool DatabaseMng::HasBody(const Response& res) {
  return res.received && !res.text.empty() && res.text != "null";
}

bool DatabaseMng::Failed(const Response& res, const tv::HttpResponse& reply) {
  if (reply.ok) return false;
  tv::log::warn("backend: {} failed: {}", res.type, reply.error.empty() ? "no reply" : reply.error);
  ShowNetworkError(res.type);
  return true;
}

// --- reply ---------------------------------------------------------------------

void DatabaseMng::DataProcessing(Response& res) {
  Json body = Json::parse(res.text, nullptr, false);
  if (body.is_discarded() || !body.is_array()) {
    tv::log::warn("backend: the reply to {} is not a JSON array; ignored", res.type);
    res.Result.reset();
    return;
  }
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
  if (auto it = obj.find("result"); it != obj.end()) {
    if (it->is_string())
      res.Result = it->get<std::string>();
    else
      tv::log::warn("backend: \"result\" of the reply to {} is not a string", res.type);
  }

  UserDataClass& u = user();
  EventDataClass& e = DataMng::EventData;
  takeInt(obj, "UserID", u.ID);
  takeInt(obj, "EventID", e.ID);
  if (auto it = obj.find("EventTitle"); it != obj.end()) {
    if (it->is_null())
      e.EventTitle.reset();
    else if (auto t = reply::Text(*it))
      e.EventTitle = *t;
    else
      tv::log::warn("backend reply: \"EventTitle\" is not text; ignored");
  }
  takeInt(obj, "RefScore", e.RefScore);
  takeInt(obj, "PlayCount", e.PlayCount);
  takeInt(obj, "AdCount", e.AdCount);
  takeTime(obj, "DispStartTime", e.DispStartTime);
  takeTime(obj, "DispEndTime", e.DispEndTime);
  takeTime(obj, "EventStartTime", e.StartTime);
  takeTime(obj, "EventEndTime", e.EndTime);
  takeInt(obj, "userScore", u.EventScore);
  takeInt(obj, "userrank", e.UserRank);
  takeList(obj, "ranking", e.RankingIList);

  if (auto it = obj.find("PastEventID"); it != obj.end()) {
    const auto id = reply::Int(*it);
    if (!id) {
      tv::log::warn("backend reply: \"PastEventID\" is not a decimal integer; ignored");
    } else if (!DataMng::PastEventDataDict.contains(*id)) {
      const auto member = [&obj](const char* name) {
        auto m = obj.find(name);
        return m == obj.end() ? Json() : *m;
      };
      const auto title = reply::Text(member("PastEventTitle"));
      const auto start = reply::Time(member("PastEventStartTime"));
      const auto end = reply::Time(member("PastEventEndTime"));
      const auto rank = reply::Int(member("PastEventRank"));
      const auto score = reply::Int(member("PastEventScore"));
      if (title && start && end && rank && score)
        DataMng::PastEventDataDict.set(
            *id, PastEventDataClass(*id, *title, date_time::format(*start), date_time::format(*end),
                                    *rank, *score));
      else
        tv::log::warn("backend reply: past event {} lacks one of its members; ignored", *id);
    }
  }

  takeInt(obj, "rankingUserRank", getUserRank);
  takeInt(obj, "rankingUserScore", getUserScore);
  takeList(obj, "rankingData", getIListData);
}

// --- requests ------------------------------------------------------------------

tv::Routine DatabaseMng::SetUserData() {
  // A second "create" before the first reply would make a second player.
  if (life_->creating) {
    Life* l = life_.get();
    co_await tv::WaitUntil{[l] { return !l->creating; }};
  }
  auto res = RequestInit("SetUserData");
  BusyGuard guard(life_);
  const UserDataClass& u = user();
  const bool create = u.ID == 0;
  tv::HttpFields form = {{"mode", create ? "create" : "update"},
                         {"id", num(u.ID)},
                         {"uuid", u.UUID},
                         {"name", u.Name},
                         {"rank", num(u.Rank)},
                         {"ball", num(u.BallNo)},
                         {"stage", num(u.StageNo)},
                         {"back", num(u.BackNo)},
                         {"coin", num(u.Coin)},
                         {"stone", num(u.Stone)},
                         {"ticket", num(u.Ticket)},
                         {"os", osName()},
                         {"lastPlay", date_time::format(DataMng::LastPlayTime)},
                         {"eventPlay", date_time::format(DataMng::EventPlayTime)}};
  auto t = std::make_shared<Transfer>();
  struct Creating {
    std::shared_ptr<Life> life;
    ~Creating() { life->creating = false; }
  } creating{life_};
  life_->creating = create;
  co_await Post(res, "mysql_UserData.php", std::move(form), t);
  life_->creating = false;

  if (Failed(*res, t->reply)) co_return;
  if (!HasBody(*res)) co_return;
  DataProcessing(*res);
  if (res->Result == "CreateSuccess") {
    saveRecord(false);
  } else if (res->Result != "UpdateSuccess") {
    tv::log::warn("backend: SetUserData answered {}", resultText(*res));
    ShowNetworkError(res->type);
  }
}

tv::Routine DatabaseMng::SearchEventData() {
  auto res = RequestInit("SearchEventData");
  BusyGuard guard(life_);
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{"mode", "search"}};
  co_await Post(res, "mysql_EventData.php", std::move(form), t);
  if (Failed(*res, t->reply)) co_return;
  if (!HasBody(*res)) co_return;
  DataProcessing(*res);

  UserDataClass& u = user();
  const EventDataClass& e = DataMng::EventData;
  const DateTime today = date_time::midnight(date_time::now());
  if (res->Result == "Success") {
    if (u.EventID == e.ID) {
      // The daily refill: only the day-of-month numbers are compared.
      if (date_time::dayOfMonth(DataMng::EventPlayTime) != date_time::dayOfMonth(today)) {
        u.Ticket = std::max(u.Ticket, e.PlayCount);
        u.EventAdPlay = e.AdCount;
        DataMng::EventPlayTime = today;
        saveRecord(true);
      }
    } else {
      u.EventScore = 0;
      u.KeepScore = 0;
      u.EventID = e.ID;
      u.Ticket = std::max(u.Ticket, e.PlayCount);
      u.EventAdPlay = e.AdCount;
      DataMng::EventPlayTime = today;
      u.EventFinalRank = 0;
      saveRecord(true);
    }
    // The start menu's event button and the event reminders join here.
  } else if (res->Result == "None") {
    u.EventID = 0;
    u.EventScore = 0;
    saveRecord(true);
  } else {
    tv::log::warn("backend: SearchEventData answered {}", resultText(*res));
    ShowNetworkError(res->type);
  }
}

tv::Routine DatabaseMng::GetEventRankingData() {
  auto res = RequestInit("GetEventRankingData");
  BusyGuard guard(life_);
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {
      {"mode", "ranking"}, {"eventid", num(DataMng::EventData.ID)}, {"userid", num(user().ID)}};
  co_await Post(res, "mysql_EventData.php", std::move(form), t);
  if (Failed(*res, t->reply)) co_return;
  if (!HasBody(*res)) co_return;
  DataProcessing(*res);
  DataMng::EventData.RankingGetTime = date_time::now();
}

tv::Routine DatabaseMng::GetUserScoreData() {
  auto res = RequestInit("GetUserScoreData");
  BusyGuard guard(life_);
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {
      {"mode", "userScore"}, {"eventid", num(DataMng::EventData.ID)}, {"userid", num(user().ID)}};
  co_await Post(res, "mysql_ScoreData.php", std::move(form), t);
  if (Failed(*res, t->reply)) co_return;
  if (HasBody(*res)) DataProcessing(*res);
}

tv::Routine DatabaseMng::SendEventScoreData(int userid, int score, std::string roomID,
                                            std::string type) {
  if (userid == 0 || user().ID == 0) {
    // Not registered yet: register; the score stays kept for a later send.
    co_await SetUserData();
    co_return;
  }
  auto res = RequestInit("SendEventScoreData");
  BusyGuard guard(life_);
  // What this send carries out of KeepScore: a kept or a match score does,
  // a video correction or a floor fix does not.
  const int carried = type == "KEEP" || type == "RESULT" ? score : 0;
  // Outside a room the send is named by its time.
  if (roomID.empty()) roomID = TimeRoomID();
  if (user().EventScore + score < 0) score = -user().EventScore;

  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{"mode", "send_v2"},     {"eventid", num(DataMng::EventData.ID)},
                         {"userid", num(userid)}, {"score", num(score)},
                         {"roomid", roomID},      {"type", type}};
  co_await Post(res, "mysql_ScoreData.php", std::move(form), t);

  // Amounts kept while this send was in flight stay kept.
  UserDataClass& u = user();
  const bool own = userid == u.ID;
  if (!t->reply.ok) {
    if (own) {
      u.KeepScore += score - carried;
      saveRecord(false);
    }
    Failed(*res, t->reply);
    co_return;
  }
  if (HasBody(*res)) {
    DataProcessing(*res);
    if (own) {
      if (res->Result == "Success") {
        u.EventScore = std::max(0, u.EventScore + score);
        u.KeepScore -= carried;
      } else {
        tv::log::warn("backend: event score {} ({}) refused: {}", score, type, resultText(*res));
        u.KeepScore += score - carried;
      }
    }
  } else if (own) {
    // An empty reply neither counts the score nor keeps it.
    u.KeepScore -= carried;
  }
  if (own) saveRecord(false);
}

tv::Routine DatabaseMng::GetPastEventData(int eventID) {
  auto res = RequestInit("GetPastEventData");
  BusyGuard guard(life_);
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {
      {"mode", "pastResult"}, {"eventid", num(eventID)}, {"userid", num(user().ID)}};
  co_await Post(res, "mysql_ResultData.php", std::move(form), t);
  if (Failed(*res, t->reply)) co_return;
  if (!HasBody(*res)) co_return;
  DataProcessing(*res);
  if (res->Result == "Success") {
    if (DataMng::mng)
      DataMng::mng->SavePastEvent();
    else
      tv::log::warn("backend: no data manager to store past event {}", eventID);
  }
}

tv::Routine DatabaseMng::SendRankingScoreData() {
  if (user().ID == 0) {
    co_await SetUserData();
    co_return;
  }
  auto res = RequestInit("SendRankingScoreData");
  BusyGuard guard(life_);
  const int sent = user().RankingKeepScore;
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{"mode", "send"},
                         {"userid", num(user().ID)},
                         {"score", num(sent)},
                         {"playTime", user().RankingPlayTimeStr}};
  co_await Post(res, "mysql_RankingData.php", std::move(form), t);
  if (!t->reply.ok) {
    saveRecord(false);
    Failed(*res, t->reply);
    co_return;
  }
  if (HasBody(*res)) {
    DataProcessing(*res);
    if (res->Result == "Success") {
      // Points counted while this send was in flight stay for the next one.
      UserDataClass& u = user();
      u.RankingKeepScore -= sent;
      if (u.RankingKeepScore == 0) u.RankingPlayTimeStr.clear();
    }
  }
  saveRecord(false);
}

tv::Routine DatabaseMng::GetRankingData(std::string mode) {
  auto res = RequestInit("GetRankingData");
  BusyGuard guard(life_);
  auto t = std::make_shared<Transfer>();
  tv::HttpFields form = {{"mode", mode}, {"userid", num(user().ID)}};
  co_await Post(res, "mysql_RankingData.php", std::move(form), t);
  if (Failed(*res, t->reply)) co_return;
  if (HasBody(*res)) DataProcessing(*res);
}

}  // namespace talvorine
