#pragma once
// The game backend's wire: the words the game's backend client and the
// server's backend must both spell the same way. Script names under kPath,
// the "mode" of each request and its form fields in the order they are sent,
// the credential header, the "result" words and the reply's member names.
//
// Names only: no I/O, nothing from engine/, game/ or server/. Every value is
// on the wire (and some in stored data): never change one.
#include <span>
#include <string_view>

namespace tvp::backend {

// The fixed path every script sits under, after the backend's origin.
inline constexpr const char* kPath = "/appli/TALVORINE/";

// The device credential: issued in the reply to "create", sent with every request.
inline constexpr const char* kCredentialHeader = "X-Talvorine-Credential";

namespace script {
inline constexpr const char* kUserData = "mysql_UserData.php";
inline constexpr const char* kEventData = "mysql_EventData.php";
inline constexpr const char* kScoreData = "mysql_ScoreData.php";
inline constexpr const char* kResultData = "mysql_ResultData.php";
inline constexpr const char* kRankingData = "mysql_RankingData.php";
// Every script there is; nothing else under kPath is served.
inline constexpr std::string_view kAll[] = {kUserData, kEventData, kScoreData, kResultData,
                                            kRankingData};
}  // namespace script

// The "mode" field: which request of its script a form is.
namespace mode {
inline constexpr const char* kCreate = "create";  // user data of a player with no number yet
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kSearch = "search";    // the current event
inline constexpr const char* kRanking = "ranking";  // the event leaderboard
inline constexpr const char* kUserScore = "userScore";
inline constexpr const char* kSendV2 = "send_v2";  // an event score
inline constexpr const char* kPastResult = "pastResult";
inline constexpr const char* kSend = "send";  // a ranking score
}  // namespace mode

// The ranking periods, sent as the "mode" of a ranking request.
namespace period {
inline constexpr const char* kToday = "today";
inline constexpr const char* kYesterday = "yesterday";
inline constexpr const char* kThisWeek = "this week";
inline constexpr const char* kLastWeek = "last week";
inline constexpr const char* kThisMonth = "this month";
inline constexpr const char* kLastMonth = "last month";
inline constexpr std::string_view kAll[] = {kToday,    kYesterday, kThisWeek,
                                            kLastWeek, kThisMonth, kLastMonth};
}  // namespace period

// Form field names.
namespace field {
inline constexpr const char* kMode = "mode";
inline constexpr const char* kId = "id";
inline constexpr const char* kUuid = "uuid";
inline constexpr const char* kName = "name";
inline constexpr const char* kRank = "rank";
inline constexpr const char* kBall = "ball";
inline constexpr const char* kStage = "stage";
inline constexpr const char* kBack = "back";
inline constexpr const char* kCoin = "coin";
inline constexpr const char* kStone = "stone";
inline constexpr const char* kTicket = "ticket";
inline constexpr const char* kOs = "os";
inline constexpr const char* kLastPlay = "lastPlay";
inline constexpr const char* kEventPlay = "eventPlay";
inline constexpr const char* kEventId = "eventid";
inline constexpr const char* kUserId = "userid";
inline constexpr const char* kScore = "score";
inline constexpr const char* kRoomId = "roomid";
inline constexpr const char* kType = "type";
inline constexpr const char* kPlayTime = "playTime";
}  // namespace field

// Values of the user data's "os" field.
namespace os {
inline constexpr const char* kAndroid = "Android";
inline constexpr const char* kIPhone = "iPhone";
inline constexpr const char* kIPad = "iPad";
inline constexpr const char* kPC = "PC";
}  // namespace os

// Values of an event score's "type" field.
namespace score_type {
inline constexpr const char* kKeep = "KEEP";       // kept from an earlier send that did not count
inline constexpr const char* kFix = "FIX";         // lifts a negative total to 0
inline constexpr const char* kResult = "RESULT";   // an event match's score
inline constexpr const char* kVideo1 = "VIDEO-1";  // the result screen's video corrections
inline constexpr const char* kVideo2 = "VIDEO-2";
inline constexpr std::string_view kAll[] = {kKeep, kFix, kResult, kVideo1, kVideo2};
}  // namespace score_type

// Every request: its script, its mode and the fields after "mode", in order.
struct Route {
  std::string_view script;
  std::string_view mode;
  std::span<const std::string_view> fields;
};
namespace route_fields {
inline constexpr std::string_view kUserData[] = {
    field::kId,    field::kUuid,     field::kName,     field::kRank,  field::kBall,
    field::kStage, field::kBack,     field::kCoin,     field::kStone, field::kTicket,
    field::kOs,    field::kLastPlay, field::kEventPlay};
inline constexpr std::string_view kEventAndUser[] = {field::kEventId, field::kUserId};
inline constexpr std::string_view kEventScore[] = {field::kEventId, field::kUserId, field::kScore,
                                                   field::kRoomId, field::kType};
inline constexpr std::string_view kRankingScore[] = {field::kUserId, field::kScore,
                                                     field::kPlayTime};
inline constexpr std::string_view kUserOnly[] = {field::kUserId};
}  // namespace route_fields
inline constexpr Route kRoutes[] = {
    {script::kUserData, mode::kCreate, route_fields::kUserData},
    {script::kUserData, mode::kUpdate, route_fields::kUserData},
    {script::kEventData, mode::kSearch, {}},
    {script::kEventData, mode::kRanking, route_fields::kEventAndUser},
    {script::kScoreData, mode::kUserScore, route_fields::kEventAndUser},
    {script::kScoreData, mode::kSendV2, route_fields::kEventScore},
    {script::kResultData, mode::kPastResult, route_fields::kEventAndUser},
    {script::kRankingData, mode::kSend, route_fields::kRankingScore},
    {script::kRankingData, period::kToday, route_fields::kUserOnly},
    {script::kRankingData, period::kYesterday, route_fields::kUserOnly},
    {script::kRankingData, period::kThisWeek, route_fields::kUserOnly},
    {script::kRankingData, period::kLastWeek, route_fields::kUserOnly},
    {script::kRankingData, period::kThisMonth, route_fields::kUserOnly},
    {script::kRankingData, period::kLastMonth, route_fields::kUserOnly},
};

// The "result" member of a reply.
namespace result {
// The words the client acts on.
inline constexpr const char* kCreateSuccess = "CreateSuccess";  // user data, "create"
inline constexpr const char* kUpdateSuccess = "UpdateSuccess";  // user data, "update"
inline constexpr const char* kSuccess = "Success";              // every other request
inline constexpr const char* kNone = "None";  // nothing to answer: no event, no past result
// Refusals and errors: to the client, any word but the four above means the
// request was not applied (a score stays kept, user data alerts).
inline constexpr const char* kRefused = "Refused";  // an amount out of bounds
inline constexpr const char* kClosed = "Closed";    // outside the event's play period
inline constexpr const char* kUnknownEvent = "UnknownEvent";
inline constexpr const char* kForbidden = "Forbidden";  // the credential does not match
inline constexpr const char* kNotFound = "NotFound";
inline constexpr const char* kBadRequest = "BadRequest";
inline constexpr const char* kMethodNotAllowed = "MethodNotAllowed";
inline constexpr const char* kUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr const char* kRateLimited = "RateLimited";
inline constexpr const char* kStoreError = "StoreError";
inline constexpr const char* kServerError = "ServerError";
}  // namespace result

// Members of a reply's objects, spelt as they are sent.
namespace member {
inline constexpr const char* kResult = "result";
inline constexpr const char* kUserID = "UserID";
inline constexpr const char* kEventID = "EventID";
inline constexpr const char* kEventTitle = "EventTitle";
inline constexpr const char* kRefScore = "RefScore";
inline constexpr const char* kPlayCount = "PlayCount";
inline constexpr const char* kAdCount = "AdCount";
inline constexpr const char* kDispStartTime = "DispStartTime";
inline constexpr const char* kDispEndTime = "DispEndTime";
inline constexpr const char* kEventStartTime = "EventStartTime";
inline constexpr const char* kEventEndTime = "EventEndTime";
inline constexpr const char* kUserScore = "userScore";
inline constexpr const char* kUserrank = "userrank";
inline constexpr const char* kRanking = "ranking";  // an array of rows, or null
inline constexpr const char* kPastEventID = "PastEventID";
inline constexpr const char* kPastEventTitle = "PastEventTitle";
inline constexpr const char* kPastEventStartTime = "PastEventStartTime";
inline constexpr const char* kPastEventEndTime = "PastEventEndTime";
inline constexpr const char* kPastEventRank = "PastEventRank";
inline constexpr const char* kPastEventScore = "PastEventScore";
inline constexpr const char* kRankingUserRank = "rankingUserRank";
inline constexpr const char* kRankingUserScore = "rankingUserScore";
inline constexpr const char* kRankingData = "rankingData";  // an array of rows, or null
}  // namespace member

// Members of one row of "ranking" and "rankingData".
namespace row {
inline constexpr const char* kUserID = "UserID";
inline constexpr const char* kRank = "Rank";  // the place on the board
inline constexpr const char* kUserBall = "UserBall";
inline constexpr const char* kUserRank = "UserRank";  // the player's level
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kScore = "Score";
}  // namespace row

}  // namespace tvp::backend
