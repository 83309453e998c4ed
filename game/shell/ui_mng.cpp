/*
 * Fits the view to the device, then moves the game between screens behind a fading black cover.
 * Start works out the view size in units and UIControl reads it, so Start has to run first. A
 * cover fade ends in its matching Complete method, where the type string selects the manager that
 * takes over. Coin and experience counts, music and notes run as routines owned by this object,
 * and finishing a fade to black cuts running counts short.
 */
#include "game/shell/ui_mng.hpp"

#include <algorithm>
#include <cmath>

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/saturate.hpp"
#include "game/match/camera_rotater.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/services/zv_webview_mng.hpp"
#include "game/shell/load_mng.hpp"
#include "game/shell/start_mng.hpp"

namespace talvorine {

// The statics outlive any one instance, so this puts them back to the initial values given in the
// header.
void UiMng::resetStatics() {
  mng = nullptr;
  targetWidth = 640;
  pixelsToUnits = 100;
  scrnWidth = scrnHeight = 0;
  safeArea = false;
  addTop = addBot = 50;
  subCameraObj = {};
  SubCamDefPosition = {};
  SubCamDefRotation = {};
  clickFlag = false;
  tapObj = {};
  countCoinFlag = countExpFlag = false;
}

UiMng::UiMng() {
  mng = this;
}
UiMng::~UiMng() {
  // A newer instance may have registered itself already, and its pointer must survive this one's
  // end.
  if (mng == this) mng = nullptr;
}

void UiMng::Start(int w, int h) {
  mng = this;
  safeArea = false;
  // The canvases already scale 640 design pixels across the screen width.
  if (auto* cover = CvrImage.get()) {
    cover->color = {0, 0, 0, 1};
    cover->setActive(true);
  }
  // Half the target width, 320, spans the short side. A 1080 x 1920 screen gives e = 3.375 and a
  // view of 3.2 x 5.69 units.
  float e = static_cast<float>(std::min(w, h)) / (static_cast<float>(targetWidth) * 0.5f);
  scrnWidth = static_cast<float>(w) / e / 100.0f;
  scrnHeight = static_cast<float>(h) / e / 100.0f;
}

void UiMng::UIControl() {
  // The app service may call this again on a retried start-up check; the
  // relative adjustments are applied only the first time.
  if (!layoutApplied_) {
    layoutApplied_ = true;
    // In portrait the width is 3.2 units, so 6.4 means taller than 2:1: 1080 x 2400 gives 7.11 and
    // gets the insets, 1080 x 1920 does not.
    if (scrnHeight > 6.4f) {
      safeArea = true;
      addTop = 50;
      addBot = 50;
    }
    if (safeArea) {
      for (auto& h : TopObj)
        if (auto* n = h.get()) n->rect.position.y += static_cast<float>(addTop);
      for (auto& h : BotObj)
        if (auto* n = h.get()) n->rect.position.y -= static_cast<float>(addBot + 20);
    }
    if (auto* cam = SubCamera.get()) {
      auto& app = tv::App::current();
      float aspect = static_cast<float>(app.screenWidth()) / static_cast<float>(app.screenHeight());
      // Narrower screens get a proportionally larger angle: an aspect of 0.45 widens it about 1.25
      // times. The factor multiplies the current value, so a second pass would compound it.
      cam->fovYDegrees = cam->fovYDegrees * 0.5633803f / aspect;
    }
  }
  // The ranking's framed area leaves both insets free, shown or not; set
  // outright, so a second pass changes nothing.
  if (auto* area = RankingSafeArea.get()) {
    area->rect = tv::RectLayout::fill();
    area->rect.size.y = -static_cast<float>(addTop + addBot);
    area->rect.position.y = static_cast<float>(addTop - addBot) / 2;
  }
  if (ZVWebViewMng::mng) ZVWebViewMng::mng->Init();
  if (auto* cam = SubCamera.get()) {
    // This sits outside the one-time block, so a repeated call records whatever pose the camera
    // has by then.
    subCameraObj = cam;
    SubCamDefPosition = cam->position;
    SubCamDefRotation = cam->rotation;
  }
}

void UiMng::ChangeColor(float trans) {
  auto* cover = CvrImage.get();
  if (!cover) return;
  int a = std::clamp(static_cast<int>(trans), 0, 255);
  cover->color.a = static_cast<float>(a) / 255.0f;
}

void UiMng::CoverEnable(const std::string& type) {
  if (auto* cover = CvrImage.get()) cover->setActive(true);
  coverBusy_ = true;
  auto& tw = tv::App::current().tweens();
  tw.kill(coverTween_);
  // The fade outlives this call, so the callback holds its own copy of type.
  coverTween_ = tw.value(
      0, 255, kCoverSeconds, [this](float v) { ChangeColor(v); },
      [this, type] { CoverEnableComplete(type); });
}

void UiMng::CoverDisable(const std::string& type) {
  auto& app = tv::App::current();
  if (type == cover::kStart && DataMng::UserData.Music && DataMng::mng)
    StartMusic(0.3f, kCoverSeconds);
  coverBusy_ = true;
  app.tweens().kill(coverTween_);
  coverTween_ = app.tweens().value(
      255, 0, kCoverSeconds, [this](float v) { ChangeColor(v); },
      [this, type] { CoverDisableComplete(type); });
}

void UiMng::CoverEnableComplete(const std::string& type) {
  // Cleared before the handover, so a cover started from within Init below keeps its own busy
  // state.
  coverBusy_ = false;
  StopCount();
  if (type == cover::kToGame) {
    if (GmMng::mng) GmMng::mng->Init();
  } else if (type == cover::kToStart) {
    auto hide = [](tv::Handle<tv::UiNode> h) {
      if (auto* n = h.get()) n->setActive(false);
    };
    hide(GmTop);
    hide(GmInfo);
    hide(ResultMenus);
    hide(GmMenus);
    const std::string& m = GmMng::playMode;
    if (mode::online(m) && DataMng::mng) {
      DataMng::mng->ApplyDesigns();
      if (auto* bg = Background.get()) bg->sprite = DataMng::mng->CurrentBackground();
    }
    // The title is shown once a run: leaving it for the start menu ends it.
    if (LoadMng::mng) LoadMng::mng->Hide();
    if (StartMng::mng) StartMng::mng->Init();
  }
}

void UiMng::CoverDisableComplete(const std::string& type) {
  coverBusy_ = false;
  if (auto* cover = CvrImage.get()) cover->setActive(false);
  if (type == cover::kFromLoad && LoadMng::mng) LoadMng::mng->ShowStartText();
  if (type == cover::kFromGame && GmMng::mng) GmMng::mng->StartGame();
  // The reward-point invitation; it checks the area, availability and login itself.
  if (type == cover::kStart && MarvoltSDK::mng) MarvoltSDK::mng->InfoShow();
  CmnMng::processFlag = false;
}

// --- Count-ups ----------------------------------------------------------------

void UiMng::CoinCount(int cnt) {
  auto& u = DataMng::UserData;
  // Read before the addition, so the display starts from the old amount.
  int shown = u.Coin;
  u.Coin += cnt;
  // The record holds the amount from now on; the display only catches up.
  DataMng::mng->Save(true);
  countCoinFlag = true;
  auto& r = tv::App::current().routines();
  // The record already includes an interrupted count, so the new one starts from that full total
  // and the display skips the steps left.
  r.stop(coinRoutine_);
  coinRoutine_ = r.start(CoinCountRoutine(shown, cnt), this);
}

tv::Routine UiMng::CoinCountRoutine(int shown, int remaining) {
  while (remaining != 0) {
    // The step shrinks near the end and never overshoots: 350 takes one step of 100, twenty of 10,
    // then fifty of 1. Deductions go one coin a frame.
    int step = remaining < 0 ? -1 : remaining > 300 ? 100 : remaining >= 51 ? 10 : 1;
    shown += step;
    remaining -= step;
    for (auto& h : HoldCoinTexts)
      if (auto* t = h.get()) t->text = std::to_string(shown);
    if (remaining == 0 || shown == 0) break;
    co_await tv::NextFrame{};
  }
  DataMng::mng->Save(true);
  countCoinFlag = false;
}

void UiMng::ExpCount(int cnt) {
  auto& u = DataMng::UserData;
  int shown = u.Exp;
  sat::addTo(u.Exp, cnt);
  DataMng::mng->Save(false);
  countExpFlag = true;
  auto& r = tv::App::current().routines();
  r.stop(expRoutine_);
  expRoutine_ = r.start(ExpCountRoutine(shown, cnt), this);
}

tv::Routine UiMng::ExpCountRoutine(int shown, int remaining) {
  while (remaining != 0) {
    ++shown;
    --remaining;
    // The fill is the share still to earn: 30 of 120 leaves 0.75.
    if (auto* meter = UserRankMeter.get())
      meter->fillAmount = std::clamp(
          1.0f - static_cast<float>(shown) / static_cast<float>(DataMng::RankUpExp), 0.0f, 1.0f);
    if (remaining == 0) break;
    co_await tv::NextFrame{};
  }
  DataMng::mng->Save(false);
  countExpFlag = false;
}

void UiMng::StopCount() {
  auto& r = tv::App::current().routines();
  // A stopped routine never reaches its own last lines, so the save and the flag reset are done
  // here. The coin texts keep the last number shown.
  if (countCoinFlag) {
    r.stop(coinRoutine_);
    DataMng::mng->Save(true);
    countCoinFlag = false;
  }
  if (countExpFlag) {
    r.stop(expRoutine_);
    DataMng::mng->Save(false);
    countExpFlag = false;
  }
}

void UiMng::StartMusic(float volume, float fadeSeconds) {
  tv::App::current().routines().start(MusicRoutine(volume, fadeSeconds), this);
}

tv::Routine UiMng::MusicRoutine(float volume, float fadeSeconds) {
  // The music is rendered on a worker thread at start; wait for it rather
  // than hold up the first frames.
  co_await tv::WaitUntil{[] { return !DataMng::mng || DataMng::mng->MusicReady(); }};
  // Checked again because the setting may have changed during the wait, which also ends when the
  // data manager is gone.
  if (!DataMng::mng || !DataMng::UserData.Music) co_return;
  auto& app = tv::App::current();
  app.audio().playMusic(DataMng::mng->Music(), true);
  // Silenced first so that the fade rises from zero.
  app.audio().setMusicVolume(0);
  app.tweens().fadeMusic(app.audio(), volume, fadeSeconds);
}

// --- Notes ----------------------------------------------------------------------

void UiMng::ShowNote(const std::string& text) {
  auto* t = NoteText.get();
  if (!t) return;
  t->text = text;
  t->setActive(true);
  auto& r = tv::App::current().routines();
  // Without this, an earlier note's timer would hide the new text before its three seconds are up.
  r.stop(noteRoutine_);
  noteRoutine_ = r.start(NoteRoutine(), this);
}

tv::Routine UiMng::NoteRoutine() {
  co_await tv::WaitSeconds{3.0f};
  if (auto* t = NoteText.get()) t->setActive(false);
}

}  // namespace talvorine
