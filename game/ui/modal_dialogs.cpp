// ModalMng's how-to, settings, review request and event-video dialogs: their
// texts in both languages, the settings' name, sound switches, computer
// strength and hints switch, play record and links, the reward-point box,
// the review request's opener (docs/review-request.md) and the event entry
// by video.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "build_settings.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/play_settings.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/services/zorvane.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/functions.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/player_name.hpp"
#include "game/ui/style.hpp"
#include "protocol/appservice.hpp"

namespace talvorine {
namespace {

bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

void setText(const tv::Handle<tv::Text>& h, const std::string& value) {
  if (tv::Text* t = h.get()) t->text = value;
}

// Each text takes the Japanese one of its position.
void toJapanese(const std::vector<tv::Handle<tv::Text>>& texts,
                const std::vector<std::string>& jp) {
  if (!japanese()) return;
  for (size_t i = 0; i < texts.size() && i < jp.size(); ++i) setText(texts[i], jp[i]);
}

void open(const std::string& url, const char* what) {
  if (url.empty()) {
    tv::log::info("{}: no address to open", what);
    return;
  }
  std::string error;
  if (!tv::App::current().openUrl(url, error)) tv::log::warn("could not open {}: {}", what, error);
}

// "1234567" as "1,234,567".
std::string grouped(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Signed in to the reward-point service.
bool marvoltLoggedIn() {
  return MarvoltSDK::Logined;
}

// The day a match was last played with the reward-point service is today
// (local date).
bool playedToday() {
  if (!tv::App::hasCurrent()) return false;
  const auto stored =
      date_time::parse(tv::App::current().settings().getString(DataMng::kRewardTimeKey));
  return stored && date_time::midnight(*stored) == date_time::localMidnight(date_time::now());
}

constexpr const char* kMvltPlayHint = "ゲームを1回プレイ";
constexpr const char* kMvltNoVideo = "※閲覧可能な動画が\nありませんでした";
constexpr const char* kMvltLogIn = "左のリンクより\nログインしてください";

// The review request's answers (docs/review-request.md).
constexpr const char* kReviewVersionKey = "ReviewAskedVersion";
constexpr const char* kReviewWinsKey = "ReviewAskedWins";
constexpr int kReviewWins = 5;

// A settings switch: white, faded while off, its state under its name.
void switchLook(const tv::Handle<tv::Button>& h, bool on) {
  tv::Button* b = h.get();
  if (!b) return;
  b->color = tv::Color{1, 1, 1, on ? 1.0f : 0.8f};
  if (auto* state = dynamic_cast<tv::Text*>(b->find("State"))) state->text = on ? "ON" : "OFF";
}

std::string appVersion() {
  return tv::App::hasCurrent() ? tv::App::current().device().appVersion : "";
}

}  // namespace

void ModalMng::WireMenuDialogs(const ModalScene& scene) {
  contentsDict[dialog::kHowto] = scene.howtoContent;
  contentsDict[dialog::kSetting] = scene.settingContent;
  contentsDict[dialog::kReview] = scene.reviewContent;
  contentsDict[dialog::kEventAd] = scene.eventAdContent;
  for (tv::Text* t : scene.howtoTexts) HowtoTexts.emplace_back(t);
  HowtoJp = scene.howtoJp;
  for (tv::Text* t : scene.reviewTexts) ReviewText.emplace_back(t);
  ReviewTextJp = scene.reviewTextJp;
  SetNameInput = scene.setNameInput;
  SetMusicBtn = scene.setMusicBtn;
  SetSoundBtn = scene.setSoundBtn;
  for (size_t i = 0; i < SetStrengthBtn.size(); ++i) SetStrengthBtn[i] = scene.setStrengthBtns[i];
  SetHintBtn = scene.setHintBtn;
  SetPlayText = scene.setPlayText;
  SetWinText = scene.setWinText;
  SetAveText = scene.setAveText;
  SetAveGraph = scene.setAveGraph;
  SetVerText = scene.setVerText;
  MvltObj = scene.mvltObj;
  MvltVideoButton = scene.mvltVideoButton;
  MvltDiscriptText = scene.mvltDiscriptText;
  MvltClearText = scene.mvltClearText;
  MvltUngainedText = scene.mvltUngainedText;
  EventDiscriptAdText = scene.eventDiscriptAdText;
  EventAdButtonText = scene.eventAdButtonText;
  EventAdCountText = scene.eventAdCountText;
  settingCard_ = scene.settingCard;
  if (scene.settingCard) settingCardHeight_ = scene.settingCard->rect.size.y;
  mvltHeight_ = scene.mvltHeight;

  auto on = [](void (ModalMng::*fn)()) {
    return [fn] {
      if (mng) (mng->*fn)();
    };
  };
  auto with = [](void (ModalMng::*fn)(const std::string&), const char* arg) {
    return [fn, arg] {
      if (mng) (mng->*fn)(arg);
    };
  };
  for (tv::Button* b : {scene.howtoCloseBtn, scene.setCloseBtn, scene.eventAdCloseBtn})
    Wire(b, on(&ModalMng::CloseBtnControl));
  Wire(scene.setNameBtn, on(&ModalMng::SetUserNameBtnControl));
  if (tv::TextEntry* e = SetNameInput.get()) {
    e->characterLimit = static_cast<int>(kMaxNameChars);
    e->onEndEdit = [](const std::string&) {
      if (mng) mng->SetUserNameBtnControl();
    };
  }
  Wire(scene.setMusicBtn, with(&ModalMng::SetSoundBtnControl, "Music"));
  Wire(scene.setSoundBtn, with(&ModalMng::SetSoundBtnControl, "Sound"));
  for (int i = 0; i < 3; ++i)
    Wire(scene.setStrengthBtns[static_cast<size_t>(i)], [i] {
      if (mng) mng->SetStrengthBtnControl(i);
    });
  Wire(scene.setHintBtn, on(&ModalMng::SetHintBtnControl));
  Wire(scene.setMoreBtn, with(&ModalMng::SetOtherBtnControl, "More"));
  Wire(scene.setContactBtn, with(&ModalMng::SetOtherBtnControl, "Contact"));
  Wire(scene.setPrivacyBtn, with(&ModalMng::SetOtherBtnControl, "Privacy"));
  Wire(scene.mvltVideoButton, on(&ModalMng::MarvoltVideoBtnControl));
  Wire(scene.mvltPortalButton, on(&ModalMng::MarvoltPortalOpen));
  Wire(scene.reviewBtn, with(&ModalMng::ReviewBtnControl, "review"));
  Wire(scene.feedbackBtn, with(&ModalMng::ReviewBtnControl, "feedback"));
  Wire(scene.reviewCancelBtn, with(&ModalMng::ReviewBtnControl, "cancel"));
  Wire(scene.eventAdButton, on(&ModalMng::EventAdVideoAd));
}

// --- How-to ----------------------------------------------------------------------

void ModalMng::HowtoInit() {
  toJapanese(HowtoTexts, HowtoJp);
}

// --- Settings --------------------------------------------------------------------

float ModalMng::Rate(int played, int won) {
  if (played <= 0 || won <= 0) return 0;
  return static_cast<float>(static_cast<double>(won) / played * 100.0);
}

std::string ModalMng::RateText(int played, int won) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(Rate(played, won)));
  const std::string fixed = buf;
  const size_t dot = fixed.find('.');
  return grouped(fixed.substr(0, dot)) + fixed.substr(dot) + " %";
}

