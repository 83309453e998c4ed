/*
 * Lays out the shop card and hands back pointers to the parts that need updating or listening to
 * later. buildShopScene makes the fixed header and the scroll view, then passes the same ShopScene
 * and the scroll content to the two section builders, which fill in their own fields. The scroll
 * content must exist before they run, and the cover is added after them so that it lies over the
 * finished card. Texts that change start empty or as "0", while the language is settled once,
 * during the build. buildShopButton is independent of the dialog and returns its button directly.
 */
#include "game/scene/shop_scene.hpp"

#include <string>

#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using tv::RectLayout;
using tv::Vec2;

constexpr float kCardW = 600;
constexpr float kCardH = 960;
constexpr float kHeadH = 200;  // title, count and tabs above the scrolling panel
// The scroll view is 600 - 30 = 570 wide, so rows of 540 leave 15 free on either side.
constexpr float kRowW = 540;
constexpr tv::Color kStone = tv::Color::rgb(0x5CD6C8);
constexpr tv::Color kStoneDeep = tv::Color::rgb(0x2A9D8F);

// A rect hung from its parent's top edge, `y` down, centred across.
RectLayout topAt(float x, float y, float w, float h) {
  // Anchors and pivot share the top centre, so `y` is the distance between the two top edges and x
  // = 0 centres a rect of whatever width. Rows therefore stack by plain addition: one at 148 that
  // is 164 high ends at 312.
  return {{0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {x, y}, {w, h}};
}

// A stone: a faceted gem drawn as stacked rounded panels.
void stoneIcon(tv::Object& parent, const std::string& name, RectLayout at, float size) {
  // `at` places the holder, but the gem is scaled by `size` alone, so the two must be kept in step
  // by the caller. With size 72 the face is about 55 x 50 and sits 4 above the centre, which
  // leaves a thicker dark edge at the bottom.
  auto* g = style::node(parent, name, at);
  style::panel(*g, "Body", RectLayout::at({0.5f, 0.5f}, {0, 0}, {size, size}), kStoneDeep,
               size * 0.3f);
  style::panel(*g, "Face",
               RectLayout::at({0.5f, 0.5f}, {0, -size * 0.06f}, {size * 0.76f, size * 0.7f}),
               kStone, size * 0.24f);
  style::panel(
      *g, "Shine",
      RectLayout::at({0.5f, 0.5f}, {-size * 0.16f, -size * 0.2f}, {size * 0.22f, size * 0.14f}),
      tv::Color{1, 1, 1, 0.85f}, size * 0.07f);
}

// A ticket: a gold stub with two notches and a dashed fold.
void ticketIcon(tv::Object& parent, const std::string& name, RectLayout at) {
  auto* g = style::node(parent, name, at);
  // The stub is a fixed 64 x 40 and does not follow the size in `at`; a larger holder would not
  // enlarge the ticket.
  style::panel(*g, "Stub", RectLayout::at({0.5f, 0.5f}, {0, 0}, {64, 40}), style::kAccent, 8);
  // The notches are painted discs, not holes. They are centred on the stub's short edges (half of
  // 64 is 32) and take the colour of the pack rows, so there they look cut out.
  for (float x : {-32.0f, 32.0f})
    style::panel(*g, "Notch", RectLayout::at({0.5f, 0.5f}, {x, 0}, {14, 14}), style::kSurfaceHigh,
                 7);
  for (int i = 0; i < 3; ++i)
    style::panel(*g, "Fold", RectLayout::at({0.5f, 0.5f}, {12, -12.0f + 12.0f * i}, {3, 7}),
                 style::kInk, 1.5f);
}

// A section's heading and its holdings line; the holdings text is returned.
tv::Text* sectionHead(tv::UiNode& sec, const std::string& name, const std::string& heading,
                      const std::string& holding) {
  style::text(sec, name + "Heading", topAt(0, 0, kRowW, 48), heading, style::kFontTitle * 0.8f,
              style::kText, true, tv::TextAlign::Left);
  // Added after the heading on purpose: both callers reach this row as the section's last child to
  // put their icon in it. Another direct child of `sec` added below would receive the icon
  // instead.
  auto* hold = style::panel(sec, name + "HoldRow", topAt(0, 60, kRowW, 72), style::kInk, 20);
  style::text(*hold, name + "HoldLabel", RectLayout::at({0, 0.5f}, {230, 0}, {260, 40}), holding,
              style::kFontSmall, style::kTextDim, true, tv::TextAlign::Left);
  return style::text(*hold, name + "HoldText", RectLayout::at({1, 0.5f}, {-110, 0}, {160, 48}), "0",
                     style::kFontTitle, style::kAccent, true, tv::TextAlign::Right);
}

void buildStoneSection(ShopScene& s, tv::UiNode& list, bool ja) {
  auto* sec = style::node(list, "StoneContent", topAt(0, 0, kRowW, 330));
  s.sections[0] = sec;
  s.stoneHoldText =
      sectionHead(*sec, "Stone", ja ? "ストーン" : "STONES", ja ? "所持ストーン" : "YOUR STONES");
  stoneIcon(*sec->children().back(), "StoneHoldIcon", RectLayout::at({0, 0.5f}, {44, 0}, {48, 48}),
            44);

  auto* row =
      style::panel(*sec, "FreeStoneRow", topAt(0, 148, kRowW, 164), style::kSurfaceHigh, 22);
  stoneIcon(*row, "FreeStoneIcon", RectLayout::at({0, 0.5f}, {64, -14}, {80, 80}), 72);
  style::text(*row, "FreeStoneGain", RectLayout::at({0, 0.5f}, {64, 50}, {100, 30}), "+1",
              style::kFontSmall, kStone, true);
  style::text(*row, "FreeStoneTitle", RectLayout::at({0, 0}, {250, 40}, {230, 40}),
              ja ? "無料ストーン" : "FREE STONE", style::kFontBody, style::kText, true,
              tv::TextAlign::Left);
  s.freeStoneText =
      style::text(*row, "FreeStoneText", RectLayout::at({0, 0}, {258, 82}, {246, 34}), "",
                  style::kFontSmall * 0.82f, style::kTextDim, false, tv::TextAlign::Left);
  s.freeStoneCountText =
      style::text(*row, "FreeStoneCountText", RectLayout::at({0, 0}, {250, 122}, {230, 30}), "",
                  style::kFontSmall * 0.9f, kStone, true, tv::TextAlign::Left);
  s.freeStoneBtn = style::button(
      *row, "FreeStoneBtn", RectLayout::at({1, 0.5f}, {-88, 0}, {140, 84}),
      ja ? "\u25B6 視聴" : "\u25B6 WATCH", style::kSecondary, style::kText, style::kFontSmall);
}

void buildTicketSection(ShopScene& s, tv::UiNode& list, bool ja) {
  // 350 is the stone section's height of 330 plus a gap of 20. If that section grows, this offset
  // must move with it.
  auto* sec = style::node(list, "TicketContent", topAt(0, 350, kRowW, 560));
  s.sections[1] = sec;
  s.ticketHoldText = sectionHead(*sec, "Ticket", ja ? "チケット" : "TICKETS",
                                 ja ? "所持チケット" : "YOUR TICKETS");
  ticketIcon(*sec->children().back(), "TicketHoldIcon",
             RectLayout::at({0, 0.5f}, {50, 0}, {64, 40}));
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // The step of 132 is the row height of 116 plus a gap of 16. The rows start at 148, 280 and
    // 412, and the last ends at 528, inside the section's 560.
    auto* row = style::panel(*sec, "TicketPack" + n, topAt(0, 148 + 132.0f * i, kRowW, 116),
                             style::kSurfaceHigh, 22);
    ticketIcon(*row, "TicketPackIcon" + n, RectLayout::at({0, 0.5f}, {64, 0}, {64, 40}));
    s.ticketCountTexts[i] =
        style::text(*row, "TicketCountText" + n, RectLayout::at({0, 0.5f}, {190, -16}, {120, 44}),
                    "", style::kFontTitle * 0.85f, style::kText, true, tv::TextAlign::Left);
    s.ticketBonusTexts[i] =
        style::text(*row, "TicketBonusText" + n, RectLayout::at({0, 0.5f}, {220, 26}, {180, 30}),
                    "", style::kFontSmall * 0.9f, style::kAccent, true, tv::TextAlign::Left);
    // The button's own caption stays empty because the price is made of two children, a stone left
    // of the centre and the number right of it.
    s.ticketBuyBtns[i] =
        style::button(*row, "TicketBuyBtn" + n, RectLayout::at({1, 0.5f}, {-88, 0}, {140, 76}), "",
                      style::kPrimary);
    stoneIcon(*s.ticketBuyBtns[i], "TicketPriceIcon" + n,
              RectLayout::at({0.5f, 0.5f}, {-34, 0}, {34, 34}), 30);
    s.ticketPriceTexts[i] = style::text(*s.ticketBuyBtns[i], "TicketPriceText" + n,
                                        RectLayout::at({0.5f, 0.5f}, {20, 0}, {60, 40}), "",
                                        style::kFontBody, style::kText, true);
  }
}

}  // namespace

