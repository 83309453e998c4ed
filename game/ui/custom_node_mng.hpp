#pragma once
// CustomNodeMng: one tile of the design collection. It knows its category
// and design number, holds its pictures and its control, and hands a tap to
// the collection's manager.
#include <string>
#include <vector>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class CustomNodeMng {
 public:
  std::string ContentType;  // "Ball", "Stage" or "Back"
  int No = 0;
  std::vector<tv::Handle<tv::Image>> Images;
  tv::Handle<tv::Button> SetButton;
  tv::Handle<tv::UiNode> CheckMark;  // shown on the chosen design

  void OnTapButton();
};

}  // namespace talvorine
