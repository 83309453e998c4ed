#include "game/online/net_mng.hpp"

#include "engine/core/log.hpp"

namespace talvorine {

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
