// The cards of the how-to, settings, review and event-video dialogs, built
// into the modal layer from the shared look. The how-to shows one small
// picture for each kind of line through the cube: 4 levels of 4 x 4 dots
// drawn in a slanted view, with the four cells of the line lit.
#include <array>

#include "engine/scene/ui.hpp"
#include "game/match/play_settings.hpp"
#include "game/scene/modal_scene.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using style::Tr;

using style::Card;
using tv::RectLayout;
using tv::Vec2;

// A child placed by its centre relative to the parent's centre.
RectLayout centred(float x, float y, float w, float h) {
  return RectLayout::at({0.5f, 0.5f}, {x, y}, {w, h});
}

// Takes a row of 56 from the card, so it belongs before the calls that take the rows below it.
tv::Text* title(Card& card, const std::string& name, const std::string& value) {
  return style::text(card.node(), name, card.row(56), value, style::kFontTitle, style::kText, true);
}

// --- How-to ---------------------------------------------------------------------

struct Cell {
  int x, y, z;  // column, row (away from the viewer), level
};
using Line = std::array<Cell, 4>;

// A slanted view of the cube: columns run right, rows run back and up a
// little, levels straight up; the line's cells are lit.
void linePicture(tv::Object& parent, const std::string& name, RectLayout rect, const Line& line) {
  // dx is the step per column, sx and sy the slant per row, dz the step per level. The outermost
  // cell centres span 3 * 18 + 3 * 11 = 87 across and 3 * 17 + 3 * 7 = 72 down; with a lit dot of
  // 12 that is 99 by 84, which fits the 110 by 90 rect the how-to passes. Larger steps need a
  // larger rect.
  constexpr float dx = 18, sx = 11, sy = 7, dz = 17;
  auto* pic = style::node(parent, name, rect);
  // Screen y grows downward, so higher levels and rows further back are subtracted. Cell 0, 0, 0
  // lands at -43.5, 36 and cell 3, 3, 3 at the mirrored point 43.5, -36.
  auto pos = [&](int x, int y, int z) {
    // Centred on the middle of the cube.
    return Vec2{(static_cast<float>(x) - 1.5f) * dx + (static_cast<float>(y) - 1.5f) * sx,
                -(static_cast<float>(z) - 1.5f) * dz - (static_cast<float>(y) - 1.5f) * sy};
  };
  // A plain search through the line's four cells is enough here: a picture asks only 64 times,
  // once per cell.
  auto lit = [&](int x, int y, int z) {
    for (const Cell& c : line)
      if (c.x == x && c.y == y && c.z == z) return true;
    return false;
  };
  // Back rows first, so the front ones lie over them.
  for (int y = 3; y >= 0; --y)
    for (int x = 0; x < 4; ++x) {
      Vec2 bottom = pos(x, y, 0);
      // The rod is centred one and a half levels above its lowest dot and is 3 * 17 + 6 = 57 long,
      // so it reaches 3 past the centres of its end dots. It is added before the dots, which
      // therefore lie over it.
      style::panel(*pic, "Pole", centred(bottom.x, bottom.y - 1.5f * dz, 2, 3 * dz + 6),
                   tv::Color{0.66f, 0.69f, 0.78f, 0.28f}, 1);
      for (int z = 0; z < 4; ++z) {
        Vec2 p = pos(x, y, z);
        if (lit(x, y, z))
          style::panel(*pic, "Lit", centred(p.x, p.y, 12, 12), style::kPrimary, 6);
        else
          style::panel(*pic, "Dot", centred(p.x, p.y, 5, 5), tv::Color{0.66f, 0.69f, 0.78f, 0.45f},
                       2.5f);
      }
    }
}

