#pragma once
// PromoClip: the scene of the promotional clip that PromoVideo shows. One
// canvas above every other (PromoVideo::kSortOrder) with a full-screen
// backdrop that takes every tap; on it the title and tagline, a little board
// on which the two colours drop their balls until one completes a staircase
// line of four, the time left to the reward, a progress bar, and the close
// control (x, top right). From the clip's end on, an end card says the
// reward is earned. English or Japanese texts.
//
// The clip is posed from its clock alone (pose(t)), so pausing it is simply
// not moving t. It removes its canvas when destroyed.
#include <functional>
#include <memory>

namespace tv {

class Object;
class Canvas;

class PromoClip {
 public:
  // Builds the canvas under root; onClose runs when the close control is tapped.
  PromoClip(Object& root, float length, bool japanese, std::function<void()> onClose);
  ~PromoClip();
  PromoClip(const PromoClip&) = delete;
  PromoClip& operator=(const PromoClip&) = delete;

  // Everything as it is t seconds into the clip; past the length, the end card.
  void pose(float t);
  Canvas* canvas() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tv
