/*
 * Turns one-finger or mouse drags into two angles and places the camera on a sphere around the
 * target. updateAngle changes the angles and raises tap, then LateUpdate, seeing tap, moves the
 * camera and aims it.
 */
#include "game/match/camera_rotater.hpp"

#include <algorithm>
#include <cmath>

#include "game/ads/cmn_mng.hpp"
#include "game/match/gm_mng.hpp"

namespace talvorine {

CameraRotater::CameraRotater(tv::Camera* camera) : camera_(camera) {
  // The sensitivities are fixed when the component wakes, whatever the scene says.
  mouseXSensitivity = 0.1f;
  mouseYSensitivity = 0.1f;
}

// Sets the angles alone; the camera stays put until a drag, so the caller places it.
void CameraRotater::init() {
  polarAngle = 90;
  azimuthalAngle = 90;
}

void CameraRotater::LateUpdate(const tv::Input& input) {
  if (!GmMng::playFlag && CmnMng::processFlag) return;
  if (input.touchCount() == 1) {
    const tv::Touch& t = input.touch(0);
    // The first frame of a touch is skipped.
    if (t.phase != tv::TouchPhase::Began) updateAngle(t.deltaPosition.x, t.deltaPosition.y);
  } else if (input.mouseButtonHeld()) {
    updateAngle(input.mouseAxis().x, input.mouseAxis().y);
  } else {
    tap = false;
  }
  if (tap) {
    auto* tgt = target.get();
    auto* cam = camera_.get();
    if (!tgt || !cam) return;
    tv::Vec3 look = tgt->worldPosition() + offset;
    updatePosition(look);
    cam->lookAt(look);
  }
}

void CameraRotater::updateAngle(float x, float y) {
  float a = azimuthalAngle - mouseXSensitivity * x;
  // Wraps into one turn: -10 becomes 350 and 370 becomes 10.
  a = a - 360.0f * std::floor(a / 360.0f);
  azimuthalAngle = std::clamp(a, 0.0f, 360.0f);
  tap = true;
  float p = polarAngle - mouseYSensitivity * y;
  polarAngle = std::clamp(p, minPolarAngle, maxPolarAngle);
}

void CameraRotater::updatePosition(tv::Vec3 lookAtPos) {
  auto* cam = camera_.get();
  if (!cam) return;
  float az = tv::deg2rad(azimuthalAngle), po = tv::deg2rad(polarAngle), d = distance;
  // With distance -120, a polar angle above 90 gives a positive height: at 120 degrees the camera
  // is 60 above the point.
  tv::Vec3 world = lookAtPos + tv::Vec3{std::cos(az) * d * std::sin(po), d * std::cos(po),
                                        std::sin(az) * d * std::sin(po)};
  cam->setWorldPosition(world);
}

}  // namespace talvorine