// A caption in both languages, with the number of lines of that kind, and one sample line to draw.
// The counts follow from the cube: a flat diagonal comes twice on each of 4 levels, giving 8, and
// a stairs line twice in each of the 8 upright planes along the rows and columns, giving 16.
struct LineKind {
  const char* en;
  const char* ja;
  Line line;
};
// 16 + 16 + 16 + 8 + 16 + 4 = the 76 lines.
constexpr std::array<LineKind, 6> kLineKinds = {{
    {"ROW  ×16", "横  ×16", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}},
    {"COLUMN  ×16", "縦  ×16", {{{3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}}}},
    {"POLE  ×16", "ポール  ×16", {{{1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}}}},
    {"DIAGONAL  ×8", "平面の斜め  ×8", {{{0, 3, 0}, {1, 2, 0}, {2, 1, 0}, {3, 0, 0}}}},
    {"STAIRS  ×16", "階段の斜め  ×16", {{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}}},
    {"CORNER TO CORNER  ×4", "角から角  ×4", {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}}},
}};

// Builds the texts in English and records each one in howtoTexts with its Japanese wording at the
// same index of howtoJp. The two lists must grow together: a push to one without the other would
// shift the later translations onto the wrong texts. Title, three paragraphs, six captions and the
// button's label make 11 pairs.
void buildHowto(ModalScene& s) {
  s.howtoContent = dialogContainer(*s.host, "HowtoContent");
  Card card(*s.howtoContent, "HowtoCard", 600);
  // Adds one paragraph as the card's next row and records its pair, so the calls below must stand
  // in reading order. `h` is fixed by hand and has to hold the wrapped text in either language.
  auto body = [&](const std::string& name, float h, const std::string& en, const char* ja) {
    auto* t = style::text(card.node(), name, card.row(h), en, style::kFontSmall + 1, style::kText);
    s.howtoTexts.push_back(t);
    s.howtoJp.emplace_back(ja);
    return t;
  };
  auto* head = title(card, "HowtoTitle", "HOW TO PLAY");
  s.howtoTexts.push_back(head);
  s.howtoJp.emplace_back("遊び方");
  card.gap(8);
  body("HowtoPoles", 96,
       "Sixteen poles stand on a 4 × 4 board, and each pole holds four balls. Tap a pole to "
       "drop your ball: it falls to the lowest free place.",
       "4×4のマスに16本のポールが立ち、1本に4個までボールを積めます。ポールをタップすると、"
       "ボールは一番下の空いている場所に落ちます。");
  card.gap(6);
  body("HowtoLines", 64,
       "Line up four of your balls to win. The cube holds 76 lines, and every one counts:",
       "自分のボールを4つ並べたら勝ち！立方体の中には76本のラインがあり、どれでもOKです。");
  card.gap(8);
  const float cellW = card.inner() / 3;
  constexpr float kTile = 140, kStep = 148;
  // Two rows of tiles 140 high with a gap of 8 between them: 2 * 148 - 8 = 288. A seventh kind
  // would start a third row and need another step of height here.
  auto* grid = style::node(card.node(), "HowtoLineKinds", card.row(2 * kStep - 8));
  for (size_t i = 0; i < kLineKinds.size(); ++i) {
    // Columns are counted from the middle one and rows from the grid's top. Kind 4 gets x = (1 -
    // 1) * cellW = 0 and y = 1 * 148, the middle of the second row.
    const float x = (static_cast<float>(i % 3) - 1) * cellW;
    const float y = static_cast<float>(i / 3) * kStep;
    auto* tile = style::panel(*grid, "LineKind" + std::to_string(i),
                              RectLayout::at({0.5f, 0}, {x, y + kTile / 2}, {cellW - 10, kTile}),
                              style::kSurfaceHigh, 14);
    // Raised by 18 to clear the caption: measured from the tile's centre, the picture covers -63
    // to 27 and the caption 33 to 67.
    linePicture(*tile, "LinePicture", centred(0, -18, 110, 90), kLineKinds[i].line);
    auto* caption =
        style::text(*tile, "LineCaption", RectLayout::at({0.5f, 1}, {0, -20}, {cellW - 16, 34}),
                    kLineKinds[i].en, 14, style::kAccent, true);
    s.howtoTexts.push_back(caption);
    s.howtoJp.emplace_back(kLineKinds[i].ja);
  }
  card.gap(10);
  body("HowtoCamera", 84,
       "Drag anywhere to turn the board and see it from every side. Lines hide behind poles: "
       "look around before you drop!",
       "画面をドラッグすると盤面が回り、好きな向きから見られます。ポールの陰のラインに注意！");
  card.gap(20);
  s.howtoCloseBtn = style::button(card.node(), "HowtoCloseBtn", card.row(style::kButtonHeight),
                                  "GOT IT!", style::kSecondary);
  // The button's label is translated like the other texts, so it joins the same lists.
  s.howtoTexts.push_back(style::label(*s.howtoCloseBtn));
  s.howtoJp.emplace_back("わかった！");
  card.finish();
}

