#include "game/online/net_mng.hpp"

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {

NetMng::~NetMng() {
  if (mng == this) mng = nullptr;
}

void NetMng::Init(const std::string& str) {
  if (ConnectCheck() || waiting_) return;
  mode = str;
  cancelFlag = false;
  if (str != kOnline) {
    tv::log::info("room service: not connected; '{}' needs the room service", str);
    return;
  }
  DataMng::UserData.NetRoomID = "";
  tv::log::info("room service: not connected; the random match waits for the guest fallback");
  CmnMng::processFlag = true;  // released when the cover opens onto the match
  waiting_ = true;
  // The room this device would create: side 1, its own stage and background.
  auto& random = tv::App::current().random();
  GmMng::turnNo = random.range(1, 2);
  GmMng::playerTurn = 1;
  GmMng::rivalTurn = 2;
  GmMng::stgNo = DataMng::UserData.StageNo;
  GmMng::backNo = DataMng::UserData.BackNo;
  if (auto* t = WaitText.get()) {
    t->text = kWaitingText;
    t->color.a = 1;
  }
  if (auto* w = WaitingObj.get()) w->setActive(true);
  tv::App::current().routines().start(WaitForGuest(random.range(1, 9)), this);
}

tv::Routine NetMng::WaitForGuest(int cycles) {
  auto& app = tv::App::current();
  for (int k = 1; k <= cycles; ++k) {
    co_await tv::WaitSeconds{kCycleDelay};
    if (auto* t = WaitText.get()) t->color.a = 1;
    co_await tv::WaitSeconds{kOpaqueHold};
    tv::Handle<tv::Text> text = WaitText;
    app.tweens().value(255, 0, kFadeSeconds,
                       [text](float v) {
                         if (auto* t = text.get())
                           t->color.a = static_cast<float>(static_cast<int>(v)) / 255.0f;
                       },
                       {});
    co_await tv::WaitSeconds{kFadeSeconds};
  }
  co_await tv::WaitSeconds{kCycleDelay};
  OfflineStart();
}

void NetMng::OfflineStart() {
  waiting_ = false;
  if (auto* w = WaitingObj.get()) w->setActive(false);
  // The fallback's room id, as the score of an event match would need one.
  if (DataMng::UserData.NetRoomID.empty())
    DataMng::UserData.NetRoomID = DatabaseMng::TimeRoomID() + "_dummy";
  GmMng::playMode = talvorine::mode::kOffline;
  if (GmMng::playFlag) return;
  if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToGame);
}

void NetMng::CancelEnd() {
  tv::log::debug("room service: not connected (CancelEnd)");
}
void NetMng::ChangePlayerState(const std::string& state) {
  tv::log::debug("room service: not connected (state {})", state);
}
void NetMng::DisconnectServer() {
  tv::log::debug("room service: not connected (disconnect)");
}
void NetMng::TimeOver() {
  tv::log::debug("room service: not connected (time over)");
}
void NetMng::SetLimitTime() {
  tv::log::debug("room service: not connected (limit time)");
}
void NetMng::PutBall(int putNo) {
  tv::log::debug("room service: not connected (put {})", putNo);
}

}  // namespace talvorine
