// The design collection: opening, tabs, tiles and the choice of a design.
#include "game/ui/custom_mng.hpp"

#include <memory>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/scene/design_scene.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/custom_node_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

constexpr int kDesignCounts[CustomMng::kCategories] = {
    DesignAssets::kBallDesigns, DesignAssets::kStageDesigns, DesignAssets::kBackgrounds};
constexpr int kTileImages[CustomMng::kCategories] = {2, 5, 1};

template <class T>
void show(const tv::Handle<T>& h, bool on) {
  if (T* o = h.get()) o->setActive(on);
}

// A tab that can be pressed, or the shown one, which cannot.
void enableTab(const tv::Handle<tv::Button>& h, bool on) {
  if (tv::Button* b = h.get()) {
    b->interactable = on;
    b->color = on ? style::kSurfaceHigh : style::kPrimary;
  }
}

}  // namespace

CustomMng::CustomMng() {
  mng = this;
  NodeDict = {{0, &BallNodes}, {1, &StageNodes}, {2, &BackNodes}};
}

CustomMng::CustomMng(const DesignScene& scene) : CustomMng() {
  CoinText = scene.coinText;
  for (int i = 0; i < kCategories; ++i) {
    MenuButtons[i] = scene.menuButtons[i];
    ContentRectTransforms[i] = scene.grids[i];
    if (tv::Button* b = scene.menuButtons[i])
      b->onClick = [i] {
        if (mng) mng->OnMenuButton(i);
      };
  }
  ScrollViewScrollRect = scene.scrollView;
  if (scene.closeBtn)
    scene.closeBtn->onClick = [] {
      if (ModalMng::mng) ModalMng::mng->CloseBtnControl();
    };
}

CustomMng::~CustomMng() {
  if (mng == this) mng = nullptr;
}

int CustomMng::ChosenNo(int category) {
  const UserDataClass& u = DataMng::UserData;
  return category == 0 ? u.BallNo : category == 1 ? u.StageNo : u.BackNo;
}

void CustomMng::Init() {
  if (UiMng* ui = UiMng::mng) {
    show(ui->StartTop, false);
    show(ui->StartMenus, false);
    ui->StopCount();
  } else {
    tv::log::warn("CustomMng: no layout manager, the start screen stays");
  }
  if (GmMng::balls.empty()) PlacePreviewBalls();

  for (const auto& grid : ContentRectTransforms) show(grid, false);
  enableTab(MenuButtons[static_cast<size_t>(contentNo)], true);
  contentNo = 0;
  if (!initFlag) {
    BuildTiles();
    initFlag = true;
  }
  ChangeMenu(0);
}

void CustomMng::PlacePreviewBalls() {
  GmMng* gm = GmMng::mng;
  DataMng* data = DataMng::mng;
  if (!gm || !data || !gm->BallTemplate.get() || !gm->BallsObj.get() ||
      gm->BallPosiObj.size() < static_cast<size_t>(GmMng::kCells)) {
    tv::log::warn("CustomMng: no board, no preview balls");
    return;
  }
  tv::Random& random = tv::App::current().random();
  std::array<int, GmMng::kPoles> onPole{};
  for (int i = 0; i < kPreviewBalls; ++i) {
    std::vector<int> open;
    for (int p = 0; p < GmMng::kPoles; ++p)
      if (onPole[static_cast<size_t>(p)] < 4) open.push_back(p);
    const int pole = open[static_cast<size_t>(random.range(0, static_cast<int>(open.size()) - 1))];
    const int cell = pole * 4 + onPole[static_cast<size_t>(pole)]++;
    tv::Object* anchor = gm->BallPosiObj[static_cast<size_t>(cell)].get();
    if (!anchor) continue;
    auto* ball = gm->BallsObj->add<tv::MeshObject>("PreviewBall");
    ball->mesh = gm->BallTemplate->mesh;
    // Under the board, so the board's own scale applies on top of the ball's.
    ball->scale = gm->BallTemplate->scale;
    ball->materials = {i % 2 ? data->BallGmHome : data->BallGmAway};
    ball->setWorldPosition(anchor->worldPosition());
    GmMng::balls.emplace_back(ball);
  }
}

