#include "game/shell/start_mng.hpp"

#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {
namespace {

void click() {
  if (DataMng::mng) DataMng::mng->PlayEffect(DataMng::mng->ClickSound);
}

}  // namespace

StartMng::StartMng() {
  mng = this;
}

StartMng::~StartMng() {
  if (mng == this) mng = nullptr;
}

bool StartMng::EventOpen() {
  const EventDataClass& e = DataMng::EventData;
  return e.ID != 0 && !(e.DispEndTime < date_time::now());
}

void StartMng::Init() {
  if (auto* n = StartMenus.get()) n->setActive(true);
  if (auto* n = StartTop.get()) n->setActive(true);
  if (auto* n = LogoImage.get()) n->setActive(true);
  UiMng* ui = UiMng::mng;
  if (auto* cube = ui ? ui->GmCube.get() : nullptr)
    cube->scale = {kBoardScale, kBoardScale, kBoardScale};
  if (auto* b = EventButton.get()) b->interactable = EventOpen();
  // The header shows the record as it is now.
  if (DataMng::mng) DataMng::mng->Load();
  CmnMng::processFlag = true;  // released when the cover has opened
  const char* type = firstFlag ? cover::kFromStart : cover::kStart;
  firstFlag = true;
  if (ui) ui->CoverDisable(type);
}

void StartMng::GmStartBtnControl(const std::string& mode) {
  click();
  GmMng::playMode = mode;
  GmMng::eventFlag = false;  // a match started here is never an event match
  if (mode == talvorine::mode::kOnline) {
    // The online panel shows the wait and holds the lock until it closes.
    if (NetMng::mng) NetMng::mng->Init(NetMng::kOnline);
  } else if (UiMng::mng) {
    CmnMng::processFlag = true;  // released when the cover opens onto the match
    UiMng::mng->CoverEnable(cover::kToGame);
  }
}

void StartMng::OnlineBtnControl(const std::string& mode) {
  click();
  if (OnlineMng::mng)
    OnlineMng::mng->Init(mode);
  else
    tv::log::warn("StartMng: no online panel for '{}'", mode);
}

}  // namespace talvorine
