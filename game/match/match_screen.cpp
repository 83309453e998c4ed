// The match screen's dressing, taken out of the set-up so the flow reads as
// steps. Design numbers outside their tables give the nearest design.
#include "game/match/match_screen.hpp"

#include <cstdlib>
#include <string>

#include "engine/app/app.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/style.hpp"

namespace talvorine::match_screen {
namespace {

// A side's level as the header shows it; no level shows nothing.
std::string RankText(const std::string& rank) {
  return rank.empty() ? "" : "Lv " + rank;
}

// Arrays here are indexed by side number, 1 or 2, so the player's slot follows playerTurn.
// RivalName is read as it stands and must be set before this call.
void nameSides(GmMng& gm, const std::string& rivalRank) {
  const auto& u = DataMng::UserData;
  const int me = GmMng::playerTurn, rival = GmMng::rivalTurn;
  if (auto* t = gm.TopNames[me].get()) t->text = u.Name;
  if (auto* t = gm.TopRanks[me].get()) t->text = RankText(std::to_string(u.Rank));
  if (auto* t = gm.TopNames[rival].get()) t->text = DataMng::RivalName;
  if (auto* t = gm.TopRanks[rival].get()) t->text = RankText(rivalRank);
}

// "pvc", "pvp": both sides play the player's design, home and away colours.
void dressLocal(GmMng& gm) {
  auto& d = *DataMng::mng;
  const size_t m = DesignAssets::BallIndex(DataMng::UserData.BallNo);
  for (int side = 1; side <= 2; ++side)
    if (auto* icon = gm.TopBalls[side].get()) {
      // Both sides share design m; the separate home and away tables are what tell them apart.
      icon->sprite = side == 1 ? d.BallSprite[m] : d.BallSpriteAway[m];
      icon->color = side == 1 ? d.BallClrHome[m] : d.BallClrAway[m];
    }
  d.DressBalls(m, m);
  DataMng::RivalName = GmMng::playMode == mode::kPvc ? "CPU" : "GUEST";
  // The empty level blanks the rival's label, so a level from an earlier online match cannot
  // linger.
  nameSides(gm, "");
}

// "online", "friend", "offline": each side its own design; side 1 is home.
void dressOnline(GmMng& gm) {
  auto& d = *DataMng::mng;
  nameSides(gm, DataMng::RivalRank);
  gm.LimitTimes[1] = gm.LimitTimes[2] = NetMng::GmTimeLimit;
  for (int side = 1; side <= 2; ++side)
    if (auto* bar = gm.TimeBars[side].get()) bar->fillAmount = 1;
  d.DressStage(DesignAssets::StageIndex(GmMng::stgNo));
  if (auto* bg = UiMng::mng ? UiMng::mng->Background.get() : nullptr)
    bg->sprite = d.Backgrounds[DesignAssets::BackIndex(GmMng::backNo)];
  const size_t m = DesignAssets::BallIndex(DataMng::UserData.BallNo);
  // RivalBall is text; an empty or non-numeric one reads as 0 before the index lookup.
  const size_t r = DesignAssets::BallIndex(std::atoi(DataMng::RivalBall.c_str()));
  // Home is side 1, whoever plays it. If the player moves second with design 3 and the rival has
  // 5, home is 5 and away is 3.
  const size_t home = GmMng::playerTurn == 1 ? m : r;
  const size_t away = GmMng::playerTurn == 1 ? r : m;
  if (auto* icon = gm.TopBalls[1].get()) {
    icon->sprite = d.BallSprite[home];
    icon->color = d.BallClrHome[home];
  }
  if (auto* icon = gm.TopBalls[2].get()) {
    icon->sprite = d.BallSpriteAway[away];
    icon->color = d.BallClrAway[away];
  }
  if (auto* bar = gm.TimeBars[1].get()) bar->color = d.BallClrHome[home];
  if (auto* bar = gm.TimeBars[2].get()) bar->color = d.BallClrAway[away];
  d.DressBalls(home, away);
  // ShowMatch hides the time bars for every mode, so the dressing has to come after it or they
  // stay hidden.
  show(gm.TimeBarObj, true);
}

}  // namespace

bool japanese() {
  return tv::App::current().device().isJapanese();
}

void click() {
  DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

void ShowMatch(GmMng& gm) {
  const std::string& m = GmMng::playMode;
  if (auto* ui = UiMng::mng) {
    show(ui->StartTop, false);
    show(ui->GmTop, true);
    show(ui->StartMenus, false);
    show(ui->GmMenus, true);
    show(ui->ResultMenus, false);
    show(ui->LogoImage, false);
    show(ui->GmInfo, true);
  }
  show(gm.ReturnBtns[0], m == mode::kPvc);
  // The return button starts out disabled even in "pvc", where it is visible.
  interact(gm.ReturnBtns[0], false);
  show(gm.TimeBarObj, false);
  show(gm.RetryBtn, m == mode::kPvc || m == mode::kPvp);
  show(gm.ExitBtn, m == mode::kPvp);
  show(gm.GiveUpBtn, mode::online(m));
  if (auto* ui = UiMng::mng)
    if (auto* menus = ui->GmMenus.get()) style::arrangeRow(*menus);
}

void ShowResultHeader() {
  // Only the headers and the match menu change here; ResultContinue shows the result menu later,
  // after any result dialog.
  if (auto* ui = UiMng::mng) {
    show(ui->GmTop, false);
    show(ui->GmMenus, false);
    show(ui->StartTop, true);
  }
}

void DrawGuest(tv::Random& random) {
  const auto& u = DataMng::UserData;
  DataMng::RivalName = "GUEST USER";
  const int n = static_cast<int>(DataMng::dummyRivals.size());
  // About one guest in four gets a listed name. With 10 names r runs from 0 to 39: 0 to 9 pick a
  // name, the rest keep "GUEST USER".
  const int r = random.range(0, 4 * n - 1);
  if (r < n) DataMng::RivalName = std::string(DataMng::dummyRivals[static_cast<size_t>(r)]);
  // The level reaches at most 9 above the player's and never passes 98: level 5 draws 1 to 14,
  // level 89 draws 1 to 98, and from 90 the top stays at 98.
  DataMng::RivalRank =
      std::to_string(u.Rank < 90 ? random.range(1, u.Rank + 9) : random.range(1, 98));
  DataMng::RivalBall = std::to_string(random.range(0, DesignAssets::kBallDesigns - 1));
}

void DressSides(GmMng& gm) {
  if (mode::online(GmMng::playMode))
    dressOnline(gm);
  else
    dressLocal(gm);
  auto& d = *DataMng::mng;
  // Taken after the side dressing, which has called DressBalls with this match's designs.
  gm.BallMaterials[1] = d.BallGmHome;
  gm.BallMaterials[2] = d.BallGmAway;
}

void HighlightTurn(GmMng& gm) {
  for (int side = 1; side <= 2; ++side) {
    const float a = side == GmMng::turnNo ? 1.0f : 0.4f;
    if (auto* t = gm.TopNames[side].get()) t->color = {1, 1, 1, a};
    // Only alpha changes, so the icon keeps its design's tint. DressSides assigns the whole
    // colour, so the highlight must be applied again after it.
    if (auto* b = gm.TopBalls[side].get()) b->color.a = a;
  }
}

}  // namespace talvorine::match_screen