void CustomMng::BuildTiles() {
  DataMng* data = DataMng::mng;
  const float inset = UiMng::safeArea ? static_cast<float>(UiMng::addBot) : 0.0f;
  for (int c = 0; c < kCategories; ++c) {
    tv::UiNode* grid = ContentRectTransforms[static_cast<size_t>(c)].get();
    if (!grid || !data) {
      tv::log::warn("CustomMng: no grid for {}", contentNameList[static_cast<size_t>(c)]);
      continue;
    }
    std::vector<CustomNodeMng*>& list = *NodeDict[c];
    for (int n = 0; n < kDesignCounts[c]; ++n) {
      auto& tile = *tiles_.emplace_back(std::make_unique<CustomNodeMng>());
      buildDesignTile(*grid, contentNameList[static_cast<size_t>(c)], n, kTileImages[c], tile);
      list.push_back(&tile);
      tile.ContentType = contentNameList[static_cast<size_t>(c)];
      tile.No = n;
      FillTile(*data, c, tile);
      // Through the shared manager: a tap after it is gone does nothing.
      if (tv::Button* b = tile.SetButton.get())
        b->onClick = [c, n] {
          if (CustomMng* m = mng) (*m->NodeDict[c])[static_cast<size_t>(n)]->OnTapButton();
        };
    }
    grid->rect.size.y += inset;  // the bottom margin clears the safe area
  }
}

void CustomMng::FillTile(const DataMng& data, int category, CustomNodeMng& tile) {
  const auto n = static_cast<size_t>(tile.No);
  auto set = [&tile](size_t i, std::shared_ptr<tv::Texture> sprite, tv::Color color) {
    if (i >= tile.Images.size()) return;
    if (tv::Image* img = tile.Images[i].get()) {
      img->sprite = std::move(sprite);
      img->color = color;
    }
  };
  if (category == 0) {
    set(0, data.BallSprite[n], data.BallClrHome[n]);
    set(1, data.BallSpriteAway[n], data.BallClrAway[n]);
  } else if (category == 1) {
    set(0, data.StgBottomTexture[n], data.StgBottomClr[n]);
    for (size_t i = 1; i < 5; ++i) set(i, nullptr, data.StgPoleClr[n]);
  } else {
    set(0, data.Backgrounds[n], tv::Color{1, 1, 1, 1});
  }
}

void CustomMng::OnMenuButton(int no) {
  Click();
  ChangeMenu(no);
}

void CustomMng::ChangeMenu(int no) {
  if (no < 0 || no >= kCategories) {
    tv::log::warn("CustomMng: no category {}", no);
    return;
  }
  show(ContentRectTransforms[static_cast<size_t>(contentNo)], false);
  enableTab(MenuButtons[static_cast<size_t>(contentNo)], true);
  contentNo = no;
  ResetContents();
  if (DataMng::mng) DataMng::mng->ApplyDesigns();

  const auto& grid = ContentRectTransforms[static_cast<size_t>(no)];
  if (tv::ScrollView* view = ScrollViewScrollRect.get()) {
    view->content = grid;
    view->scrollOffset = 0;
  }
  show(grid, true);
  enableTab(MenuButtons[static_cast<size_t>(no)], false);
}

void CustomMng::ResetContents() {
  if (tv::Text* t = CoinText.get()) t->text = std::to_string(DataMng::UserData.Coin);
  for (CustomNodeMng* tile : *NodeDict[contentNo]) ChangeContentButton(*tile);
}

void CustomMng::ChangeContentButton(CustomNodeMng& nodeMng) {
  // Every design can be chosen; the chosen one wears the gold frame.
  if (tv::Button* b = nodeMng.SetButton.get()) b->interactable = true;
  show(nodeMng.CheckMark, nodeMng.No == ChosenNo(contentNo));
}

void CustomMng::SetCustomDesign(int no) {
  if (no < 0 || no >= kDesignCounts[contentNo]) {
    tv::log::warn("CustomMng: no {} design {}", contentNameList[static_cast<size_t>(contentNo)],
                  no);
    return;
  }
  UserDataClass& u = DataMng::UserData;
  (contentNo == 0 ? u.BallNo : contentNo == 1 ? u.StageNo : u.BackNo) = no;
  if (DataMng::mng) DataMng::mng->Save(false);
  ResetContents();
}

void CustomMng::Click() const {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

}  // namespace talvorine
