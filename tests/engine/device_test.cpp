// Device facts: locale language table, interface filtering, filled fields,
// the zone's offset from UTC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <ctime>

#include "build_info.hpp"
#include "engine/app/app.hpp"
#include "engine/device/device.hpp"
#include "engine/device/netif.hpp"

namespace {

// Checks how language, network state and UTC offset are derived from the environment, and how
// detectDevice and App pass them on. The locale and zone cases change process-wide variables, so
// they save the old values first and restore them at the end; otherwise later tests would see
// them. The network cases touch no real interface: FakeIf entries are linked by hand into the list
// that anyUsableInterface walks. The array order here is also the index order of the fixture's
// saved values.
constexpr const char* kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Saves the locale variables and puts them back after each case.
class LocaleEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kLocaleVars[i]);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // empty optional keeps "unset" apart from "set to nothing".
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) set(kLocaleVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A null value removes the variable; an empty string sets it to empty, which is a different case
  // in the table below.
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> saved_[3];
};

// The first three fields are the variables in order of precedence, null meaning unset; override_
// is the language asked for explicitly, empty for none.
struct LangCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* override_;
  const char* expected;
};

TEST_F(LocaleEnvTest, LanguageFollowsLocalePrecedenceAndOverride) {
  // The first non-empty variable decides alone: with LC_ALL=C.UTF-8 the answer is "en" even though
  // both others say ja_JP. A valid override beats them all, but it must match exactly: "JA" leaves
  // en_US in charge.
  const LangCase cases[] = {
      {nullptr, nullptr, nullptr, "", "en"},
      {nullptr, nullptr, "ja_JP.UTF-8", "", "ja"},
      {nullptr, nullptr, "ja", "", "ja"},
      {nullptr, nullptr, "en_US.UTF-8", "", "en"},
      {nullptr, nullptr, "C", "", "en"},
      {nullptr, nullptr, "jam_JM", "", "en"},  // not Japanese despite the prefix
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", "", "ja"},
      {nullptr, "en_GB", "ja_JP.UTF-8", "", "en"},
      {"ja_JP.UTF-8", "en_US", "en_US", "", "ja"},
      {"C.UTF-8", "ja_JP", "ja_JP", "", "en"},
      {"", "", "ja_JP.UTF-8", "", "ja"},  // empty variables do not count
      {nullptr, nullptr, "en_US", "ja", "ja"},
      {"ja_JP", nullptr, nullptr, "en", "en"},
      {nullptr, nullptr, "ja_JP", "fr", "ja"},  // unknown override ignored
      {nullptr, nullptr, "en_US", "JA", "en"},
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    EXPECT_EQ(tv::detectLanguage(c.override_), c.expected)
        << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
        << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
        << " LANG=" << (c.lang ? c.lang : "(unset)") << " override=" << c.override_;
  }
}

TEST_F(LocaleEnvTest, DetectDeviceFillsEveryField) {
  set("LC_ALL", nullptr);
  set("LC_MESSAGES", nullptr);
  set("LANG", "ja_JP.UTF-8");
  const tv::DeviceInfo info = tv::detectDevice(720, 1280, "");
  EXPECT_EQ(info.screenWidth, 720);
  EXPECT_EQ(info.screenHeight, 1280);
  EXPECT_TRUE(info.isJapanese());
  EXPECT_EQ(info.platform, "Linux");
  EXPECT_EQ(info.appVersion, tv::build::kAppVersion);
  EXPECT_EQ(info.packageId, tv::build::kPackageId);
  EXPECT_FALSE(info.appVersion.empty());
  EXPECT_FALSE(info.packageId.empty());
  // Compared with a fresh detection rather than a fixed value, as the test machine may be online
  // or offline.
  EXPECT_EQ(info.networkReachable, tv::detectNetworkReachable());

  // Sizes of zero or less are replaced by the defaults of a fresh DeviceInfo, while the valid
  // language is still taken.
  const tv::DeviceInfo bad = tv::detectDevice(0, -5, "en");
  EXPECT_EQ(bad.screenWidth, tv::DeviceInfo{}.screenWidth);
  EXPECT_EQ(bad.screenHeight, tv::DeviceInfo{}.screenHeight);
  EXPECT_EQ(bad.language, "en");
}

