/*
 * Creates the node tree of the modal dialogs and returns pointers to the parts that are driven
 * later. buildModalScene adds the canvas and the hidden host, then passes one ModalScene through
 * the build functions, which fill in its fields. A dialog builder here hangs a container on the
 * host, takes its rows from a Card from top to bottom, and calls finish() after the last row. The
 * host and the containers both start hidden, so showing a dialog means activating the two of them.
 */
#include "game/scene/modal_scene.hpp"

#include "engine/app/app.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using tv::RectLayout;
using tv::Vec2;

using style::Card;

// Width left between the card's side paddings. The score texts need it because they are placed by
// hand inside their panel instead of taking a row from the card.
constexpr float kInner = style::kCardWidth - 2 * style::kCardPad;
constexpr float kTitleHeight = 56;
constexpr float kDescriptionSize = 24;

// Uses up one title row of the card, so the order of calls decides where the title lands. The
// returned text lets a caller restyle or fill it later, as the retry and result dialogs do.
tv::Text* title(Card& card, const std::string& name, const std::string& value) {
  return style::text(card.node(), name, card.row(kTitleHeight), value, style::kFontTitle,
                     style::kText, true);
}

// Picks the English or the Japanese text of a pair.
struct Text {
  bool jp = false;
  std::string operator()(const char* en, const char* ja) const { return jp ? ja : en; }
};

// Retry, after the computer completed a line.
void buildRetry(ModalScene& s) {
  s.retryContent = dialogContainer(*s.host, "RetryContent");
  Card card(*s.retryContent, "RetryCard");
  auto* head = title(card, "RetryText[0]", "CPU WINS");
  head->color = style::kPrimary;
  card.gap(16);
  auto* body = style::text(card.node(), "RetryText[1]", card.row(100),
                           "Take back your last move\nand try again?");
  card.gap(32);
  s.retryReturnBtn = style::button(card.node(), "ReturnBtns[1]", card.row(style::kButtonHeight),
                                   "UNDO", style::kSecondary);
  card.gap(16);
  s.retryDeclineBtn = style::button(card.node(), "RetryDeclineBtn", card.row(style::kButtonHeight),
                                    "SEE RESULT", style::kSurfaceHigh);
  card.finish();
  // Both lists are matched by position: title, body, take-back label, decline label. Adding or
  // moving an entry in one needs the same change in the other, or a label gets another's Japanese
  // text.
  s.retryText = {head, body, style::label(*s.retryReturnBtn), style::label(*s.retryDeclineBtn)};
  s.retryTextJp = {"CPUの勝ち", "最後の1手を戻して\nやり直しますか？", "1手戻す", "結果を見る"};
}

// Result of an event match, with its rewarded videos.
void buildResult(ModalScene& s, const Text& tr, bool jp) {
  s.resultContent = dialogContainer(*s.host, "ResultContent");
  Card card(*s.resultContent, "ResultCard");
  // Starts empty, like the description below: both depend on how the match ended, so they are
  // filled in after the build.
  s.resultText = title(card, "ResultText", "");
  card.gap(20);
  auto* score = style::panel(card.node(), "ResultScoreContent", card.row(124), style::kSurfaceHigh);
  s.resultScoreContent = score;
  style::text(*score, "ResultScoreLabel", RectLayout::at({0.5f, 0}, {0, 26}, {kInner, 32}),
              tr("EVENT SCORE", "イベントスコア"), style::kFontSmall, style::kTextDim, true);
  s.resultScoreText =
      style::text(*score, "ResultScoreText", RectLayout::at({0.5f, 0}, {0, 78}, {kInner, 64}), "0",
                  style::kFontTitle * 1.4f, style::kAccent, true);
  card.gap(20);
  // Narrower than the card so the descriptions break into two even lines
  // (Japanese after its first clause of 12 full-width characters).
  s.resultAdDiscriptText =
      style::text(card.node(), "ResultAdDiscriptText", card.row(80, jp ? 300 : 400), "",
                  kDescriptionSize, style::kTextDim);
  card.gap(24);
  // The video and close buttons never show together: they share one slot.
  RectLayout slot = card.row(style::kButtonHeight);
  s.resultAdButtonObj = style::button(card.node(), "ResultAdButtonObj", slot,
                                      tr("WATCH VIDEO", "動画を見る"), style::kAccent, style::kInk);
  s.resultCloseButtonObj = style::button(card.node(), "ResultCloseButtonObj", slot,
                                         tr("CLOSE", "閉じる"), style::kSecondary);
  card.finish();
}

