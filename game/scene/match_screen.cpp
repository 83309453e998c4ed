/*
 * Builds the flat screen around the board as a tree of nodes on two canvases and hands back a
 * MatchScreen of plain pointers into that tree. The main canvas gets the start menu first, then
 * the match header, the info line, the two bottom menus, the look-back card and the note; the
 * second canvas holds the cover. The match groups start hidden and the cover starts opaque, so
 * whoever receives the struct has to show the groups and clear the cover. ArrangeResultMenus
 * refits the result row when the look back comes or goes.
 */
#include "game/scene/match_screen.hpp"

#include <iterator>
#include <string>

#include "game/scene/anchors.hpp"
#include "game/scene/title_screen.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

using tv::RectLayout;
using tv::Vec2;
namespace s = style;

namespace {

using anchor::at;
using anchor::bottom;
using anchor::top;

// `side` is 1 or 2 and indexes the three-slot arrays directly, so slot 0 stays null. The two
// offsets are 304 apart and a card is 292 wide, which leaves a gap of 12 between the cards.
void sideCard(MatchScreen& m, tv::UiNode& header, int side) {
  float x = side == 1 ? -152 : 152;
  auto* card =
      s::panel(header, "SideCard" + std::to_string(side), at(x, -10, 292, 116), s::kSurface);
  card->color.a = 0.86f;
  auto* ball = card->add<tv::Image>("TopBalls[" + std::to_string(side) + "]");
  ball->rect = {{0, 0.5f}, {0, 0.5f}, {0.5f, 0.5f}, {48, -8}, {64, 64}};
  ball->cornerRadius = 32;
  m.topBalls[side] = ball;
  m.topNames[side] = s::text(*card, "TopNames[" + std::to_string(side) + "]",
                             {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {92, -22}, {192, 36}}, "", 24,
                             s::kText, true, tv::TextAlign::Left);
  m.topRanks[side] = s::text(*card, "TopRanks[" + std::to_string(side) + "]",
                             {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {92, 14}, {190, 28}}, "",
                             s::kFontSmall, s::kTextDim, false, tv::TextAlign::Left);
}

}  // namespace

void ArrangeResultMenus(tv::UiNode& row, bool withLookBack) {
  // Retry, back, share, look back: 190 each for three; for four, the look
  // back's longer label gets the room the back button's short one leaves.
  constexpr float kThree = 190, kFour[] = {140, 114, 140, 190};
  // Counts buttons, not children, and relies on the order they were added: the fourth is taken for
  // the look back. Other children, and a button past the fourth, keep their size.
  size_t i = 0;
  for (const auto& child : row.children()) {
    auto* b = dynamic_cast<tv::Button*>(child.get());
    if (!b || i >= std::size(kFour)) continue;
    if (i == 3) b->setActive(withLookBack);
    // With the look back, the widths add up to 584 and three gaps of 12 make 620, the row's full
    // width. Without it, three of 190 and two gaps of 15 make 600.
    b->rect.size.x = withLookBack ? kFour[i] : kThree;
    if (auto* t = s::label(*b)) t->fontSize = withLookBack ? s::kFontBody - 4 : s::kFontBody;
    ++i;
  }
  s::arrangeRow(row, withLookBack ? 12 : 15);
}

