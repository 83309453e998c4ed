#include "game/scene/online_panel.hpp"

#include <string>

#include "game/scene/anchors.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using style::Tr;
using style::withAlpha;

using anchor::left;
using anchor::top;
using tv::RectLayout;
namespace s = style;

constexpr float kFriendW = 560, kFriendH = 700;
constexpr float kMatchingW = 500, kMatchingH = 400;
constexpr float kRowW = 480;
constexpr float kBodyTop = 150;  // where a friend view's rows begin, under the title
constexpr float kEventW = 600, kEventListH = 470;  // the card's height follows its rows
constexpr float kFigureW = 116, kTimeFigureW = 176, kFigureH = 94;
// The past card covers the event card exactly (the same size, its badge over the other's).
constexpr float kPastW = kEventW, kPastH = 274 + kEventListH + 20 + style::kButtonHeight + 24;
constexpr tv::Color kClear{0, 0, 0, 0};

// A card's round badge hanging over its top edge, with a symbol.
void badge(tv::Object& card, const std::string& name, const std::string& symbol, tv::Color color,
           tv::Color ink) {
  s::panel(card, name, top(-44, 88, 88), color, 44);
  s::text(card, name + "Symbol", top(-44, 88, 88), symbol, 44, ink, true);
}

// A view's frame: a scrim over the screen holding a centred card, with the
// card's badge and its close control at the top right.
struct Framed {
  tv::Image* frame;
  tv::Image* card;
  tv::Button* close;
};
Framed framedCard(tv::Object& parent, const std::string& frameName, const std::string& prefix,
                  tv::Vec2 size, const char* symbol, tv::Color color, tv::Color ink,
                  const std::string& closeName) {
  auto* frame = s::panel(parent, frameName, RectLayout::fill(), s::kScrim, 0);
  auto* card = s::panel(*frame, prefix + "Card", RectLayout::at({0.5f, 0.5f}, {0, 20}, size),
                        s::kSurface, s::kRadius * 1.4f);
  card->raycastTarget = true;
  badge(*card, prefix + "Badge", symbol, color, ink);
  auto* close = s::button(*card, closeName, {{1, 0}, {1, 0}, {1, 0}, {-20, 20}, {64, 56}}, "\u00D7",
                          s::kSurfaceHigh, s::kText, s::kFontTitle);
  return {frame, card, close};
}

// A large choice: a symbol in a disc, a title and a line under it, a lip
// below for depth.
tv::Button* choice(tv::Object& parent, const std::string& name, float y, const std::string& symbol,
                   const std::string& title, const std::string& sub, tv::Color color,
                   tv::Color ink) {
  constexpr float h = 150;
  s::panel(parent, name + "Lip", top(y + 6, kRowW, h),
           {color.r * 0.72f, color.g * 0.72f, color.b * 0.72f, 1}, 24);
  auto* b = s::button(parent, name, top(y, kRowW, h), "", color, ink);
  b->cornerRadius = 24;
  s::panel(*b, "Disc", left(24, 0, 88, 88), withAlpha(s::kInk, 0.22f), 44);
  s::text(*b, "Symbol", left(24, -2, 88, 88), symbol, 48, ink, true);
  s::text(*b, "Title", left(132, -20, kRowW - 156, 44), title, 30, ink, true, tv::TextAlign::Left);
  s::text(*b, "Sub", left(132, 24, kRowW - 156, 30), sub, 19, withAlpha(ink, 0.8f), true,
          tv::TextAlign::Left);
  return b;
}

// A friend view's description, kept with its Japanese form.
void description(OnlinePanel& p, tv::UiNode& view, const std::string& name, float h, const char* en,
                 const char* ja) {
  p.discripts.push_back(
      s::text(view, name, top(kBodyTop, kRowW, h), en, s::kFontSmall + 1, s::kTextDim));
  p.discriptJp.emplace_back(ja);
}

// A quiet text button under a view's main control.
tv::Button* quietButton(tv::Object& parent, const std::string& name, float y,
                        const std::string& label) {
  return s::button(parent, name, top(y, kRowW, 56), label, kClear, s::kTextDim, 24);
}

