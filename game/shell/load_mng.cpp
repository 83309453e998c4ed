/*
 * Takes the title screen from loading to the start menu or straight into a match. Enable puts the
 * button in its loading state, and Init then either opens the cover, which ends in ShowStartText,
 * or hands over to StartDirect. Button taps arrive in OnMenuButton, where a start tap closes the
 * cover and Hide takes the title away. CmnMng::processFlag is set before a cover move that leaves
 * the title, and is not released here.
 */
#include "game/shell/load_mng.hpp"

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/match_screen.hpp"
#include "game/names.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {
using match_screen::show;

LoadMng::LoadMng() {
  mng = this;
}

LoadMng::~LoadMng() {
  if (mng == this) mng = nullptr;
}

void LoadMng::Enable() {
  mng = this;
  show(LoadSceneObj, true);
  show(BottomMenus, true);
  if (auto* b = StartButton.get()) b->interactable = false;
  show(StartButtonTextObj, false);
  show(StartLoadingObj, true);
  if (auto* t = StartButtonText.get()) t->text = kLoadingText;
  if (auto* t = VersionText.get()) t->text = "Version " + tv::App::current().device().appVersion;
}

void LoadMng::Init() {
  if (!directMode.empty()) {
    StartDirect();
    return;
  }
  if (UiMng::mng)
    UiMng::mng->CoverDisable(cover::kFromLoad);
  else
    ShowStartText();
}

void LoadMng::StartDirect() {
  GmMng::playMode = directMode;
  // Cleared once used, so a later Init takes the ordinary way to the title.
  directMode.clear();
  // The normal closing of the cover is skipped on this path, so the title is hidden by hand.
  Hide();
  // No opening of the cover onto the start menu starts the music here.
  if (DataMng::UserData.Music && UiMng::mng) UiMng::mng->StartMusic(0.3f, UiMng::kCoverSeconds);
  CmnMng::processFlag = true;
  // The cover is still closed from start-up: the match is set up at once.
  if (UiMng::mng) UiMng::mng->CoverEnableComplete(cover::kToGame);
}

void LoadMng::ChangeStart() {
  // Changes the wording and the taps but not the visibility, so it may come before or after
  // ShowStartText. If the text is shown first, it reads "NOW LOADING" until this runs.
  if (auto* t = StartButtonText.get()) t->text = kStartText;
  if (auto* b = StartButton.get()) b->interactable = true;
}

void LoadMng::ShowStartText() {
  show(StartLoadingObj, false);
  show(StartButtonTextObj, true);
}

void LoadMng::Hide() {
  show(BottomMenus, false);
  show(LoadSceneObj, false);
}

// --- buttons ------------------------------------------------------------------

void LoadMng::OnMenuButton(const std::string& type) {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
  if (type == kStart) {
    CmnMng::processFlag = true;  // released when the cover opens onto the start menu
    if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToStart);
  } else if (type == kContact) {
    Open(DataMng::ContactMailLink(), "the contact mail");
  } else if (type == kPrivacy) {
    // The in-app page; the external browser only in a game built without the panel.
    if (ZVWebViewMng::Open(ZVWebViewMng::kPrivacy)) return;
    const std::string url = PrivacyUrl();
    if (url.empty())
      tv::log::info("privacy page: no app-service origin is set");
    else
      Open(url, url.c_str());
  } else {
    tv::log::warn("LoadMng::OnMenuButton: unknown button '{}'", type);
  }
}

std::string LoadMng::PrivacyUrl() const {
  const bool ja = tv::App::hasCurrent() && tv::App::current().device().isJapanese();
  // Shares the panel's page table but uses this object's own origin; an empty origin gives an
  // empty address.
  return ZVWebViewMng::PageUrl(privacyOrigin, ZVWebViewMng::kPrivacy, ja);
}

void LoadMng::Open(const std::string& url, const char* what) {
  std::string error;
  if (!tv::App::current().openUrl(url, error)) tv::log::warn("could not open {}: {}", what, error);
}

// --- event search -----------------------------------------------------------

void LoadMng::SearchEventData() {
  tv::App::current().routines().start(SearchEventDataRoutine(), this);
}

tv::Routine LoadMng::SearchEventDataRoutine() {
  if (!DatabaseMng::mng) {
    tv::log::warn("LoadMng::SearchEventData: no backend manager");
    co_return;
  }
  co_await DatabaseMng::mng->SearchEventData();
}

}  // namespace talvorine
