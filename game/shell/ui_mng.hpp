#pragma once
// UiMng: screen layout and covers. For now it holds the press state of the
// poles; the layout pass and the cover transitions join it later.
#include "engine/scene/object.hpp"

namespace talvorine {

class UiMng {
 public:
  static inline UiMng* mng = nullptr;
  // A press on a pole is in progress.
  static inline bool clickFlag = false;
  // The pole currently under the pressing pointer, or none.
  static inline tv::Handle<tv::Object> tapObj;

  static void resetStatics() {
    mng = nullptr;
    clickFlag = false;
    tapObj = {};
  }
};

}  // namespace talvorine
