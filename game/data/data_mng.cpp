#include "game/data/data_mng.hpp"

#include <future>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/assets/sounds.hpp"
#include "engine/assets/textures.hpp"
#include "engine/core/log.hpp"
#include "engine/settings/settings_store.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/data/prefs_utility.hpp"
#include "game/shell/functions.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {
namespace {

using tv::Color;

// Ball designs: a home and an away colour each. Design 0 is coral against
// ocean blue, which reads well on the slate board.
constexpr unsigned kBallPairs[DataMng::kBallDesigns][2] = {
    {0xF25F5C, 0x2D7DD2}, {0xFFB400, 0x6A4C93}, {0x2EC4B6, 0xE71D36}, {0xF4F1DE, 0x3D405B},
    {0x81B29A, 0xE07A5F}, {0xFF006E, 0x3A86FF}, {0xFB8500, 0x219EBC}, {0x8AC926, 0x1982C4},
    {0xFFCA3A, 0xFF595E}, {0xE9C46A, 0x264653}, {0xF72585, 0x4CC9F0}, {0xCDB4DB, 0x457B9D},
    {0xFFAFCC, 0x023047}, {0x90BE6D, 0xF94144}, {0xF8961E, 0x277DA1}, {0xEF476F, 0x06D6A0},
    {0xFFD166, 0x118AB2}, {0xB5179E, 0x4361EE}, {0xD62828, 0x003049}, {0xFCBF49, 0x5F0F40},
    {0x43AA8B, 0xF3722C}, {0xE63946, 0xA8DADC}, {0xFFFFFF, 0x222222}, {0xC9ADA7, 0x4A4E69},
    {0x9D4EDD, 0xFF9E00}, {0x00B4D8, 0xFF5D8F}, {0xDDA15E, 0x283618},
};

// Stage designs: base and pole colours.
constexpr unsigned kStages[DataMng::kStageDesigns][2] = {
    {0x3A4556, 0xECE8E1}, {0x6B4F3A, 0xF2E3C9}, {0x2F3E46, 0xCAD2C5}, {0x1D3557, 0xF1FAEE},
    {0x5E548E, 0xE0B1CB}, {0x283618, 0xFEFAE0}, {0x463F3A, 0xF4F3EE}, {0x22223B, 0xC9ADA7},
    {0x344E41, 0xDAD7CD}, {0x582F0E, 0xEDE0D4}, {0x0B3954, 0xBFD7EA}, {0x3C1642, 0xF7D6E0},
    {0x2B2D42, 0xEDF2F4}, {0x4A4E69, 0xF2E9E4}, {0x1B4332, 0xD8F3DC},
};

// Backgrounds: a vertical gradient each, top then bottom.
constexpr unsigned kBacks[DataMng::kBackgrounds][2] = {
    {0x2B3A55, 0x121826}, {0x3D5A80, 0x1B263B}, {0x4A3F6B, 0x1A1423}, {0x355C7D, 0x6C5B7B},
    {0x0F4C5C, 0x08252D}, {0x5F6F52, 0x2C3424}, {0x7B4B94, 0x2A1E3A}, {0x335C67, 0x12282E},
    {0x6D597A, 0x2E2A3B}, {0x3E5641, 0x1C2A1E}, {0x8E5572, 0x3B2335}, {0x1F4E79, 0x0B1D2E},
    {0x495867, 0x1E252C}, {0x5C4D7D, 0x22193A}, {0x2D6A4F, 0x10261C}, {0x7F5539, 0x2F2016},
    {0x3A506B, 0x0B132B}, {0x6B705C, 0x2A2C23}, {0x4D194D, 0x1A081A}, {0x264653, 0x0E1A1F},
};

// Keys of the older storage layout, read once by the migration.
constexpr const char* kLegacyUserState = "recUserState";  // enciphered key and value
constexpr const char* kLegacyDesignLists[3] = {"recBallClct", "recStageClct", "recBackClct"};
constexpr const char* kLegacyUuid = "setUUIDmock";    // plain
constexpr const char* kLegacyName = "setUserName";    // plain
constexpr const char* kLegacyPlayCnt = "recPlayCnt";  // plain integer
constexpr const char* kLegacyWinCnt = "recWinCnt";    // plain integer

constexpr std::string_view kJapaneseContactLead =
    "\u8868\u793a\u306b\u4e0d\u5177\u5408\u7b49\u304c\u3042\u308b\u5834\u5408\u306f\u3001"
    "\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8\u306e\u63d0\u4f9b\u3092\u304a"
    "\u9858\u3044\u3044\u305f\u3057\u307e\u3059\u3002";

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

// White space as Unicode counts it (ASCII controls, NBSP, the ideographic
// space a Japanese keyboard types, ...).
bool isUnicodeSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the text holds nothing but white space.
bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) return false;
    std::uint32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!isUnicodeSpace(c)) return false;
    i += len;
  }
  return true;
}

