#pragma once
// LookBack: the look back at a finished local match, opened from the result
// menu. It steps through the moves on the board itself (only the balls up to
// the move shown, the move's ball marked), and shows for each move its side
// and pole, the proved value of the position after it, and where the proved
// result changed hands. The review is worked out away from the main loop
// (GmMng's solver worker) once the panel first opens, polled once a frame,
// and shown as soon as it arrives; a new match drops it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/solver/review.hpp"
#include "game/solver/search.hpp"

namespace talvorine {

struct MatchScreen;

class LookBack {
 public:
  // Per position: a deadline of this many seconds and a node cap (a run with
  // a node budget passes that budget and no deadline instead).
  static constexpr double kPositionSeconds = 0.25;
  static constexpr std::uint64_t kPositionNodes = 4'000'000;
  static solver::SearchLimits PositionLimits(std::uint64_t nodeBudget);
  static double PositionSeconds(std::uint64_t nodeBudget) {
    return nodeBudget > 0 ? 0 : kPositionSeconds;
  }
  static constexpr float kMarkScale = 1.22f;  // the shown move's ball, a little larger

  // Where the review is worked out: GmMng's solver worker in the game.
  class Source {
   public:
    virtual ~Source() = default;
    virtual void start(const std::vector<int>& poles, const solver::SearchLimits& perPosition,
                       double seconds) = 0;
    virtual std::optional<std::vector<solver::ReviewMove>> take() = 0;
    virtual std::pair<int, int> progress() const = 0;  // positions done, of total
    virtual void drop() = 0;
  };

  static inline LookBack* mng = nullptr;

  // Takes the result menu's button, the panel and what it hides from the
  // screen; wires the panel's controls. No source: GmMng's solver worker.
  explicit LookBack(const MatchScreen& screen, std::unique_ptr<Source> source = nullptr);
  ~LookBack();
  LookBack(const LookBack&) = delete;
  LookBack& operator=(const LookBack&) = delete;

  // The result menu offers the look back (after a local match with a move).
  void Offer(bool on);
  // Opens on the last move of the match just played (GmMng's history); the
  // review starts the first time.
  void Open(const solver::SearchLimits& perPosition, double seconds);
  // The same on a list of cells in the order played (tests).
  void Open(const std::vector<int>& cells, const solver::SearchLimits& perPosition, double seconds);
  // Every ball back as it was, the result menu shown again; the review goes on.
  void Close();
  // A new match: the panel and the offer gone, the review dropped.
  void Reset();
  // Once a frame: the review's progress and its answer.
  void Update();
  // The review's moves have arrived.
  void Apply(std::vector<solver::ReviewMove> moves);

  // Move k (1..n) on the board and in the panel.
  void Show(int k);
  void Prev() { Show(step_ - 1); }
  void Next() { Show(step_ + 1); }
  // The next move after the one shown with a verdict, from the first again
  // past the last; nothing without one.
  void Jump();

  bool open() const { return open_; }
  int step() const { return step_; }
  int total() const { return static_cast<int>(poles_.size()); }
  // Open, step, total, analysed, the verdict moves and the texts shown.
  nlohmann::json state() const;

 private:
  void showBalls(int k);
  void restoreBalls();
  void refresh();
  std::vector<int> verdictMoves() const;
  static std::string NameOf(int side);

  std::unique_ptr<Source> source_;
  tv::Handle<tv::Button> offerBtn_;
  tv::Handle<tv::UiNode> resultMenus_, gmInfo_, root_;
  tv::Handle<tv::Text> moveText_, sideText_, provedText_, verdictText_, progressText_;
  tv::Handle<tv::Button> prevBtn_, nextBtn_, jumpBtn_;
  std::vector<int> poles_;
  std::vector<solver::ReviewMove> moves_;
  bool open_ = false;
  bool reviewing_ = false;
  bool analysed_ = false;
  std::pair<int, int> progress_{0, 0};
  int step_ = 0;
  // The marked ball and its own scale.
  tv::Handle<tv::MeshObject> marked_;
  tv::Vec3 markedScale_{1, 1, 1};
};

}  // namespace talvorine
