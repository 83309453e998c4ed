#pragma once
// PresentTimer: the free coin present's countdown in the start header, run
// once a frame while DataMng::PresentWaitFlag is set. While it counts, the
// present button shows a clock (hours and minutes, or minutes and seconds
// under an hour) and takes no taps; when the wait is over the gift picture
// comes back, the button takes taps again and the flag is cleared. A tap
// opens the "CoinGet" dialog, which restarts the wait.
#include <chrono>
#include <string>
#include <utility>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class PresentTimer {
 public:
  // The clock's two texts for a remaining time: "02" "05" for 2 h 5 min,
  // "04" "07" for 4 min 7 s.
  static std::pair<std::string, std::string> ClockTexts(std::chrono::seconds remaining);

  // Once a frame.
  void Update();
  // The present button's tap.
  void OnPresentButton();

  tv::Handle<tv::Button> PresentBtn;
  tv::Handle<tv::UiNode> PresentImage, ClockObj;
  tv::Handle<tv::Text> PresentMinText, PresentSecText;
};

}  // namespace talvorine