// Positions of the items that read "True", ascending.
std::vector<int> collectedPositions(std::string_view text) {
  std::vector<int> out;
  const auto items = split(text, ',');
  for (std::size_t i = 0; i < items.size(); ++i)
    if (equalsNoCase(trim(items[i]), "true")) out.push_back(static_cast<int>(i));
  return out;
}

std::string screenshotPath() {
  const std::string& dir = tv::App::hasCurrent() ? tv::App::current().config().dataDir : "";
  if (!dir.empty()) return dir + "/screenshot.png";
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / "talvorine-screenshot.png").string();
}

}  // namespace

DataMng::DataMng() {
  mng = this;
  for (int i = 0; i < kBallDesigns; ++i) {
    BallClrHome.push_back(Color::rgb(kBallPairs[i][0]));
    BallClrAway.push_back(Color::rgb(kBallPairs[i][1]));
    BallTexture.push_back(tv::makeBallTexture(i));
    BallSprite.push_back(BallTexture.back());
  }
  for (const auto& s : kStages) {
    StgBottomClr.push_back(Color::rgb(s[0]));
    StgPoleClr.push_back(Color::rgb(s[1]));
  }
  for (const auto& b : kBacks)
    Backgrounds.push_back(tv::makeGradientTexture(Color::rgb(b[0]), Color::rgb(b[1])));

  BallGmHome = std::make_shared<tv::Material>();
  BallGmHome->name = "BallGmHome";
  BallGmHome->specular = 0.55f;
  BallGmHome->shininess = 48;
  BallGmAway = std::make_shared<tv::Material>(*BallGmHome);
  BallGmAway->name = "BallGmAway";
  StgBottom = std::make_shared<tv::Material>();
  StgBottom->name = "StgBottom";
  StgBottom->specular = 0.15f;
  StgPole = std::make_shared<tv::Material>();
  StgPole->name = "StgPole";
  StgPole->specular = 0.4f;

  // The music takes a while to render; it is made on a worker thread and
  // picked up the first time it plays.
  musicFuture_ = std::async(std::launch::async, [] { return tv::makeMusic(); }).share();
  ClickSound = tv::makeClickSound();
  PoleSound = tv::makePoleSound();
  PutSound = tv::makeLandingSound();
  ApplyDesigns();
}

DataMng::~DataMng() {
  // The mirroring and the event exchange end before the members they use.
  if (tv::Scheduler* s = tv::Scheduler::current()) s->stopAll(this);
  if (mng == this) mng = nullptr;
}

void DataMng::resetStatics() {
  mng = nullptr;
  cmnMng = nullptr;
  uiMng = nullptr;
  cvsMng = nullptr;
  modalMng = nullptr;
  startMng = nullptr;
  gmMng = nullptr;
  onlineMng = nullptr;
  Area = "EN";
  PresentWaitFlag = false;
  UserData = UserDataClass{};
  FreeCoinGetTime = date_time::kZero;
  FreeStoneGetTime = date_time::kZero;
  LastPlayTime = date_time::kZero;
  EventPlayTime = date_time::kZero;
  RivalName.clear();
  RivalRank.clear();
  RivalBall.clear();
  RivalID = 0;
  EventData = EventDataClass{};
  PastEventDataDict.clear();
  DesignNotChangeFlag = false;
  imagePath.clear();
  contactSubject.clear();
  contactBody.clear();
}

std::string DataMng::ContactMailLink() {
  return std::string("mailto:") + contactAdress + "?subject=" + contactSubject +
         "&body=" + contactBody;
}

tv::SettingsStore& DataMng::settings() {
  return prefs_detail::appSettings();
}

// --- start-up ----------------------------------------------------------------