// --- Settings -------------------------------------------------------------------

// A two-line switch: its name and its state under it.
tv::Button* soundSwitch(tv::Object& row, const std::string& name, float x,
                        const std::string& label) {
  auto* b = style::button(row, name, centred(x, 0, 228, 72), label, tv::Color{1, 1, 1, 1},
                          style::kInk, 24);
  // The label moves up to make room for the state line. Around the button's centre the label
  // covers -28 to 4 and the state 4 to 28, so they meet without overlapping. The state starts
  // empty and only the button is returned, so the caller has to reach the state line through it.
  style::label(*b)->rect = centred(0, -12, 200, 32);
  style::text(*b, "State", centred(0, 16, 200, 24), "", 17, style::kSurfaceHigh, true);
  return b;
}

// The computer's strength as three segments under a caption, then the hints
// switch beside a short note of what it marks.
void playRows(ModalScene& s, Card& card, const Tr& tr) {
  // The row of 96 holds the caption in its top 26 and the segments in its bottom 60, with 10
  // between them.
  auto* row = style::node(card.node(), "SetStrengthRow", card.row(96));
  style::text(*row, "SetStrengthCaption", RectLayout::at({0.5f, 0}, {0, 13}, {card.inner(), 26}),
              tr("COMPUTER", "コンピューター"), style::kFontSmall - 4, style::kTextDim, true);
  constexpr float kSegGap = 8;
  // Three segments and two gaps fill the card's inner width exactly; stepping by w + kSegGap from
  // the middle one keeps the outer two flush with its edges.
  const float w = (card.inner() - 2 * kSegGap) / 3;
  for (int i = 0; i < 3; ++i) {
    const float x = (static_cast<float>(i) - 1) * (w + kSegGap);
    // The index doubles as the solver::Strength value, so the segments' order follows that enum
    // and both must change together. The three start in the same colour; none is marked as the
    // chosen one here.
    s.setStrengthBtns[static_cast<size_t>(i)] =
        style::button(*row, "SetStrengthBtn[" + std::to_string(i) + "]",
                      RectLayout::at({0.5f, 1}, {x, -30}, {w, 60}),
                      play_settings::StrengthLabel(static_cast<solver::Strength>(i), tr.jp),
                      style::kSurfaceHigh, style::kText, 22);
  }
  card.gap(14);
  auto* hints = style::node(card.node(), "SetHintRow", card.row(72));
  // Uses the same offset as the music switch, so the switches line up down the card, with the note
  // in the right-hand column.
  s.setHintBtn = soundSwitch(*hints, "SetHintBtn", -card.inner() / 4 - 4, tr("HINTS", "ヒント"));
  auto* note =
      style::text(*hints, "SetHintNote", centred(card.inner() / 4 + 4, 0, 228, 64),
                  tr("Marks the poles to\navoid and to win on", "危ないポールと\n勝てるポールに印"),
                  style::kFontSmall - 5, style::kTextDim, false, tv::TextAlign::Left);
  note->rect.pivot = {0.5f, 0.5f};
}

