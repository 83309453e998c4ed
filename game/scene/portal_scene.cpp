/*
 * Builds the node tree of the portal once and hands back bare pointers to the parts a driver
 * needs; it connects no handlers and loads no pages. buildPortalScene makes the hidden canvas and
 * the sliding panel, then passes one PortalScene through the header, menu and invitation builders,
 * which hang their nodes on it and fill in its fields. The canvas and the panel must therefore
 * exist before those builders run. Menu buttons, icons and captions are driven by the page names
 * in kPortalPages.
 */
#include "game/scene/portal_scene.hpp"

#include <string>

#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using tv::RectLayout;

constexpr float kTopH = 96;
constexpr float kBottomH = 112;
// Pitch of the menu buttons: four pages take 600 units, and each button is drawn 10 narrower to
// leave a gap.
constexpr float kMenuW = 150;
constexpr tv::Color kPage = tv::Color::rgb(0xF7F5F0);  // under the page while it loads
constexpr tv::Color kClear{0, 0, 0, 0};

// Offsets run from the parent's centre, with negative y upwards.
RectLayout centred(float x, float y, float w, float h) {
  return RectLayout::at({0.5f, 0.5f}, {x, y}, {w, h});
}

// The service's coin: a gold disc with a "P".
void coin(tv::Object& parent, const std::string& name, RectLayout at, float size) {
  // The radius of half the size makes the disc round only if `at` is a square of that same size.
  // For 40 the disc has radius 20 and the rim is 31.2 across with radius 15.6.
  auto* disc = style::panel(parent, name, at, style::kAccent, size / 2);
  style::panel(*disc, "Rim", centred(0, 0, size * 0.78f, size * 0.78f), tv::Color::rgb(0xE9B53F),
               size * 0.39f);
  style::text(*disc, "Mark", RectLayout::fill(), "P", size * 0.5f, style::kInk, true);
}

// The bottom menu's icons, one a page, drawn in a 44-unit square.
void menuIcon(tv::Object& parent, const std::string& page) {
  // Raised by 16 so that the caption fits below: in a button 96 high the icon spans -38 to 6 and
  // the caption 14 to 42.
  auto* g = style::node(parent, "Icon", centred(0, -16, 44, 44));
  const tv::Color ink = style::kText;
  if (page == "mission") {
    style::panel(*g, "Pole", centred(-12, 0, 4, 40), ink, 2);
    style::panel(*g, "Flag", centred(2, -8, 26, 18), style::kPrimary, 4);
  } else if (page == "point") {
    coin(*g, "Coin", centred(0, 0, 38, 38), 38);
  } else if (page == "item") {
    style::panel(*g, "Box", centred(0, 6, 34, 26), style::kSecondary, 4);
    style::panel(*g, "Lid", centred(0, -10, 40, 10), style::kSecondary, 3);
    style::panel(*g, "Ribbon", centred(0, 0, 6, 36), style::kAccent, 2);
  } else {
    // Any other name gets the figure of a person; of the pages in kPortalPages that is "account".
    // A new page needs a branch here and one in menuCaption, or it looks like the account page.
    style::panel(*g, "Head", centred(0, -10, 18, 18), ink, 9);
    style::panel(*g, "Body", centred(0, 12, 34, 16), ink, 8);
  }
}

const char* menuCaption(const std::string& page) {
  if (page == "mission") return "ミッション";
  if (page == "point") return "ポイント";
  if (page == "item") return "アイテム";
  return "アカウント";
}

void buildHeader(PortalScene& s) {
  s.top = style::panel(*s.content, "MarvoltTop", {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, kTopH}},
                       style::kSurface, 0);
  s.top->raycastTarget = true;
  // Anchored and pivoted at the bar's bottom edge, so the line lies inside the bar's last 2 units
  // and does not add to its height.
  style::panel(*s.top, "MarvoltTopLine", {{0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 2}},
               tv::Color{style::kAccent.r, style::kAccent.g, style::kAccent.b, 0.6f}, 0);
  s.backBtn = style::button(*s.top, "MarvoltBackBtn", RectLayout::at({0, 0.5f}, {52, 0}, {76, 60}),
                            "\u2039", style::kSurfaceHigh, style::kText, style::kFontTitle * 1.5f);
  s.closeBtn =
      style::button(*s.top, "MarvoltCloseBtn", RectLayout::at({1, 0.5f}, {-52, 0}, {76, 60}),
                    "\u00D7", style::kSurfaceHigh, style::kText, style::kFontTitle);
  auto* head = style::node(*s.top, "MarvoltTitleRow", centred(0, 0, 300, 60));
  coin(*head, "MarvoltTitleCoin", RectLayout::at({0, 0.5f}, {22, 0}, {40, 40}), 40);
  s.title = style::text(*head, "MarvoltTitle", RectLayout::at({0, 0.5f}, {164, 0}, {236, 50}),
                        "ポイントサイト", style::kFontTitle * 0.8f, style::kText, true);
}

