#pragma once
// CameraRotater: orbits the board camera under a one-finger or mouse drag.
// Angles are in degrees; the polar angle is measured from the vertical axis.
#include "engine/core/math.hpp"
#include "engine/input/input.hpp"
#include "engine/scene/object.hpp"

namespace talvorine {

class CameraRotater {
 public:
  explicit CameraRotater(tv::Camera* camera);

  tv::Handle<tv::Object> target;
  tv::Vec3 offset;
  float distance = -120;
  float polarAngle = 90;
  float azimuthalAngle = 90;
  float minPolarAngle = 100;
  float maxPolarAngle = 170;
  float mouseXSensitivity = 0.1f;
  float mouseYSensitivity = 0.1f;
  bool tap = false;

  // Once a frame, after the other per-frame work.
  void LateUpdate(const tv::Input& input);
  void init();
  void updateAngle(float x, float y);
  void updatePosition(tv::Vec3 lookAtPos);

 private:
  tv::Handle<tv::Camera> camera_;
};

}  // namespace talvorine
