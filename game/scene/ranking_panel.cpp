/*
 * Lays out the ranking card with its two views, and offers the period label and the trophy drawing
 * to other code. buildRankingPanel creates the canvas, scrim, framed area and card, then lets
 * buildTop and buildRanking add one view each to the same card, storing the references in a shared
 * RankingPanel. Both views and the scrim are left inactive, so to show something a caller has to
 * activate the scrim and one view. Titles, scores and rows are left blank or as placeholders for
 * the caller to fill. Positions are worked out from a few shared sizes, so that the list, its
 * column heads and the pinned row stay aligned.
 */
#include "game/scene/ranking_panel.hpp"

#include <cctype>
#include <string>
#include <string_view>

#include "game/online/ranking_node_mng.hpp"
#include "game/scene/anchors.hpp"
#include "game/ui/style.hpp"
#include "protocol/backend.hpp"

namespace talvorine {
namespace {

using style::darker;
using style::Tr;
using style::withAlpha;

using anchor::at;
using anchor::left;
using anchor::right;
using anchor::top;
using tv::RectLayout;
namespace s = style;

constexpr float kCardW = 600;
constexpr float kHeadH = 140;  // badge, title and rule above a view's body
constexpr float kListW = 560;
constexpr float kRowSide = 12;  // a row's margin inside the list (the rows' own)
constexpr float kOwnRowH = 92;
constexpr float kOwnRowBottom = 24;

// A rect spanning its parent's height below `topGap` and above `bottomGap`,
// `w` wide and centred across.
RectLayout column(float w, float topGap, float bottomGap) {
  // The height is relative to the parent, hence the negative size: gaps of 184 and 150 take 334
  // off, so a parent 800 high gives a column of 466.
  return {{0.5f, 0}, {0.5f, 1}, {0.5f, 0}, {0, topGap}, {w, -(topGap + bottomGap)}};
}

// A view's body: the card below its head, children placed from its centre.
tv::UiNode* body(tv::Object& card, const std::string& name) {
  // Shrinking by 140 and moving the centre down by 70 lowers the top edge by 140 and leaves the
  // bottom edge where it was.
  return s::node(card, name, {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, kHeadH / 2}, {0, -kHeadH}});
}

// A period control: the key upper-cased, a lip below for depth.
tv::Button* periodButton(tv::Object& parent, int index, std::string_view key, RectLayout rect) {
  // Relies on the period keys alternating between the current period and its counterpart;
  // reordering them would put the highlight colour on the wrong buttons.
  const bool current = index % 2 == 0;  // today, this week, this month
  const tv::Color color = current ? s::kSecondary : s::kSurfaceHigh;
  const std::string name = "RankingPeriodBtn" + std::to_string(index);
  // The lip has the button's size but sits 6 lower and is added first, so just its bottom strip
  // shows. It is a sibling of the button, so hiding or moving the button alone leaves the lip
  // behind.
  RectLayout lip = rect;
  lip.position.y += 6;
  s::panel(parent, name + "Lip", lip, darker(color, 0.7f), 22);
  auto* b = s::button(parent, name, rect, PeriodLabel(key), color, s::kText, 26);
  b->cornerRadius = 22;
  // Covers the upper third or so of the button (0.34 * 86 is about 29 units) and goes to sibling
  // index 0, so that it lies behind the label and does not veil it.
  s::panel(*b, "Gloss", {{0, 0}, {1, 0}, {0.5f, 0}, {0, 5}, {-24, rect.size.y * 0.34f}},
           withAlpha({1, 1, 1, 1}, 0.08f), 14)
      ->setSiblingIndex(0);
  return b;
}

// Three steps of a podium standing on `floor` (y from the centre of
// `parent`), each with its place's crown and number: 2, 1, 3 from the left.
void podium(tv::Object& parent, float floor) {
  // The pitch exceeds the step's width by 8, which is the gap between steps. kHeights runs
  // parallel to kPlaces, left to right, so the middle entry of both belongs to first place.
  constexpr float kStepW = 110, kPitch = 118;
  constexpr int kPlaces[] = {2, 1, 3};
  constexpr float kHeights[] = {52, 72, 40};
  for (int i = 0; i < 3; ++i) {
    const int place = kPlaces[i];
    const tv::Color color = s::kPlaceColors[static_cast<size_t>(place - 1)];
    // Steps stand at x = -118, 0 and 118.
    const float x = kPitch * static_cast<float>(i - 1), h = kHeights[i];
    const std::string n = std::to_string(place);
    // The centre is half a height above the floor, so steps of different heights share one base
    // line. For first place on a floor at -192 that is -192 - 36 = -228.
    auto* step =
        s::panel(parent, "PodiumStep" + n, at(x, floor - h / 2, kStepW, h), s::kSurfaceHigh, 10);
    s::panel(*step, "PodiumTop", top(0, kStepW, 6), color, 3);
    s::text(*step, "PodiumPlace", at(0, 3, kStepW, h - 6), n, h > 45 ? 30 : 24, color, true);
    const float crown = place == 1 ? 56 : 44;
    auto* icon = parent.add<tv::Image>("PodiumCrown" + n);
    // The extra 2 sinks the crown slightly into the step: for first place the centre is -192 - 72
    // - 28 + 2 = -290, so its lower edge is at -262 while the step's top is at -264.
    icon->rect = at(x, floor - h - crown / 2 + 2, crown, crown);
    icon->sprite = PlaceIconTexture();
    icon->preserveAspect = true;
    icon->color = color;
  }
  // Shifted down by half its thickness, so its upper edge is exactly where the steps end.
  s::panel(parent, "PodiumFloor", at(0, floor + 2, 3 * kPitch + 30, 4), s::kLine, 2);
}

void buildTop(RankingPanel& p, tv::Image& card, const Tr& tr) {
  auto* choice = s::node(card, "RankingTopContent", RectLayout::fill());
  p.topContent = choice;
  s::text(*choice, "RankingTopTitle", top(64, 420, 52), tr("RANKING", "ランキング"), s::kFontTitle,
          s::kText, true);
  s::panel(*choice, "RankingTopRule", top(124, 90, 4), withAlpha(s::kAccent, 0.6f), 2);
  // The podium, the choice and the note, centred in the card below its head.
  auto* view = body(*choice, "RankingTopBody");
  podium(*view, -192);
  s::text(*view, "RankingTopLead", at(0, -157, 480, 30),
          tr("CHOOSE A PERIOD", "期間を選んでください"), s::kFontSmall, s::kTextDim, true);
  constexpr float kBtnW = 252, kBtnH = 86, kPitch = 104;
  // Fills two columns row by row; the integer division i / 2 gives the row. Index 3 lands at x =
  // 136, y = -89 + 104 = 15. periodBtns has six places, so kAll must not hold more keys than that.
  for (size_t i = 0; i < std::size(tvp::backend::period::kAll); ++i) {
    const float x = i % 2 == 0 ? -136.0f : 136.0f;
    const float y = -89.0f + kPitch * static_cast<float>(i / 2);
    p.periodBtns[i] = periodButton(*view, static_cast<int>(i), tvp::backend::period::kAll[i],
                                   at(x, y, kBtnW, kBtnH));
  }
  auto* note = s::panel(*view, "AttentionBox", at(0, 250, 532, 124), s::kInk, 20);
  // Centred on the note's top edge, so half of the mark stands out above it. The letter is a
  // sibling with the same rect, not a child, so the two rects must be changed together.
  s::panel(*note, "AttentionMark", {{0, 0}, {0, 0}, {0.5f, 0.5f}, {30, 0}, {26, 26}}, s::kAccent,
           13);
  s::text(*note, "AttentionMarkText", {{0, 0}, {0, 0}, {0.5f, 0.5f}, {30, 0}, {26, 26}}, "i", 18,
          s::kInk, true);
  // Empty until the caller sets it; the negative size keeps 14 units free at the sides and 10
  // above and below.
  p.attentionText =
      s::text(*note, "AttentionText", {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-28, -20}}, "", 17,
              s::kTextDim);
  choice->setActive(false);
}

