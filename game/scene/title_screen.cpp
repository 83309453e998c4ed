/*
 * Builds two separate views from panels, text and small drawing helpers. buildTitleScreen returns
 * its controls in a TitleScreen, while buildStartMenu writes into fields of the MatchScreen it is
 * given, partly through header, present and dialogButtons, which need m.startTop to exist.
 * Children added later lie over earlier ones, and the drawn pictures depend on that order. Sizes
 * are chosen so that neighbouring buttons share edges and gaps, so changing one usually means
 * changing the next. The title is left active, and the start menu is switched off once it is
 * complete.
 */
#include "game/scene/title_screen.hpp"

#include <string_view>

#include <memory>
#include <string>

#include "game/scene/anchors.hpp"
#include "game/scene/match_screen.hpp"
#include "game/scene/ranking_panel.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

using tv::RectLayout;
namespace s = style;

namespace {

using style::darker;
using style::withAlpha;

using anchor::at;
using anchor::bottom;
using anchor::left;
using anchor::right;
using anchor::top;

inline constexpr tv::Color kWhite{1, 1, 1, 1};

// A smooth vertical gradient, `top` in row 0; tall enough that the screen's
// rows never show steps.
std::shared_ptr<tv::Texture> gradient(tv::Color top, tv::Color bottom) {
  // Four bytes per pixel, red first, with alpha fixed at 255. The colour varies by row alone, so
  // two columns are enough.
  auto t = std::make_shared<tv::Texture>();
  t->name = "title-gradient";
  t->width = 2;
  t->height = 512;
  t->pixels.resize(static_cast<size_t>(t->width * t->height) * 4);
  // Adding 0.5 rounds to the nearest step, so 0.5 becomes 128. Inputs must lie within 0 to 1,
  // since a larger value would not fit in the byte.
  auto byte = [](float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); };
  for (int y = 0; y < t->height; ++y) {
    // Dividing by height - 1 makes k exactly 0 in the first row and 1 in row 511, so both end
    // colours are reached.
    const float k = static_cast<float>(y) / static_cast<float>(t->height - 1);
    const uint8_t px[4] = {byte(top.r + (bottom.r - top.r) * k),
                           byte(top.g + (bottom.g - top.g) * k),
                           byte(top.b + (bottom.b - top.b) * k), 255};
    for (int x = 0; x < t->width; ++x)
      std::copy(px, px + 4, &t->pixels[static_cast<size_t>(y * t->width + x) * 4]);
  }
  return t;
}

// A ball seen from the front: a disc with a soft light spot.
tv::Image* ball(tv::Object& parent, const std::string& name, RectLayout rect, tv::Color color) {
  // Radii and details follow the width alone, so `rect` must be square for a round ball.
  const float d = rect.size.x;
  auto* disc = s::panel(parent, name, rect, color, d / 2);
  // The shade is smaller and shifted down so that it touches the disc's lower rim: 0.06 + 0.44 =
  // 0.5 of the diameter. The upper rim stays unshaded, as if lit from above.
  s::panel(*disc, "Shade", at(0, d * 0.06f, d * 0.88f, d * 0.88f), withAlpha(s::kInk, 0.18f),
           d * 0.44f);
  s::panel(*disc, "Shine", at(-d * 0.18f, -d * 0.2f, d * 0.34f, d * 0.3f), withAlpha(kWhite, 0.45f),
           d * 0.16f);
  return disc;
}

