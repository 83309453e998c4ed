/*
 * Runs the shop panel: shows the player's holdings, sells ticket packs for stones and adds a stone
 * for a watched video. The scene's buttons reach the methods through the static mng. A purchase or
 * a reward changes DataMng::UserData first, then calls DataSet() to redraw and lift the cover,
 * then saves. Handles and the other managers are checked before use, so a partly filled scene
 * still works. Init() has to run when the dialog opens, since it writes the pack texts.
 */
#include "game/ui/shop_mng.hpp"

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/names.hpp"
#include "game/scene/shop_scene.hpp"

namespace talvorine {
namespace {

void setText(const tv::Handle<tv::Text>& h, const std::string& value) {
  if (auto* t = h.get()) t->text = value;
}

bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

}  // namespace

ShopMng::ShopMng() {
  mng = this;
}

ShopMng::ShopMng(const ShopScene& s) : ShopMng() {
  ScrollView = s.scrollView;
  CoverObj = s.cover;
  HeaderStoneText = s.headerStoneText;
  StoneHoldText = s.stoneHoldText;
  FreeStoneText = s.freeStoneText;
  FreeStoneCountText = s.freeStoneCountText;
  FreeStoneBtn = s.freeStoneBtn;
  TicketHoldText = s.ticketHoldText;
  contentDict[kStone] = s.sections[0];
  contentDict[kTicket] = s.sections[1];
  menuDict[kStone] = s.tabs[0];
  menuDict[kTicket] = s.tabs[1];
  // The panel's controls answer while the dialog holds the input lock.
  for (const char* type : {kStone, kTicket})
    if (auto* b = menuDict[type].get())
      b->onClick = [type] {
        // Looks mng up at click time instead of capturing this, so a click after the shop is
        // destroyed does nothing.
        if (mng) mng->OnTopMenus(type);
      };
  if (s.freeStoneBtn)
    s.freeStoneBtn->onClick = [] {
      if (mng) mng->OnStoneVideoButton();
    };
  for (int i = 0; i < 3; ++i) {
    TicketCountTexts[i] = s.ticketCountTexts[i];
    TicketBonusTexts[i] = s.ticketBonusTexts[i];
    TicketPriceTexts[i] = s.ticketPriceTexts[i];
    TicketBuyBtns[i] = s.ticketBuyBtns[i];
    if (s.ticketBuyBtns[i])
      s.ticketBuyBtns[i]->onClick = [i] {
        if (mng) mng->OnTicketBuyButton(i);
      };
  }
}

ShopMng::~ShopMng() {
  // A newer ShopMng may already have taken the pointer; it must survive the end of this one.
  if (mng == this) mng = nullptr;
}

void ShopMng::Click() const {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

void ShopMng::Init() {
  if (auto* sv = ScrollView.get()) sv->scrollOffset = 0;
  nowContent = kStone;
  if (!initFlag) {
    initFlag = true;
    for (size_t i = 0; i < TicketBaseCount.size(); ++i) {
      const int base = TicketBaseCount[i], bonus = TicketBonusCount[i];
      // Pack 1 reads "×5", "3 + 2 BONUS" and price 10; pack 0 has no bonus, so its middle text
      // stays blank.
      setText(TicketCountTexts[i], "\u00D7" + std::to_string(base + bonus));
      setText(TicketBonusTexts[i],
              bonus == 0 ? "" : std::to_string(base) + " + " + std::to_string(bonus) + " BONUS");
      setText(TicketPriceTexts[i], std::to_string(TicketPriceCount[i]));
    }
    setText(FreeStoneText, japanese() ? "動画広告を見て獲得" : "Earn by watch Video Ads");
  }
  DataSet();
  // Plays the click sound on opening too, and replaces the zero offset set above when the section
  // exists.
  OnTopMenus(nowContent);
}

void ShopMng::DataSet() {
  const UserDataClass& u = DataMng::UserData;
  setText(HeaderStoneText, std::to_string(u.Stone));
  setText(StoneHoldText, std::to_string(u.Stone));
  setText(TicketHoldText, std::to_string(u.Ticket));
  setText(FreeStoneCountText,
          std::to_string(u.FreeStone) + " / " + std::to_string(DataMng::FreeStoneMax));
  if (auto* b = FreeStoneBtn.get()) b->interactable = FreeStoneOffered();
  // With 12 stones the packs at 3 and 10 can be bought and the one at 15 cannot.
  for (size_t i = 0; i < TicketBuyBtns.size(); ++i)
    if (auto* b = TicketBuyBtns[i].get()) b->interactable = u.Stone >= TicketPriceCount[i];
  CoverObjControl(false);
}

void ShopMng::OnTopMenus(const std::string& type) {
  Click();
  auto it = contentDict.find(type);
  if (it == contentDict.end()) {
    tv::log::warn("ShopMng::OnTopMenus: no section '{}'", type);
    return;
  }
  // An unknown type has returned by now with nowContent unchanged; an empty section handle only
  // skips the scroll.
  if (auto* sv = ScrollView.get(); sv && it->second) sv->scrollOffset = it->second->rect.position.y;
  nowContent = type;
}

void ShopMng::CoverObjControl(bool flag) {
  auto* c = CoverObj.get();
  if (!c) return;
  c->color = tv::Color{0, 0, 0, flag ? kCoverAlpha : 0.0f};
  // Shown, it takes every hit on the panel; hidden, none.
  c->setActive(flag);
}

void ShopMng::OnStoneVideoButton() {
  Click();
  CoverObjControl(true);
  CmnMng::RewardType = reward::kFreeStone;
  // Without CmnMng no video starts that could end and lift the cover, so it is lifted at once.
  if (CmnMng::mng)
    CmnMng::mng->RewardVideoPlay();
  else
    VideoAdReleased();
}

void ShopMng::ResultVideoAdEnd() {
  UserDataClass& u = DataMng::UserData;
  const DateTime now = date_time::now();
  u.Stone += 1;
  // A stone earned on a new day is not counted: the start-up reset does that.
  if (date_time::dayOfMonth(DataMng::FreeStoneGetTime) == date_time::dayOfMonth(now))
    u.FreeStone += 1;
  else
    u.FreeStone = 0;
  // Stamped after the comparison above; set earlier, the two days would always match and the count
  // would never restart.
  DataMng::FreeStoneGetTime = now;
  DataSet();
  if (DataMng::mng) DataMng::mng->Save(true);
}

void ShopMng::OnTicketBuyButton(int no) {
  if (no < 0 || no >= static_cast<int>(TicketPriceCount.size())) return;
  UserDataClass& u = DataMng::UserData;
  // The buttons already refuse a pack the stones do not cover; a stray call
  // (a test, the automation channel) must not overdraw either.
  if (u.Stone < TicketPriceCount[no]) {
    tv::log::warn("ShopMng::OnTicketBuyButton({}): {} stones do not cover {}", no, u.Stone,
                  TicketPriceCount[no]);
    return;
  }
  Click();
  CoverObjControl(true);
  u.Stone -= TicketPriceCount[no];
  // Buying pack 1 with 12 stones leaves 2 and adds 3 + 2 = 5 tickets.
  u.Ticket += TicketBaseCount[no] + TicketBonusCount[no];
  if (u.Ticket < DataMng::EventData.PlayCount && DataMng::mng) DataMng::mng->SetPushNotifications();
  DataSet();
  if (DataMng::mng) DataMng::mng->Save(true);
}

bool ShopMng::FreeStoneOffered() {
  return DataMng::UserData.FreeStone != DataMng::FreeStoneMax && CmnMng::RewardVideoIsReady;
}

void ShopMng::Update() {
  auto* b = FreeStoneBtn.get();
  auto* c = CoverObj.get();
  // While the cover is up the button keeps its state; DataSet() refreshes it when the cover goes.
  // A missing cover counts as hidden.
  if (b && b->activeInHierarchy() && !(c && c->activeSelf())) b->interactable = FreeStoneOffered();
}

void ShopMng::VideoAdReleased() {
  DataSet();
}

}  // namespace talvorine
