#pragma once
// The words the game passes between its managers, keeps in the record or
// sends: play modes, cover transitions, dialog keys, notice and alert types.
// Their values are stored and sent as they are; never change one.
#include <string_view>

namespace talvorine {

// GmMng::playMode. An event match is kOnline with GmMng::eventFlag set.
namespace mode {
inline constexpr const char* kPvc = "pvc";          // against the computer
inline constexpr const char* kPvp = "pvp";          // two players on one device
inline constexpr const char* kOnline = "online";    // a random opponent
inline constexpr const char* kFriend = "friend";    // a friend's numbered room
inline constexpr const char* kOffline = "offline";  // the computer posing as an online guest

// Played through a room of the room service.
inline bool inRoom(std::string_view m) {
  return m == kOnline || m == kFriend;
}
// Shown as an online match (the guest fallback included).
inline bool online(std::string_view m) {
  return inRoom(m) || m == kOffline;
}
// The result is counted: rewards, ranking and event score.
inline bool counted(std::string_view m) {
  return m == kPvc || m == kOnline || m == kOffline;
}
}  // namespace mode

// UiMng::CoverEnable / CoverDisable.
namespace cover {
inline constexpr const char* kToGame = "toGame";
inline constexpr const char* kToStart = "toStart";
inline constexpr const char* kFromLoad = "fromLoad";
inline constexpr const char* kFromGame = "fromGame";
inline constexpr const char* kStart = "start";
inline constexpr const char* kFromStart = "fromStart";
}  // namespace cover

// ModalMng::Init.
namespace dialog {
inline constexpr const char* kHowto = "Howto";
inline constexpr const char* kDesign = "Design";
inline constexpr const char* kSetting = "Setting";
inline constexpr const char* kRetry = "Retry";
inline constexpr const char* kCoinGet = "CoinGet";
inline constexpr const char* kReview = "Review";
inline constexpr const char* kNotice = "Notice";
inline constexpr const char* kResult = "Result";
inline constexpr const char* kShop = "Shop";
inline constexpr const char* kAlert = "Alert";
inline constexpr const char* kEventAd = "EventAd";
}  // namespace dialog

// ModalMng::NoticeType, shown by dialog::kNotice.
namespace notice {
inline constexpr const char* kFriendCancel = "FriendCancel";
inline constexpr const char* kErrorEnd = "ErrorEnd";
}  // namespace notice

// ModalMng::AlertType, shown by dialog::kAlert.
namespace alert {
inline constexpr const char* kNetworkError = "NetworkError";
inline constexpr const char* kFriendRoomFailed = "FriendRoomFailed";
inline constexpr const char* kOnlineRoomFailed = "OnlineRoomFailed";
inline constexpr const char* kEventAdNotReady = "EventAdNotReady";
inline constexpr const char* kEventAdOver = "EventAdOver";
inline constexpr const char* kEventEnd = "EventEnd";
}  // namespace alert

// OnlineMng's views (OnlineMng::Init, OnlineMng::contentsDict).
namespace online_view {
inline constexpr const char* kFriend = "Friend";  // the frame of the three friend views
inline constexpr const char* kFriendIndex = "FriendIndex";
inline constexpr const char* kFriendCreate = "FriendCreate";
inline constexpr const char* kFriendEnter = "FriendEnter";
inline constexpr const char* kMatching = "Matching";
inline constexpr const char* kEvent = "Event";
inline constexpr const char* kPast = "Past";
}  // namespace online_view

// OnlineMng::OnFriendMenuButton: the friend views' controls.
namespace friend_menu {
inline constexpr const char* kCreate = "Create";
inline constexpr const char* kEnter = "Enter";
inline constexpr const char* kShare = "Share";
inline constexpr const char* kStart = "Start";
}  // namespace friend_menu

// OnlineMng::EnterFriendRoomFailed: why a friend room could not be entered.
namespace enter_failure {
inline constexpr const char* kNotFound = "NotFound";
inline constexpr const char* kMaxCcu = "MaxCCU";  // the service's limit of users is reached
}  // namespace enter_failure

// The end of every share text: the hashtags, then the game's short link.
namespace share {
inline constexpr const char* kHashtags = "#TALVORINE #boardgame #puzzle";
inline constexpr const char* kShortLink = "https://talvorine.invalid/get";
}  // namespace share

// CmnMng::RewardType: the screen a watched video pays.
namespace reward {
inline constexpr const char* kResult = "Result";
inline constexpr const char* kFreeStone = "FreeStone";
inline constexpr const char* kEventPlay = "EventPlay";
inline constexpr const char* kMarvoltVideo = "MarvoltVideo";
inline constexpr const char* kMarvoltDouble = "MarvoltDouble";
}  // namespace reward

// The room service's words: what the two devices of a match publish and call.
namespace room {
// Player properties.
inline constexpr const char* kId = "ID";        // 32-bit integer, the backend user id
inline constexpr const char* kState = "State";  // one of the states below
inline constexpr const char* kData = "Data";    // "rank,ball,stage,back"
inline constexpr const char* kLimit = "Limit";  // 32-bit float, the clock of a side
// Room properties.
inline constexpr const char* kTurn = "turn";            // the side that moves first
inline constexpr const char* kRoomLimit = "roomLimit";  // creation instant of a friend room
// Values of "State".
inline constexpr const char* kWait = "wait";
inline constexpr const char* kPlay = "play";
inline constexpr const char* kProc = "proc";
inline constexpr const char* kCont = "cont";
inline constexpr const char* kStay = "stay";
inline constexpr const char* kGiveUp = "giveup";
inline constexpr const char* kCancel = "cancel";
// Remote calls ("TimeOverPRC" is spelt as the other devices spell it).
inline constexpr const char* kPutBallRPC = "PutBallRPC";
inline constexpr const char* kSetLimitTimeRPC = "SetLimitTimeRPC";
inline constexpr const char* kChangeTurnRPC = "ChangeTurnRPC";
inline constexpr const char* kTimeOverPRC = "TimeOverPRC";
// NetMng::myAttr.
inline constexpr const char* kHost = "host";
inline constexpr const char* kGuest = "guest";
// The region of players in Japan.
inline constexpr const char* kRegionJp = "jp";
}  // namespace room

// The kinds of the backend requests (Response::type, DatabaseMng::failedTypes).
namespace request {
inline constexpr const char* kSetUserData = "SetUserData";
inline constexpr const char* kSearchEventData = "SearchEventData";
inline constexpr const char* kGetEventRankingData = "GetEventRankingData";
inline constexpr const char* kGetUserScoreData = "GetUserScoreData";
inline constexpr const char* kSendEventScoreData = "SendEventScoreData";
inline constexpr const char* kGetPastEventData = "GetPastEventData";
inline constexpr const char* kSendRankingScoreData = "SendRankingScoreData";
inline constexpr const char* kGetRankingData = "GetRankingData";
}  // namespace request

}  // namespace talvorine