// The emblem: a 4 x 4 board seen from above, one diagonal won in gold.
void emblem(tv::Object& parent, RectLayout rect) {
  const float size = rect.size.x;
  auto* tile = s::panel(parent, "Emblem", rect, s::kSurface, size * 0.16f);
  s::panel(*tile, "EmblemRim", RectLayout::fill(), withAlpha(s::kLine, 0.35f), size * 0.16f);
  // For the 200 wide emblem the step is 41 and a ball is 30 across. Even the enlarged winning
  // balls, at 33.6, do not touch their neighbours.
  const float step = size * 0.205f, d = size * 0.15f;
  // Who holds each cell: 1 coral, 2 ocean, 3 the winning line, 0 empty.
  static constexpr int kCells[16] = {3, 2, 0, 1, 1, 3, 2, 0, 2, 1, 3, 2, 0, 2, 1, 3};
  for (int i = 0; i < 16; ++i) {
    // Cells run row by row from the top left. Subtracting 1.5 centres the grid, giving offsets of
    // -61.5, -20.5, 20.5 and 61.5 at that size. The 3s at indices 0, 5, 10 and 15 form the
    // diagonal.
    const float x = (static_cast<float>(i % 4) - 1.5f) * step;
    const float y = (static_cast<float>(i / 4) - 1.5f) * step;
    const std::string name = "EmblemBall" + std::to_string(i);
    switch (kCells[i]) {
      case 0:
        s::panel(*tile, name, at(x, y, d * 0.5f, d * 0.5f), withAlpha(s::kLine, 0.9f), d * 0.25f);
        break;
      case 1:
        ball(*tile, name, at(x, y, d, d), s::kPrimary);
        break;
      case 2:
        ball(*tile, name, at(x, y, d, d), s::kSecondary);
        break;
      default:
        ball(*tile, name, at(x, y, d * 1.12f, d * 1.12f), s::kAccent);
        break;
    }
  }
}

// A gold coin.
void coin(tv::Object& parent, RectLayout rect) {
  // The width sets the whole drawing, as with the balls, so the rect should be square.
  const float d = rect.size.x;
  auto* c = s::panel(parent, "CoinIcon", rect, s::kAccent, d / 2);
  s::panel(*c, "CoinFace", at(0, 0, d * 0.66f, d * 0.66f), tv::Color::rgb(0xE0A93B), d * 0.33f);
  s::panel(*c, "CoinShine", at(-d * 0.16f, -d * 0.18f, d * 0.24f, d * 0.2f),
           withAlpha(kWhite, 0.55f), d * 0.1f);
}

// A wrapped gift: box, lid and ribbon.
tv::UiNode* gift(tv::Object& parent, RectLayout rect) {
  auto* g = s::node(parent, "PresentImage", rect);
  const float w = rect.size.x;
  s::panel(*g, "Box", at(0, w * 0.12f, w * 0.78f, w * 0.56f), s::kPrimary, w * 0.08f);
  s::panel(*g, "Lid", at(0, -w * 0.2f, w * 0.92f, w * 0.2f), tv::Color::rgb(0xFF7A73), w * 0.06f);
  // Added after the box and the lid so that it crosses both. It ends level with the box's bottom,
  // at 0.40 of the width below the centre, and its upper end runs up between the bows.
  s::panel(*g, "RibbonV", at(0, w * 0.03f, w * 0.14f, w * 0.74f), s::kAccent, 0);
  s::panel(*g, "BowL", at(-w * 0.14f, -w * 0.36f, w * 0.24f, w * 0.16f), s::kAccent, w * 0.08f);
  s::panel(*g, "BowR", at(w * 0.14f, -w * 0.36f, w * 0.24f, w * 0.16f), s::kAccent, w * 0.08f);
  return g;
}

// A big play button: a label and a line under it, a soft top light.
tv::Button* playButton(tv::Object& parent, const std::string& name, RectLayout rect,
                       const std::string& title, const std::string& sub, tv::Color color,
                       tv::Color ink = kWhite) {
  // The lip under the button gives it its depth.
  RectLayout lipRect = rect;
  // `lipRect` is a copy, so the button keeps its place and 6 units of the darker panel show below
  // it. The lip is a sibling, not a child: hiding or moving the button alone would leave it
  // behind. It has to be added first to lie behind the button.
  lipRect.position.y += 6;
  s::panel(parent, name + "Lip", lipRect, darker(color, 0.72f), 24);
  auto* b = s::button(parent, name, rect, title, color, ink, 30);
  b->cornerRadius = 24;
  // s::button centred the title; it moves up here to make room for the smaller line.
  s::label(*b)->rect = at(0, -13, rect.size.x - 24, 40);
  // Stretched across the button with 14 free on either side, covering the upper 36 percent. The
  // label already exists by now, so index 0 is needed to put the gloss beneath the text.
  s::panel(*b, "Gloss", {{0, 0}, {1, 0}, {0.5f, 0}, {0, 6}, {-28, rect.size.y * 0.36f}},
           withAlpha(kWhite, 0.09f), 16)
      ->setSiblingIndex(0);
  s::text(*b, "Sub", at(0, 22, rect.size.x - 24, 26), sub, 18, withAlpha(ink, 0.78f), true);
  return b;
}