void buildFriendIndex(OnlinePanel& p, tv::Image& card, const Tr& tr) {
  auto* view = s::node(card, "FriendIndexContent", RectLayout::fill());
  p.friendIndexContent = view;
  description(p, *view, "Discripts[0]", 110,
              "Play a friend in a private room.\nCreate a room and send its ID,\nor enter the ID "
              "your friend sent you.",
              "フレンドと専用のルームで対戦できます。\nルームを作ってIDを送るか、\n"
              "フレンドから届いたIDを入力してください。");
  p.createBtn =
      choice(*view, "FriendCreateBtn", 290, "+", tr("CREATE ROOM", "ルームを作る"),
             tr("Get a ROOM ID to send", "フレンドに送るIDを発行"), s::kPrimary, s::kText);
  p.enterBtn =
      choice(*view, "FriendEnterBtn", 470, "#", tr("ENTER ROOM ID", "ルームIDを入力"),
             tr("Join your friend's room", "フレンドのルームに入室"), s::kSecondary, s::kText);
  view->setActive(false);
}

void buildFriendCreate(OnlinePanel& p, tv::Image& card, const Tr& tr) {
  auto* view = s::node(card, "FriendCreateContent", RectLayout::fill());
  p.friendCreateContent = view;
  description(p, *view, "Discripts[1]", 90,
              "Send this ROOM ID to your friend.\nThe match starts as soon as they enter.",
              "このルームIDをフレンドに送ってください。\nフレンドが入室すると対戦が始まります。");
  auto* box = s::panel(*view, "RoomIdBox", top(256, kRowW, 150), s::kInk, 20);
  s::text(*box, "RoomIdLabel", top(20, kRowW - 40, 28), tr("ROOM ID", "ルームID"),
          s::kFontSmall - 2, s::kTextDim, true);
  p.roomIdText = s::text(*box, "RoomIdText", top(60, kRowW - 20, 64), "", 46, s::kAccent, true);
  auto* pill = s::panel(*view, "LimitPill", top(424, 340, 48), s::kSurfaceHigh, 24);
  p.limitTexts[0] =
      s::text(*pill, "LimitTexts[0]", RectLayout::fill(), "", s::kFontSmall, s::kText, true);
  p.shareBtn = s::button(*view, "FriendShareBtn", top(496, kRowW, s::kButtonHeight),
                         tr("SHARE ROOM ID", "ルームIDをシェア"), s::kAccent, s::kInk);
  p.shareNoteText =
      s::text(*view, "ShareNoteText", top(588, kRowW, 30), "", s::kFontSmall - 4, s::kTextDim);
  p.createCancelBtn = quietButton(*view, "FriendCreateCancelBtn", 622, tr("CANCEL", "キャンセル"));
  view->setActive(false);
}

void buildFriendEnter(OnlinePanel& p, tv::Image& card, const Tr& tr) {
  auto* view = s::node(card, "FriendEnterContent", RectLayout::fill());
  p.friendEnterContent = view;
  description(p, *view, "Discripts[2]", 90, "Enter the 12-digit ROOM ID\nyour friend sent you.",
              "フレンドから届いた\n12桁のルームIDを入力してください。");
  s::text(*view, "RoomIdInputLabel", top(262, kRowW, 28), tr("ROOM ID", "ルームID"),
          s::kFontSmall - 2, s::kTextDim, true);
  auto* entry = view->add<tv::TextEntry>("RoomIdInput");
  entry->rect = top(296, kRowW, 92);
  entry->color = s::kInk;
  entry->cornerRadius = 20;
  entry->characterLimit = 12;
  // Twelve dots stand for the twelve digits still to type.
  entry->placeholder = "\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7";
  entry->textView = s::text(*entry, "RoomIdInputText", RectLayout::fill(), entry->placeholder, 44,
                            s::kAccent, true);
  p.inputField = entry;
  p.enterCautionText = s::text(*view, "EnterCautionText", top(398, kRowW, 56), "",
                               s::kFontSmall - 2, s::kPrimary, true);
  p.enterCautionText->setActive(false);
  p.startBtn = s::button(*view, "FriendStartBtn", top(466, kRowW, s::kButtonHeight),
                         tr("ENTER ROOM", "入室する"), s::kPrimary);
  p.startBtn->disabledAlpha = 0.4f;
  p.enterBackBtn = quietButton(*view, "FriendEnterBackBtn", 566, tr("BACK", "戻る"));
  view->setActive(false);
}

