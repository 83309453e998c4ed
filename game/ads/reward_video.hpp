#pragma once
// The rewarded-video entry point that screens call after naming their reward
// in CmnMng::RewardType. No advertising service is wired in yet: a request
// is logged and nothing is ever paid, so no reward callback runs.
namespace talvorine {

class RewardVideo {
 public:
  static void RewardVideoPlay();
};

}  // namespace talvorine
