#pragma once
// Device facts the game reads: screen size, system language, platform,
// app version, package identifier, network reachability, and the offset of
// local time from UTC.
#include <optional>
#include <string>

namespace tv {

struct DeviceInfo {
  int screenWidth = 640;
  int screenHeight = 1136;
  std::string language = "en";  // "ja" when the system language is Japanese
  std::string platform = "Linux";
  std::string appVersion;
  std::string packageId;
  bool networkReachable = true;
  // Local time minus UTC, in minutes (540 on a device in Japan), as the
  // system's zone had it at start-up; later changes of zone or of summer
  // time during a run are not followed. Local time is wall-clock UTC plus this.
  int utcOffsetMinutes = 0;
  bool isJapanese() const { return language == "ja"; }
};

// Language from the locale environment (LC_ALL, LC_MESSAGES, LANG): "ja" for
// a Japanese locale, "en" otherwise. An override of "en" or "ja" wins.
std::string detectLanguage(const std::string& override_ = "");
// True when the machine has a non-loopback interface that is up.
bool detectNetworkReachable();
// The system zone's offset from UTC now, in minutes (tm_gmtoff of localtime_r).
int detectUtcOffsetMinutes();
// The widest offsets that zones use: UTC-12:00 to UTC+14:00.
inline constexpr int kMinUtcOffsetMinutes = -12 * 60;
inline constexpr int kMaxUtcOffsetMinutes = 14 * 60;
// Fills the facts from the build and the system; an offset override (in
// range) stands in for the system's zone.
DeviceInfo detectDevice(int screenW, int screenH, const std::string& langOverride,
                        std::optional<int> utcOffsetOverride = std::nullopt);

}  // namespace tv