std::string ModalMng::MoreUrl(const std::string& origin) {
  if (origin.empty()) return "";
  return origin + tvp::appservice::kAppListPath + "?" + tvp::appservice::kAppListNameQuery +
         "=Talvorine";
}

void ModalMng::SettingInit() {
  const UserDataClass& u = DataMng::UserData;
  if (tv::TextEntry* e = SetNameInput.get()) e->setText(u.Name);
  SetChangeSound();
  SetChangePlay();
  setText(SetPlayText, std::to_string(u.PlayCnt));
  setText(SetWinText, std::to_string(u.WinCnt));
  setText(SetAveText, RateText(u.PlayCnt, u.WinCnt));
  if (tv::Image* g = SetAveGraph.get())
    g->fillAmount = std::clamp(Rate(u.PlayCnt, u.WinCnt) / 100, 0.f, 1.f);
  setText(SetVerText, "Version " + appVersion());

  const bool box = DataMng::Area == "JP" && MarvoltSDK::available;
  show(MvltObj, false);
  // The card keeps the box's room only while the box is shown.
  if (tv::Image* card = settingCard_.get())
    card->rect.size.y = box ? settingCardHeight_ : settingCardHeight_ - mvltHeight_;
  if (!box) return;
  show(MvltClearText, false);
  show(MvltDiscriptText, false);
  show(MvltVideoButton, false);
  mvltPlayFlag = playedToday();
  if (!mvltPlayFlag) {
    setText(MvltDiscriptText, kMvltPlayHint);
    show(MvltDiscriptText, true);
  }
  show(MvltObj, true);
  SetMarvoltObjControl();
}