// One hand-built interface entry with its own address storage.
struct FakeIf {
  // The node points into its own storage, so an entry must stay where it was built: a copy would
  // still point at the original's address. The zeroed node also has a null ifa_next, making it a
  // list of one.
  FakeIf(const char* name, unsigned flags, int family, const char* addr) {
    std::memset(&node, 0, sizeof node);
    std::memset(&storage, 0, sizeof storage);
    node.ifa_name = const_cast<char*>(name);
    node.ifa_flags = flags;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, addr, &in->sin_addr);
    } else if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, addr, &in6->sin6_addr);
    } else if (family != AF_UNSPEC) {
      // Other families, such as AF_PACKET, get just the family number, which is enough for an
      // entry to be passed over.
      storage.ss_family = static_cast<sa_family_t>(family);
    }
    node.ifa_addr = family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&storage);
  }
  ifaddrs node;
  sockaddr_storage storage;
};

TEST(NetworkReachable, NeedsUpRunningNonLoopbackRoutableAddress) {
  // Both flags are needed; the rows that leave out one of them keep a good address, so the flag
  // alone decides.
  constexpr unsigned kLive = IFF_UP | IFF_RUNNING;
  struct Case {
    FakeIf entry;
    bool expected;
  } cases[] = {
      {{"eth0", kLive, AF_INET, "192.168.1.5"}, true},
      {{"wlan0", kLive, AF_INET6, "2001:db8::1"}, true},
      {{"lo", kLive | IFF_LOOPBACK, AF_INET, "127.0.0.1"}, false},
      {{"lo", kLive | IFF_LOOPBACK, AF_INET6, "::1"}, false},
      {{"eth0", IFF_UP, AF_INET, "192.168.1.5"}, false},       // no carrier
      {{"eth0", IFF_RUNNING, AF_INET, "192.168.1.5"}, false},  // down
      {{"eth0", kLive, AF_UNSPEC, nullptr}, false},            // no address
      {{"eth0", kLive, AF_PACKET, nullptr}, false},            // link layer only
      {{"eth0", kLive, AF_INET6, "fe80::1"}, false},
      {{"eth0", kLive, AF_INET, "169.254.3.4"}, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(tv::device_detail::anyUsableInterface(&c.entry.node), c.expected)
        << c.entry.node.ifa_name << " flags " << c.entry.node.ifa_flags;
  EXPECT_FALSE(tv::device_detail::anyUsableInterface(nullptr));

  // A usable entry later in the list counts.
  cases[2].entry.node.ifa_next = &cases[4].entry.node;
  // Loopback followed by the interface without a carrier: two unusable entries do not add up to a
  // usable one.
  EXPECT_FALSE(tv::device_detail::anyUsableInterface(&cases[2].entry.node));
  cases[4].entry.node.ifa_next = &cases[1].entry.node;
  EXPECT_TRUE(tv::device_detail::anyUsableInterface(&cases[2].entry.node));
}

TEST(DeviceUtcOffset, ComesFromTheZoneUnlessSet) {
  const char* was = std::getenv("TZ");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  // Fixed POSIX zones: no summer time, no zone files needed.
  const std::pair<const char*, int> zones[] = {
      {"UTC0", 0}, {"JST-9", 540}, {"NPT-5:45", 345}, {"NST+3:30", -210}};
  for (const auto& [zone, minutes] : zones) {
    setenv("TZ", zone, 1);
    EXPECT_EQ(tv::detectUtcOffsetMinutes(), minutes) << zone;
  }
  setenv("TZ", "JST-9", 1);
  EXPECT_EQ(tv::detectDevice(640, 1136, "en").utcOffsetMinutes, 540);
  EXPECT_EQ(tv::detectDevice(640, 1136, "en", -300).utcOffsetMinutes, -300);
  // 900 minutes is out of range, so the value is dropped and TZ's 540 is used.
  EXPECT_EQ(tv::detectDevice(640, 1136, "en", 15 * 60).utcOffsetMinutes, 540);  // no such zone
  // TZ still says JST-9 here, so the 0 comes from the test configuration and not from the machine.
  EXPECT_EQ(tv::App(tv::AppConfig::testing()).device().utcOffsetMinutes, 0);
  tv::AppConfig tokyo = tv::AppConfig::testing();
  tokyo.utcOffsetMinutes = 540;
  // TZ is moved to UTC so that 540 can come only from the configured offset.
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(tv::App(tokyo).device().utcOffsetMinutes, 540);

  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  // Makes the C library read the restored TZ again, so that later local-time calls in this process
  // do not keep the test's zone.
  tzset();
}

}  // namespace
