/*
 * Brings the stored player record into static state at start-up, keeps it in step with the store
 * and shows it on screen. Init loads, folds in the older keys, prepares and saves; Save turns the
 * live timestamps back into record text, writes, then either asks the mirror for a run or loads
 * again. Between loads the live DateTime values outrank the record's texts, so a changed timestamp
 * lasts only once PutTimes has copied it. Load ends in RefreshHeader, which also dresses the
 * designs unless DesignNotChangeFlag is set.
 */
#include "game/data/data_mng.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "engine/settings/settings_store.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/data/saturate.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/shell/functions.hpp"

namespace talvorine {
namespace {

constexpr std::string_view kJapaneseContactLead =
    "\u8868\u793a\u306b\u4e0d\u5177\u5408\u7b49\u304c\u3042\u308b\u5834\u5408\u306f\u3001"
    "\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8\u306e\u63d0\u4f9b\u3092\u304a"
    "\u9858\u3044\u3044\u305f\u3057\u307e\u3059\u3002";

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
    // The lead byte gives the UTF-8 length, and the mask below keeps its payload bits: E3 80 80
    // has length 3, starts as 3 and ends as 0x3000, the ideographic space. A sequence cut off by
    // the end of the text counts as not blank.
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

std::string screenshotPath() {
  // The two arms differ in type, so the conditional yields a temporary string; binding it to a
  // const reference keeps it alive to the end of the function.
  const std::string& dir = tv::App::hasCurrent() ? tv::App::current().config().dataDir : "";
  if (!dir.empty()) return dir + "/screenshot.png";
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / "talvorine-screenshot.png").string();
}

// A timestamp text that does not parse takes a new record's value.
DateTime parsedTime(const std::string& text, const std::string& fallback, const char* name) {
  if (auto t = date_time::parse(text)) return *t;
  tv::log::warn("player data: {} is not a date-time; using the default", name);
  return date_time::parse(fallback).value_or(date_time::kZero);
}

}  // namespace

DataMng::DataMng() {
  mng = this;
  // The base class has already filled the design tables. The scene handles are still unset here,
  // so this call dresses only the shared materials.
  ApplyDesigns();
}

DataMng::~DataMng() {
  // A newer instance may have taken over the pointer, and its registration must survive this one.
  if (mng == this) mng = nullptr;
}

