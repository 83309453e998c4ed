#pragma once
// ManagerRegistry: the game's managers as one list. Each manager is one
// registration: the registry builds it and keeps it, resets its statics
// when a game is built and when it ends, and runs its per-frame steps in the
// order they were registered. Managers are destroyed in the reverse order
// of their building, so a later one may use an earlier one to its end.
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace talvorine {

class CmnMng;
class UiMng;
class DataMng;
class GmMng;
class ModalMng;
class StartMng;
class NetMng;
class OnlineMng;
class RankingMng;
class MarvoltSDK;
class ZVWebViewMng;
class DatabaseMng;
class Zorvane;
class Analytics;
class LoadMng;
class AdsMng;
class ShopMng;
class CustomMng;

// Every manager type that keeps statics: ResetStatics() resets each of them,
// and make() refuses a manager with statics that is missing here.
using ManagersWithStatics =
    std::tuple<CmnMng, UiMng, DataMng, GmMng, ModalMng, StartMng, NetMng, OnlineMng, RankingMng,
               DatabaseMng, Zorvane, Analytics, LoadMng, AdsMng, CustomMng, ShopMng, MarvoltSDK,
               ZVWebViewMng>;

class ManagerRegistry {
 public:
  using Step = std::function<void(float dt)>;

  ManagerRegistry() = default;
  ~ManagerRegistry() { clear(); }
  ManagerRegistry(const ManagerRegistry&) = delete;
  ManagerRegistry& operator=(const ManagerRegistry&) = delete;

  // Resets the statics of every manager the game has. Works without any
  // instance: a test may set statics between building a game and its start.
  static void ResetStatics();

  // Builds and keeps a manager of type M.
  template <class M, class... Args>
  M& make(Args&&... args) {
    static_assert(
        !requires { M::resetStatics(); } || listed<M>(),
        "a manager with statics belongs in ManagersWithStatics");
    auto owned = std::make_shared<M>(std::forward<Args>(args)...);
    M& m = *owned;
    owned_.push_back(std::move(owned));
    return m;
  }
  // A step run once a frame by step(), after the steps registered before it.
  void onStep(Step s) { steps_.push_back(std::move(s)); }
  // A step run once a frame by lateStep(), after the camera-free work.
  void onLateStep(Step s) { lateSteps_.push_back(std::move(s)); }

  void step(float dt) const {
    for (const auto& s : steps_) s(dt);
  }
  void lateStep(float dt) const {
    for (const auto& s : lateSteps_) s(dt);
  }
  // Drops the steps, then the managers, the last built first.
  void clear() {
    steps_.clear();
    lateSteps_.clear();
    while (!owned_.empty()) owned_.pop_back();
  }
  size_t size() const { return owned_.size(); }

 private:
  template <class M>
  static constexpr bool listed() {
    return []<class... T>(std::tuple<T...>*) {
      return (std::is_same_v<M, T> || ...);
    }(static_cast<ManagersWithStatics*>(nullptr));
  }
  std::vector<std::shared_ptr<void>> owned_;
  std::vector<Step> steps_, lateSteps_;
};

}  // namespace talvorine
