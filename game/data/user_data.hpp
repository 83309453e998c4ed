#pragma once
// The player record (persisted), the current online event and one finished
// event's result. The record's stored form is one JSON object whose members
// are the fields below, by name and in declaration order, on one line.
//
// Reading is forgiving: a missing member keeps the default of a new record, an
// unknown member is ignored, a member of the wrong JSON type keeps its default
// and is reported to the caller, who logs it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/data/date_time.hpp"

namespace talvorine {

// Minutes between free coin presents (DataMng::PresentTime); a new record's
// last present lies one interval in the past.
inline constexpr int kPresentMinutes = 180;
// Experience per level (DataMng::RankUpExp) and free stones a day (DataMng::FreeStoneMax).
inline constexpr int kRankUpExp = 300;
inline constexpr int kFreeStonesPerDay = 3;
inline constexpr const char* kGuestName = "GUEST USER";

class PastEventDataClass {
 public:
  PastEventDataClass(int id, std::string title, std::string startTimeStr, std::string endTimeStr,
                     int rank, int score)
      : ID(id),
        Title(std::move(title)),
        StartTimeStr(std::move(startTimeStr)),
        EndTimeStr(std::move(endTimeStr)),
        Rank(rank),
        Score(score) {}

  int ID = 0;
  std::string Title;
  std::string StartTimeStr;
  std::string EndTimeStr;
  int Rank = 0;
  int Score = 0;

  bool operator==(const PastEventDataClass&) const = default;
  nlohmann::ordered_json ToJson() const;
};

class UserDataClass {
 public:
  // The three timestamp defaults come from the UTC clock now.
  UserDataClass();

  int ID = 0;
  std::string UUID = "default";
  std::string Name = kGuestName;
  int Rank = 1;
  int Exp = 0;
  int Coin = 0;
  int Stone = 0;
  int Ticket = 0;
  int KeepCoin = 0;
  int BallNo = 0;
  int StageNo = 0;
  int BackNo = 0;
  std::vector<int> ClctBall{0};
  std::vector<int> ClctStage{0};
  std::vector<int> ClctBack{0};
  int PlayCnt = 0;
  int WinCnt = 0;
  std::string LastPlayTimeStr;
  std::string FreeCoinTimeStr;
  int FreeStone = 0;
  std::string FreeStoneTimeStr;
  std::string NetRoomID;
  int EventID = 0;
  int EventScore = 0;
  int KeepScore = 0;
  int EventAdPlay = 0;
  std::string EventPlayTimeStr;
  int EventFinalRank = 0;
  std::vector<PastEventDataClass> PastEventData;
  int RankingKeepScore = 0;
  std::string RankingPlayTimeStr;
  bool Music = true;
  bool Sound = true;

  nlohmann::ordered_json ToJson() const;
  // The stored text: ToJson on one line (ill-formed UTF-8 replaced, so this never throws).
  std::string ToJsonText() const;
  // A record from a JSON object; members of the wrong type are named in *wrongMembers.
  static UserDataClass FromJson(const nlohmann::ordered_json& json,
                                std::vector<std::string>* wrongMembers = nullptr);
  // Empty when the text is not one JSON object.
  static std::optional<UserDataClass> FromJsonText(
      std::string_view text, std::vector<std::string>* wrongMembers = nullptr);
};

class EventDataClass {
 public:
  // RankingGetTime one hour before today's UTC midnight.
  EventDataClass();

  int ID = 0;
  std::optional<std::string> EventTitle;
  DateTime DispStartTime = date_time::kZero;
  DateTime DispEndTime = date_time::kZero;
  DateTime StartTime = date_time::kZero;
  DateTime EndTime = date_time::kZero;
  int RefScore = 0;
  int PlayCount = 0;
  int AdCount = 0;
  int UserRank = 0;
  std::optional<std::vector<nlohmann::json>> RankingIList;
  DateTime RankingGetTime = date_time::kZero;
};

// Past results by event number, in insertion order. Setting an existing
// number replaces its value in place.
class PastEventDict {
 public:
  using Entry = std::pair<int, PastEventDataClass>;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(int id) const { return find(id) != nullptr; }
  const PastEventDataClass* find(int id) const;
  PastEventDataClass* find(int id);
  void set(int id, PastEventDataClass value);
  // The last key in insertion order; 0 when empty.
  int lastKey() const { return entries_.empty() ? 0 : entries_.back().first; }
  void clear() { entries_.clear(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace talvorine
