/*
 * Runs one page panel from opening to closing as a chain of steps. Open sets the shared page type
 * and activates the panel; OnEnable takes the input lock and starts ShowRoutine, which creates and
 * loads the web view, then slides the panel up. That slide's completion frees the lock and shows
 * the view. A close tap runs the slide backwards, and its completion drops the view, restores the
 * lock and hides canvas and panel. The page type is static and read during activation, so it has
 * to be set first.
 */
#include "game/services/zv_webview_mng.hpp"

#include <utility>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/services/zorvane.hpp"
#include "game/shell/ui_mng.hpp"
#include "protocol/appservice.hpp"

namespace talvorine {
namespace {

// The canvas a node lies on.
tv::Canvas* canvasOf(tv::Object* node) {
  for (tv::Object* o = node; o; o = o->parent())
    if (auto* c = dynamic_cast<tv::Canvas*>(o)) return c;
  return nullptr;
}

bool japanese() {
  return tv::App::hasCurrent() && tv::App::current().device().isJapanese();
}

}  // namespace

void ZVWebViewMng::resetStatics() {
  mng = nullptr;
  type.clear();
  webView.reset();
}

ZVWebViewMng::ZVWebViewMng(const WebViewPanel& scene, std::string siteOrigin)
    : siteOrigin_(std::move(siteOrigin)) {
  mng = this;
  panel_ = scene.root;
  Content = scene.content;
  TopObj = scene.top;
  TitleText = scene.title;
  WebviewObjRectTransform = scene.area;
  if (scene.closeBtn) scene.closeBtn->onClick = [this] { OnCloseButton(); };
  // Placed now as well as by the layout pass, so the panel is parked from the start.
  Init();
}

ZVWebViewMng::~ZVWebViewMng() {
  // The tween's callbacks hold this, so a running slide must end before the object goes.
  if (slide_ && tv::App::hasCurrent()) tv::App::current().tweens().kill(slide_);
  // A newer instance may have taken over mng; the shared web view is then left to it.
  if (mng == this) {
    webView.reset();
    mng = nullptr;
  }
}

// --- the page table -------------------------------------------------------------

std::string ZVWebViewMng::PageTitle(const std::string& pageType, bool ja) {
  if (pageType == kPrivacy) return ja ? "プライバシーポリシー" : "PRIVACY POLICY";
  return "";
}

std::string ZVWebViewMng::PageUrl(const std::string& origin, const std::string& pageType, bool ja) {
  if (origin.empty() || pageType != kPrivacy) return "";
  return origin + (ja ? tvp::appservice::kPrivacyJpPath : tvp::appservice::kPrivacyEnPath);
}

// --- opening ------------------------------------------------------------------------

bool ZVWebViewMng::Open(const std::string& pageType) {
  if (!mng) return false;
  if (mng->Active()) return true;
  // An unknown type or an empty origin still answers true, so the caller does not run its
  // fallback; only a missing panel gives false.
  if (PageUrl(mng->siteOrigin_, pageType, japanese()).empty()) {
    tv::log::info("web page '{}': no address for it in this build", pageType);
    return true;
  }
  type = pageType;
  if (Zorvane::mng)
    if (tv::Canvas* c = Zorvane::mng->canvas.get()) c->setActive(true);
  mng->SetActive(true);
  return true;
}

bool ZVWebViewMng::Active() const {
  const tv::UiNode* p = panel_.get();
  return p && p->activeSelf();
}

void ZVWebViewMng::SetActive(bool active) {
  tv::UiNode* p = panel_.get();
  // OnEnable must run once per opening: a second run would save the panel's own lock in
  // lockBefore_, and closing would then leave input locked.
  if (!p || p->activeSelf() == active) return;
  p->setActive(active);
  if (active) OnEnable();
}

void ZVWebViewMng::OnEnable() {
  if (Zorvane::mng)
    if (tv::Image* bg = Zorvane::mng->boxCollider.get()) bg->color = {1, 1, 1, 0};
  const bool ja = japanese();
  if (tv::Text* t = TitleText.get()) t->text = PageTitle(type, ja);
  Url = PageUrl(siteOrigin_, type, ja);
  // Held until the opening slide has ended: a close tap meanwhile is ignored.
  lockBefore_ = CmnMng::processFlag;
  CmnMng::processFlag = true;
  tv::App::current().routines().stop(show_);
  show_ = tv::App::current().routines().start(ShowRoutine(), this);
}

tv::Routine ZVWebViewMng::ShowRoutine() {
  tv::WebViewOptions options;
  options.spinner = true;
  webView = tv::App::current().webViews().create(options);
  if (webView) {
    // A page that does not load stays as the view shows it; the panel still closes.
    webView->onLoadFailed = [](const std::string&, const std::string& error) {
      tv::log::warn("web page: the page could not be loaded: {}", error);
    };
    webView->setFrame(AreaOnScreen());
    webView->load(Url);
  }
  co_await tv::EndOfFrame{};
  // The slide runs even when no web view was created, since its completion is what releases the
  // lock.
  Slide(OverlayHeight() / 2, 0, &ZVWebViewMng::OpenControlComp);
}

void ZVWebViewMng::OpenControlComp() {
  // Cleared even if the opener held the lock, or the close button would ignore its taps;
  // lockBefore_ brings the opener's value back at the end.
  CmnMng::processFlag = false;
  if (webView) webView->show();
}

// --- closing ------------------------------------------------------------------------

void ZVWebViewMng::OnCloseButton() {
  if (CmnMng::processFlag) return;
  CmnMng::processFlag = true;
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
  Slide(0, OverlayHeight() / 2, &ZVWebViewMng::CloseControlComp);
}

void ZVWebViewMng::CloseControlComp() {
  webView.reset();
  CmnMng::processFlag = lockBefore_;
  if (Zorvane::mng)
    if (tv::Canvas* c = Zorvane::mng->canvas.get()) c->setActive(false);
  SetActive(false);
}

// --- layout and slides -----------------------------------------------------------

void ZVWebViewMng::Init() {
  tv::UiNode* top = TopObj.get();
  if (top) top->rect.position.y = UiMng::safeArea ? kSafeAreaTop : 0;
  if (tv::UiNode* c = Content.get()) {
    c->rect = tv::RectLayout::fill();
    c->rect.position.y = OverlayHeight();  // one screen below the visible area
  }
  if (tv::UiNode* area = WebviewObjRectTransform.get()) {
    const float below = top ? top->rect.position.y + top->rect.size.y : 0;
    // Stretched over the panel with its top edge under the header; the negative size is what is
    // cut from the panel's height. With addBot at 34 the area is 136 units shorter.
    area->rect = {{0, 0},
                  {1, 1},
                  {0.5f, 0},
                  {0, below},
                  {0, -(kAreaShorter + static_cast<float>(UiMng::addBot))}};
  }
}

void ZVWebViewMng::ContentMove(float next) {
  if (tv::UiNode* c = Content.get()) c->rect.position.y = next;
  if (webView) webView->setFrame(AreaOnScreen());
}

void ZVWebViewMng::Slide(float from, float to, void (ZVWebViewMng::*done)()) {
  auto& tweens = tv::App::current().tweens();
  tweens.kill(slide_);
  ContentMove(from);
  slide_ = tweens.value(
      from, to, kSlideSeconds, [this](float v) { ContentMove(v); },
      [this, done] {
        slide_ = 0;
        (this->*done)();
      },
      tv::Ease::Linear);
}

float ZVWebViewMng::OverlayHeight() const {
  if (!tv::App::hasCurrent()) return 0;
  const auto& app = tv::App::current();
  const tv::Canvas* c = canvasOf(panel_.get());
  // The canvas width is taken as the reference width, so the height follows the screen's
  // proportions: 640 / 1080 * 2160 gives 1280 units, and a slide then covers half of that, 640.
  const float ref = c ? c->referenceResolution.x : 640;
  return app.screenWidth() > 0
             ? ref / static_cast<float>(app.screenWidth()) * static_cast<float>(app.screenHeight())
             : 0;
}

tv::Rect ZVWebViewMng::AreaOnScreen() const {
  tv::UiNode* area = WebviewObjRectTransform.get();
  tv::Canvas* c = canvasOf(area);
  if (!area || !c) return {};
  const auto& app = tv::App::current();
  // Lays the canvas out first, so that screenRect reflects the offset ContentMove has just
  // written.
  tv::layoutUi(*c, app.screenWidth(), app.screenHeight());
  return area->screenRect();
}

}  // namespace talvorine