void DataMng::resetStatics() {
  mng = nullptr;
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

// --- start-up ----------------------------------------------------------------

void DataMng::Start() {
  // TakeTimes only ever raises this flag, so it has to be lowered before Init loads the record.
  PresentWaitFlag = false;
  mng = this;
  PushNotificationInit();
  imagePath = screenshotPath();
  Init();
}

// The order matters: older keys are merged over the loaded record, PrepareRecord then works on the
// merged data, and the contact texts come last because they quote the UUID that PrepareRecord may
// have just created.
void DataMng::Init() {
  Load();
  if (record_store::HasLegacy()) DataTransfer();
  PrepareRecord();
  Save(true);
  SetContactTexts();
}

void DataMng::PrepareRecord() {
  UserDataClass& u = UserData;
  if (u.UUID == "default") u.UUID = Functions::makeUUID();

  // Kept coins are paid in once and then zeroed, so the next start cannot add them again. The
  // total never drops below zero: Coin 30 with KeepCoin -50 gives 0.
  u.Coin = std::max(0, sat::add(u.Coin, u.KeepCoin));
  u.KeepCoin = 0;

  // Only the day-of-month numbers are compared, as the daily rule has always done.
  const DateTime now = date_time::now();
  // The old time must be compared before the next line overwrites it, or the daily count would
  // never reset.
  if (date_time::dayOfMonth(FreeStoneGetTime) != date_time::dayOfMonth(now)) u.FreeStone = 0;
  FreeStoneGetTime = now;

  tv::SettingsStore& s = prefs_detail::appSettings();
  // Written only when absent, as the day before the local date. At UTC+9, 20:00 UTC on the 10th is
  // already the 11th, so the 10th at 00:00:00 is stored.
  if (!s.hasKey(kRewardTimeKey))
    s.setString(kRewardTimeKey,
                date_time::format(date_time::localMidnight(now) - std::chrono::days{1}));

  if (isBlank(u.Name)) u.Name = kGuestName;
}

void DataMng::SetContactTexts() {
  std::string version;
  bool japanese = false;
  if (tv::App::hasCurrent()) {
    version = tv::App::current().device().appVersion;
    japanese = tv::App::current().device().isJapanese();
  }
  // Both texts are escaped here because ContactMailLink joins them into the link as they are; a
  // raw line break or ampersand would break it.
  contactSubject = Functions::escapeUriData("TALVORINE_Android_" + version);
  const std::string body = japanese ? std::string(kJapaneseContactLead) + "\n\nUID:" + UserData.UUID
                                    : "\nUID:" + UserData.UUID;
  contactBody = Functions::escapeUriData(body);
}

void DataMng::DataTransfer() {
  // The time goes into the live value, not just the record, because WriteRecord rebuilds the
  // record's text from FreeCoinGetTime.
  if (auto freeTime = record_store::ReadLegacy(UserData)) FreeCoinGetTime = *freeTime;
  // The migrated record is durable before the old keys go.
  WriteRecord();
  record_store::DeleteLegacy();
}

// --- load and save --------------------------------------------------------------

void DataMng::Load() {
  // With no readable record, UserData and the past results stay as they are in memory, and the
  // steps below still run on them.
  if (auto record = record_store::Read()) {
    UserData = std::move(*record);
    PastEventDataDict.clear();
    for (const auto& p : UserData.PastEventData) PastEventDataDict.set(p.ID, p);
  }
  TakeTimes();
  RefreshHeader();
}

void DataMng::TakeTimes() {
  const UserDataClass fresh;
  const UserDataClass& u = UserData;
  FreeCoinGetTime = parsedTime(u.FreeCoinTimeStr, fresh.FreeCoinTimeStr, "FreeCoinTimeStr");
  // The wait ends exactly at the get time plus PresentTime minutes; at that second the flag is no
  // longer raised.
  if (date_time::now() < FreeCoinGetTime + std::chrono::minutes{PresentTime})
    PresentWaitFlag = true;
  FreeStoneGetTime = parsedTime(u.FreeStoneTimeStr, fresh.FreeStoneTimeStr, "FreeStoneTimeStr");
  LastPlayTime = parsedTime(u.LastPlayTimeStr, fresh.LastPlayTimeStr, "LastPlayTimeStr");
  EventPlayTime = parsedTime(u.EventPlayTimeStr, fresh.EventPlayTimeStr, "EventPlayTimeStr");
}

void DataMng::PutTimes() {
  UserDataClass& u = UserData;
  u.FreeCoinTimeStr = date_time::format(FreeCoinGetTime);
  u.FreeStoneTimeStr = date_time::format(FreeStoneGetTime);
  u.LastPlayTimeStr = date_time::format(LastPlayTime);
  u.EventPlayTimeStr = date_time::format(EventPlayTime);
}

void DataMng::RefreshHeader() {
  const UserDataClass& u = UserData;
  if (auto* t = UserNameText.get()) t->text = u.Name;
  if (auto* t = UserRankText.get()) t->text = std::to_string(u.Rank);
  // The meter shows the share still missing to the next level: a quarter of RankUpExp earned fills
  // it to 0.75. Exp can exceed RankUpExp after a save, hence the clamp.
  if (auto* m = UserRankMeter.get())
    m->fillAmount = std::clamp(1.0f - static_cast<float>(u.Exp) / RankUpExp, 0.0f, 1.0f);
  if (!DesignNotChangeFlag) ApplyDesigns();
  // The coins held, as a number; the present is offered once its wait is
  // over (the countdown takes the button while it runs).
  for (auto& h : HoldCoinTexts)
    if (auto* t = h.get()) t->text = std::to_string(u.Coin);
  if (auto* b = FreeCoinBtn.get()) {
    b->interactable = !PresentWaitFlag;
    b->color = tv::Color{1, 1, 1, 1};
  }
}

void DataMng::WriteRecord() {
  PutTimes();
  record_store::Write(UserData);
}

// Experience worth two and a half levels raises the rank by one and leaves one and a half, which
// later saves work off.
void DataMng::Save(bool DBupdate) {
  // One level per save at most; a level at its limit stays there.
  if (UserData.Exp >= RankUpExp) {
    sat::addTo(UserData.Rank, 1);
    sat::subFrom(UserData.Exp, RankUpExp);
  }
  WriteRecord();
  if (DBupdate)
    mirror_.Request();
  else
    Load();
}

void DataMng::SavePastEvent() {
  // Rebuilt from empty so that repeated calls do not pile up duplicates. PutTimes is not called,
  // so live timestamps changed since the last save are not stored here.
  UserData.PastEventData.clear();
  for (const auto& [id, p] : PastEventDataDict) UserData.PastEventData.push_back(p);
  record_store::Write(UserData);
}

void DataMng::AdSetting() {
  // The start-up checks have passed: the reward-point portal may be offered,
  // and for players in Japan it starts now.
  MarvoltSDK::available = true;
  if (Area == "JP" && CmnMng::mng) CmnMng::mng->MarvoltInit();
  mirror_.StartEventExchange();
}

nlohmann::ordered_json DataMng::RecordJson() {
  // Timestamp texts are those of the last load or PutTimes, not the live values.
  return UserData.ToJson();
}

// --- designs and sounds -----------------------------------------------------------

void DataMng::PlayEffect(const tv::Sound& s) const {
  if (UserData.Sound && tv::App::hasCurrent()) tv::App::current().audio().playEffect(s);
}

void DataMng::ApplyDesigns() {
  // The index is clamped, so a negative BallNo gives design 0. Home and away share one design,
  // which holds a colour for each side.
  const std::size_t ball = BallIndex(UserData.BallNo);
  DressBalls(ball, ball);
  DressStage(StageIndex(UserData.StageNo));
  if (auto* img = UserBallImage.get()) {
    img->sprite = BallSprite[ball];
    img->color = BallClrHome[ball];
  }
  if (auto* img = BackgroundImage.get()) img->sprite = CurrentBackground();
}

std::shared_ptr<tv::Texture> DataMng::CurrentBackground() const {
  return Backgrounds[BackIndex(UserData.BackNo)];
}

}  // namespace talvorine
