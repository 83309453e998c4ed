#pragma once
// The reward-point service's data endpoint: what the game's portal and
// talvorine-server's points service must both spell the same way. The form's
// field names, its four modes and the two fixed answers.
//
// Names only: no I/O, nothing from engine/, game/ or server/. Every value is on
// the wire: never change one.

namespace tvp::points {

// Form field names.
namespace field {
inline constexpr const char* kMode = "mode";
inline constexpr const char* kAppSecret = "AppSecret";
inline constexpr const char* kMissionSecret = "MissionSecret";
inline constexpr const char* kUserId = "UserId";
inline constexpr const char* kAppOS = "AppOS";
inline constexpr const char* kCount = "Count";
inline constexpr const char* kToken = "Token";
inline constexpr const char* kId = "ID";  // the exchange a "Claim" pays
}  // namespace field

// The modes: a mission's completion, the points not yet collected, actions
// counted, and paying an exchange once.
namespace mode {
inline constexpr const char* kComplete = "Complete";
inline constexpr const char* kYet = "Yet";
inline constexpr const char* kAction = "Action";
inline constexpr const char* kClaim = "Claim";
}  // namespace mode

// Fixed answers: "Complete" for a completed mission, "Action" the once it completes.
namespace answer {
inline constexpr const char* kTrue = "true";
inline constexpr const char* kComplete = "complete";
}  // namespace answer

}  // namespace tvp::points