void ModalMng::SetMarvoltObjControl() {
  show(MvltVideoButton, false);
  if (marvoltLoggedIn()) {
    const auto& missions = MarvoltSDK::MissionSecret;
    if (missions.size() > MarvoltSDK::kVideoMission)
      if (auto it = MarvoltSDK::CompleteFlag.find(missions[MarvoltSDK::kVideoMission]);
          it != MarvoltSDK::CompleteFlag.end())
        mvltGetFlag = it->second;
    if (MarvoltSDK::mng) MarvoltSDK::mng->getYetPoint();
    if (mvltGetFlag) {
      show(MvltClearText, true);
      show(MvltDiscriptText, false);
    } else {
      setText(MvltDiscriptText, playedToday() ? kMvltNoVideo : kMvltPlayHint);
      show(MvltDiscriptText, true);
    }
  } else {
    setText(MvltDiscriptText, kMvltLogIn);
    show(MvltDiscriptText, true);
    show(MvltClearText, false);
  }
  setText(MvltUngainedText, grouped(std::to_string(MarvoltSDK::yetPoint)) + " pt");
}

void ModalMng::MarvoltObjUpdate() {
  const tv::UiNode* box = MvltObj.get();
  if (!marvoltLoggedIn() || !box || !box->activeSelf()) return;
  setText(MvltUngainedText, grouped(std::to_string(MarvoltSDK::yetPoint)) + " pt");
  // The video mission is open and not cleared: its control takes the hint's
  // place while a video can be shown.
  if (mvltPlayFlag && !mvltGetFlag) {
    show(MvltVideoButton, CmnMng::RewardVideoIsReady);
    show(MvltDiscriptText, !CmnMng::RewardVideoIsReady);
  }
}

void ModalMng::MarvoltVideoBtnControl() {
  Click();
  CmnMng::RewardType = reward::kMarvoltVideo;
  if (CmnMng::mng)
    CmnMng::mng->RewardVideoPlay();
  else
    tv::log::warn("ModalMng::MarvoltVideoBtnControl: no rewarded videos in this game");
}

void ModalMng::MarvoltPortalOpen() {
  Click();
  if (MarvoltSDK::mng)
    MarvoltSDK::mng->Show();
  else
    tv::log::info("reward-point portal: none in this game");
}

void ModalMng::SetUserNameBtnControl() {
  tv::TextEntry* e = SetNameInput.get();
  if (!e) return;
  const std::string name = cleanPlayerName(e->text());
  if (name.empty()) {
    // Nothing but white space or controls: the name stays as it was.
    e->setText(DataMng::UserData.Name);
    return;
  }
  e->setText(name);
  if (name == DataMng::UserData.Name) return;
  DataMng::UserData.Name = name;
  if (DataMng::mng) DataMng::mng->Save(true);
}

void ModalMng::SetSoundBtnControl(const std::string& type) {
  UserDataClass& u = DataMng::UserData;
  if (type == "Sound") u.Sound = !u.Sound;
  Click();
  if (type == "Music") {
    const bool wasOn = u.Music;
    u.Music = !u.Music;
    if (tv::App::hasCurrent()) {
      tv::Audio& audio = tv::App::current().audio();
      if (wasOn) {
        audio.stopMusic();
      } else if (DataMng::mng && DataMng::mng->MusicReady()) {
        audio.setMusicVolume(0.3f);
        audio.playMusic(DataMng::mng->Music(), true);
      }
    }
  }
  if (DataMng::mng) DataMng::mng->Save(false);
  SetChangeSound();
}

void ModalMng::SetChangeSound() {
  switchLook(SetMusicBtn, DataMng::UserData.Music);
  switchLook(SetSoundBtn, DataMng::UserData.Sound);
}

void ModalMng::SetStrengthBtnControl(int level) {
  if (level < 0 || level > 2) return;
  Click();
  play_settings::setStrength(static_cast<solver::Strength>(level));
  SetChangePlay();
}

void ModalMng::SetHintBtnControl() {
  Click();
  play_settings::setHints(!play_settings::hints());
  SetChangePlay();
}

void ModalMng::SetChangePlay() {
  const auto chosen = static_cast<size_t>(play_settings::strength());
  for (size_t i = 0; i < SetStrengthBtn.size(); ++i) {
    tv::Button* b = SetStrengthBtn[i].get();
    if (!b) continue;
    const bool on = i == chosen;
    b->color = on ? style::kAccent : style::kSurfaceHigh;
    if (tv::Text* t = style::label(*b)) t->color = on ? style::kInk : style::kText;
  }
  switchLook(SetHintBtn, play_settings::hints());
}

void ModalMng::SetOtherBtnControl(const std::string& type) {
  Click();
  if (type == "More") {
    if (tv::App::current().device().platform == "iOS") return;
    open(MoreUrl(Zorvane::mng ? Zorvane::mng->Origin() : ""), "the app list");
  } else if (type == "Contact") {
    open(DataMng::ContactMailLink(), "the contact mail");
  } else if (type == "Privacy") {
    // The in-app page over the dialog; the external browser only without that panel.
    if (!ZVWebViewMng::Open(ZVWebViewMng::kPrivacy))
      open(LoadMng::mng ? LoadMng::mng->PrivacyUrl() : "", "the privacy page");
  } else {
    tv::log::warn("ModalMng::SetOtherBtnControl: unknown link '{}'", type);
  }
}

