#pragma once
// ZVWebViewMng: the in-app web page panel on the app service's overlay
// canvas. An opener sets the page type, turns the overlay canvas on and
// activates the panel (Open() does the three); the panel then picks its
// title and address for the device's language, makes a web view that
// follows its area, loads the page and slides in over 0.2 s. The close
// control slides it out again and ends the web view; the overlay canvas
// goes off with it.
//
// The input lock (CmnMng::processFlag) is held from the activation until
// the opening slide has ended and again from the close tap on; a close tap
// while it is held is ignored. The closing gives the lock back as the
// opening found it, so a settings dialog under the panel keeps its lock.
//
// Depends on the App's web view host (engine/webview/web_view.hpp only),
// Zorvane (the overlay canvas and its background), UiMng (the insets) and
// the device's language. The pages are the maker's web site's, whose origin
// the game hands over ("" : nothing to show; the panel says so in its log).
#include <memory>
#include <string>

#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "engine/tween/tween.hpp"
#include "engine/webview/web_view.hpp"
#include "game/scene/webview_panel.hpp"

namespace talvorine {

class ZVWebViewMng : public tv::RoutineOwner {
 public:
  // Page types.
  static constexpr const char* kPrivacy = "privacy";
  static constexpr float kSlideSeconds = 0.2f;
  // The web view area is this much plus the bottom inset shorter than the panel.
  static constexpr float kAreaShorter = 102;
  // The header's place under a safe-area inset (canvas units from the top).
  static constexpr float kSafeAreaTop = 40;

  static inline ZVWebViewMng* mng = nullptr;
  static inline std::string type;
  // The open panel's web view; none while the panel is closed.
  static inline std::unique_ptr<tv::WebView> webView;
  static void resetStatics();

  // Takes the scene's references and wires the close control.
  ZVWebViewMng(const WebViewPanel& scene, std::string siteOrigin);
  ~ZVWebViewMng() override;
  ZVWebViewMng(const ZVWebViewMng&) = delete;
  ZVWebViewMng& operator=(const ZVWebViewMng&) = delete;

  std::string Url;
  // Scene references.
  tv::Handle<tv::UiNode> Content;
  tv::Handle<tv::UiNode> TopObj;
  tv::Handle<tv::Text> TitleText;
  tv::Handle<tv::UiNode> WebviewObjRectTransform;

  // What every opener does: the page type, Zorvane's overlay canvas on, the
  // panel active. Nothing happens while the panel is already up, or without
  // a panel (the opener's fallback then applies: false).
  static bool Open(const std::string& pageType);

  // Places the panel's parts for the device; absolute, so it may run again.
  void Init();
  // The panel object is activated (inactive before): the page opens.
  void SetActive(bool active);
  bool Active() const;
  void OnCloseButton();
  // One step of a slide: the panel's vertical offset (canvas units, down
  // from its resting place) and the web view fitted to its area.
  void ContentMove(float next);
  void OpenControlComp();
  void CloseControlComp();

  // The page table: the title and the address of a page type for a device
  // language; "" for a type it does not know (or no origin, the address).
  static std::string PageTitle(const std::string& pageType, bool japanese);
  static std::string PageUrl(const std::string& origin, const std::string& pageType, bool japanese);

 private:
  void OnEnable();
  tv::Routine ShowRoutine();
  void Slide(float from, float to, void (ZVWebViewMng::*done)());
  // The overlay's height in canvas units.
  float OverlayHeight() const;
  // The area's rectangle on screen as its panel stands now.
  tv::Rect AreaOnScreen() const;

  tv::Handle<tv::UiNode> panel_;
  std::string siteOrigin_;
  tv::TweenId slide_ = 0;
  tv::RoutineHandle show_;
  bool lockBefore_ = false;
};

}  // namespace talvorine
