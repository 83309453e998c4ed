/*
 * Writes a log line naming the reward a screen asked for, and does nothing else.
 */
#include "game/ads/reward_video.hpp"

#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"

namespace talvorine {

void RewardVideo::RewardVideoPlay() {
  tv::log::info("rewarded video for '{}' requested, but no advertising service is available",
                CmnMng::RewardType);
}

}  // namespace talvorine
