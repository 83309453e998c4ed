#pragma once
// Builds the design collection's dialog: a sheet over the lower half of the
// screen, so the board above it shows the preview, with the coin count, the
// close control, three category tabs and a scrolling grid per category. The
// tiles are built by the collection on its first opening, through
// buildDesignTile, which lays a tile out in its grid.
#include <array>
#include <string>

#include "engine/scene/ui.hpp"
#include "game/scene/modal_scene.hpp"

namespace talvorine {

class CustomNodeMng;

struct DesignScene {
  tv::UiNode* content = nullptr;  // "DesignContent", hidden until the dialog opens
  tv::Text* coinText = nullptr;
  tv::Button* closeBtn = nullptr;
  std::array<tv::Button*, 3> menuButtons{};  // "DesignTab0".."DesignTab2"
  tv::ScrollView* scrollView = nullptr;
  std::array<tv::UiNode*, 3> grids{};  // "DesignGrid0".."DesignGrid2"
};

// Builds the dialog under the modal host and records its container in
// `modal.designContent`.
DesignScene buildDesignScene(ModalScene& modal, bool japanese);

// Lays out tile `index` of a grid with `images` pictures (1, 2 or 5, as its
// category shows them), fills the tile's references (its control's handler
// is the caller's) and grows the grid to hold it. Named "Design<category name><index>", as
// "DesignStage3".
void buildDesignTile(tv::UiNode& grid, const std::string& category, int index, int images,
                     CustomNodeMng& tile);

}  // namespace talvorine