// A flat button of the lower row: a symbol (or, with none, room for a drawn
// icon at (38, 0)) and a label.
tv::Button* rowButton(tv::Object& parent, const std::string& name, RectLayout rect,
                      const std::string& symbol, tv::Color symbolColor, const std::string& label,
                      float size = 21) {
  auto* b = s::button(parent, name, rect, label, s::kSurfaceHigh, s::kText, size);
  tv::Text* l = s::label(*b);
  // The label starts at 64, clear of the symbol, and ends 12 before the right edge: a button 292
  // wide gives it 216.
  l->rect = left(64, 0, rect.size.x - 76, 40);
  l->align = tv::TextAlign::Left;
  if (!symbol.empty()) s::text(*b, "Symbol", left(20, 0, 40, 40), symbol, 30, symbolColor, true);
  return b;
}

// A padlock, for the privacy button.
void padlock(tv::Object& parent, RectLayout rect, tv::Color color, tv::Color back) {
  auto* lock = s::node(parent, "LockIcon", rect);
  // The openings are painted in `back`, so that colour must equal the surface the lock lies on.
  // The body comes after the shackle and its hole to hide their lower ends, leaving an arch.
  s::panel(*lock, "Shackle", at(0, -7, 20, 22), color, 10);
  s::panel(*lock, "ShackleHole", at(0, -5, 11, 16), back, 5.5f);
  s::panel(*lock, "Body", at(0, 6, 28, 20), color, 5);
  s::panel(*lock, "Keyhole", at(0, 6, 5, 9), back, 2.5f);
}

// The header: ball, name, level and meter, coins.
void header(tv::UiNode& startTop, bool ja, MatchScreen& m) {
  auto* bar = s::panel(startTop, "StatusBar", top(0, 600, 76), s::kSurface, 38);
  bar->color.a = 0.92f;
  // Left without a picture here; the radius of 26, half the size, will make it round.
  m.userBallImage = bar->add<tv::Image>("UserBallImage");
  m.userBallImage->rect = left(14, 0, 52, 52);
  m.userBallImage->cornerRadius = 26;
  m.userNameText = s::text(*bar, "UserNameText", left(78, -12, 230, 32), "", 24, s::kText, true,
                           tv::TextAlign::Left);
  s::text(*bar, "RankLabel", left(78, 18, 36, 22), "Lv", 18, s::kAccent, true, tv::TextAlign::Left);
  m.userRankText = s::text(*bar, "UserRankText", left(104, 18, 50, 22), "", 18, s::kText, true,
                           tv::TextAlign::Left);
  auto* meterBack = s::panel(*bar, "UserRankMeterBack", left(154, 19, 140, 10), s::kLine, 5);
  // A child of its track, so its rect is relative to those 140 units. It starts full, until the
  // level's progress is applied.
  m.userRankMeter = s::panel(*meterBack, "UserRankMeter", RectLayout::fill(), s::kAccent, 5);
  auto* coins = s::panel(*bar, "CoinPill", right(12, 0, 176, 52), s::kInk, 26);
  coins->color.a = 0.85f;
  coin(*coins, left(8, 0, 38, 38));
  s::text(*coins, "CoinLabel", left(52, 0, 60, 40), ja ? "コイン" : "COIN", 16, s::kTextDim, true,
          tv::TextAlign::Left);
  // Index 0 is the header's coin count; the array's other entries are not set here.
  m.holdCoinTexts[0] = s::text(*coins, "HoldCoinTexts[0]", right(16, 0, 64, 44), "0", s::kFontBody,
                               s::kAccent, true, tv::TextAlign::Right);
}

// The present button: the gift, or the clock while the next present counts.
void present(tv::UiNode& startTop, bool ja, MatchScreen& m) {
  m.presentBtn =
      s::button(startTop, "PresentBtn", {{1, 0}, {1, 0}, {1, 0}, {-4, 96}, {96, 104}}, "", kWhite);
  m.presentBtn->cornerRadius = 24;
  auto* face = s::panel(*m.presentBtn, "PresentFace", top(6, 84, 64), s::kSurface, 20);
  // The gift and the clock share one face, and the clock starts hidden. Code that shows one has to
  // hide the other, or the two overlap.
  m.presentImage = gift(*face, at(0, 0, 52, 52));
  m.clockObj = s::node(*face, "ClockObj", RectLayout::fill());
  m.presentMinText =
      s::text(*m.clockObj, "PresentMinText", at(-20, 0, 36, 32), "00", 24, s::kText, true);
  s::text(*m.clockObj, "ClockColon", at(0, -2, 10, 32), ":", 24, s::kTextDim, true);
  m.presentSecText =
      s::text(*m.clockObj, "PresentSecText", at(20, 0, 36, 32), "00", 24, s::kText, true);
  m.clockObj->setActive(false);
  s::text(*m.presentBtn, "PresentLabel", bottom(6, 92, 26), ja ? "プレゼント" : "PRESENT", 15,
          s::kInk, true);
}

