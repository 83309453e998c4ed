#include "game/shell/start_mng.hpp"

#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {

StartMng::StartMng() {
  mng = this;
}
StartMng::~StartMng() {
  if (mng == this) mng = nullptr;
}

void StartMng::Init() {
  if (auto* n = StartTop.get()) n->setActive(true);
  if (auto* n = StartMenus.get()) n->setActive(true);
  if (DataMng::mng) DataMng::mng->Load();
  CmnMng::processFlag = true;
  if (UiMng::mng) UiMng::mng->CoverDisable(firstOpen ? cover::kStart : cover::kFromStart);
  firstOpen = false;
}

void StartMng::LocalMatchBtnControl(const std::string& mode) {
  if (CmnMng::processFlag) return;
  DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
  CmnMng::processFlag = true;
  GmMng::playMode = mode;
  GmMng::eventFlag = false;
  if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToGame);
}

}  // namespace talvorine