// The friend frame: a card with its badge, title and close control; the
// three friend views fill its body.
void buildFriend(OnlinePanel& p, const Tr& tr) {
  const Framed f = framedCard(*p.panel, "FriendContent", "Friend", {kFriendW, kFriendH}, "\u263A",
                              s::kSecondary, s::kText, "OnlineCloseBtn");
  auto* frame = f.frame;
  auto* card = f.card;
  p.friendContent = frame;
  p.closeBtn = f.close;
  s::text(*card, "FriendTitle", top(64, 400, 52), tr("FRIEND MATCH", "フレンド対戦"), s::kFontTitle,
          s::kText, true);
  s::panel(*card, "FriendRule", top(124, 90, 4), withAlpha(s::kAccent, 0.6f), 2);
  buildFriendIndex(p, *card, tr);
  buildFriendCreate(p, *card, tr);
  buildFriendEnter(p, *card, tr);
  frame->setActive(false);
}

// The waiting view: the waiting text, a friend room's remaining time and
// the two cancel controls, which share one slot.
void buildMatching(OnlinePanel& p, const Tr& tr) {
  auto* scrim = s::panel(*p.panel, "MatchingObj", RectLayout::fill(), s::kScrim, 0);
  scrim->raycastTarget = true;
  p.matchingContent = scrim;
  auto* card = s::panel(*scrim, "MatchingCard",
                        RectLayout::at({0.5f, 0.5f}, {0, 0}, {kMatchingW, kMatchingH}), s::kSurface,
                        s::kRadius * 1.4f);
  badge(*card, "MatchingBadge", "\u2694", s::kAccent, s::kInk);
  s::text(*card, "MatchingTitle", top(70, 440, 48), tr("ONLINE MATCH", "オンライン対戦"),
          s::kFontTitle - 4, s::kText, true);
  p.waitText = s::text(*card, "WaitText", top(140, 440, 40), "", s::kFontBody, s::kText);
  p.limitTexts[1] =
      s::text(*card, "LimitTexts[1]", top(188, 440, 32), "", s::kFontSmall, s::kTextDim, true);
  for (int i = 0; i < 3; ++i)
    s::panel(*card, "MatchingDot" + std::to_string(i), top(244, 14, 14),
             i == 1 ? s::kSecondary : s::kPrimary, 7)
        ->rect.position.x = static_cast<float>(i - 1) * 30;
  const std::string cancel = tr("CANCEL", "キャンセル");
  p.waitCancelBtn =
      s::button(*card, "WaitCancelBtn", top(290, 300, 72), cancel, s::kSurfaceHigh, s::kText, 26);
  p.friendWaitCancelBtn = s::button(*card, "FriendWaitCancelBtn", top(290, 300, 72), cancel,
                                    s::kSurfaceHigh, s::kText, 26);
  // Shown only once a room's time is known.
  for (tv::Text* t : p.limitTexts) t->setActive(false);
  p.waitCancelBtn->setActive(false);
  p.friendWaitCancelBtn->setActive(false);
  scrim->setActive(false);
}

// A list that scrolls inside a card: the view and its content, whose
// height the rows grow.
tv::ScrollView* scrollList(tv::Object& card, const std::string& name,
                           const std::string& contentName, RectLayout rect, tv::UiNode*& content) {
  auto* view = card.add<tv::ScrollView>(name);
  view->rect = rect;
  view->color = s::kInk;
  view->cornerRadius = 14;
  content = s::node(*view, contentName, {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 0}});
  view->content = content;
  return view;
}

// One of the event view's figures: a label over its value.
tv::Text* figure(tv::Object& row, const std::string& name, const std::string& label,
                 tv::Color valueColor, float width = kFigureW) {
  auto* box = s::panel(row, name + "Box", top(0, width, kFigureH), s::kInk, 16);
  s::text(*box, name + "Label", top(12, width - 12, 24), label, s::kFontSmall - 6, s::kTextDim,
          true);
  return s::text(*box, name, top(42, width - 12, 40), "-", s::kFontBody, valueColor, true);
}

