#include "game/data/record_store.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <vector>

#include "engine/core/log.hpp"
#include "engine/settings/settings_store.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/data/designs.hpp"
#include "game/data/prefs_utility.hpp"

namespace talvorine::record_store {
namespace {

// Keys of the older storage layout, read once by the migration.
constexpr const char* kLegacyUserState = "recUserState";  // enciphered key and value
constexpr const char* kLegacyDesignLists[3] = {"recBallClct", "recStageClct", "recBackClct"};
constexpr const char* kLegacyUuid = "setUUIDmock";    // plain
constexpr const char* kLegacyName = "setUserName";    // plain
constexpr const char* kLegacyPlayCnt = "recPlayCnt";  // plain integer
constexpr const char* kLegacyWinCnt = "recWinCnt";    // plain integer

tv::SettingsStore& settings() {
  return prefs_detail::appSettings();
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(sep, at);
    out.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Positions of the items that read "True", ascending.
std::vector<int> collectedPositions(std::string_view text) {
  std::vector<int> out;
  const auto items = split(text, ',');
  for (std::size_t i = 0; i < items.size(); ++i)
    if (equalsNoCase(trim(items[i]), "true")) out.push_back(static_cast<int>(i));
  return out;
}

// A key the older layout wrote enciphered: empty when absent or damaged (kept aside).
std::optional<std::string> readEnciphered(const std::string& key) {
  tv::SettingsStore& s = settings();
  const CustomPrefs::Enc& enc = CustomPrefs::enc();
  const std::string storeKey = enc.EncryptString(key);
  if (!s.hasKey(storeKey)) return std::nullopt;
  const std::string raw = s.getString(storeKey);
  if (raw.empty()) return std::string();
  crypto::DecipherError error{};
  auto text = enc.Decipher(raw, &error);
  if (!text) KeepDamaged(key, raw, crypto::describe(error));
  return text;
}

// "level, experience, coins, ball, stage, background, free-present time".
std::optional<DateTime> readUserState(UserDataClass& u) {
  const auto state = readEnciphered(kLegacyUserState);
  if (!state) return std::nullopt;
  const auto items = split(*state, ',');
  int* targets[] = {&u.Rank, &u.Exp, &u.Coin, &u.BallNo, &u.StageNo, &u.BackNo};
  bool whole = items.size() >= 7;
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    auto v = i < items.size() ? prefs_text::parseInt(items[i]) : std::nullopt;
    if (v)
      *targets[i] = *v;
    else
      whole = false;
  }
  std::optional<DateTime> freeTime;
  if (items.size() > 6) {
    const std::string text(trim(items[6]));
    freeTime = date_time::parseLegacy(text);
    if (freeTime)
      u.FreeCoinTimeStr = text;
    else
      whole = false;
  }
  if (!whole)
    KeepDamaged(kLegacyUserState,
                settings().getString(CustomPrefs::enc().EncryptString(kLegacyUserState)),
                "not the seven items of the old layout");
  return freeTime;
}

void holdIn(const char* name, int& value, int lo, int hi) {
  const int held = std::clamp(value, lo, hi);
  if (held == value) return;
  tv::log::warn("player data: {} {} is out of range; {} is used", name, value, held);
  value = held;
}

// A design number outside its table names no design: the default one.
void holdDesign(const char* name, int& number, int count) {
  if (number >= 0 && number < count) return;
  tv::log::warn("player data: {} {} names no design; 0 is used", name, number);
  number = 0;
}

void holdCollected(const char* name, std::vector<int>& list, int count) {
  const auto outside = [count](int n) { return n < 0 || n >= count; };
  const auto dropped = std::erase_if(list, outside);
  if (dropped) tv::log::warn("player data: {} numbers outside {} dropped", dropped, name);
}

}  // namespace

std::optional<UserDataClass> Read() {
  tv::SettingsStore& s = settings();
  if (!s.hasKey(kUserDataKey)) return std::nullopt;
  const std::string raw = s.getString(kUserDataKey);
  bool failed = false;
  const auto text = PrefsUtility::Decrypt(raw, &failed);
  std::optional<UserDataClass> record;
  std::vector<std::string> wrong;
  if (!failed && text) record = UserDataClass::FromJsonText(*text, &wrong);
  if (!record) {
    KeepDamaged(kUserDataKey, raw, failed ? "cannot be deciphered" : "not a JSON object");
    s.deleteKey(kUserDataKey);
    s.flush();
    return std::nullopt;
  }
  if (!wrong.empty()) {
    std::string names;
    for (const auto& n : wrong) names += (names.empty() ? "" : ", ") + n;
    tv::log::warn("player data: members of the wrong type keep their defaults: {}", names);
  }
  HoldToSaneRanges(*record);
  return record;
}

void Write(const UserDataClass& record) {
  tv::SettingsStore& s = settings();
  s.setString(kUserDataKey, PrefsUtility::Encrypt(record.ToJsonText()));
  s.flush();
}

bool HasLegacy() {
  return CustomPrefs::HasKey(kLegacyUserState);
}

std::optional<DateTime> ReadLegacy(UserDataClass& u) {
  tv::SettingsStore& s = settings();
  const std::optional<DateTime> freeTime = readUserState(u);

  const auto plainInt = [&](const char* key) {
    if (!s.hasKey(key)) return 0;
    const std::string raw = s.getString(key);
    if (auto v = prefs_text::parseInt(raw)) return *v;
    KeepDamaged(key, raw, "not a decimal integer");
    return 0;
  };
  u.UUID = s.getString(kLegacyUuid, "");
  u.Name = s.getString(kLegacyName, "");
  u.PlayCnt = plainInt(kLegacyPlayCnt);
  u.WinCnt = plainInt(kLegacyWinCnt);

  std::vector<int>* lists[] = {&u.ClctBall, &u.ClctStage, &u.ClctBack};
  for (std::size_t i = 0; i < 3; ++i) {
    // A missing or damaged list keeps the default (design 0 only).
    if (auto text = readEnciphered(kLegacyDesignLists[i]))
      *lists[i] = collectedPositions(*text);
    else
      *lists[i] = {0};
  }
  HoldToSaneRanges(u);
  return freeTime;
}

void DeleteLegacy() {
  tv::SettingsStore& s = settings();
  for (const char* key : {kLegacyUuid, kLegacyName, kLegacyPlayCnt, kLegacyWinCnt})
    s.deleteKey(key);
  CustomPrefs::DeleteData(kLegacyUserState);
  for (const char* key : kLegacyDesignLists) CustomPrefs::DeleteData(key);
  s.flush();
  tv::log::info("player data: moved from the old layout");
}

// What a stored integer may hold:
// - Rank >= 1 (levels start at 1; the level-up saturates at INT_MAX).
// - Exp 0 .. 10 levels' worth: a save takes one level and a win adds at most
//   57, so play leaves less than two levels' worth; more is damage.
// - Coin, Stone, Ticket, PlayCnt, WinCnt, EventAdPlay, EventFinalRank, EventID
//   >= 0: amounts, counts, a place and an event number.
// - FreeStone 0 .. FreeStoneMax: stones taken today.
// - BallNo, StageNo, BackNo and the collected lists within their tables.
// Left as stored: ID (the backend's number), KeepCoin, KeepScore and
// RankingKeepScore (pending changes, negative after a loss or while a match
// is paused), EventScore (the backend's total; a negative one is corrected at
// the next start), and past results (the backend's figures).
void HoldToSaneRanges(UserDataClass& u) {
  holdIn("Rank", u.Rank, 1, INT_MAX);
  holdIn("Exp", u.Exp, 0, 10 * kRankUpExp);
  for (auto [name, field] : {std::pair{"Coin", &u.Coin},
                             {"Stone", &u.Stone},
                             {"Ticket", &u.Ticket},
                             {"PlayCnt", &u.PlayCnt},
                             {"WinCnt", &u.WinCnt},
                             {"EventID", &u.EventID},
                             {"EventAdPlay", &u.EventAdPlay},
                             {"EventFinalRank", &u.EventFinalRank}})
    holdIn(name, *field, 0, INT_MAX);
  holdIn("FreeStone", u.FreeStone, 0, kFreeStonesPerDay);
  holdDesign("BallNo", u.BallNo, DesignAssets::kBallDesigns);
  holdDesign("StageNo", u.StageNo, DesignAssets::kStageDesigns);
  holdDesign("BackNo", u.BackNo, DesignAssets::kBackgrounds);
  holdCollected("ClctBall", u.ClctBall, DesignAssets::kBallDesigns);
  holdCollected("ClctStage", u.ClctStage, DesignAssets::kStageDesigns);
  holdCollected("ClctBack", u.ClctBack, DesignAssets::kBackgrounds);
}

void KeepDamaged(const std::string& key, const std::string& raw, std::string_view why) {
  tv::SettingsStore& s = settings();
  const std::string base = key + kDamagedSuffix + date_time::compactText(date_time::now());
  std::string backup = base;
  for (int n = 2; s.hasKey(backup); ++n) backup = base + "-" + std::to_string(n);
  s.setString(backup, raw);
  s.flush();
  tv::log::warn("player data: \"{}\" cannot be read ({}); its text is kept as \"{}\"", key, why,
                backup);
}

}  // namespace talvorine::record_store