void DataMng::Start() {
  PresentWaitFlag = false;
  mng = this;
  cmnMng = CmnMng::mng;
  uiMng = UiMng::mng;
  imagePath = screenshotPath();
  Init();
}

void DataMng::Init() {
  Load();
  if (CustomPrefs::HasKey(kLegacyUserState)) DataTransfer();

  UserDataClass& u = UserData;
  if (u.UUID == "default") u.UUID = Functions::makeUUID();

  const std::int64_t coin = static_cast<std::int64_t>(u.Coin) + u.KeepCoin;
  u.Coin = static_cast<int>(std::clamp<std::int64_t>(coin, 0, INT32_MAX));
  u.KeepCoin = 0;

  // Only the day-of-month numbers are compared, as the daily rule has always done.
  const DateTime now = date_time::now();
  if (date_time::dayOfMonth(FreeStoneGetTime) != date_time::dayOfMonth(now)) u.FreeStone = 0;
  FreeStoneGetTime = now;

  tv::SettingsStore& s = settings();
  if (!s.hasKey(kRewardTimeKey))
    s.setString(kRewardTimeKey,
                date_time::format(date_time::localMidnight(now) - std::chrono::days{1}));

  if (isBlank(u.Name)) u.Name = kGuestName;

  Save(true);

  std::string version;
  bool japanese = false;
  if (tv::App::hasCurrent()) {
    version = tv::App::current().device().appVersion;
    japanese = tv::App::current().device().isJapanese();
  }
  contactSubject = Functions::escapeUriData("TALVORINE_Android_" + version);
  const std::string body = japanese ? std::string(kJapaneseContactLead) + "\n\nUID:" + UserData.UUID
                                    : "\nUID:" + UserData.UUID;
  contactBody = Functions::escapeUriData(body);
}

// --- damaged data -------------------------------------------------------------

void DataMng::KeepDamaged(const std::string& key, const std::string& raw, std::string_view why) {
  tv::SettingsStore& s = settings();
  const std::string base = key + kDamagedSuffix + date_time::compactText(date_time::now());
  std::string backup = base;
  for (int n = 2; s.hasKey(backup); ++n) backup = base + "-" + std::to_string(n);
  s.setString(backup, raw);
  s.flush();
  tv::log::warn("player data: \"{}\" cannot be read ({}); its text is kept as \"{}\"", key, why,
                backup);
}

