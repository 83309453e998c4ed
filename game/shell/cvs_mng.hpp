#pragma once
// CvsMng: switches the canvas groups for a match: the start header and
// footer off, the match header and footer on, the logo off, then the cover
// closes into the match of the current play mode. It keeps no state of its
// own beyond its scene references.
#include <string>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class StartMng;
class GmMng;

class CvsMng {
 public:
  // Scene references.
  StartMng* startMng = nullptr;
  GmMng* gmMng = nullptr;
  tv::Handle<tv::UiNode> StartTop, GmTop, StartBot, GmBot, LogoImage;

  // The match groups on and the cover closing ("toGame"). The mode is not
  // read: the match plays GmMng's current play mode.
  void GmStartBtnControl(const std::string& mode);
};

}  // namespace talvorine