// Played, won, win rate and the bar under them.
void stats(ModalScene& s, Card& card, const Tr& tr) {
  auto* box = style::panel(card.node(), "SetStats", card.row(150), style::kSurfaceHigh, 16);
  const float w = card.inner() / 3;
  const std::array<const char*, 3> en = {"PLAYED", "WON", "WIN RATE"};
  const std::array<const char*, 3> ja = {"対戦数", "勝利数", "勝率"};
  // Three parallel arrays are read by one index: captions, node names and the texts created.
  // Reordering one means reordering the others, and the assignments after the loop.
  std::array<tv::Text*, 3> values{};
  const std::array<const char*, 3> names = {"SetPlayText", "SetWinText", "SetAveText"};
  for (int i = 0; i < 3; ++i) {
    const float x = (static_cast<float>(i) - 1) * w;
    style::text(*box, std::string(names[static_cast<size_t>(i)]) + "Label",
                RectLayout::at({0.5f, 0}, {x, 30}, {w - 8, 24}),
                tr(en[static_cast<size_t>(i)], ja[static_cast<size_t>(i)]), style::kFontSmall - 4,
                style::kTextDim, true);
    // The win rate, at index 2, is set apart by the accent colour and a slightly smaller size; the
    // counts beside it use 34.
    values[static_cast<size_t>(i)] = style::text(
        *box, names[static_cast<size_t>(i)], RectLayout::at({0.5f, 0}, {x, 70}, {w - 8, 44}), "0",
        i == 2 ? 30 : 34, i == 2 ? style::kAccent : style::kText, true);
  }
  s.setPlayText = values[0];
  s.setWinText = values[1];
  s.setAveText = values[2];
  auto* back =
      style::panel(*box, "SetAveGraphBack",
                   RectLayout::at({0.5f, 1}, {0, -24}, {card.inner() - 48, 14}), style::kLine, 7);
  // The bar is stretched over its whole groove and shows the rate through fillAmount, not through
  // its width. It starts at 0 to agree with the "0" texts above.
  s.setAveGraph = style::panel(*back, "SetAveGraph", RectLayout::fill(), style::kAccent, 7);
  s.setAveGraph->fillAmount = 0;
}

// The reward-point box: the portal link, the video mission and the points to collect.
void mvltBox(ModalScene& s, Card& card) {
  // The wording here is Japanese whichever language the rest of the dialog uses, as this function
  // takes no Tr.
  card.gap(16);
  auto* box = style::panel(card.node(), "MvltObj", card.row(150), style::kSurfaceHigh, 16);
  // The height this box adds to the card, its gap of 16 and its row of 150, kept as 166. It
  // repeats the two numbers passed to gap and row above, so a change there must be made here too.
  s.mvltHeight = 16 + 150;
  s.mvltObj = box;
  const float half = card.inner() / 2;
  // The box is split into halves whose centres lie half / 2 to either side of the middle: this
  // button fills the left one and the mission the right one.
  s.mvltPortalButton = style::button(*box, "MvltPortalButton",
                                     RectLayout::at({0.5f, 0.5f}, {-half / 2, 0}, {half - 24, 110}),
                                     "ポイントサイト", style::kAccent, style::kInk, 22);
  // Lifted by 14 so the points line fits under it inside the same button.
  style::label(*s.mvltPortalButton)->rect = centred(0, -14, half - 40, 30);
  s.mvltUngainedText = style::text(*s.mvltPortalButton, "MvltUngainedText",
                                   centred(0, 22, half - 40, 28), "", 18, style::kInk, true);
  const float rx = half / 2;
  style::text(*box, "MvltMission", centred(rx, -44, half - 16, 26), "動画ミッション", 18,
              style::kTextDim, true);
  // The hint and the video control take turns in one slot.
  s.mvltDiscriptText =
      style::text(*box, "MvltDiscriptText", centred(rx, 14, half - 16, 64), "", 18, style::kText);
  s.mvltVideoButton = style::button(*box, "MvltVideoButton", centred(rx, 14, half - 40, 60),
                                    "動画を見る", style::kPrimary, style::kText, 22);
  // Shares the slot of the hint and the video control. The three are left active here, so the
  // caller must keep just one of them shown or they overlap.
  s.mvltClearText = style::text(*box, "MvltClearText", centred(rx, 14, half - 16, 40),
                                "クリア済み！", 24, style::kAccent, true);
}