// The player's own row, pinned under the list with its "YOU" tag; its
// columns line up with the rows'.
void buildOwnRow(RankingPanel& p, tv::Object& view, const Tr& tr) {
  // 560 - 2 * 12 = 536, the width the column heads use too, which lets both share the same column
  // offsets.
  constexpr float kRowW = kListW - 2 * kRowSide;
  // The outline is a panel 4 units larger both ways with the dark row laid inside it, leaving a
  // rim 2 wide. It is anchored at the view's bottom, so the row stays put whatever the card's
  // height.
  auto* edge =
      s::panel(view, "RankingUserRowEdge",
               {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0, -kOwnRowBottom}, {kRowW + 4, kOwnRowH + 4}},
               withAlpha(s::kAccent, 0.6f), 20);
  auto* row = s::panel(*edge, "RankingUserRow", {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-4, -4}},
                       s::kInk, 18);
  // Hung on the outline's top edge, half above it; that is why the row's contents are moved down a
  // little by `y`.
  auto* tag = s::panel(*edge, "RankingUserTag", {{0, 0}, {0, 0}, {0, 0.5f}, {18, 0}, {92, 26}},
                       s::kAccent, 13);
  s::text(*tag, "RankingUserTagText", RectLayout::fill(), tr("YOU", "あなた"), 15, s::kInk, true);

  constexpr float y = 5;  // below the tag
  // The place icon and the rank text share one column, both centred 40 from the row's left. The
  // icon starts hidden, so the "-" shows until a place is known.
  p.userIconImage = row->add<tv::Image>("RankingUserIconImage");
  p.userIconImage->rect = left(14, y, 52, 52);
  p.userIconImage->sprite = PlaceIconTexture();
  p.userIconImage->preserveAspect = true;
  p.userIconImage->setActive(false);
  p.userRankText =
      s::text(*row, "RankingUserRankText", left(10, y, 60, 44), "-", s::kFontBody, s::kText, true);
  p.userBallImage = row->add<tv::Image>("RankingUserBallImage");
  p.userBallImage->rect = left(80, y, 48, 48);
  p.userBallImage->cornerRadius = 24;
  p.userBallImage->color = s::kLine;
  auto* level = s::panel(*row, "RankingUserLevelBadge", left(138, y, 70, 30), s::kSurfaceHigh, 15);
  s::text(*level, "RankingUserLevelLabel", left(8, 0, 24, 24), "Lv", 15, s::kAccent, true,
          tv::TextAlign::Left);
  p.userLevelText = s::text(*level, "RankingUserLevelText", right(8, 0, 36, 24), "", 17, s::kText,
                            true, tv::TextAlign::Right);
  // Stretches with the row between the level badge and the score: 536 - 372 = 164 wide, from 220
  // to 384, just short of the score column that starts at 536 - 18 - 130 = 388. Widening either
  // column means adjusting the 372.
  p.userNameText =
      s::text(*row, "RankingUserNameText", {{0, 0.5f}, {1, 0.5f}, {0, 0.5f}, {220, y}, {-372, 36}},
              "", 22, s::kText, true, tv::TextAlign::Left);
  p.userScoreText = s::text(*row, "RankingUserScoreText", right(18, y, 130, 36), "", 28, s::kAccent,
                            true, tv::TextAlign::Right);
}

