#pragma once
// CustomMng: the design collection, the "Design" dialog of the modal host.
// It shows one category of designs (balls, stages, backgrounds) as a grid of
// tiles, lets the player choose one of each, and turns the start screen's
// board into the preview: while it is open the header and menus are hidden,
// an empty board gets 20 preview balls, and switching categories dresses the
// board with the record's chosen designs. Every design can be chosen.
//
// Depends on DataMng (record, tables, saves, click sound), GmMng (the board's
// balls and anchors) and UiMng (the start screen's groups, the count-ups).
// A missing manager is logged and its step skipped. The host closes the
// dialog and restores the preview.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class CustomNodeMng;
class DataMng;
struct DesignScene;

class CustomMng {
 public:
  static constexpr int kCategories = 3;
  static constexpr int kPreviewBalls = 20;

  static inline CustomMng* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  CustomMng();
  explicit CustomMng(const DesignScene& scene);
  ~CustomMng();
  CustomMng(const CustomMng&) = delete;
  CustomMng& operator=(const CustomMng&) = delete;

  void Init();
  void OnMenuButton(int no);
  void ChangeMenu(int no);
  void ResetContents();
  void ChangeContentButton(CustomNodeMng& nodeMng);
  void SetCustomDesign(int no);

  // Scene references.
  tv::Handle<tv::Text> CoinText;
  std::array<tv::Handle<tv::Button>, kCategories> MenuButtons;
  tv::Handle<tv::ScrollView> ScrollViewScrollRect;
  std::array<tv::Handle<tv::UiNode>, kCategories> ContentRectTransforms;

  std::vector<CustomNodeMng*> BallNodes, StageNodes, BackNodes;
  std::map<int, std::vector<CustomNodeMng*>*> NodeDict;
  const std::array<std::string, kCategories> contentNameList = {"Ball", "Stage", "Back"};
  bool initFlag = false;
  int contentNo = 0;

  // The chosen design number of a category in the record.
  static int ChosenNo(int category);

 private:
  void PlacePreviewBalls();
  void BuildTiles();
  static void FillTile(const DataMng& data, int category, CustomNodeMng& tile);
  void Click() const;
  std::vector<std::unique_ptr<CustomNodeMng>> tiles_;
};

}  // namespace talvorine
