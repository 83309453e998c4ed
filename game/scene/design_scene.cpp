// The design collection's layout: the sheet, its header, the tabs, the
// scroll view and its three grids, and the tiles' places in a grid.
#include "game/scene/design_scene.hpp"

#include <string>

#include "game/ui/custom_node_mng.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using tv::RectLayout;

constexpr float kHeaderHeight = 64;
constexpr float kTabHeight = 60;
constexpr float kSideMargin = 16;
constexpr float kTile = 132;
constexpr float kTileGap = 16;
constexpr int kColumns = 4;
constexpr float kGridPad = 10;      // above the first row and below the last
constexpr float kSheetTop = 0.56f;  // of the screen's height

// A rect of the given size whose top edge lies `top` below the parent's
// top, centred horizontally and stretched by `widthAdd` past the parent.
RectLayout topRow(float top, float height, float widthAdd = -2 * kSideMargin) {
  return {{0, 0}, {1, 0}, {0.5f, 0}, {0, top}, {widthAdd, height}};
}

void buildHeader(tv::Image& sheet, DesignScene& s, bool jp) {
  style::text(sheet, "DesignTitle", RectLayout::at({0, 0}, {kSideMargin + 110, 36}, {220, 48}),
              jp ? "デザイン" : "DESIGN", style::kFontTitle, style::kText, true,
              tv::TextAlign::Left);
  auto* pill = style::panel(sheet, "DesignCoinPill", RectLayout::at({1, 0}, {-250, 36}, {150, 44}),
                            style::kInk, 22);
  style::panel(*pill, "DesignCoinIcon", RectLayout::at({0, 0.5f}, {22, 0}, {26, 26}),
               style::kAccent, 13);
  s.coinText = style::text(*pill, "DesignCoinText", RectLayout::at({0, 0.5f}, {90, 0}, {96, 40}),
                           "0", style::kFontBody, style::kAccent, true, tv::TextAlign::Left);
  s.closeBtn =
      style::button(sheet, "DesignCloseBtn", RectLayout::at({1, 0}, {-94, 36}, {140, 48}),
                    jp ? "閉じる" : "CLOSE", style::kSecondary, style::kText, style::kFontSmall);
}

void buildTabs(tv::Image& sheet, DesignScene& s, bool jp) {
  const char* names[3][2] = {{"BALL", "ボール"}, {"STAGE", "ステージ"}, {"BACKGROUND", "背景"}};
  auto* row = style::node(sheet, "DesignTabs", topRow(kHeaderHeight + 12, kTabHeight));
  constexpr float width = (640 - 2 * kSideMargin - 2 * 12) / 3.0f;
  for (int i = 0; i < 3; ++i) {
    auto* b =
        style::button(*row, "DesignTab" + std::to_string(i),
                      RectLayout::at({0.5f, 0.5f}, {0, 0}, {width, kTabHeight - 8}),
                      names[i][jp ? 1 : 0], style::kSurfaceHigh, style::kText, style::kFontSmall);
    // A disabled tab is the one shown: it reads as selected, not faded.
    b->disabledAlpha = 1;
    s.menuButtons[static_cast<size_t>(i)] = b;
  }
  style::arrangeRow(*row, 12);
}

}  // namespace

DesignScene buildDesignScene(ModalScene& modal, bool japanese) {
  DesignScene s;
  // Clear, so the board above the sheet shows the preview; it takes the hits
  // that no control of the sheet takes.
  auto* content =
      style::panel(*modal.host, "DesignContent", RectLayout::fill(), tv::Color{0, 0, 0, 0}, 0);
  content->raycastTarget = true;
  content->setActive(false);
  s.content = content;
  modal.designContent = content;

  // The sheet over the lower part, its top edge rounded; the board above it
  // keeps its poles and most of its balls in view.
  auto* sheet = style::panel(*content, "DesignSheet",
                             {{0, kSheetTop}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, style::kRadius}},
                             style::kSurface, 28);
  buildHeader(*sheet, s, japanese);
  buildTabs(*sheet, s, japanese);

  const float top = kHeaderHeight + 12 + kTabHeight + 10;
  s.scrollView = sheet->add<tv::ScrollView>("DesignScrollView");
  s.scrollView->rect = {{0, 0},
                        {1, 1},
                        {0.5f, 0.5f},
                        {0, (top - style::kRadius) / 2},
                        {-2 * kSideMargin, -top - style::kRadius}};
  s.scrollView->color = style::kInk;
  s.scrollView->cornerRadius = 14;
  for (int i = 0; i < 3; ++i) {
    auto* grid =
        style::node(*s.scrollView, "DesignGrid" + std::to_string(i), topRow(0, 2 * kGridPad, 0));
    grid->setActive(false);
    s.grids[static_cast<size_t>(i)] = grid;
  }
  s.scrollView->content = s.grids[0];
  return s;
}

void buildDesignTile(tv::UiNode& grid, const std::string& category, int index, int images,
                     CustomNodeMng& tile) {
  const int row = index / kColumns, col = index % kColumns;
  const tv::Vec2 centre{(static_cast<float>(col) - (kColumns - 1) / 2.0f) * (kTile + kTileGap),
                        kGridPad + static_cast<float>(row) * (kTile + kTileGap) + kTile / 2};
  const std::string name = "Design" + category + std::to_string(index);

  // The chosen tile's gold frame lies behind it.
  auto* frame =
      style::panel(grid, name + "Chosen",
                   RectLayout::at({0.5f, 0}, centre, {kTile + 10, kTile + 10}), style::kAccent, 20);
  frame->setActive(false);
  tile.CheckMark = frame;

  auto* b = grid.add<tv::Button>(name);
  b->rect = RectLayout::at({0.5f, 0}, centre, {kTile, kTile});
  b->color = style::kSurfaceHigh;
  b->cornerRadius = 16;
  tile.SetButton = b;

  auto image = [&](const std::string& part, RectLayout r, float radius = 0) {
    auto* img = b->add<tv::Image>(name + part);
    img->rect = r;
    img->cornerRadius = radius;
    img->preserveAspect = false;
    tile.Images.emplace_back(img);
    return img;
  };
  if (images == 2) {  // a ball of each side, home in front (drawn last)
    auto* away = image("Away", RectLayout::at({0.5f, 0.5f}, {22, 20}, {76, 76}));
    auto* home = image("Home", RectLayout::at({0.5f, 0.5f}, {-20, -16}, {76, 76}));
    tile.Images = {home, away};
  } else if (images == 5) {  // the slab and four poles standing on it
    image("Bottom", RectLayout::at({0.5f, 1}, {0, -26}, {104, 22}), 6);
    for (int p = 0; p < 4; ++p)
      image("Pole" + std::to_string(p),
            RectLayout::at({0.5f, 1}, {(static_cast<float>(p) - 1.5f) * 24, -68}, {10, 70}), 5);
  } else {  // the background picture
    image("Picture", {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-12, -12}}, 12);
  }

  const int rows = index / kColumns + 1;
  grid.rect.size.y = 2 * kGridPad + static_cast<float>(rows) * (kTile + kTileGap) - kTileGap;
}

}  // namespace talvorine
