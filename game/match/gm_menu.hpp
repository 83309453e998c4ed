#pragma once
// GmMenu: one per pole. Turns a press and a release on the same pole into a
// move; sliding off and back is allowed, releasing on another pole is not.
#include "engine/scene/object.hpp"

namespace talvorine {

class GmMng;

class GmMenu {
 public:
  GmMenu(tv::Object* pole, GmMng* gm);
  void OnPointerDown();
  void OnPointerEnter();
  void OnPointerExit();
  void OnPointerUp();

 private:
  tv::Handle<tv::Object> pole_;
  GmMng* gmMng_;
};

}  // namespace talvorine