// Most labels are picked once through `tr` while building, and no list of translations is kept as
// the how-to does, so changing the language later means setting these texts again.
void buildSetting(ModalScene& s, const Tr& tr) {
  s.settingContent = dialogContainer(*s.host, "SettingContent");
  Card card(*s.settingContent, "SettingCard");
  s.settingCard = &card.node();
  title(card, "SettingTitle", tr("SETTINGS", "設定"));
  card.gap(16);

  auto* nameRow = style::node(card.node(), "SetNameRow", card.row(68));
  s.setNameInput = nameRow->add<tv::TextEntry>("SetNameInput");
  // The input leaves 136 at the right: 124 for the button, which ends flush with the row, and a
  // gap of 12.
  s.setNameInput->rect = RectLayout::at({0, 0.5f}, {0, 0}, {card.inner() - 136, 68});
  // With the pivot on the left edge, offset 0 puts that edge at the row's start; a centred pivot
  // would push half the input out of the row.
  s.setNameInput->rect.pivot = {0, 0.5f};
  s.setNameInput->color = style::kInk;
  s.setNameInput->cornerRadius = style::kRadius;
  s.setNameInput->placeholder = tr("Your name", "プレイヤー名");
  // Inset by 20 at each side of the input, hence 40 narrower: 136 + 40 = 176.
  auto* view = style::text(*s.setNameInput, "SetNameText",
                           RectLayout::at({0, 0.5f}, {20, 0}, {card.inner() - 176, 44}), "",
                           style::kFontBody, style::kText, true, tv::TextAlign::Left);
  view->rect.pivot = {0, 0.5f};
  // Connects the entry to the text node that shows what was typed; the node is the input's own
  // child, so it moves with it.
  s.setNameInput->textView = view;
  s.setNameBtn =
      style::button(*nameRow, "SetNameBtn", RectLayout::at({1, 0.5f}, {-62, 0}, {124, 68}),
                    tr("OK", "決定"), style::kSecondary);
  card.gap(14);

  auto* switches = style::node(card.node(), "SetSwitches", card.row(72));
  s.setMusicBtn = soundSwitch(*switches, "SetMusicBtn", -card.inner() / 4 - 4, tr("MUSIC", "BGM"));
  s.setSoundBtn =
      soundSwitch(*switches, "SetSoundBtn", card.inner() / 4 + 4, tr("SOUND", "効果音"));
  card.gap(14);
  playRows(s, card, tr);
  card.gap(14);
  stats(s, card, tr);
  card.gap(12);
  // Left empty here; the caller writes the version into it.
  s.setVerText = style::text(card.node(), "SetVerText", card.row(28), "", style::kFontSmall - 2,
                             style::kTextDim);
  card.gap(14);

  auto* links = style::node(card.node(), "SetLinks", card.row(60));
  // Takes off the two gaps of 12 that arrangeRow puts between the links below, so that the three
  // fill the row. The 24 and that 12 go together.
  const float w = (card.inner() - 24) / 3;
  auto link = [&](const char* name, const std::string& label) {
    return style::button(*links, name, centred(0, 0, w, 60), label, style::kSurfaceHigh,
                         style::kText, 20);
  };
  s.setMoreBtn = link("SetMoreBtn", tr("MORE APPS", "他のアプリ"));
  s.setContactBtn = link("SetContactBtn", tr("CONTACT", "お問い合わせ"));
  s.setPrivacyBtn = link("SetPrivacyBtn", tr("PRIVACY", "プライバシー"));
  style::arrangeRow(*links, 12);
  card.gap(22);
  s.setCloseBtn = style::button(card.node(), "SetCloseBtn", card.row(style::kButtonHeight),
                                tr("CLOSE", "閉じる"), style::kSecondary);
  // Comes after the close button as the card's last row, so taking the box away leaves no hole
  // between the other rows.
  mvltBox(s, card);
  card.finish();
}

// --- Review request -------------------------------------------------------------