// The settings, how-to, design and ranking buttons, left of the logo.
void dialogButtons(tv::UiNode& startTop, bool ja, MatchScreen& m) {
  // A size of 0 means that it is chosen from the label. The length counts UTF-8 bytes, three for
  // each of these Japanese characters: "遊び方" has 9 and stays at 14, while "デザイン" has 12 and drops
  // to 12. An empty symbol leaves its place free for a drawn one.
  auto small = [&](const char* name, float y, const char* symbol, const char* label,
                   float size = 0) {
    auto* b =
        s::button(startTop, name, {{0, 0}, {0, 0}, {0, 0}, {4, y}, {96, 48}}, "", s::kSurface);
    b->cornerRadius = 16;
    if (*symbol) s::text(*b, "Symbol", left(8, 0, 28, 36), symbol, 24, s::kAccent, true);
    // Four full-width characters fit the caption only a size smaller.
    if (size == 0) size = ja && std::string_view(label).size() > 9 ? 12.0f : 14.0f;
    s::text(*b, "Caption", left(36, 0, 58, 36), label, size, s::kText, true, tv::TextAlign::Left);
    return b;
  };
  // The tops are 56 apart, 48 for the button and 8 for the gap. The lower ones hang past the
  // header's 210 units but still belong to it, so they are shown and hidden with it.
  m.settingBtn = small("SettingBtn", 96, "\u2699", ja ? "設定" : "SETUP");
  m.howtoBtn = small("HowtoBtn", 152, "?", ja ? "遊び方" : "RULES");
  m.designBtn = small("DesignBtn", 208, "\u25CF", ja ? "デザイン" : "STYLE");
  // The ranking's symbol is a drawn trophy; its longer caption runs smaller.
  m.rankingBtn = small("RankingBtn", 264, "", ja ? "ランキング" : "RANKING", 11);
  trophyIcon(*m.rankingBtn, "Symbol", left(9, 0, 26, 26), s::kAccent);
}

}  // namespace

TitleScreen buildTitleScreen(tv::Canvas& c, bool ja) {
  TitleScreen t;
  auto* root = s::panel(c, "LoadSceneObj", RectLayout::fill(), kWhite, 0);
  root->sprite = gradient(tv::Color::rgb(0x2B3B60), s::kInk);
  root->raycastTarget = true;  // nothing behind the title takes taps
  t.loadSceneObj = root;

  // A soft glow behind the emblem.
  s::panel(*root, "Glow", top(70, 520, 520), withAlpha(s::kSecondary, 0.10f), 260);
  s::panel(*root, "GlowCore", top(150, 360, 360), withAlpha(s::kSecondary, 0.10f), 180);
  emblem(*root, top(190, 200, 200));
  s::text(*root, "TitleName", top(420, 600, 96), "TALVORINE", 84, s::kText, true);
  s::text(*root, "TitleTagline", top(514, 600, 36),
          ja ? "立体四目並べ" : "FOUR IN A ROW  \u00B7  IN 3D", 24, s::kAccent, true);
  s::panel(*root, "TitleRule", top(564, 120, 4), withAlpha(s::kAccent, 0.6f), 2);

  // Added directly, not through s::button, because the caption lives in a separate child that can
  // be switched on its own. The radius of 52 is half the height, which gives round ends.
  t.startButton = root->add<tv::Button>("StartButton");
  t.startButton->rect = bottom(320, 440, 104);
  t.startButton->color = s::kPrimary;
  t.startButton->cornerRadius = 52;
  t.startButton->disabledAlpha = 0.55f;
  // Dots stand in for the text while the cover opens.
  t.loadingDots = s::node(*t.startButton, "StartLoadingDots", RectLayout::fill());
  for (int i = 0; i < 3; ++i)
    s::panel(*t.loadingDots, "Dot" + std::to_string(i),
             at(static_cast<float>(i - 1) * 28, 0, 14, 14), withAlpha(kWhite, 0.85f), 7);
  t.startButtonTextObj = s::node(*t.startButton, "StartButtonTextObj", RectLayout::fill());
  t.startButtonText =
      s::text(*t.startButtonTextObj, "StartButtonText", RectLayout::fill(), "", 34, kWhite, true);

  t.versionText = s::text(*root, "VersionText", bottom(150, 600, 28), "", 18, s::kTextDim);
  t.bottomMenus = s::node(*root, "BottomMenus", bottom(56, 600, 64));
  t.contactBtn = rowButton(*t.bottomMenus, "ContactBtn", at(0, 0, 292, 64), "\u2709", s::kAccent,
                           ja ? "お問い合わせ" : "CONTACT", 20);
  t.privacyBtn = rowButton(*t.bottomMenus, "PrivacyBtn", at(0, 0, 292, 64), "", s::kAccent,
                           ja ? "プライバシーポリシー" : "PRIVACY POLICY", 20);
  padlock(*t.privacyBtn, left(20, 0, 40, 40), s::kAccent, s::kSurfaceHigh);
  // Both buttons were placed at x = 0, so they overlap until this spreads them; it must follow the
  // last one added. 292 + 16 + 292 fills the row's 600 exactly.
  s::arrangeRow(*t.bottomMenus, 16);
  return t;
}

