#pragma once
// StartMng: the start menu. For now it offers a match against the computer
// and a match between two players on one device; the title screen, the
// online and event entries and the other menus join it later.
#include "engine/scene/ui.hpp"

namespace talvorine {

class StartMng {
 public:
  static inline StartMng* mng = nullptr;
  static inline bool firstOpen = true;
  static void resetStatics() {
    mng = nullptr;
    firstOpen = true;
  }

  StartMng();
  ~StartMng();
  tv::Handle<tv::UiNode> StartTop, StartMenus;

  // Shows the start menu and opens the cover onto it.
  void Init();
  // A local match in the given mode, through the cover.
  void LocalMatchBtnControl(const std::string& mode);
};

}  // namespace talvorine