void buildRanking(RankingPanel& p, tv::Image& card, const Tr& tr) {
  auto* view = s::node(card, "RankingContent", RectLayout::fill());
  p.rankingContent = view;
  p.titleText =
      s::text(*view, "RankingTitleText", top(64, 420, 52), "", s::kFontTitle, s::kText, true);
  s::panel(*view, "RankingRule", top(124, 90, 4), withAlpha(s::kAccent, 0.6f), 2);

  // Column heads over the rows.
  constexpr float kListTop = 184, kListBottom = kOwnRowBottom + kOwnRowH + 34;
  // As wide as the pinned row and centred like it, so the offsets 10, 80 and 18 match the rank,
  // ball and score columns in buildOwnRow.
  auto* heads = s::node(*view, "RankingHeads", top(146, kListW - 2 * kRowSide, 28));
  s::text(*heads, "RankingHeadRank", left(10, 0, 60, 28), tr("RANK", "順位"), 15, s::kTextDim,
          true);
  s::text(*heads, "RankingHeadPlayer", left(80, 0, 200, 28), tr("PLAYER", "プレイヤー"), 15,
          s::kTextDim, true, tv::TextAlign::Left);
  s::text(*heads, "RankingHeadScore", right(18, 0, 130, 28), tr("SCORE", "スコア"), 15, s::kTextDim,
          true, tv::TextAlign::Right);

  p.scroll = view->add<tv::ScrollView>("RankingScroll");
  // The bottom gap is 24 + 92 + 34 = 150. The pinned row's outline reaches up to 120 and its tag
  // to 133, which leaves 17 units clear under the list.
  p.scroll->rect = column(kListW, kListTop, kListBottom);
  p.scroll->color = withAlpha(s::kInk, 0.35f);
  p.scroll->cornerRadius = 18;
  // Has no height yet because it holds no rows.
  p.scrollContent = s::node(*p.scroll, "RankingScrollviewContent", top(0, kListW, 0));
  p.scroll->content = p.scrollContent;

  // In the middle of the empty list.
  auto* caution = s::node(*view, "RankingCautionArea", column(kListW, kListTop, kListBottom));
  // Lives in an area with the list's rect but outside the scroll view, so it neither scrolls nor
  // counts among the rows.
  p.cautionText = s::text(*caution, "RankingCautionText", at(0, -20, 480, 48),
                          tr("NO DATA", "データがありません"), 34, s::kTextDim, true);
  // A child of the caution text, so switching that text on or off takes this explanation with it.
  s::text(*p.cautionText, "RankingCautionSub", at(0, 46, 480, 60),
          tr("No results for this period yet.\nPlay a match to get on the board!",
             "この期間の記録はまだありません。\n対戦してランキングに載ろう！"),
          s::kFontSmall - 2, withAlpha(s::kTextDim, 0.8f));
  p.cautionText->setActive(false);

  buildOwnRow(p, *view, tr);
  view->setActive(false);
}

}  // namespace