tv::Button* buildShopButton(tv::UiNode& startTop, bool ja) {
  // Hung from the header's top right corner. The present button above it covers 96 to 200, so a
  // top of 208 leaves a gap of 8.
  auto* b = style::button(startTop, "ShopBtn", {{1, 0}, {1, 0}, {1, 0}, {-4, 208}, {96, 48}}, "",
                          style::kSurface);
  b->cornerRadius = 16;
  stoneIcon(*b, "ShopBtnIcon", RectLayout::at({0, 0.5f}, {22, 0}, {28, 28}), 26);
  // Four full-width characters fit the caption only a size smaller.
  style::text(*b, "Caption", RectLayout::at({0, 0.5f}, {66, 0}, {60, 36}), ja ? "ショップ" : "SHOP",
              ja ? 12.0f : 14.0f, style::kText, true);
  return b;
}

ShopScene buildShopScene(ModalScene& modal, bool ja) {
  ShopScene s;
  s.content = dialogContainer(*modal.host, "ShopContent");
  modal.shopContent = s.content;
  auto* card =
      style::panel(*s.content, "ShopCard", RectLayout::at({0.5f, 0.5f}, {0, 0}, {kCardW, kCardH}),
                   style::kSurface, style::kRadius * 1.4f);
  // Makes the card itself take taps, so that one between its controls does not reach what lies
  // behind.
  card->raycastTarget = true;

  style::text(*card, "ShopTitle", RectLayout::at({0, 0}, {130, 50}, {200, 52}),
              ja ? "ショップ" : "SHOP", style::kFontTitle, style::kText, true, tv::TextAlign::Left);
  auto* pill = style::panel(*card, "ShopStonePill", RectLayout::at({0.5f, 0}, {56, 50}, {170, 56}),
                            style::kInk, 28);
  stoneIcon(*pill, "ShopStoneIcon", RectLayout::at({0, 0.5f}, {30, 0}, {40, 40}), 36);
  s.headerStoneText =
      style::text(*pill, "ShopStoneText", RectLayout::at({1, 0.5f}, {-58, 0}, {100, 44}), "0",
                  style::kFontBody, style::kAccent, true, tv::TextAlign::Right);
  s.closeBtn = style::button(*card, "ShopCloseBtn", RectLayout::at({1, 0}, {-64, 50}, {76, 56}),
                             "\u00D7", style::kSurfaceHigh, style::kText, style::kFontTitle);

  // Tab order matches `sections`: index 0 is the stones and index 1 the tickets. The first tab
  // starts in the stone colour, as the panel starts at that section.
  const char* tabNames[2] = {"ShopTabStone", "ShopTabTicket"};
  const char* tabLabels[2] = {ja ? "ストーン" : "STONES", ja ? "チケット" : "TICKETS"};
  for (int i = 0; i < 2; ++i)
    s.tabs[i] = style::button(
        *card, tabNames[i], RectLayout::at({0.5f, 0}, {-137.0f + 274.0f * i, 142}, {262, 68}),
        tabLabels[i], i == 0 ? kStoneDeep : style::kSecondary, style::kText, style::kFontSmall);

  s.scrollView = card->add<tv::ScrollView>("ShopScroll");
  // Stretched over the card with offsets: the height is 960 - 230 = 730, and the centre is moved
  // down by 90. The view thus runs from 205 to 935, just under the header and 25 short of the
  // card's bottom.
  s.scrollView->rect = {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, kHeadH / 2 - 10}, {-30, -kHeadH - 30}};
  s.scrollView->color = tv::Color{0, 0, 0, 0};
  // Tall enough that the last section can scroll to the top.
  s.scrollContent = style::node(*s.scrollView, "ShopScrollContent", topAt(0, 10, kRowW, 1260));
  // The ticket section starts at 350 and the view shows 730, so reaching its top needs 1080 of the
  // content's 1260.
  s.scrollView->content = s.scrollContent;
  buildStoneSection(s, *s.scrollContent, ja);
  buildTicketSection(s, *s.scrollContent, ja);

  // Fully transparent, so it blocks taps without changing the look. As the card's last child it
  // also covers the close button and the tabs; it must be inactive whenever the dialog should
  // respond.
  s.cover = style::panel(*card, "ShopCover", RectLayout::fill(), tv::Color{0, 0, 0, 0},
                         style::kRadius * 1.4f);
  s.cover->raycastTarget = true;
  s.cover->setActive(false);
  return s;
}

}  // namespace talvorine