void buildMenuBar(PortalScene& s) {
  s.bottom = style::panel(*s.content, "MarvoltBottom",
                          {{0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, kBottomH}}, style::kSurface, 0);
  s.bottom->raycastTarget = true;
  style::panel(*s.bottom, "MarvoltBottomLine", {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 2}},
               style::kLine, 0);
  // Centres the row on the bar: four pages give -150 * 3 / 2 = -225, so the buttons stand at -225,
  // -75, 75 and 225.
  const float first = -kMenuW * (static_cast<float>(kPortalPages.size()) - 1) / 2;
  for (size_t i = 0; i < kPortalPages.size(); ++i) {
    const std::string page = kPortalPages[i];
    // The button has no label or visible colour of its own; the icon and the caption added as its
    // children are what shows.
    auto* b = style::button(*s.bottom, "MarvoltMenuBtn_" + page,
                            centred(first + kMenuW * static_cast<float>(i), 0, kMenuW - 10, 96), "",
                            kClear);
    menuIcon(*b, page);
    style::text(*b, "Caption", centred(0, 28, kMenuW - 10, 28), menuCaption(page),
                style::kFontSmall * 0.82f, style::kTextDim, true);
    // Same index as in kPortalPages, so a button's position tells its page.
    s.menuBtns[i] = b;
  }
}

// The invitation: what the service offers, a login button, "do not show
// again" and a close button.
void buildInvitation(PortalScene& s) {
  // A child of the canvas and not of the sliding panel, so it covers the screen wherever that
  // panel stands.
  s.infoObj = style::panel(*s.canvas, "MarvoltInfoObj", RectLayout::fill(), style::kScrim, 0);
  s.infoObj->raycastTarget = true;
  s.infoObj->setActive(false);
  // The card deals out its rows from the top down, so the order of the row and gap calls is the
  // layout; finish comes after the last row.
  style::Card card(*s.infoObj, "MarvoltInfoCard");
  card.node().raycastTarget = true;
  auto* emblem = style::node(card.node(), "MarvoltInfoEmblem", card.row(104));
  coin(*emblem, "MarvoltInfoCoin", centred(0, 0, 96, 96), 96);
  card.gap(12);
  style::text(card.node(), "MarvoltInfoTitle", card.row(52), "ポイントサイトのご案内",
              style::kFontTitle * 0.8f, style::kText, true);
  card.gap(12);
  style::text(card.node(), "MarvoltInfoText", card.row(120),
              "ゲームをプレイしたり動画を見たりすると\nポイントがたまります。\n"
              "ためたポイントはコインと交換できます！",
              style::kFontSmall, style::kTextDim);
  card.gap(24);
  s.infoLoginBtn = style::button(card.node(), "MarvoltInfoLoginBtn", card.row(style::kButtonHeight),
                                 "ログインしてはじめる", style::kAccent, style::kInk);
  card.gap(16);
  s.infoToggle = card.node().add<tv::Toggle>("MarvoltInfoToggle");
  s.infoToggle->rect = card.row(56, 300);
  // The toggle itself is invisible; its box and label are drawn by the children below.
  s.infoToggle->color = kClear;
  auto* box = style::panel(*s.infoToggle, "Box", RectLayout::at({0, 0.5f}, {22, 0}, {36, 36}),
                           style::kInk, 8);
  // Hidden at first, so the box looks empty until the mark is switched on.
  auto* mark = style::panel(*box, "Checkmark", centred(0, 0, 22, 22), style::kAccent, 5);
  mark->setActive(false);
  s.infoToggle->checkmark = mark;
  style::text(*s.infoToggle, "Label", RectLayout::at({0, 0.5f}, {170, 0}, {230, 40}),
              "今後表示しない", style::kFontSmall, style::kText, false, tv::TextAlign::Left);
  card.finish();
  // Placed from the card's top right corner instead of by a row, so it can follow finish without
  // shifting the rows.
  s.infoCloseBtn =
      style::button(card.node(), "MarvoltInfoCloseBtn", RectLayout::at({1, 0}, {-48, 44}, {64, 56}),
                    "\u00D7", style::kSurfaceHigh, style::kText, style::kFontTitle);
}

}  // namespace

// The returned pointers own nothing: the nodes belong to the scene's tree and the pointers are
// good only while those nodes live.
PortalScene buildPortalScene(tv::Scene& scene) {
  PortalScene s;
  s.canvas = scene.root().add<tv::Canvas>("MarvoltCanvas");
  s.canvas->sortOrder = kPortalSortOrder;
  s.canvas->setActive(false);

  // Hung from the canvas's bottom edge by its top edge: out of sight at 0.
  s.content = style::panel(*s.canvas, "MarvoltContent",
                           {{0, 1}, {1, 1}, {0.5f, 0}, {0, 0}, {0, 960}}, style::kSurface, 0);
  s.content->raycastTarget = true;
  // Fills the whole panel and is added before the two bars, which as later siblings lie over its
  // ends.
  s.webArea = style::panel(*s.content, "MarvoltWebviewArea", RectLayout::fill(), kPage, 0);
  style::text(*s.webArea, "MarvoltLoadingText", centred(0, 0, 400, 40), "読み込み中…",
              style::kFontSmall, style::kLine);
  buildHeader(s);
  buildMenuBar(s);
  buildInvitation(s);
  return s;
}

}  // namespace talvorine