// The event view: title, the player's figures, the leaderboard and the
// entry; its close control closes the panel.
void buildEvent(OnlinePanel& p, const Tr& tr) {
  const Framed f = framedCard(*p.panel, "EventContent", "Event", {kEventW, 0}, "\u2605", s::kAccent,
                              s::kInk, "EventCloseBtn");
  auto* frame = f.frame;
  auto* card = f.card;
  p.eventContent = frame;
  p.eventCloseBtn = f.close;
  p.eventTitleText = s::text(*card, "EventTitleText", top(62, kEventW - 150, 48), "",
                             s::kFontTitle - 6, s::kText, true);
  auto* figures = s::node(*card, "EventFigures", top(126, kEventW - 40, kFigureH));
  p.eventUserRankingText =
      figure(*figures, "EventUserRankingText", tr("PLACE", "順位"), s::kAccent);
  p.eventScoreText = figure(*figures, "EventScoreText", tr("SCORE", "スコア"), s::kText);
  p.eventTicketCountText =
      figure(*figures, "EventTicketCountText", tr("TICKETS", "チケット"), s::kText);
  // The widest value: "1日23時間".
  p.eventTimeText =
      figure(*figures, "EventTimeText", tr("TIME LEFT", "残り時間"), s::kText, kTimeFigureW);
  s::arrangeRow(*figures, 10);
  p.eventDiscriptionText = s::text(*card, "EventDiscriptionText", top(236, kEventW - 40, 30), "",
                                   s::kFontSmall - 2, s::kTextDim);
  const RectLayout list = top(274, kEventW - 40, kEventListH);
  p.eventRankScroll =
      scrollList(*card, "EventRankScroll", "EventRankContent", list, p.eventRankContent);
  // Over the list: the empty leaderboard's note, or the time to the start.
  p.eventCautionText =
      s::text(*card, "EventCautionText", list, "", s::kFontBody, s::kTextDim, true);
  const float y = 274 + kEventListH + 20;
  p.eventPastButton = s::button(
      *card, "EventPastButton", {{0, 0}, {0, 0}, {0, 0}, {20, y}, {190, s::kButtonHeight}},
      tr("PAST EVENTS", "過去のイベント"), s::kSurfaceHigh, s::kText, s::kFontSmall);
  p.eventStartButton =
      s::button(*card, "EventStartButton",
                {{1, 0}, {1, 0}, {1, 0}, {-20, y}, {kEventW - 250, s::kButtonHeight}},
                tr("START", "スタート"), s::kPrimary);
  p.eventStartButton->disabledAlpha = 0.4f;
  p.eventStartButton->interactable = false;
  card->rect.size.y = y + s::kButtonHeight + 24;
  frame->setActive(false);
}

// The past events view, over the event view: a card with its list.
void buildPast(OnlinePanel& p, const Tr& tr) {
  const Framed f = framedCard(*p.panel, "PastContent", "Past", {kPastW, kPastH}, "\u21BA",
                              s::kSecondary, s::kText, "PastCloseBtn");
  auto* frame = f.frame;
  auto* card = f.card;
  frame->raycastTarget = true;  // the event view under it takes no taps
  p.pastContent = frame;
  p.pastCloseBtn = f.close;
  s::text(*card, "PastTitle", top(62, kPastW - 150, 48), tr("PAST EVENTS", "過去のイベント"),
          s::kFontTitle - 6, s::kText, true);
  const RectLayout list = top(130, kPastW - 40, kPastH - 160);
  p.pastScroll =
      scrollList(*card, "PastScroll", "PastScrollviewContent", list, p.pastScrollviewContent);
  p.pastEmptyText =
      s::text(*card, "PastEmptyText", list, "NO DATA", s::kFontBody, s::kTextDim, true);
  frame->setActive(false);
}

}  // namespace

OnlinePanel buildOnlinePanel(tv::Scene& scene, bool japanese) {
  const Tr tr{japanese};
  OnlinePanel p;
  p.canvas = scene.root().add<tv::Canvas>("OnlineCanvas");
  p.canvas->sortOrder = kOnlineSortOrder;
  // Clear itself: each view brings its own scrim. It takes every tap that
  // no control of a view takes, so nothing behind the panel reacts.
  p.panel = s::panel(*p.canvas, "OnlineObj", RectLayout::fill(), kClear, 0);
  p.panel->raycastTarget = true;
  buildFriend(p, tr);
  buildMatching(p, tr);
  buildEvent(p, tr);
  buildPast(p, tr);
  p.panel->setActive(false);
  return p;
}

}  // namespace talvorine
