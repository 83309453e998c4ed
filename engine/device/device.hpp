#pragma once
// Device facts the game reads: screen size, system language, platform,
// app version, package identifier, network reachability.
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
  bool isJapanese() const { return language == "ja"; }
};

// Language from the locale environment (LC_ALL, LC_MESSAGES, LANG): "ja" for
// a Japanese locale, "en" otherwise. An override of "en" or "ja" wins.
std::string detectLanguage(const std::string& override_ = "");
// True when the machine has a non-loopback interface that is up.
bool detectNetworkReachable();
// Fills the facts from the build and the system.
DeviceInfo detectDevice(int screenW, int screenH, const std::string& langOverride);

}  // namespace tv
