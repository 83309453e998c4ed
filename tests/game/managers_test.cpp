// The manager registry: managers go in the reverse order of their building,
// steps run in the order of registration, and the statics reset without
// any instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ads/cmn_mng.hpp"
#include "game/managers.hpp"
#include "game/match/gm_mng.hpp"
#include "game/names.hpp"

namespace talvorine {
namespace {

std::vector<std::string> trail;

struct Probe {
  explicit Probe(std::string n) : name(std::move(n)) { trail.push_back("make " + name); }
  ~Probe() { trail.push_back("drop " + name); }
  std::string name;
};

TEST(ManagerRegistry, BuildsStepsAndDropsInOrder) {
  trail.clear();
  {
    ManagerRegistry r;
    auto& a = r.make<Probe>("a");
    auto& b = r.make<Probe>("b");
    r.onStep([&](float) { trail.push_back("step " + a.name); });
    r.onStep([&](float) { trail.push_back("step " + b.name); });
    r.onLateStep([&](float) { trail.push_back("late"); });
    r.step(0.1f);
    r.lateStep(0.1f);
  }
  EXPECT_EQ(trail, (std::vector<std::string>{"make a", "make b", "step a", "step b", "late",
                                             "drop b", "drop a"}));
}

TEST(ManagerRegistry, ResetStaticsNeedsNoInstance) {
  GmMng::playMode = mode::kOnline;
  CmnMng::processFlag = false;
  ManagerRegistry::ResetStatics();
  EXPECT_EQ(GmMng::playMode, mode::kPvp);
  EXPECT_TRUE(CmnMng::processFlag);
}

}  // namespace
}  // namespace talvorine