MatchScreen buildMatchScreen(tv::Scene& scene, bool ja) {
  MatchScreen m;
  m.canvas = scene.root().add<tv::Canvas>("Canvas");
  tv::Canvas& c = *m.canvas;

  buildStartMenu(c, ja, m);

  // Match header: one card per side, the side's clock under it.
  m.gmTop = s::node(c, "GmTop", top(24, 640, 170));
  sideCard(m, *m.gmTop, 1);
  sideCard(m, *m.gmTop, 2);
  m.timeBarObj = s::node(*m.gmTop, "TimeBarObj", RectLayout::fill());
  for (int side = 1; side <= 2; ++side) {
    // Same offset and width as the side's card, so the bar lines up with it.
    float x = side == 1 ? -152 : 152;
    auto* back = s::panel(*m.timeBarObj, "TimeBarBack" + std::to_string(side), at(x, 66, 292, 10),
                          s::kLine, 5);
    m.timeBars[side] = s::panel(*back, "TimeBars[" + std::to_string(side) + "]", RectLayout::fill(),
                                side == 1 ? s::kPrimary : s::kSecondary, 5);
  }

  // The line under the board.
  m.gmInfo = s::node(c, "GmInfo", bottom(170, 620, 80));
  m.infoText = s::text(*m.gmInfo, "InfoText", RectLayout::fill(), "", 36, s::kText, true);

  // Rows of buttons along the bottom; arrangeRow spaces the shown ones.
  auto rowBtn = [&](tv::UiNode& row, const char* name, const std::string& text, tv::Color col) {
    return s::button(row, name, at(0, 0, 190, 76), text, col, s::kText, s::kFontBody);
  };
  // Match menu: take back, retry, exit or give up.
  m.gmMenus = s::node(c, "GmMenus", bottom(40, 620, s::kButtonHeight));
  // These four share position 0, 0 until arrangeRow runs on their row; this function arranges only
  // the result row.
  m.returnBtn = rowBtn(*m.gmMenus, "ReturnBtns[0]", ja ? "1手戻す" : "UNDO", s::kSurfaceHigh);
  m.retryBtn = rowBtn(*m.gmMenus, "RetryBtn", ja ? "やり直し" : "RETRY", s::kSurfaceHigh);
  m.exitBtn = rowBtn(*m.gmMenus, "ExitBtn", ja ? "終了" : "EXIT", s::kSurfaceHigh);
  m.giveUpBtn = rowBtn(*m.gmMenus, "GiveUpBtn", ja ? "ギブアップ" : "GIVE UP", s::kSurfaceHigh);

  // Result menu.
  m.resultMenus = s::node(c, "ResultMenus", bottom(40, 620, s::kButtonHeight));
  m.resultRetryBtn =
      rowBtn(*m.resultMenus, "ResultRetryBtn", ja ? "もう一度" : "RETRY", s::kPrimary);
  m.resultBackBtn = rowBtn(*m.resultMenus, "ResultBackBtn", ja ? "戻る" : "BACK", s::kSurfaceHigh);
  m.shareBtn = rowBtn(*m.resultMenus, "ShareBtn", ja ? "シェア" : "SHARE", s::kSecondary);
  m.lookBackBtn = rowBtn(*m.resultMenus, "LookBackBtn", ja ? "振り返り" : "LOOK BACK", s::kAccent);
  s::label(*m.lookBackBtn)->color = s::kInk;
  // Needs the four buttons added in the order above, as it tells them apart by position.
  ArrangeResultMenus(*m.resultMenus, false);
  m.lookBack = buildLookBackPanel(c, ja);

  m.noteText = s::text(c, "NoteText", bottom(130, 600, 36), "", s::kFontSmall, s::kTextDim);
  // The list's type is spelled out because the pointers are of different classes. The look-back
  // card is absent since its builder already hides it.
  for (auto* n :
       std::initializer_list<tv::Object*>{m.gmTop, m.gmMenus, m.resultMenus, m.gmInfo, m.noteText})
    n->setActive(false);

  // The cover lies over everything, dialogs included.
  m.coverCanvas = scene.root().add<tv::Canvas>("CoverCanvas");
  m.coverCanvas->sortOrder = 100;
  m.cover = m.coverCanvas->add<tv::Image>("CvrImage");
  m.cover->rect = RectLayout::fill();
  // Black and taking taps from the start, so the scene begins covered.
  m.cover->color = {0, 0, 0, 1};
  m.cover->raycastTarget = true;
  return m;
}

}  // namespace talvorine
