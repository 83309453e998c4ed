#pragma once
// LoadMng: the title screen, shown once a run while the app loads. Its start
// button reads "NOW LOADING" and takes no taps until ChangeStart() (the end
// of start-up or the advertising service's readiness, whichever comes
// first) turns it into "START GAME"; the text itself shows only once the
// cover has opened onto the title. The start button leads through the cover
// to the start menu; the contact button opens the support mail, the privacy
// button the privacy page in the in-app web page panel (ZVWebViewMng; in
// the external browser in a game without that panel).
//
// With a direct play mode (the --start-mode option) the end of start-up goes
// straight into that match: the title stays under the closed cover.
//
// Depends on UiMng (the cover), DataMng (the mail link, the click sound),
// DatabaseMng (the event search), GmMng (the direct match), ZVWebViewMng
// (the privacy page) and the App's opening of external addresses; a missing
// manager is logged and skipped.
#include <string>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"

namespace talvorine {

class LoadMng : public tv::RoutineOwner {
 public:
  // The start button's texts.
  static constexpr const char* kLoadingText = "NOW LOADING";
  static constexpr const char* kStartText = "START GAME";
  // OnMenuButton's types.
  static constexpr const char* kStart = "Start";
  static constexpr const char* kContact = "Contact";
  static constexpr const char* kPrivacy = "Privacy";

  static inline LoadMng* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  LoadMng();
  ~LoadMng() override;
  LoadMng(const LoadMng&) = delete;
  LoadMng& operator=(const LoadMng&) = delete;

  // Scene references.
  tv::Handle<tv::UiNode> LoadSceneObj;
  tv::Handle<tv::Button> StartButton;
  tv::Handle<tv::UiNode> StartButtonTextObj;
  tv::Handle<tv::Text> StartButtonText;
  tv::Handle<tv::UiNode> StartLoadingObj;  // what the button shows before its text
  tv::Handle<tv::Text> VersionText;
  tv::Handle<tv::UiNode> BottomMenus;

  // The origin whose privacy pages the privacy button opens ("" : none).
  std::string privacyOrigin;
  // A play mode to go straight into at the end of start-up ("" : the title).
  std::string directMode;

  // The title screen becomes active: the start button loading, the version.
  void Enable();
  // The player record and the event data are loaded: the cover opens onto
  // the title (or, with a direct mode, closes into the match).
  void Init();
  // The start button becomes usable.
  void ChangeStart();
  // The title's buttons: "Start", "Contact" or "Privacy".
  void OnMenuButton(const std::string& type);
  // Asks the game backend for the current event and waits for it.
  void SearchEventData();

  // The cover's completions: the cover has opened onto the title, or closed
  // on the way to the start menu.
  void ShowStartText();
  void Hide();

  // The privacy page for the device's language, on privacyOrigin.
  std::string PrivacyUrl() const;

 private:
  tv::Routine SearchEventDataRoutine();
  void StartDirect();
  static void Open(const std::string& url, const char* what);
};

}  // namespace talvorine
