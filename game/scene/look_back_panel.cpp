// The look-back panel's layout: a header line (title and progress), the move
// line (number, then side and pole), the proved value and the verdict, and a
// row of step controls.
#include "game/scene/look_back_panel.hpp"

#include "game/scene/anchors.hpp"
#include "game/ui/style.hpp"

namespace talvorine {

namespace {

constexpr float kWidth = 620, kHeight = 220, kPad = 24;

// A text along the panel's top edge, `y` from it.
tv::Text* line(tv::UiNode& panel, const char* name, float y, float h, float size, tv::Color color,
               bool bold, tv::TextAlign align) {
  auto* t = style::text(panel, name,
                        tv::RectLayout::at({0.5f, 0}, {0, y + h / 2}, {kWidth - 2 * kPad, h}), "",
                        size, color, bold, align);
  return t;
}

}  // namespace

LookBackPanel buildLookBackPanel(tv::UiNode& canvas, bool ja) {
  using style::Tr;
  const Tr tr{ja};
  LookBackPanel p;
  auto* card = style::panel(canvas, "LookBackObj", anchor::bottom(16, kWidth, kHeight),
                            style::kSurface, style::kRadius);
  card->color.a = 0.94f;
  card->raycastTarget = true;  // taps on the card never reach the poles behind it
  p.root = card;
  using A = tv::TextAlign;
  p.titleText =
      line(*card, "LookBackTitle", 12, 26, style::kFontSmall - 2, style::kAccent, true, A::Left);
  p.titleText->text = tr("LOOK BACK", "振り返り");
  p.progressText = line(*card, "LookBackProgress", 12, 26, style::kFontSmall - 4, style::kTextDim,
                        false, A::Right);
  p.moveText =
      line(*card, "LookBackMoveText", 40, 36, style::kFontBody, style::kText, true, A::Left);
  p.sideText =
      line(*card, "LookBackSideText", 40, 36, style::kFontSmall, style::kText, false, A::Right);
  p.provedText = line(*card, "LookBackProvedText", 80, 28, style::kFontSmall, style::kTextDim,
                      false, A::Center);
  p.verdictText = line(*card, "LookBackVerdictText", 108, 28, style::kFontSmall, style::kPrimary,
                       true, A::Center);

  auto* row = style::node(*card, "LookBackBtns", anchor::bottom(14, kWidth - 2 * kPad, 60));
  auto btn = [&](const char* name, float w, const std::string& label, tv::Color c, float size) {
    return style::button(*row, name, anchor::at(0, 0, w, 60), label, c, style::kText, size);
  };
  p.prevBtn = btn("LookBackPrevBtn", 84, "\u25C0", style::kSurfaceHigh, 26);
  p.nextBtn = btn("LookBackNextBtn", 84, "\u25B6", style::kSurfaceHigh, 26);
  p.jumpBtn = btn("LookBackJumpBtn", 196, tr("TURNING POINT", "分かれ目へ"), style::kSecondary, 20);
  p.closeBtn = btn("LookBackCloseBtn", 168, tr("CLOSE", "閉じる"), style::kSurfaceHigh, 24);
  style::arrangeRow(*row, 12);
  card->setActive(false);
  return p;
}

}  // namespace talvorine
