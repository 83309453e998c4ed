#pragma once
// The app service's wire: what the game's start-up checks and talvorine-server's
// app service must both spell the same way. The paths, the "Mode" of each form
// post and its fields, the keys of the answer's rows, and the analytics
// collector's path and fields.
//
// Names only: no I/O, nothing from engine/, game/ or server/. Every value is on
// the wire: never change one.
#include <string_view>

namespace tvp::appservice {

// --- paths, after the app service's origin (the same port as the backend)

// GET: the client's country as plain text, two letters ("JP"), or an empty body
// when the server cannot tell (the client then decides by its time zone).
inline constexpr const char* kCountryPath = "/appli/ipcheck_v2.php";
// POST, form fields below: common information, properties and notices.
inline constexpr const char* kPropertyPath = "/appli/AppProperty/mysql_GetData.php";
// GET: the privacy policy, an HTML page in English or in Japanese.
inline constexpr const char* kPrivacyEnPath = "/appli/privacy/en/";
inline constexpr const char* kPrivacyJpPath = "/appli/privacy/jp/";
// GET: the maker's list of apps (the game may add "?Name=Talvorine").
inline constexpr const char* kAppListPath = "/applist/all.php";
inline constexpr const char* kAppListNameQuery = "Name";

// --- the property script

// Form field names, sent in this order: "Mode", then "Bundle" (Property), or
// "OS" and "Bundle" (Nortification).
namespace field {
inline constexpr const char* kMode = "Mode";
inline constexpr const char* kBundle = "Bundle";
inline constexpr const char* kOS = "OS";
}  // namespace field

namespace mode {
inline constexpr const char* kCommonInfo = "CommonInfo";  // a JSON array of objects
inline constexpr const char* kProperty = "Property";      // the "All" row, then this app's row
inline constexpr const char* kNortification = "Nortification";  // "null" or notice rows
}  // namespace mode

// Platform names: the "OS" field and the first part of the "<OS>ID", "<OS>Ver" keys.
namespace os {
inline constexpr const char* kAndroid = "Android";
inline constexpr const char* kIOS = "iOS";
inline constexpr std::string_view kAll[] = {kAndroid, kIOS};
}  // namespace os

// The bundle (and a notice's OS) that stands for every app (every platform).
inline constexpr const char* kAll = "All";

// Keys of the Property rows; every value is a string.
namespace row {
inline constexpr const char* kBundle = "Bundle";            // "All", or the app's bundle
inline constexpr const char* kMaintenance = "Maintenance";  // "true" or "false"
inline constexpr const char* kIdSuffix = "ID";              // "<OS>ID": the app's store identifier
inline constexpr const char* kVerSuffix = "Ver";  // "<OS>Ver": the newest version, "1.4.2"
}  // namespace row
inline constexpr const char* kTrue = "true";
inline constexpr const char* kFalse = "false";

// Keys of a Nortification row; every value is a string.
namespace notice {
inline constexpr const char* kDiscriptJP = "DiscriptJP";
inline constexpr const char* kDiscriptEN = "DiscriptEN";
inline constexpr const char* kLinkURL = "LinkURL";  // only when the notice has a link (https)
}  // namespace notice
// The whole body of a Nortification answer when no notice is due.
inline constexpr const char* kNoNotice = "null";

// Keys of the CommonInfo object.
namespace common {
inline constexpr const char* kServer = "Server";  // "talvorine"
inline constexpr const char* kTime = "Time";      // server time, "yyyy-MM-dd HH:mm:ss" UTC
}  // namespace common
inline constexpr const char* kServerName = "talvorine";

// Every failure answer of the app service contains this word (with a non-2xx
// status); the client treats it anywhere in a body as a failed step.
inline constexpr const char* kErrorWord = "Error";

// --- the analytics collector

// POST, a form: "event", "platform", "user" (the player's number, digits; "0"
// or absent before the player has one) and, for a screen view, "screen".
// Answered 200 "ok", or non-2xx with an "Error: ..." text.
inline constexpr const char* kCollectPath = "/analytics/collect";
namespace analytics {
namespace field {
inline constexpr const char* kEvent = "event";
inline constexpr const char* kPlatform = "platform";
inline constexpr const char* kUser = "user";
inline constexpr const char* kScreen = "screen";  // letters, digits, '_', '-', '.'; at most 64
}  // namespace field
namespace event {
inline constexpr const char* kVisitStart = "visit_start";
inline constexpr const char* kScreenView = "screen_view";
inline constexpr const char* kVisitEnd = "visit_end";
inline constexpr std::string_view kAll[] = {kVisitStart, kScreenView, kVisitEnd};
}  // namespace event
// The "platform" values the collector counts (a device's platform name).
inline constexpr std::string_view kPlatforms[] = {"Android", "iOS", "Linux", "Windows", "macOS"};
}  // namespace analytics

}  // namespace tvp::appservice
