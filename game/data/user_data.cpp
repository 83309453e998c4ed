/*
 * Turns the player record into JSON text and back, and supplies the defaults of a new record. A
 * single field visitor drives both directions: ToJson hands each visited field to a write overload
 * and FromJson to a read overload, with the field's type choosing the overload. Reading starts
 * from a default-constructed record, so a member that is absent keeps its default, while one of
 * the wrong type is reported by name to the caller. Past event results go through their own nested
 * objects, and a small keyed list looks them up by id.
 */
#include "game/data/user_data.hpp"

#include <cstdint>

namespace talvorine {
namespace {

using Json = nlohmann::ordered_json;

// One list of the record's members, in declaration order, for writing and
// reading alike.
template <class U, class F>
void visitFields(U& u, F&& f) {
  // These strings are the stored keys, and ordered_json writes them in this order. A renamed key
  // no longer finds its value in records already stored, and the field falls back to its default.
  f("ID", u.ID);
  f("UUID", u.UUID);
  f("Name", u.Name);
  f("Rank", u.Rank);
  f("Exp", u.Exp);
  f("Coin", u.Coin);
  f("Stone", u.Stone);
  f("Ticket", u.Ticket);
  f("KeepCoin", u.KeepCoin);
  f("BallNo", u.BallNo);
  f("StageNo", u.StageNo);
  f("BackNo", u.BackNo);
  f("ClctBall", u.ClctBall);
  f("ClctStage", u.ClctStage);
  f("ClctBack", u.ClctBack);
  f("PlayCnt", u.PlayCnt);
  f("WinCnt", u.WinCnt);
  f("LastPlayTimeStr", u.LastPlayTimeStr);
  f("FreeCoinTimeStr", u.FreeCoinTimeStr);
  f("FreeStone", u.FreeStone);
  f("FreeStoneTimeStr", u.FreeStoneTimeStr);
  f("NetRoomID", u.NetRoomID);
  f("EventID", u.EventID);
  f("EventScore", u.EventScore);
  f("KeepScore", u.KeepScore);
  f("EventAdPlay", u.EventAdPlay);
  f("EventPlayTimeStr", u.EventPlayTimeStr);
  f("EventFinalRank", u.EventFinalRank);
  f("PastEventData", u.PastEventData);
  f("RankingKeepScore", u.RankingKeepScore);
  f("RankingPlayTimeStr", u.RankingPlayTimeStr);
  f("Music", u.Music);
  f("Sound", u.Sound);
}

Json write(int v) {
  return v;
}
Json write(bool v) {
  return v;
}
Json write(const std::string& v) {
  return v;
}
Json write(const std::vector<int>& v) {
  return v;
}
Json write(const std::vector<PastEventDataClass>& v) {
  Json out = Json::array();
  for (const auto& e : v) out.push_back(e.ToJson());
  return out;
}

// Each read leaves `out` untouched and returns false when the JSON type is wrong.
bool read(const Json& j, int& out) {
  // Unsigned values are tested first because is_number_integer is true for them as well, and a
  // huge one could turn negative when fetched as int64_t. So 3000000000 is refused here, and 5.0
  // is refused below as a float.
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT32_MAX)) return false;
    out = static_cast<int>(v);
    return true;
  }
  if (!j.is_number_integer()) return false;
  const auto v = j.get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}
bool read(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}
bool read(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}
bool read(const Json& j, std::vector<int>& out) {
  if (!j.is_array()) return false;
  // Filled aside and moved over at the end, so [1, "x"] leaves the caller's list as it was instead
  // of half replaced.
  std::vector<int> v;
  v.reserve(j.size());
  for (const auto& e : j) {
    int n = 0;
    if (!read(e, n)) return false;
    v.push_back(n);
  }
  out = std::move(v);
  return true;
}
// Elements that are not objects are dropped (and reported); within an
// element, missing or wrong members are 0 or "".
bool read(const Json& j, std::vector<PastEventDataClass>& out) {
  if (!j.is_array()) return false;
  bool clean = true;
  std::vector<PastEventDataClass> v;
  for (const auto& e : j) {
    if (!e.is_object()) {
      clean = false;
      continue;
    }
    PastEventDataClass p(0, "", "", "", 0, 0);
    const auto member = [&](const char* name, auto& field) {
      auto it = e.find(name);
      // A wrong member marks the result but its element is still kept. Unlike the other overloads,
      // this one can therefore return false after replacing `out`.
      if (it != e.end() && !read(*it, field)) clean = false;
    };
    member("ID", p.ID);
    member("Title", p.Title);
    member("StartTimeStr", p.StartTimeStr);
    member("EndTimeStr", p.EndTimeStr);
    member("Rank", p.Rank);
    member("Score", p.Score);
    v.push_back(std::move(p));
  }
  out = std::move(v);
  return clean;
}

}  // namespace

Json PastEventDataClass::ToJson() const {
  Json j = Json::object();
  j["ID"] = ID;
  j["Title"] = Title;
  j["StartTimeStr"] = StartTimeStr;
  j["EndTimeStr"] = EndTimeStr;
  j["Rank"] = Rank;
  j["Score"] = Score;
  return j;
}

UserDataClass::UserDataClass() {
  using namespace std::chrono;
  // The clock is read once, so the times derived from it agree even if midnight passes meanwhile.
  const DateTime now = date_time::now();
  const DateTime today = date_time::midnight(now);
  LastPlayTimeStr = date_time::format(date_time::kZero);
  FreeCoinTimeStr = date_time::format(now - minutes{kPresentMinutes});
  FreeStoneTimeStr = date_time::format(today);
  EventPlayTimeStr = date_time::format(today - days{1});
}

Json UserDataClass::ToJson() const {
  Json j = Json::object();
  visitFields(*this, [&](const char* name, const auto& field) { j[name] = write(field); });
  return j;
}

std::string UserDataClass::ToJsonText() const {
  // An indent of -1 keeps the text on one line, with line breaks inside strings escaped; this
  // matters because Decrypt returns only the first line. Invalid UTF-8, in a name for instance, is
  // replaced rather than making dump throw.
  return ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

UserDataClass UserDataClass::FromJson(const Json& json, std::vector<std::string>* wrongMembers) {
  UserDataClass u;
  if (!json.is_object()) return u;
  visitFields(u, [&](const char* name, auto& field) {
    // The read comes before the null test of wrongMembers, so fields are filled even when the
    // caller wants no report.
    auto it = json.find(name);
    if (it != json.end() && !read(*it, field) && wrongMembers) wrongMembers->emplace_back(name);
  });
  return u;
}

std::optional<UserDataClass> UserDataClass::FromJsonText(std::string_view text,
                                                         std::vector<std::string>* wrongMembers) {
  // With exceptions off, malformed text gives a discarded value. Valid JSON such as [] is refused
  // too, whereas FromJson would answer it with a default record.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return FromJson(json, wrongMembers);
}

EventDataClass::EventDataClass() {
  // Gives 23:00 of the previous day.
  RankingGetTime = date_time::midnight(date_time::now()) - std::chrono::hours{1};
}

const PastEventDataClass* PastEventDict::find(int id) const {
  for (const auto& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

PastEventDataClass* PastEventDict::find(int id) {
  for (auto& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

// Keeps ids unique: a known id is overwritten in its place, a new one goes to the end.
void PastEventDict::set(int id, PastEventDataClass value) {
  if (PastEventDataClass* p = find(id))
    *p = std::move(value);
  else
    entries_.emplace_back(id, std::move(value));
}

}  // namespace talvorine
