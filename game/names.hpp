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

// CmnMng::RewardType: the screen a watched video pays.
namespace reward {
inline constexpr const char* kResult = "Result";
inline constexpr const char* kFreeStone = "FreeStone";
inline constexpr const char* kEventPlay = "EventPlay";
inline constexpr const char* kMarvoltVideo = "MarvoltVideo";
inline constexpr const char* kMarvoltDouble = "MarvoltDouble";
}  // namespace reward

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
