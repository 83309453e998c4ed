/*
 * Maps pointer events on one pole to a move. The pressed state and the pole under the pointer are
 * shared through UiMng, so the object that gets the release can compare itself with the last pole
 * entered. CmnMng::processFlag blocks new input while a move is under way.
 */
#include "game/match/gm_menu.hpp"

#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {

GmMenu::GmMenu(tv::Object* pole, GmMng* gm) : pole_(pole), gmMng_(gm) {
  pole->onPointer = [this](const tv::PointerEvent& e) {
    switch (e.type) {
      case tv::PointerEventType::Pressed:
        OnPointerDown();
        break;
      case tv::PointerEventType::Entered:
        OnPointerEnter();
        break;
      case tv::PointerEventType::Left:
        OnPointerExit();
        break;
      case tv::PointerEventType::Released:
        OnPointerUp();
        break;
      default:
        break;
    }
  };
}

void GmMenu::OnPointerDown() {
  if (UiMng::clickFlag || CmnMng::processFlag) return;
  UiMng::clickFlag = true;
  UiMng::tapObj = pole_.get();
}

// Sliding off forgets the pole, so a release in empty space finds no tapObj and makes no move.
void GmMenu::OnPointerExit() {
  if (UiMng::clickFlag && !CmnMng::processFlag) UiMng::tapObj = {};
}

void GmMenu::OnPointerEnter() {
  if (UiMng::clickFlag && !CmnMng::processFlag) UiMng::tapObj = pole_.get();
}

void GmMenu::OnPointerUp() {
  // Cleared before the checks, so a release that makes no move still ends the press.
  UiMng::clickFlag = false;
  tv::Object* self = pole_.get();
  tv::Object* tap = UiMng::tapObj.get();
  if (CmnMng::processFlag || !self || !tap || tap->name() != self->name()) return;

  const std::string& name = self->name();
  int poleNo = -1;
  if (name.rfind("Pole", 0) == 0) {
    // "Pole12" gives 12; a name without digits makes stoi throw, which leaves -1.
    try {
      poleNo = std::stoi(name.substr(4));
    } catch (const std::exception&) {
      poleNo = -1;
    }
  }
  // A full pole is refused before processFlag is raised; otherwise the input would stay blocked
  // with no ball to release it.
  if (poleNo >= 0 && poleNo < GmMng::kPoles && gmMng_->PoleCnt[static_cast<size_t>(poleNo)] >= 4)
    return;

  CmnMng::processFlag = true;  // held until the turn display changes
  if (name.find("Pole") == std::string::npos || !GmMng::playFlag) return;
  if (poleNo < 0 || poleNo >= GmMng::kPoles) {
    tv::log::warn("GmMenu: '{}' is not a pole name", name);
    return;
  }

  if (GmMng::playMode == mode::kPvp) {
    DataMng::mng->PlayEffect(DataMng::mng->PoleSound);
    gmMng_->BallSet(poleNo);
    return;
  }
  if (GmMng::turnNo != GmMng::playerTurn) return;
  DataMng::mng->PlayEffect(DataMng::mng->PoleSound);
  if (GmMng::playMode == mode::kPvc || GmMng::playMode == mode::kOffline) {
    gmMng_->BallSet(poleNo);
  } else if (mode::inRoom(GmMng::playMode) && NetMng::mng) {
    // The room service places the ball on both devices when it echoes the move.
    NetMng::mng->SetLimitTime();
    // Sends the cell the ball will rest in: pole 5 with two balls gives 4 * 5 + 2 = 22.
    NetMng::mng->PutBall(4 * poleNo + gmMng_->PoleCnt[static_cast<size_t>(poleNo)]);
  }
}

}  // namespace talvorine