void buildStartMenu(tv::Canvas& c, bool ja, MatchScreen& m) {
  m.startTop = s::node(c, "StartTop", top(24, 600, 210));
  header(*m.startTop, ja, m);
  m.logoImage = s::node(*m.startTop, "LogoImage", top(96, 400, 96));
  s::text(*m.logoImage, "LogoText", top(0, 400, 64), "TALVORINE", 56, s::kText, true);
  s::panel(*m.logoImage, "LogoRule", top(70, 90, 4), withAlpha(s::kAccent, 0.7f), 2);
  present(*m.startTop, ja, m);
  dialogButtons(*m.startTop, ja, m);

  m.startMenus = s::node(c, "StartMenus", RectLayout::fill());
  // The gold face takes dark ink in place of the default white, for contrast.
  m.onlineBtn =
      playButton(*m.startMenus, "OnlineMatchBtn", bottom(256, 560, 104),
                 ja ? "オンライン対戦" : "ONLINE MATCH",
                 ja ? "世界中のプレイヤーと対戦" : "PLAY SOMEONE NEW", s::kAccent, s::kInk);
  // The pivots are opposite bottom corners, 8 to either side of the screen's centre. The pair
  // therefore spans 272 + 16 + 272 = 560, as wide as the online button. Its top is at 136 + 104 =
  // 240, leaving 16 below that button.
  m.cpuBtn = playButton(
      *m.startMenus, "CpuMatchBtn", {{0.5f, 1}, {0.5f, 1}, {1, 1}, {-8, -136}, {272, 104}},
      ja ? "CPU対戦" : "CPU MATCH", ja ? "コンピューターと" : "VS COMPUTER", s::kPrimary);
  m.pvpBtn = playButton(
      *m.startMenus, "PlayerMatchBtn", {{0.5f, 1}, {0.5f, 1}, {0, 1}, {8, -136}, {272, 104}},
      ja ? "2人で対戦" : "2 PLAYERS", ja ? "1台で交互に" : "ONE DEVICE", s::kSecondary);
  // Its top is at 40 + 80 = 120, again 16 below the pair above. Two buttons of 272 and the gap of
  // 16 fill its width.
  m.onlineBtns = s::node(*m.startMenus, "OnlineBtns", bottom(40, 560, 80));
  m.friendBtn = rowButton(*m.onlineBtns, "FriendMatchBtn", at(0, 0, 272, 80), "\u263A",
                          s::kSecondary, ja ? "フレンド対戦" : "FRIEND MATCH");
  m.eventBtn = rowButton(*m.onlineBtns, "EventButton", at(0, 0, 272, 80), "\u2605", s::kAccent,
                         ja ? "イベント" : "EVENT");
  s::arrangeRow(*m.onlineBtns, 16);

  // Switching off these two roots hides everything built above, so the parts need no hiding of
  // their own. Both have to be activated to show the menu.
  m.startTop->setActive(false);
  m.startMenus->setActive(false);
}

}  // namespace talvorine
