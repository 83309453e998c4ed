#include "game/online/online_mng.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/scene/online_panel.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {
namespace {

// The waiting texts.
constexpr const char* kConnecting = "Connecting...";
constexpr const char* kSearching = "Searching Room...";
constexpr const char* kCreating = "Creating Room...";
constexpr const char* kWaitingHost = "Waiting for player...";
constexpr const char* kWaitingGuest = "Waiting...";
// The waiting text is white, faded only through its opacity.
constexpr tv::Color kWaitColor{1, 1, 1, 1};

bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

void click() {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

void removeScreenshot() {
  if (DataMng::imagePath.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(DataMng::imagePath, ec))
    std::filesystem::remove(DataMng::imagePath, ec);
}

}  // namespace

// --- The room connection ------------------------------------------------------

void RoomLink::Init(const std::string& kind) {
  if (NetMng::mng)
    NetMng::mng->Init(kind);
  else
    tv::log::warn("OnlineMng: no room connection for '{}'", kind);
}
bool RoomLink::ConnectCheck() {
  return NetMng::mng && NetMng::mng->ConnectCheck();
}
void RoomLink::DisconnectServer() {
  if (NetMng::mng) NetMng::mng->DisconnectServer();
}
void RoomLink::ChangePlayerState(const std::string& state) {
  if (NetMng::mng) NetMng::mng->ChangePlayerState(state);
}
bool RoomLink::WaitingAlone() {
  return NetMng::mng && NetMng::mng->WaitingAlone();
}
void RoomLink::RefundEntry() {
  if (NetMng::mng) NetMng::mng->RefundEntry();
}

// --- Set-up -------------------------------------------------------------------

OnlineMng::OnlineMng(const OnlinePanel& p) {
  mng = this;
  PanelObj = p.panel;
  contentsDict[online_view::kFriend] = p.friendContent;
  contentsDict[online_view::kFriendIndex] = p.friendIndexContent;
  contentsDict[online_view::kFriendCreate] = p.friendCreateContent;
  contentsDict[online_view::kFriendEnter] = p.friendEnterContent;
  contentsDict[online_view::kMatching] = p.matchingContent;
  contentsDict[online_view::kEvent] = p.eventContent;
  contentsDict[online_view::kPast] = p.pastContent;
  WaitText = p.waitText;
  LimitTexts = {p.limitTexts[0], p.limitTexts[1]};
  WaitCancelBtn = p.waitCancelBtn;
  FriendWaitCancelBtn = p.friendWaitCancelBtn;
  RoomIdText = p.roomIdText;
  for (tv::Text* t : p.discripts) Discripts.emplace_back(t);
  DiscriptJp = p.discriptJp;
  inputField = p.inputField;
  EnterCautionText = p.enterCautionText;
  StartBtn = p.startBtn;
  ShareNoteText = p.shareNoteText;

  // The panel sets the input lock itself, so its controls are not guarded.
  Wire(p.closeBtn, [this] { CloseBtnControl(); });
  Wire(p.waitCancelBtn, [this] { CloseBtnControl(); });
  for (tv::Button* b : {p.friendWaitCancelBtn, p.createCancelBtn, p.enterBackBtn})
    Wire(b, [this] { OnCancelButton(); });
  Wire(p.createBtn, [this] { OnFriendMenuButton(friend_menu::kCreate); });
  Wire(p.enterBtn, [this] { OnFriendMenuButton(friend_menu::kEnter); });
  Wire(p.shareBtn, [this] { OnFriendMenuButton(friend_menu::kShare); });
  Wire(p.startBtn, [this] { OnFriendMenuButton(friend_menu::kStart); });
  if (tv::TextEntry* e = inputField.get())
    e->onValueChanged = [this](const std::string&) { EnterValueChanged(); };
  TakeEventViews(p);
  show(PanelObj, false);
}

OnlineMng::~OnlineMng() {
  for (const auto& b : wired_)
    if (tv::Button* btn = b.get()) btn->onClick = nullptr;
  if (tv::TextEntry* e = inputField.get()) e->onValueChanged = nullptr;
  if (fade_ && tv::App::hasCurrent()) tv::App::current().tweens().kill(fade_);
  if (mng == this) mng = nullptr;
}

void OnlineMng::Wire(tv::Button* b, std::function<void()> fn) {
  if (!b) return;
  b->onClick = std::move(fn);
  wired_.emplace_back(b);
}

bool OnlineMng::IsShown() const {
  const tv::Image* p = PanelObj.get();
  return p && p->activeInHierarchy();
}

void OnlineMng::ShowView(const std::string& key, bool on) {
  auto it = contentsDict.find(key);
  if (it != contentsDict.end()) show(it->second, on);
}

void OnlineMng::SetWaitText(const std::string& text) {
  if (tv::Text* t = WaitText.get()) t->text = text;
}

// --- Entry points from the screens ------------------------------------------------

void OnlineMng::Init(const std::string& type) {
  CmnMng::processFlag = true;  // released when the panel closes
  StopWaitingFade();
  ShowView(online_view::kMatching, false);
  contType = type;
  auto it = contentsDict.find(type);
  nowObject = it != contentsDict.end() ? it->second : tv::Handle<tv::UiNode>{};
  if (it == contentsDict.end()) tv::log::warn("OnlineMng::Init: unknown view '{}'", type);
  waitingFlag = false;
  GmMng::eventFlag = false;
  HideLimits();
  HideCancels();
  SetWaitText("");
  if (tv::Text* t = WaitText.get()) t->color = kWaitColor;
  if (type == online_view::kMatching) {
    GmMng::playMode = mode::kOnline;
    // Shown before the connection starts: a fallback the connection starts
    // at once closes the panel, and must not find it opened again after.
    show(PanelObj, true);
    net->Init(NetMng::kOnline);
    return;
  }
  if (type == online_view::kEvent) {
    EventInit();  // shows the panel itself
    return;
  }
  if (tv::TextEntry* e = inputField.get()) e->setText("");
  if (tv::Button* b = StartBtn.get()) b->interactable = false;
  show(EnterCautionText, false);
  show(nowObject, true);
  ShowView(online_view::kFriend, true);
  if (japanese())
    for (size_t i = 0; i < Discripts.size() && i < DiscriptJp.size(); ++i)
      if (tv::Text* t = Discripts[i].get()) t->text = DiscriptJp[i];
  show(PanelObj, true);
}

void OnlineMng::CloseBtnControl() {
  click();
  CloseControl();
}

void OnlineMng::OnFriendMenuButton(const std::string& type) {
  click();
  if (type == friend_menu::kCreate)
    CreateRoomContorl();
  else if (type == friend_menu::kEnter)
    EnterEnable();
  else if (type == friend_menu::kShare)
    ShareRoomContorl();
  else if (type == friend_menu::kStart)
    EnterRoomControl();
  else
    tv::log::warn("OnlineMng::OnFriendMenuButton: unknown control '{}'", type);
}

void OnlineMng::OnCancelButton() {
  click();
  show(nowObject, false);
  ShowView(online_view::kMatching, false);
  FriendDisconnect();
  // The left room's countdown, fade and cancel control go with it, so
  // neither a later wait nor the index sees them.
  HideLimits();
  StopWaitingFade();
  HideCancels();
  contType = online_view::kFriendIndex;
  nowObject = contentsDict[contType];
  show(nowObject, true);
}

// --- The waiting view -------------------------------------------------------------

void OnlineMng::WaitingRoomConnect() {
  // Held while the panel shows the wait, also when a connection started
  // without Init (the start menu's random match, an event entry by video).
  CmnMng::processFlag = true;
  // Opened by the connection itself: the wait is the panel's view, so that
  // its close ends the connection and gives back an event entry.
  if (!IsShown()) {
    contType = online_view::kMatching;
    nowObject = contentsDict[contType];
  }
  waitingFlag = true;
  SetWaitText(kConnecting);
  ShowView(online_view::kMatching, true);
  show(PanelObj, true);
}

void OnlineMng::WaitingRoomSearch() {
  SetWaitText(kSearching);
}

void OnlineMng::WaitingRoomCreate() {
  SetWaitText(kCreating);
}

void OnlineMng::WaitingRoomComplete() {
  waitingFlag = true;
  waitCnt = tv::App::current().random().range(kMinCycles, kMaxCycles);
  cancelCnt = 0;
  SetWaitText(kWaitingHost);
  Later(kCyclePause, &OnlineMng::WaitingControl);
}

void OnlineMng::WaitingControl() {
  auto& tweens = tv::App::current().tweens();
  tweens.kill(fade_);
  if (tv::Text* t = WaitText.get()) t->color = kWaitColor;
  const tv::Handle<tv::Text> text = WaitText;
  fade_ = tweens.value(
      255, 0, kFadeSeconds,
      [text](float v) {
        // Whole steps of 1/255, as an 8-bit alpha.
        if (tv::Text* t = text.get()) t->color.a = static_cast<float>(static_cast<int>(v)) / 255.0f;
      },
      {}, tv::Ease::Linear, kOpaqueHold);
  // The cycle's end is timed by the routine clock, as every other wait: a
  // tween started in a frame already moves in that frame.
  Later(kOpaqueHold + kFadeSeconds, &OnlineMng::WaitingOver);
}

void OnlineMng::WaitingOver() {
  if (GmMng::playMode == mode::kOnline) {
    const int cycles = waitCnt--;
    if (!waitingFlag) return;
    if (cycles == 1) {
      Later(kCyclePause, &OnlineMng::FallbackDue);
      return;
    }
    if (cancelCnt > 0)
      --cancelCnt;
    else if (!GmMng::eventFlag)
      show(WaitCancelBtn, true);
  }
  Later(kCyclePause, &OnlineMng::WaitingControl);
}

void OnlineMng::Later(float seconds, void (OnlineMng::*step)()) {
  auto& routines = tv::App::current().routines();
  routines.stop(cycle_);
  cycle_ = routines.start(After(seconds, step), this);
}

tv::Routine OnlineMng::After(float seconds, void (OnlineMng::*step)()) {
  co_await tv::WaitSeconds{seconds};
  cycle_ = {};  // done: the step may start the next part
  (this->*step)();
}

void OnlineMng::FallbackDue() {
  if (net->WaitingAlone())
    OfflineStart();
  else
    tv::log::info("OnlineMng: the fallback is dropped; an opponent has entered");
}

void OnlineMng::StopWaitingFade() {
  if (!tv::App::hasCurrent()) return;
  auto& app = tv::App::current();
  app.routines().stop(cycle_);
  cycle_ = {};
  app.tweens().kill(fade_);
  fade_ = 0;
  if (tv::Text* t = WaitText.get()) t->color = kWaitColor;
}

void OnlineMng::OfflineStart() {
  if (net->ConnectCheck()) net->DisconnectServer();
  GmMng::playMode = mode::kOffline;
  StopWaitingFade();
  waitingFlag = false;
  HideCancels();
  if (!GmMng::playFlag) StartGmControl();
}

void OnlineMng::StartGmControl() {
  waitingFlag = false;
  DisableContentsControl();
  // The panel's lock passes to the screen change; the cover opening onto
  // the match releases it.
  CmnMng::processFlag = true;
  if (UiMng::mng)
    UiMng::mng->CoverEnable(cover::kToGame);
  else
    tv::log::warn("OnlineMng::StartGmControl: no cover");
}

// --- Friend room, creating side -----------------------------------------------------

void OnlineMng::CreateRoomContorl() {
  GmMng::playMode = mode::kFriend;
  // Shown first: a connection that fails at once closes the panel.
  show(FriendWaitCancelBtn, true);
  net->Init(NetMng::kFriendCreate);
}

void OnlineMng::CreateRoomComplete() {
  ShowView(online_view::kMatching, false);
  if (tv::Text* t = RoomIdText.get()) t->text = GroupRoomId(DataMng::UserData.NetRoomID);
  ShowView(online_view::kFriendIndex, false);
  contType = online_view::kFriendCreate;
  nowObject = contentsDict[contType];
  show(nowObject, true);
  if (tv::Text* t = ShareNoteText.get()) t->text.clear();
  // The picture the share sheet gets: the panel with the room number.
  if (!DataMng::imagePath.empty()) {
    std::string err;
    if (!tv::App::current().screenshot(DataMng::imagePath, err))
      tv::log::debug("OnlineMng: no share picture: {}", err);
  }
  ShowLimit(0);
}

void OnlineMng::ShareRoomContorl() {
  std::string note;
  tv::App::current().share(ShareText(DataMng::UserData.NetRoomID, japanese()), DataMng::imagePath,
                           note);
  if (tv::Text* t = ShareNoteText.get()) t->text = note;
}

void OnlineMng::CreateRoomFailed() {
  ShowView(online_view::kMatching, false);
  if (net->ConnectCheck()) net->DisconnectServer();
  // Closed before the alert opens: the alert holds the lock from here.
  DisableContentsControl();
  ModalMng::AlertType = alert::kFriendRoomFailed;
  if (ModalMng::mng) ModalMng::mng->Init(dialog::kAlert);
}

// --- Friend room, entering side -----------------------------------------------------

void OnlineMng::EnterEnable() {
  GmMng::playMode = mode::kFriend;
  ShowView(online_view::kFriendIndex, false);
  contType = online_view::kFriendEnter;
  nowObject = contentsDict[contType];
  show(nowObject, true);
}

void OnlineMng::EnterValueChanged() {
  show(EnterCautionText, false);
  tv::TextEntry* e = inputField.get();
  if (!e) return;
  // A room number is digits only: anything else typed or pasted is dropped.
  std::string digits;
  for (char c : e->text())
    if (c >= '0' && c <= '9') digits += c;
  if (digits != e->text()) e->setText(digits);
  if (tv::Button* b = StartBtn.get())
    b->interactable = e->characterLimit > 0 &&
                      tv::utf8Length(e->text()) == static_cast<size_t>(e->characterLimit);
}

void OnlineMng::EnterRoomControl() {
  SetWaitText(kConnecting);
  if (tv::TextEntry* e = inputField.get()) DataMng::UserData.NetRoomID = e->text();
  net->Init(NetMng::kFriendJoin);
}

void OnlineMng::EnterRoomWait() {
  show(FriendWaitCancelBtn, true);
  show(WaitCancelBtn, false);
  ShowView(online_view::kMatching, true);
  SetWaitText(kWaitingGuest);
  ShowLimit(1);
  Later(kCyclePause, &OnlineMng::WaitingControl);
}

void OnlineMng::EnterFriendRoomFailed(const std::string& reason) {
  if (reason != enter_failure::kNotFound && reason != enter_failure::kMaxCcu)
    tv::log::info("OnlineMng: friend room not entered ({})", reason);
  if (tv::Text* t = EnterCautionText.get()) t->text = EnterFailedText(reason, japanese());
  show(EnterCautionText, true);
  ShowView(online_view::kMatching, false);
}

// --- Remaining room time ------------------------------------------------------------

std::chrono::seconds OnlineMng::RemainingTime() const {
  const auto end = roomLimitTime + std::chrono::duration_cast<tv::WallClock::TimePoint::duration>(
                                       std::chrono::duration<double>(RoomLimitTime));
  // Whole seconds, cut towards zero: 0.9 s left reads as 0 and ends the room.
  return std::chrono::duration_cast<std::chrono::seconds>(end -
                                                          tv::App::current().wallClock().now());
}

void OnlineMng::Update() {
  // Counted only while a remaining time is on screen: a room left, or a
  // match started from it, never expires behind the player's back.
  bool counting = false;
  for (const auto& h : LimitTexts)
    if (const tv::Text* t = h.get(); t && t->activeInHierarchy()) counting = true;
  if (!counting) return;
  const std::chrono::seconds left = RemainingTime();
  const std::string text = LimitText(left);
  for (const auto& h : LimitTexts)
    if (tv::Text* t = h.get()) t->text = text;
  // At or below zero, not only at zero: a device back from the background
  // finds the room's time long past.
  if (left.count() <= 0) {
    HideLimits();
    CloseControl();
  }
}

void OnlineMng::ShowLimit(int index) {
  const tv::Handle<tv::Text>& h = LimitTexts[static_cast<size_t>(index)];
  if (tv::Text* t = h.get()) {
    t->text = LimitText(RemainingTime());
    t->setActive(true);
  }
}

void OnlineMng::HideLimits() {
  for (const auto& h : LimitTexts) show(h, false);
}

void OnlineMng::HideCancels() {
  show(WaitCancelBtn, false);
  show(FriendWaitCancelBtn, false);
}

// --- Leaving ----------------------------------------------------------------------

void OnlineMng::CancelFriendRoom() {
  HideLimits();
  net->DisconnectServer();
  // Closed before the notice opens: the notice holds the lock from here.
  DisableContentsControl();
  ModalMng::NoticeType = notice::kFriendCancel;
  if (ModalMng::mng) ModalMng::mng->Init(dialog::kNotice);
}

void OnlineMng::FriendDisconnect() {
  // NetMng leaves the room once "cancel" is published.
  if (net->ConnectCheck()) net->ChangePlayerState(room::kCancel);
}

void OnlineMng::CloseControl() {
  if (contType == online_view::kMatching || contType == online_view::kEvent) {
    // An event entry closed before its match began (the player closed the
    // wait, or the app went to the background) is given back.
    net->RefundEntry();
    if (net->ConnectCheck()) net->DisconnectServer();
  } else {
    FriendDisconnect();
  }
  DisableContentsControl();
}

void OnlineMng::DisableContentsControl() {
  show(nowObject, false);
  ShowView(online_view::kFriend, false);
  ShowView(online_view::kPast, false);
  // An event load still under way stops at its next step.
  ++eventSession_;
  eventLoading_ = false;
  removeScreenshot();
  StopWaitingFade();
  // A wait shown later without Init (a random match from the start menu)
  // must not find this wait's cancel control.
  HideCancels();
  CmnMng::processFlag = false;
  show(PanelObj, false);
}

void OnlineMng::OnApplicationPause(bool paused) {
  if (paused && IsShown() && GmMng::playMode == mode::kOnline) CloseControl();
}

void OnlineMng::OnApplicationQuit() {
  if (!IsShown()) return;
  if (GmMng::playMode == mode::kFriend)
    FriendDisconnect();
  else if (net->ConnectCheck())
    net->DisconnectServer();
}

// --- Texts ------------------------------------------------------------------------

std::string OnlineMng::GroupRoomId(const std::string& id) {
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 8) out += ' ';
    out += id[i];
  }
  return out;
}

std::string OnlineMng::LimitText(std::chrono::seconds remaining) {
  const long long s = std::max<long long>(remaining.count(), 0);
  auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return "Room Limit  " + two(s / 60) + " : " + two(s % 60);
}

std::string OnlineMng::EnterFailedText(const std::string& reason, bool ja) {
  if (reason == enter_failure::kNotFound)
    return ja ? "ルームが見つかりませんでした。" : "ROOM ID not found.";
  // The service was full, or the room could not be reached at all.
  return ja ? "入室できませんでした。時間を置いて再度お試しください。"
            : "Room enter failed.Please try again later.";
}

std::string OnlineMng::ShareText(const std::string& roomId, bool ja) {
  const std::string head =
      ja ? "対戦ルームを作成しました。\nルームID：" : "Created Battle Room.\nROOM ID : ";
  return head + roomId + "\n" + share::kHashtags + "\n" + share::kShortLink;
}

}  // namespace talvorine