// Works byte by byte on a copy; spaces and digits stay as they are and an empty key gives an empty
// label. The cast to unsigned char is required, since passing a negative char to toupper is
// undefined.
std::string PeriodLabel(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every piece is scaled by the rect's width and the height is not consulted: at width 52 the
// drawing reaches from about 18 above the centre to 22 below. The pieces overlap to join up, so a
// translucent colour would show the seams.
tv::UiNode* trophyIcon(tv::Object& parent, const std::string& name, RectLayout rect,
                       tv::Color color) {
  auto* t = s::node(parent, name, rect);
  const float w = rect.size.x;
  // One handle a side, mirrored about the centre. Each reaches 0.36 of the width outwards and the
  // cup 0.28, so the inner part merges with the cup.
  for (float side : {-1.0f, 1.0f})
    s::panel(*t, "Handle", at(side * 0.3f * w, -0.16f * w, 0.12f * w, 0.26f * w), color, 0.06f * w);
  s::panel(*t, "Cup", at(0, -0.2f * w, 0.56f * w, 0.3f * w), color, 0.06f * w);
  s::panel(*t, "Bowl", at(0, -0.06f * w, 0.46f * w, 0.32f * w), color, 0.16f * w);
  s::panel(*t, "Stem", at(0, 0.16f * w, 0.1f * w, 0.2f * w), color, 0);
  s::panel(*t, "Plinth", at(0, 0.29f * w, 0.28f * w, 0.08f * w), color, 0.03f * w);
  s::panel(*t, "Base", at(0, 0.37f * w, 0.44f * w, 0.09f * w), color, 0.03f * w);
  return t;
}

RankingPanel buildRankingPanel(tv::Scene& scene, bool japanese) {
  const Tr tr{japanese};
  RankingPanel p;
  // Copied into the result, so the own row's icon can take the same colours as the podium.
  p.iconColors = s::kPlaceColors;
  p.canvas = scene.root().add<tv::Canvas>("RankingCanvas");
  p.canvas->sortOrder = kRankingSortOrder;
  // The scrim takes every tap that no control of the card takes.
  p.panel = s::panel(*p.canvas, "RankingObj", RectLayout::fill(), s::kScrim, 0);
  p.panel->raycastTarget = true;
  p.safeArea = s::node(*p.panel, "RankingSafeArea", RectLayout::fill());
  // The card fills the framed area's height, under its hanging badge.
  auto* card = s::panel(*p.safeArea, "RankingCard",
                        {{0.5f, 0}, {0.5f, 1}, {0.5f, 0.5f}, {0, 20}, {kCardW, -72}}, s::kSurface,
                        s::kRadius * 1.4f);
  // Taps between the card's controls stop at the card instead of landing on the scrim behind it.
  card->raycastTarget = true;
  // The card's height is 72 less than the area's and its centre 20 lower, which leaves 36 + 20 =
  // 56 units above it, on the badge's side, and 16 below.
  s::panel(*card, "RankingBadge", top(-44, 88, 88), s::kAccent, 44);
  trophyIcon(*card, "RankingBadgeTrophy", top(-44, 52, 52), s::kInk);
  buildTop(p, *card, tr);
  buildRanking(p, *card, tr);
  // Belongs to the card and not to a view, so it serves both; added after them, it lies over their
  // full-size nodes.
  p.closeBtn = s::button(*card, "RankingCloseBtn", {{1, 0}, {1, 0}, {1, 0}, {-20, 20}, {64, 56}},
                         "\u00D7", s::kSurfaceHigh, s::kText, s::kFontTitle);
  // Hiding the scrim hides everything under it, while the canvas itself stays active.
  p.panel->setActive(false);
  return p;
}

}  // namespace talvorine