// Free-coin gift from the present button.
void buildCoinGet(ModalScene& s, const Text& tr) {
  s.coinGetContent = dialogContainer(*s.host, "CoinGetContent");
  Card card(*s.coinGetContent, "CoinGetCard");
  title(card, "CoinGetTitle", tr("PRESENT", "プレゼント"));
  card.gap(16);
  s.getCoinCnt =
      style::text(card.node(), "GetCoinCnt", card.row(96), "0", 72, style::kAccent, true);
  style::text(card.node(), "CoinGetUnit", card.row(32), tr("COINS", "コイン"), style::kFontSmall,
              style::kTextDim, true);
  card.gap(20);
  style::text(card.node(), "CoinGetHint", card.row(40),
              tr("Take it doubled!", "2倍にして受け取ろう！"), style::kFontBody);
  card.gap(28);
  s.getGetX2Btn = style::button(card.node(), "GetGetX2Btn", card.row(style::kButtonHeight),
                                tr("GET ×2", "2倍で受け取る"), style::kAccent, style::kInk);
  card.finish();
}

// Notice.
void buildNotice(ModalScene& s, const Text& tr) {
  s.noticeContent = dialogContainer(*s.host, "NoticeContent");
  Card card(*s.noticeContent, "NoticeCard");
  title(card, "NoticeTitle", tr("NOTICE", "お知らせ"));
  card.gap(16);
  s.noticeText = style::text(card.node(), "NoticeText", card.row(120), "");
  card.gap(28);
  s.noticeCloseBtn = style::button(card.node(), "NoticeCloseBtn", card.row(style::kButtonHeight),
                                   tr("CLOSE", "閉じる"), style::kSecondary);
  card.finish();
}

// Alert, built last so it lies above every other dialog.
void buildAlert(ModalScene& s, const Text& tr) {
  auto* cover = dialogContainer(*s.host, "AlertContent");
  s.alertContent = cover;
  Card card(*cover, "AlertCard");
  s.alertText = style::text(card.node(), "AlertText", card.row(240), "");
  card.gap(28);
  s.alertButton = style::button(card.node(), "AlertButton", card.row(style::kButtonHeight),
                                tr("CLOSE", "閉じる"), style::kSecondary);
  // Kept apart from the button so that the caption can be changed for each alert; CLOSE is only
  // the initial text.
  s.alertButtonText = style::label(*s.alertButton);
  card.finish();
}

// Loading indicator: a small pill at the bottom, shown while requests run.
void buildLoading(ModalScene& s, const Text& tr) {
  // Parented to the canvas and not to the host, so it can show while no dialog is open. Being
  // added after the host, it also draws over the dialogs. The anchor is the bottom centre, and the
  // offset of -120 lifts it up from the edge.
  auto* pill =
      style::panel(*s.canvas, "LoadingObj", RectLayout::at({0.5f, 1}, {0, -120}, {240, 56}),
                   style::kSurfaceHigh, 28);
  style::text(*pill, "LoadingText", RectLayout::fill(), tr("LOADING...", "通信中..."),
              style::kFontSmall, style::kTextDim, true);
  pill->setActive(false);
  s.loadingObj = pill;
}

}  // namespace

tv::UiNode* dialogContainer(tv::Object& host, const std::string& name) {
  // Fully transparent, because the host already dims the screen; a colour here would darken it
  // again for each open dialog. It still takes hits, since raycastTarget is set separately from
  // the colour.
  auto* c = style::panel(host, name, RectLayout::fill(), tv::Color{0, 0, 0, 0}, 0);
  c->raycastTarget = true;
  c->setActive(false);
  return c;
}

ModalScene buildModalScene(tv::Scene& scene) {
  // Without a current App the device can't be asked, so the check comes first and the texts fall
  // back to English.
  const bool jp = tv::App::hasCurrent() && tv::App::current().device().isJapanese();
  const Text tr{jp};

  ModalScene s;
  s.canvas = scene.root().add<tv::Canvas>("ModalCanvas");
  s.canvas->sortOrder = kModalSortOrder;

  // The scrim takes every hit that no dialog control takes, so nothing behind
  // the dialog reacts while it is shown.
  s.host = s.canvas->add<tv::Image>("ModalObj");
  s.host->rect = RectLayout::fill();
  s.host->color = style::kScrim;
  s.host->raycastTarget = true;
  s.host->setActive(false);

  // Takes no language, as this dialog keeps both forms of its texts.
  buildRetry(s);
  buildResult(s, tr, jp);
  buildCoinGet(s, tr);
  buildNotice(s, tr);
  // Gets the plain flag because Text is local to this file. It must stay ahead of buildAlert, or
  // its dialogs would cover the alert.
  buildMenuDialogs(s, jp);
  buildAlert(s, tr);
  buildLoading(s, tr);
  return s;
}

}  // namespace talvorine