// --- Review request --------------------------------------------------------------

void ModalMng::ReviewInit() {
  toJapanese(ReviewText, ReviewTextJp);
}

std::string ModalMng::ReviewStoreUrl() {
  if (!Zorvane::AppID.empty()) return Zorvane::StoreUrl();
  return build_settings::kStoreDetailsPrefix + Functions::escapeUriData(build_settings::kBundle);
}

std::string ModalMng::FeedbackMailLink() {
  const std::string platform = tv::App::hasCurrent() ? tv::App::current().device().platform : "";
  return std::string("mailto:") + DataMng::contactAdress +
         "?subject=" + Functions::escapeUriData("TALVORINE_" + platform + "_" + appVersion());
}

bool ModalMng::ReviewDue(int winCnt, const std::string& askedVersion, int askedWins,
                         const std::string& version) {
  return winCnt >= kReviewWins && askedVersion != version && winCnt >= askedWins + kReviewWins;
}

bool ModalMng::ReviewCheck() {
  if (reviewShown_ || !tv::App::hasCurrent() || CmnMng::processFlag || IsShown()) return false;
  // Only on the start menu, never during a match or a screen change.
  if (GmMng::playFlag || !UiMng::mng) return false;
  const tv::UiNode* menus = UiMng::mng->StartMenus.get();
  if (!menus || !menus->activeInHierarchy()) return false;
  // The stored answers are read again only when the wins have changed.
  const int wins = DataMng::UserData.WinCnt;
  if (wins < kReviewWins || wins == reviewCheckedWins_) return false;
  reviewCheckedWins_ = wins;
  const tv::SettingsStore& store = tv::App::current().settings();
  if (!ReviewDue(DataMng::UserData.WinCnt, store.getString(kReviewVersionKey),
                 store.getInt(kReviewWinsKey), appVersion()))
    return false;
  reviewShown_ = true;
  Init(dialog::kReview);
  return IsShown();
}

void ModalMng::ReviewBtnControl(const std::string& type) {
  Click();
  if (type == "review")
    open(ReviewStoreUrl(), "the store page");
  else if (type == "feedback")
    open(FeedbackMailLink(), "the feedback mail");
  else if (type != "cancel")
    tv::log::warn("ModalMng::ReviewBtnControl: unknown answer '{}'", type);
  // Every answer counts as asked: the same two settings.
  tv::SettingsStore& store = tv::App::current().settings();
  store.setString(kReviewVersionKey, appVersion());
  store.setInt(kReviewWinsKey, DataMng::UserData.WinCnt);
  store.flush();
  Close(dialog::kReview);
}

// --- Event entry by video --------------------------------------------------------

void ModalMng::EventAdInit() {
  const bool ja = japanese();
  setText(
      EventDiscriptAdText,
      ja ? "動画広告を最後まで再生すると\nゲームに1度参加できます。\n\n広告再生後に広告を閉じると\n"
           "すぐにマッチングが始まります。"
         : "You can play the game once\nby playing video ad to the end.\n\nMatching begins "
           "as soon as\nclose ad after video playing.");
  setText(EventAdButtonText, ja ? "広告を再生" : "PLAY AD");
  setText(EventAdCountText, "TODAY " + std::to_string(DataMng::UserData.EventAdPlay) + "/" +
                                std::to_string(DataMng::EventData.AdCount));
}

void ModalMng::EventAdVideoAd() {
  Click();
  CmnMng::RewardType = reward::kEventPlay;
  if (CmnMng::mng)
    CmnMng::mng->RewardVideoPlay();
  else
    tv::log::warn("ModalMng::EventAdVideoAd: no rewarded videos in this game");
}

void ModalMng::EventAdVideoAdEnd() {
  UserDataClass& u = DataMng::UserData;
  u.EventAdPlay = std::max(0, u.EventAdPlay - 1);
  // Kept at once: a restart before the match must not give the entry back.
  if (DataMng::mng) DataMng::mng->Save(false);
  // Closed first: the match start holds the lock until its cover opens.
  Close(dialog::kEventAd);
  NetMng::paidWithVideo = true;  // a start that fails gives a video entry back
  if (OnlineMng::mng) {
    OnlineMng::mng->EventGameStart();  // hides the event view, then connects
    return;
  }
  GmMng::playMode = mode::kOnline;
  GmMng::eventFlag = true;
  if (NetMng::mng)
    NetMng::mng->Init(NetMng::kOnline);
  else
    tv::log::warn("ModalMng::EventAdVideoAdEnd: no room service to start the event match");
}

}  // namespace talvorine
