// Device facts from the build and the system: locale language, interfaces,
// the zone's offset from UTC.
#include "engine/device/device.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "build_info.hpp"
#include "engine/core/log.hpp"
#include "engine/device/netif.hpp"

namespace tv {
namespace {

// "ja", "ja_JP.UTF-8", "ja@x", "ja-JP" are Japanese; "jam_JM" is not.
bool isJapaneseLocale(const char* value) {
  if (std::strncmp(value, "ja", 2) != 0) return false;
  // The prefix test passed, so value holds at least two characters and value[2] is at worst the
  // terminator.
  const char next = value[2];
  return next == '\0' || next == '_' || next == '.' || next == '@' || next == '-';
}

bool usableAddress(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    // s_addr is in network byte order. After ntohl the first octet is the top byte, so 169.254.x.y
    // has 0xA9FE in its upper 16 bits.
    const uint32_t host = ntohl(in->sin_addr.s_addr);
    return (host >> 16) != 0xA9FE;  // 169.254/16: self-assigned, no network behind it
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
  }
  // Entries of other families, such as the AF_PACKET ones Linux lists for each link, say nothing
  // about an IP address.
  return false;
}

}  // namespace

namespace device_detail {
bool anyUsableInterface(const ifaddrs* list) {
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    const unsigned flags = it->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    // ifa_addr may be null, so it is tested before its family is read. An interface has one entry
    // per address: a link-local entry is passed over and a later one can still count.
    if (it->ifa_addr && usableAddress(it->ifa_addr)) return true;
  }
  return false;
}
}  // namespace device_detail

std::string detectLanguage(const std::string& override_) {
  // Only these exact strings win. "JA" or "ja_JP" warns and falls through to the environment; an
  // empty override goes there silently.
  if (override_ == "en" || override_ == "ja") return override_;
  if (!override_.empty())
    tv::log::warn("device: language override '{}' ignored (expected \"en\" or \"ja\")", override_);
  // POSIX order: the first of these that is set and not empty decides.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable settles it even when it is not Japanese: LC_ALL=C with
    // LANG=ja_JP.UTF-8 gives "en".
    if (value && *value) return isJapaneseLocale(value) ? "ja" : "en";
  }
  return "en";
}

bool detectNetworkReachable() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    // Unknown is treated as reachable: requests then fail with their own errors.
    tv::log::warn("device: cannot list network interfaces: {}", std::strerror(errno));
    return true;
  }
  const bool reachable = device_detail::anyUsableInterface(list);
  freeifaddrs(list);
  return reachable;
}

int detectUtcOffsetMinutes() {
  tzset();  // localtime_r need not read TZ itself
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) {
    tv::log::warn("device: local time unknown; taking UTC");
    return 0;
  }
  // tm_gmtoff is in seconds east of UTC: 32400 gives 540, -12600 gives -210.
  return static_cast<int>(local.tm_gmtoff / 60);
}

DeviceInfo detectDevice(int screenW, int screenH, const std::string& langOverride,
                        std::optional<int> utcOffsetOverride) {
  DeviceInfo info;
  // Both sizes must be positive. Otherwise the pair of defaults in DeviceInfo stays, so a given
  // width is never mixed with a default height.
  if (screenW > 0 && screenH > 0) {
    info.screenWidth = screenW;
    info.screenHeight = screenH;
  } else {
    tv::log::warn("device: screen size {}x{} ignored, using {}x{}", screenW, screenH,
                  info.screenWidth, info.screenHeight);
  }
  info.language = detectLanguage(langOverride);
  info.platform = "Linux";
  info.appVersion = tv::build::kAppVersion;
  info.packageId = tv::build::kPackageId;
  info.networkReachable = detectNetworkReachable();
  // The limits themselves pass: 840 is kept, 841 is dropped. Dropping clears the optional, so the
  // assignment below asks the system's zone. An override of 0 still counts, since presence is
  // tested and not the value.
  if (utcOffsetOverride &&
      (*utcOffsetOverride < kMinUtcOffsetMinutes || *utcOffsetOverride > kMaxUtcOffsetMinutes)) {
    tv::log::warn("device: UTC offset {} minutes ignored (expected {} to {})", *utcOffsetOverride,
                  kMinUtcOffsetMinutes, kMaxUtcOffsetMinutes);
    utcOffsetOverride.reset();
  }
  info.utcOffsetMinutes = utcOffsetOverride ? *utcOffsetOverride : detectUtcOffsetMinutes();
  return info;
}

}  // namespace tv
