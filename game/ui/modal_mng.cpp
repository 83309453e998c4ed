/*
 * Runs the game's modal dialogs: containers keyed by type share one host object, and a list of
 * open types decides which is on top. Init fills a dialog through OpenStep, then shows it together
 * with the host. Close takes it off the list and hands control to the dialog beneath, or hides the
 * host and clears CmnMng::processFlag when none is left. Button handlers reach the live manager
 * through the static mng. NoticeType and AlertType must be set before Init, since the fill steps
 * choose their texts by them. The result dialog also adjusts the match's coins and score after a
 * reward video.
 */
#include "game/ui/modal_mng.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/online_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/custom_mng.hpp"
#include "game/ui/shop_mng.hpp"
#include "protocol/backend.hpp"

namespace talvorine {
namespace {

// With no running App there is no device to ask, so the texts fall back to English.
bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

const char* tr(const char* en, const char* ja) {
  return japanese() ? ja : en;
}

struct NoticeEntry {
  std::string_view type;
  const char* en;
  const char* ja;
};
constexpr std::array<NoticeEntry, 2> kNotices = {{
    {notice::kFriendCancel, "Friend canceled. \nPlease start again.",
     "フレンドがキャンセルしました。\n最初からやり直してください。"},
    {notice::kErrorEnd, "Some error occurred. \nPlease start again.",
     "エラーが発生しました。\n最初からやり直してください。"},
}};

struct AlertEntry {
  std::string_view type;
  const char* en;
  const char* ja;
  const char* buttonEn;
  const char* buttonJa;
};
// kEventAdOver has no row here because its text contains a countdown; AlertInit builds that one
// separately.
constexpr std::array<AlertEntry, 5> kAlerts = {{
    {alert::kNetworkError, "Network connect error.\nPlease try again.",
     "ネットワークエラーが発生しました。\n再度お試しください。", "ReConnect", "再試行"},
    {alert::kFriendRoomFailed, "Friend room create failed.\nPlease try again later.",
     "フレンドルームを作れませんでした。\n時間を置いて再度お試しください。", "CLOSE", "CLOSE"},
    {alert::kOnlineRoomFailed, "Failed start games.\nPlease try again later.",
     "ゲームを開始できませんでした。\n時間を置いて再度お試しください。", "CLOSE", "CLOSE"},
    {alert::kEventAdNotReady, "No video ads to play.\nPlease try again later.",
     "再生できる動画広告がありません。\n時間を空けてお試しください。", "CLOSE", "CLOSE"},
    {alert::kEventEnd, "This event has ended.\nPlease wait for the next event.",
     "このイベントは終了しています。\n次回開催をお待ちください。", "CLOSE", "CLOSE"},
}};

// "EventAdOver": the time left until the next UTC midnight.
std::string eventAdOverText(bool ja) {
  const DateTime now = date_time::now();
  // Both casts truncate, so leftover seconds are dropped. At 21:30:45 the remainder is 2h 29m 15s:
  // hours give 2, total minutes 149 % 60 give 29, and the text reads "2h 29min". Exactly at
  // midnight it reads "24h 0min".
  const auto left = date_time::midnight(now) + std::chrono::days{1} - now;
  const auto h = std::to_string(std::chrono::duration_cast<std::chrono::hours>(left).count());
  const auto m =
      std::to_string(std::chrono::duration_cast<std::chrono::minutes>(left).count() % 60);
  if (ja)
    return "上限に達しています。\n\nショップでチケットを購入するか、\n回復までお待ちください。\n\n"
           "回復まで" +
           h + "時間" + m + "分";
  return "Reached the upper limit.\n\nPlease buy a ticket in the shop menu\nor wait until "
         "recovery.\n\n" +
         h + "h " + m + "min to recovery";
}

// Skips a handle whose object is gone or was never set, so callers can pass optional scene parts
// without checking them first.
template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

void setText(const tv::Handle<tv::Text>& h, const std::string& value) {
  if (tv::Text* t = h.get()) t->text = value;
}

// Whether the key opens the dialog with a click of its own (the others are
// opened by the game, or by a control that already clicked).
bool clicksOnOpen(const std::string& type) {
  return type == dialog::kHowto || type == dialog::kDesign || type == dialog::kSetting ||
         type == dialog::kCoinGet;
}

}  // namespace

void ModalMng::resetStatics() {
  mng = nullptr;
  NoticeType.clear();
  AlertType.clear();
}

ModalMng::ModalMng(const ModalScene& scene) {
  // Set before any handler is wired, because the handlers look the manager up through mng instead
  // of capturing this.
  mng = this;
  ModalObj = scene.host;
  // Every known key gets an entry, even an empty one. That lets Init tell an unknown type from a
  // known dialog that has no container in this scene.
  for (const char* key : kTypes) contentsDict[key] = {};
  contentsDict[dialog::kRetry] = scene.retryContent;
  contentsDict[dialog::kResult] = scene.resultContent;
  contentsDict[dialog::kCoinGet] = scene.coinGetContent;
  contentsDict[dialog::kNotice] = scene.noticeContent;
  contentsDict[dialog::kAlert] = scene.alertContent;
  contentsDict[dialog::kDesign] = scene.designContent;
  contentsDict[dialog::kShop] = scene.shopContent;

  for (tv::Text* t : scene.retryText) RetryText.emplace_back(t);
  RetryTextJp = scene.retryTextJp;
  RetryReturnBtn = scene.retryReturnBtn;
  RetryDeclineBtn = scene.retryDeclineBtn;
  ResultText = scene.resultText;
  ResultScoreContent = scene.resultScoreContent;
  ResultScoreText = scene.resultScoreText;
  ResultAdDiscriptText = scene.resultAdDiscriptText;
  ResultAdButtonObj = scene.resultAdButtonObj;
  ResultCloseButtonObj = scene.resultCloseButtonObj;
  GetCoinCnt = scene.getCoinCnt;
  GetGetX2Btn = scene.getGetX2Btn;
  NoticeText = scene.noticeText;
  NoticeCloseBtn = scene.noticeCloseBtn;
  AlertText = scene.alertText;
  AlertButtonText = scene.alertButtonText;
  AlertButton = scene.alertButton;

  // The handlers go through mng so that a tap after this manager is gone
  // does nothing (the destructor also unhooks them).
  Wire(RetryReturnBtn, [] {
    if (GmMng::mng)
      GmMng::mng->BallReset();
    else
      tv::log::warn("take-back pressed with no match");
  });
  Wire(RetryDeclineBtn, [] {
    if (mng) mng->RetryCloseControl(true);
  });
  Wire(ResultAdButtonObj, [] {
    if (mng) mng->ResultVideoAd();
  });
  Wire(ResultCloseButtonObj, [] {
    if (mng) mng->ResultClose();
  });
  Wire(GetGetX2Btn, [] {
    if (mng) mng->GetCoinX2BtnControl();
  });
  Wire(NoticeCloseBtn, [] {
    if (mng) mng->CloseBtnControl();
  });
  Wire(AlertButton, [] {
    if (mng) mng->OnAlertButton();
  });
  WireMenuDialogs(scene);

  // Runs after the containers are registered, so a scene saved with a dialog left visible still
  // starts with all of them and the host hidden.
  for (auto& [key, content] : contentsDict) show(content, false);
  show(ModalObj, false);
}

ModalMng::~ModalMng() {
  for (const auto& b : wired_)
    if (tv::Button* btn = b.get()) btn->onClick = nullptr;
  // A newer manager may already have put itself in mng; clearing it unconditionally would
  // disconnect that one.
  if (mng == this) mng = nullptr;
}

// Replaces the button's click handler and remembers the handle so the destructor can unhook it. A
// missing button is skipped and not recorded.
void ModalMng::Wire(const tv::Handle<tv::Button>& b, std::function<void()> fn) {
  if (tv::Button* btn = b.get()) {
    btn->onClick = std::move(fn);
    wired_.push_back(b);
  }
}

bool ModalMng::IsShown() const {
  tv::Image* host = ModalObj.get();
  return host && host->activeSelf();
}

void ModalMng::Click() const {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

// --- Host --------------------------------------------------------------------

void ModalMng::Init(const std::string& type) {
  // Both rejections come before processFlag is set and the list is touched, so a refused request
  // leaves the current dialogs as they were.
  auto it = contentsDict.find(type);
  if (it == contentsDict.end()) {
    tv::log::warn("ModalMng::Init: unknown dialog '{}'", type);
    return;
  }
  if (!it->second) {
    // Opening it would lock input behind an invisible dialog.
    tv::log::warn("ModalMng::Init: dialog '{}' has no container", type);
    return;
  }
  CmnMng::processFlag = true;
  // Over another dialog: drawn above it, dimming it, taking its taps.
  std::erase(openDialogs_, type);
  // The type was taken off the list first, so reopening the only open dialog does not count as
  // lying over another one, and no type is listed twice.
  const bool over = !openDialogs_.empty();
  contType = type;
  nowObject = it->second;
  if (tv::UiNode* c = nowObject.get()) {
    // The child count as index moves the container behind its last sibling in the list, which is
    // what draws it on top.
    c->setSiblingIndex(static_cast<int>(c->parent() ? c->parent()->children().size() : 0));
    // The colour is set on each opening because the same container may be the bottom dialog once
    // and an upper one next time. An alert over the result gets 45% black; an alert on its own
    // gets a clear backdrop.
    if (auto* scrim = dynamic_cast<tv::Image*>(c))
      scrim->color = over ? tv::Color{0, 0, 0, 0.45f} : tv::Color{0, 0, 0, 0};
  }
  if (clicksOnOpen(type)) Click();
  openDialogs_.push_back(type);
  // Filled while still hidden, so the previous opening's texts don't flash up. A fill step must
  // not call Close: a listed dialog whose container is not yet active would be dropped from the
  // list there.
  OpenStep(type);
  show(nowObject, true);
  show(ModalObj, true);
}

// Runs the fill step of one dialog. The kDesign and kShop branches also test for their manager, so
// the last branch is reached only when that manager is absent. A type with no branch opens with
// its content unchanged.
void ModalMng::OpenStep(const std::string& type) {
  if (type == dialog::kRetry)
    RetryInit();
  else if (type == dialog::kCoinGet)
    GetCoinInit();
  else if (type == dialog::kNotice)
    NorticeInit();
  else if (type == dialog::kResult)
    ResultInit();
  else if (type == dialog::kAlert)
    AlertInit();
  else if (type == dialog::kHowto)
    HowtoInit();
  else if (type == dialog::kSetting)
    SettingInit();
  else if (type == dialog::kReview)
    ReviewInit();
  else if (type == dialog::kEventAd)
    EventAdInit();
  else if (type == dialog::kDesign && CustomMng::mng)
    CustomMng::mng->Init();
  else if (type == dialog::kShop && ShopMng::mng)
    ShopMng::mng->Init();
  else if (type == dialog::kDesign || type == dialog::kShop)
    tv::log::warn("ModalMng::Init: no manager fills '{}'", type);
}

void ModalMng::CloseBtnControl() {
  Click();
  // A copy is needed because Close may set contType to the dialog underneath, and the checks below
  // are about the one just closed.
  const std::string type = contType;
  Close(type);
  if (type == dialog::kDesign) RestorePreview();
  // The collection and the shop change the record; keep it and mirror it.
  if ((type == dialog::kDesign || type == dialog::kShop) && DataMng::mng) DataMng::mng->Save(true);
}

void ModalMng::RestorePreview() {
  if (DataMng::mng)
    DataMng::mng->ApplyDesigns();
  else
    tv::log::warn("ModalMng: no record manager to restore the designs from");
  if (UiMng::mng) {
    show(UiMng::mng->StartTop, true);
    show(UiMng::mng->StartMenus, true);
  }
}

// Closes one dialog, which need not be the top one. With the result open beneath an alert, closing
// the alert makes the result current again and keeps the lock; closing the result then hides the
// host and releases it.
void ModalMng::Close(const std::string& type) {
  if (auto it = contentsDict.find(type); it != contentsDict.end()) show(it->second, false);
  std::erase(openDialogs_, type);
  // A dialog hidden some other way is no longer open.
  std::erase_if(openDialogs_, [this](const std::string& t) {
    const tv::UiNode* c = contentsDict[t].get();
    return !c || !c->activeSelf();
  });
  if (!openDialogs_.empty()) {
    // The dialog below is still to be finished: it keeps the host and the lock.
    contType = openDialogs_.back();
    nowObject = contentsDict[contType];
    CmnMng::processFlag = true;
    return;
  }
  CmnMng::processFlag = false;
  show(ModalObj, false);
}

void ModalMng::Update() {
  // With the host hidden no dialog needs refreshing, so this time goes to ReviewCheck instead.
  if (!IsShown()) {
    ReviewCheck();
    return;
  }
  if (contType == dialog::kResult) {
    // Readiness can change while the dialog is open, so it is polled. This only switches whether
    // the button reacts; its visibility is decided by ShowResultVideo.
    if (tv::Button* b = ResultAdButtonObj.get()) b->interactable = CmnMng::RewardVideoIsReady;
  }
  if (contType == dialog::kSetting) MarvoltObjUpdate();
}

// --- Retry -------------------------------------------------------------------

void ModalMng::RetryInit() {
  // Other languages keep the texts already in the scene. The loop stops at the shorter of the two
  // lists.
  if (!japanese()) return;
  for (size_t i = 0; i < RetryText.size() && i < RetryTextJp.size(); ++i)
    setText(RetryText[i], RetryTextJp[i]);
}

void ModalMng::RetryCloseControl(bool result) {
  Click();
  // Closed before the match is told, so a dialog opened by ResultManage does not find the retry
  // dialog still listed beneath it.
  Close();
  if (!result) return;
  if (GmMng::mng)
    GmMng::mng->ResultManage(false);
  else
    tv::log::warn("ModalMng::RetryCloseControl: no match to take the result of");
}

// --- Result ------------------------------------------------------------------

void ModalMng::ShowResultVideo(bool video) {
  show(ResultAdDiscriptText, video);
  show(ResultAdButtonObj, video);
  show(ResultCloseButtonObj, !video);
}

void ModalMng::ResultInit() {
  show(ResultScoreContent, true);
  ResultVideoCount = 0;
  // tempScore is the loss still outstanding. Videos reduce it while getScore keeps the full amount
  // until the second one.
  tempScore = GmMng::getScore;
  setText(ResultScoreText, std::to_string(GmMng::getScore));
  setText(ResultText, GmMng::winFlag ? "YOU WIN!!" : "YOU LOSE...");
  setText(ResultAdDiscriptText, GmMng::winFlag
                                    ? tr("Watch video ad and reward will be doubled.",
                                         "動画広告を最後まで見ると獲得報酬が2倍になります")
                                    : tr("Watch video ad and decreasing will be half.",
                                         "動画広告を最後まで見ると減算を半分にできます"));
  ShowResultVideo(CmnMng::RewardVideoIsReady);
}

void ModalMng::ResultVideoAd() {
  Click();
  CmnMng::RewardType = reward::kResult;
  if (CmnMng::mng)
    CmnMng::mng->RewardVideoPlay();
  else
    tv::log::warn("ModalMng::ResultVideoAd: no rewarded videos in this game");
}

void ModalMng::ResultVideoAdEnd() {
  // Counted before the routine starts, so the routine sees 1 for the first video after ResultInit
  // and 2 for the second.
  ++ResultVideoCount;
  tv::App::current().routines().start(ResultVideoAdEndContinue(), this);
}

// Without a backend manager it only logs and finishes, so the awaiting routine still applies its
// local changes.
tv::Routine ModalMng::SendEventScore(int score, const char* type) {
  if (!DatabaseMng::mng) {
    tv::log::warn("event score {} ({}) not sent: no backend manager", score, type);
    co_return;
  }
  co_await DatabaseMng::mng->SendEventScoreData(DataMng::UserData.ID, score,
                                                DataMng::UserData.NetRoomID, type);
}

// Applies a watched video. A win doubles the coins and sends the score once more. A loss is
// reduced in two steps: with getScore 25 and getCoins 25, the first video sends -12, leaving 12
// coins and tempScore 13; the second sends -13 and zeroes everything. The two sends add up to
// exactly 25, even for odd scores.
tv::Routine ModalMng::ResultVideoAdEndContinue() {
  if (GmMng::winFlag) {
    GmMng::getCoins *= 2;
    co_await SendEventScore(GmMng::getScore, tvp::backend::score_type::kVideo1);
    setText(ResultScoreText, std::to_string(2 * GmMng::getScore));
    ShowResultVideo(false);
  } else if (ResultVideoCount <= 1) {
    GmMng::getCoins /= 2;
    int a = GmMng::getScore / 2;
    co_await SendEventScore(-a, tvp::backend::score_type::kVideo1);
    tempScore -= a;
    // A loss of 1 halves to 0 but leaves tempScore at 1, so the second video is still offered.
    // Only when both values are zero is there nothing left to reduce.
    if (GmMng::getCoins != 0 || GmMng::getScore != 0)
      setText(ResultAdDiscriptText, tr("Watch video ad again and decreasing will be none.",
                                       "もう一度動画広告を見ると減算を0にできます"));
    else
      ShowResultVideo(false);
    setText(ResultScoreText, std::to_string(tempScore));
  } else {
    co_await SendEventScore(-tempScore, tvp::backend::score_type::kVideo2);
    tempScore = GmMng::getScore = GmMng::getCoins = 0;
    ShowResultVideo(false);
    setText(ResultScoreText, "0");
  }
  // A zero KeepCoin is left at zero; a nonzero one is brought in line with the adjusted coins
  // before the record is saved.
  if (DataMng::UserData.KeepCoin != 0) DataMng::UserData.KeepCoin = GmMng::getCoins;
  if (DataMng::mng) DataMng::mng->Save(false);
}

void ModalMng::ResultClose() {
  if (GmMng::mng)
    GmMng::mng->ResultContinue();
  else
    tv::log::warn("ModalMng::ResultClose: no match to continue");
  CloseBtnControl();
}

// --- Free-coin gift ----------------------------------------------------------

void ModalMng::GetCoinInit() {
  int r = tv::App::hasCurrent() ? tv::App::current().random().range(0, 99) : 0;
  // r below 50 gives 100 coins, 50 to 79 gives 200, 80 to 94 gives 300, and 95 up gives 500; a
  // draw of 83 therefore gives 300. Without an App r is 0 and the gift is 100.
  getCoin = r < 50 ? 100 : r < 80 ? 200 : r < 95 ? 300 : 500;
  show(GetGetX2Btn, true);
  setText(GetCoinCnt, std::to_string(getCoin));
  // The time and the wait flag are stored on opening, so leaving without pressing the button does
  // not undo them.
  DataMng::FreeCoinGetTime = date_time::now();
  DataMng::PresentWaitFlag = true;
  if (DataMng::mng) DataMng::mng->Save(false);
}

void ModalMng::GetCoinX2BtnControl() {
  // Pays once per opening: the button hides itself until the next one.
  tv::Button* b = GetGetX2Btn.get();
  // activeInHierarchy also covers a hidden parent, so a call while the whole dialog is closed is
  // refused too.
  if (!b || !b->activeInHierarchy()) {
    tv::log::warn("ModalMng::GetCoinX2BtnControl: the gift dialog is not open");
    return;
  }
  b->setActive(false);
  Click();
  getCoin *= 2;
  if (UiMng::mng)
    UiMng::mng->CoinCount(getCoin);
  else
    tv::log::warn("ModalMng::GetCoinX2BtnControl: no screen manager to add {} coins", getCoin);
  Close();
}

// --- Notice ------------------------------------------------------------------

void ModalMng::NorticeInit() {
  for (const NoticeEntry& n : kNotices)
    if (n.type == NoticeType) {
      setText(NoticeText, tr(n.en, n.ja));
      return;
    }
  // An unmatched type leaves the label's previous text in place.
  tv::log::warn("ModalMng::NorticeInit: unknown notice '{}'", NoticeType);
}

}  // namespace talvorine

namespace talvorine {

// --- Alert -------------------------------------------------------------------

void ModalMng::AlertInit() {
  const bool ja = japanese();
  if (AlertType == alert::kEventAdOver) {
    setText(AlertText, eventAdOverText(ja));
    setText(AlertButtonText, "CLOSE");
    return;
  }
  for (const AlertEntry& a : kAlerts)
    if (a.type == AlertType) {
      setText(AlertText, ja ? a.ja : a.en);
      setText(AlertButtonText, ja ? a.buttonJa : a.buttonEn);
      return;
    }
  tv::log::warn("ModalMng::AlertInit: unknown alert '{}'", AlertType);
}

// Closes the alert, then acts on AlertType: repeats failed requests, returns to the friend view or
// reports the event closed. The remaining types only close.
void ModalMng::OnAlertButton() {
  Click();
  // Closed first, so a repeat that fails at once can raise the alert again.
  Close(dialog::kAlert);
  if (AlertType == alert::kNetworkError) {
    // The static list is emptied before anything is repeated, so the loop walks its own copy, and
    // entries added during the repeats stay for the next alert.
    const std::vector<std::string> failed = std::exchange(DatabaseMng::failedTypes, {});
    for (const std::string& type : failed) {
      if (type == request::kSetUserData) {
        if (DataMng::mng) DataMng::mng->Save(true);
      } else if (type == request::kSearchEventData) {
        if (DatabaseMng::mng)
          tv::App::current().routines().start(DatabaseMng::mng->SearchEventData(), this);
      }
    }
  } else if (AlertType == alert::kFriendRoomFailed) {
    if (OnlineMng::mng) OnlineMng::mng->Init(online_view::kFriendIndex);
  } else if (AlertType == alert::kEventEnd) {
    if (OnlineMng::mng) OnlineMng::mng->EventClosed();
  }
}

}  // namespace talvorine
