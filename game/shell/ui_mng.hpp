#pragma once
// UiMng: the screen. Sizes the view for the device, shifts the layout on tall
// screens, records the board camera's default pose, runs the black cover that
// fades around every screen change, and counts coins and experience up.
#include <string>
#include <vector>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "engine/tween/tween.hpp"

namespace talvorine {

class CameraRotater;

class UiMng : public tv::RoutineOwner {
 public:
  static constexpr float kCoverSeconds = 0.8f;
  static inline UiMng* mng = nullptr;
  static inline int targetWidth = 640;
  static inline float pixelsToUnits = 100;
  static inline float scrnWidth = 0, scrnHeight = 0;
  static inline bool safeArea = false;
  static inline int addTop = 50, addBot = 50;
  static inline tv::Handle<tv::Camera> subCameraObj;
  static inline tv::Vec3 SubCamDefPosition;
  static inline tv::Quat SubCamDefRotation;
  // A press on a pole is in progress, and the pole under the pressing pointer.
  static inline bool clickFlag = false;
  static inline tv::Handle<tv::Object> tapObj;
  static inline bool countCoinFlag = false, countExpFlag = false;

  static void resetStatics();

  UiMng();
  ~UiMng() override;

  // Scene references.
  tv::Handle<tv::Camera> SubCamera;
  tv::Handle<tv::Image> CvrImage;
  tv::Handle<tv::UiNode> StartTop, GmTop, StartMenus, GmMenus, ResultMenus, GmInfo, LogoImage;
  tv::Handle<tv::Image> Background;
  tv::Handle<tv::Object> GmCube;  // the board: 0.8 behind the start menu, 1 in a match
  std::vector<tv::Handle<tv::UiNode>> TopObj, BotObj;
  std::vector<tv::Handle<tv::Text>> HoldCoinTexts;  // two coin texts
  tv::Handle<tv::Image> UserRankMeter;
  // The ranking's framed area: kept clear of the insets by UIControl.
  tv::Handle<tv::UiNode> RankingSafeArea;
  CameraRotater* cameraRotater = nullptr;

  // Start-up steps, with the screen size in pixels.
  void Start(int w, int h);
  // Layout for the device. Safe to call again: adjustments apply once.
  void UIControl();

  void CoverEnable(const std::string& type);
  void CoverEnableComplete(const std::string& type);
  void CoverDisable(const std::string& type);
  void CoverDisableComplete(const std::string& type);
  void ChangeColor(float trans);
  bool CoverBusy() const { return coverBusy_; }

  // Count-ups: the record changes at once and is saved; only the display counts.
  void CoinCount(int cnt);
  void ExpCount(int cnt);
  void StopCount();

  // Starts the background music once it is ready, fading it to `volume`.
  void StartMusic(float volume, float fadeSeconds);

  // A short message at the bottom of the screen for a few seconds.
  void ShowNote(const std::string& text);
  tv::Handle<tv::Text> NoteText;

 private:
  tv::Routine CoinCountRoutine(int shown, int remaining);
  tv::Routine ExpCountRoutine(int shown, int remaining);
  tv::Routine NoteRoutine();
  tv::Routine MusicRoutine(float volume, float fadeSeconds);
  tv::RoutineHandle coinRoutine_, expRoutine_, noteRoutine_;
  tv::TweenId coverTween_ = 0;
  bool coverBusy_ = false;
  bool layoutApplied_ = false;
  float baseFov_ = 0;
};

}  // namespace talvorine