void buildReview(ModalScene& s) {
  s.reviewContent = dialogContainer(*s.host, "ReviewContent");
  Card card(*s.reviewContent, "ReviewCard");
  // Pairs a text with its Japanese wording at the same index, as the how-to does. The dialog is
  // built in English, and the stars are left out since they need no translation.
  auto keep = [&](tv::Text* t, const char* ja) {
    s.reviewTexts.push_back(t);
    s.reviewTextJp.emplace_back(ja);
  };
  // Five stars over the question.
  auto* stars = style::node(card.node(), "ReviewStars", card.row(48));
  // The stars are stacked on one spot at first; arrangeRow then spreads them, five of 44 and four
  // gaps of 4, over 236.
  for (int i = 0; i < 5; ++i)
    style::text(*stars, "Star", centred(0, 0, 44, 48), "\u2605", 40, style::kAccent, true);
  style::arrangeRow(*stars, 4);
  card.gap(8);
  keep(style::text(card.node(), "ReviewText[0]", card.row(56), "ENJOYING TALVORINE?",
                   style::kFontTitle - 6, style::kText, true),
       "TALVORINEは楽しい？");
  card.gap(10);
  keep(style::text(card.node(), "ReviewText[1]", card.row(120),
                   "If you like the game, a short review in the store helps other players find "
                   "it. Something not right? Tell us, and we will look into it.",
                   style::kFontSmall + 1, style::kTextDim),
       "気に入っていただけたら、ストアでレビューをお願いします。ほかのプレイヤーの目に留まる"
       "きっかけになります。気になる点があれば、ぜひご意見をお寄せください。");
  card.gap(24);
  s.reviewBtn = style::button(card.node(), "ReviewBtn", card.row(style::kButtonHeight),
                              "WRITE A REVIEW", style::kAccent, style::kInk);
  keep(style::label(*s.reviewBtn), "レビューを書く");
  card.gap(14);
  s.feedbackBtn =
      style::button(card.node(), "FeedbackBtn", card.row(72), "SEND FEEDBACK", style::kSecondary);
  keep(style::label(*s.feedbackBtn), "ご意見を送る");
  card.gap(10);
  // The fill has zero alpha, so the button reads as plain dimmed text while still being a full
  // button with a row of its own.
  s.reviewCancelBtn = style::button(card.node(), "ReviewCancelBtn", card.row(56), "NOT NOW",
                                    tv::Color{0, 0, 0, 0}, style::kTextDim, 22);
  keep(style::label(*s.reviewCancelBtn), "あとで");
  card.finish();
}

// --- Event entry by video -------------------------------------------------------

void buildEventAd(ModalScene& s, const Tr& tr) {
  s.eventAdContent = dialogContainer(*s.host, "EventAdContent");
  Card card(*s.eventAdContent, "EventAdCard");
  title(card, "EventAdTitle", tr("EVENT ENTRY", "イベント参加"));
  card.gap(12);
  // Description, count and button label start empty because they depend on the event's state; the
  // pointers kept here are how they get filled.
  s.eventDiscriptAdText = style::text(card.node(), "EventDiscriptAdText", card.row(170), "",
                                      style::kFontSmall + 1, style::kTextDim);
  card.gap(12);
  // A radius of 28 on a height of 56 gives the pill fully round ends; the row's second argument
  // narrows it to 260.
  auto* count = style::panel(card.node(), "EventAdCount", card.row(56, 260), style::kInk, 28);
  s.eventAdCountText = style::text(*count, "EventAdCountText", RectLayout::fill(), "",
                                   style::kFontBody, style::kAccent, true);
  card.gap(24);
  s.eventAdButton = style::button(card.node(), "EventAdButton", card.row(style::kButtonHeight), "",
                                  style::kAccent, style::kInk);
  // Keeps the label node itself, so the button's wording can change without looking it up again.
  s.eventAdButtonText = style::label(*s.eventAdButton);
  card.gap(14);
  s.eventAdCloseBtn = style::button(card.node(), "EventAdCloseBtn", card.row(64),
                                    tr("CLOSE", "閉じる"), style::kSurfaceHigh, style::kText, 24);
  card.finish();
}

}  // namespace

// The host must exist before this runs, as each builder hangs its container from it. The how-to
// and the ReviewContent dialog come up in English even when `japanese` is true; their stored pairs
// have to be applied afterwards. The other two take their wording from `tr` right away.
void buildMenuDialogs(ModalScene& s, bool japanese) {
  const Tr tr{japanese};
  buildHowto(s);
  buildSetting(s, tr);
  buildReview(s);
  buildEventAd(s, tr);
}

}  // namespace talvorine