std::optional<std::string> DataMng::ReadLegacy(const std::string& key) {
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

// --- migration ----------------------------------------------------------------

void DataMng::DataTransfer() {
  tv::SettingsStore& s = settings();
  UserDataClass& u = UserData;

  if (auto state = ReadLegacy(kLegacyUserState)) {
    // level, experience, coins, ball, stage, background, free-present time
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
    if (items.size() > 6) {
      const std::string freeTime(trim(items[6]));
      if (auto t = date_time::parseLegacy(freeTime)) {
        u.FreeCoinTimeStr = freeTime;
        FreeCoinGetTime = *t;
      } else {
        whole = false;
      }
    }
    if (!whole)
      KeepDamaged(kLegacyUserState, s.getString(CustomPrefs::enc().EncryptString(kLegacyUserState)),
                  "not the seven items of the old layout");
  }

  const auto plainString = [&](const char* key) { return s.getString(key, ""); };
  const auto plainInt = [&](const char* key) {
    if (!s.hasKey(key)) return 0;
    const std::string raw = s.getString(key);
    if (auto v = prefs_text::parseInt(raw)) return *v;
    KeepDamaged(key, raw, "not a decimal integer");
    return 0;
  };
  u.UUID = plainString(kLegacyUuid);
  u.Name = plainString(kLegacyName);
  u.PlayCnt = plainInt(kLegacyPlayCnt);
  u.WinCnt = plainInt(kLegacyWinCnt);

  std::vector<int>* lists[] = {&u.ClctBall, &u.ClctStage, &u.ClctBack};
  for (std::size_t i = 0; i < 3; ++i) {
    // A missing or damaged list keeps the default (design 0 only).
    if (auto text = ReadLegacy(kLegacyDesignLists[i]))
      *lists[i] = collectedPositions(*text);
    else
      *lists[i] = {0};
  }

  // The migrated record is durable before the old keys go.
  WriteRecord();
  for (const char* key : {kLegacyUuid, kLegacyName, kLegacyPlayCnt, kLegacyWinCnt})
    s.deleteKey(key);
  CustomPrefs::DeleteData(kLegacyUserState);
  for (const char* key : kLegacyDesignLists) CustomPrefs::DeleteData(key);
  s.flush();
  tv::log::info("player data: moved from the old layout");
}

// --- load and save --------------------------------------------------------------

void DataMng::Load() {
  tv::SettingsStore& s = settings();
  if (s.hasKey(kUserDataKey)) {
    const std::string raw = s.getString(kUserDataKey);
    bool failed = false;
    auto text = PrefsUtility::Decrypt(raw, &failed);
    if (failed) {
      KeepDamaged(kUserDataKey, raw, "cannot be deciphered");
      s.deleteKey(kUserDataKey);
      s.flush();
    } else if (text) {
      std::vector<std::string> wrong;
      if (auto record = UserDataClass::FromJsonText(*text, &wrong)) {
        if (!wrong.empty()) {
          std::string names;
          for (const auto& n : wrong) names += (names.empty() ? "" : ", ") + n;
          tv::log::warn("player data: members of the wrong type keep their defaults: {}", names);
        }
        UserData = std::move(*record);
        PastEventDataDict.clear();
        for (const auto& p : UserData.PastEventData) PastEventDataDict.set(p.ID, p);
      } else {
        KeepDamaged(kUserDataKey, raw, "not a JSON object");
        s.deleteKey(kUserDataKey);
        s.flush();
      }
    }
  }

  // Timestamp texts that do not parse take a new record's value.
  const UserDataClass fresh;
  const auto parsed = [](const std::string& text, const std::string& fallback, const char* name) {
    if (auto t = date_time::parse(text)) return *t;
    tv::log::warn("player data: {} is not a date-time; using the default", name);
    return date_time::parse(fallback).value_or(date_time::kZero);
  };
  const UserDataClass& u = UserData;
  FreeCoinGetTime = parsed(u.FreeCoinTimeStr, fresh.FreeCoinTimeStr, "FreeCoinTimeStr");
  if (date_time::now() < FreeCoinGetTime + std::chrono::minutes{PresentTime})
    PresentWaitFlag = true;
  FreeStoneGetTime = parsed(u.FreeStoneTimeStr, fresh.FreeStoneTimeStr, "FreeStoneTimeStr");
  LastPlayTime = parsed(u.LastPlayTimeStr, fresh.LastPlayTimeStr, "LastPlayTimeStr");
  EventPlayTime = parsed(u.EventPlayTimeStr, fresh.EventPlayTimeStr, "EventPlayTimeStr");

  RefreshHeader();
}

void DataMng::RefreshHeader() {
  const UserDataClass& u = UserData;
  if (auto* t = UserNameText.get()) t->text = u.Name;
  if (auto* t = UserRankText.get()) t->text = std::to_string(u.Rank);
  if (auto* m = UserRankMeter.get())
    m->fillAmount = std::clamp(1.0f - static_cast<float>(u.Exp) / RankUpExp, 0.0f, 1.0f);
  if (!DesignNotChangeFlag) ApplyDesigns();
  // Coins do not limit play: the counters show no number and the free
  // present is never offered.
  for (auto& h : HoldCoinTexts)
    if (auto* t = h.get()) t->text = "\u221E";
  if (auto* b = FreeCoinBtn.get()) {
    b->interactable = false;
    b->color = tv::Color{1, 1, 1, 0.6f};
  }
}

void DataMng::WriteRecord() {
  UserDataClass& u = UserData;
  u.FreeCoinTimeStr = date_time::format(FreeCoinGetTime);
  u.FreeStoneTimeStr = date_time::format(FreeStoneGetTime);
  u.LastPlayTimeStr = date_time::format(LastPlayTime);
  u.EventPlayTimeStr = date_time::format(EventPlayTime);
  tv::SettingsStore& s = settings();
  s.setString(kUserDataKey, PrefsUtility::Encrypt(u.ToJsonText()));
  s.flush();
}

void DataMng::Save(bool DBupdate) {
  // One level per save at most.
  if (UserData.Exp >= RankUpExp) {
    UserData.Rank += 1;
    UserData.Exp -= RankUpExp;
  }
  WriteRecord();
  if (!DBupdate) {
    Load();
    return;
  }
  if (mirroring_) {
    // The running mirror sends what is stored now when it goes round again.
    mirrorAgain_ = true;
    return;
  }
  if (tv::Scheduler* s = tv::Scheduler::current())
    s->start(ServerSave(), this);
  else
    Load();
}

tv::Routine DataMng::ServerSave() {
  mirroring_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{mirroring_};
  do {
    mirrorAgain_ = false;
    if (DatabaseMng* db = DatabaseMng::mng) {
      co_await db->SetUserData();
      if (!UserData.RankingPlayTimeStr.empty()) co_await db->SendRankingScoreData();
    } else {
      tv::log::debug("player data: no backend manager; the record stays local");
    }
    Load();
  } while (mirrorAgain_);
}

void DataMng::SavePastEvent() {
  UserData.PastEventData.clear();
  for (const auto& [id, p] : PastEventDataDict) UserData.PastEventData.push_back(p);
  tv::SettingsStore& s = settings();
  s.setString(kUserDataKey, PrefsUtility::Encrypt(UserData.ToJsonText()));
  s.flush();
}

void DataMng::AdSetting() {
  // The reward-point layer starts here for "JP" once it exists.
  if (tv::Scheduler* s = tv::Scheduler::current())
    s->start(GetEventData(), this);
  else
    tv::log::warn("DataMng::AdSetting: no scheduler runs the event exchange");
}

tv::Routine DataMng::GetEventData() {
  eventDataDone_ = false;
  DatabaseMng* db = DatabaseMng::mng;
  if (!db) tv::log::warn("DataMng::GetEventData: no backend manager");
  if (db) co_await db->SearchEventData();
  if (db && EventData.ID != 0) {
    std::string room = DatabaseMng::TimeRoomID();
    if (UserData.KeepScore != 0) {
      if (!UserData.NetRoomID.empty()) room = UserData.NetRoomID;
      co_await db->SendEventScoreData(UserData.ID, UserData.KeepScore, room, "KEEP");
    }
    if (date_time::now() > EventData.StartTime) {
      co_await db->GetUserScoreData();
      if (UserData.EventScore < 0)
        co_await db->SendEventScoreData(UserData.ID, -UserData.EventScore, room, "FIX");
      co_await db->GetEventRankingData();
    }
    // Past results from the last one stored up to the event before this one,
    // or this one too once it has ended.
    const int first = PastEventDataDict.empty() ? 0 : PastEventDataDict.lastKey();
    const int max = date_time::now() > EventData.EndTime ? EventData.ID + 1 : EventData.ID;
    for (int i = first; i < max; ++i)
      if (i != 0 && !PastEventDataDict.contains(i)) co_await db->GetPastEventData(i);
    UserData.NetRoomID = "";
  }
  // The title screen and the advertising facade start here once they exist.
  eventDataDone_ = true;
}

nlohmann::ordered_json DataMng::RecordJson() {
  return UserData.ToJson();
}

// --- designs and sounds -----------------------------------------------------------

const tv::Sound& DataMng::Music() {
  if (MainBgm.samples.empty() && musicFuture_.valid()) MainBgm = musicFuture_.get();
  return MainBgm;
}

void DataMng::PlayEffect(const tv::Sound& s) const {
  if (UserData.Sound && tv::App::hasCurrent()) tv::App::current().audio().playEffect(s);
}

void DataMng::ApplyDesigns() {
  const auto b = static_cast<size_t>(std::clamp(UserData.BallNo, 0, kBallDesigns - 1));
  const auto s = static_cast<size_t>(std::clamp(UserData.StageNo, 0, kStageDesigns - 1));
  DressBalls(b, b);
  StgBottom->color = StgBottomClr[s];
  StgPole->color = StgPoleClr[s];
  if (auto* img = UserBallImage.get()) {
    img->sprite = BallSprite[b];
    img->color = BallClrHome[b];
  }
  if (auto* img = BackgroundImage.get()) img->sprite = CurrentBackground();
}

void DataMng::DressBalls(size_t home, size_t away) {
  BallGmHome->texture = BallTexture[home];
  BallGmHome->color = BallClrHome[home];
  BallGmAway->texture = BallTexture[away];
  BallGmAway->color = BallClrAway[away];
}

std::shared_ptr<tv::Texture> DataMng::CurrentBackground() const {
  return Backgrounds[static_cast<size_t>(std::clamp(UserData.BackNo, 0, kBackgrounds - 1))];
}

}  // namespace talvorine
