// The look back: its steps on the board's balls, its texts in both languages,
// the review's source on GmMng's solver worker, and its automation state.
#include "game/match/look_back.hpp"

#include <algorithm>

#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/board.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/match_screen.hpp"
#include "game/match/solver_worker.hpp"
#include "game/scene/match_screen.hpp"
#include "game/solver/hints.hpp"

namespace talvorine {

namespace {

// Stays silent while DataMng does not exist.
void click() {
  if (DataMng::mng) match_screen::click();
}

// An empty handle is skipped, so a screen that lacks one of the texts still works.
void setText(const tv::Handle<tv::Text>& h, const std::string& s) {
  if (auto* t = h.get()) t->text = s;
}

// The review on GmMng's solver worker, the one the match thinks on.
class WorkerSource final : public LookBack::Source {
 public:
  void start(const std::vector<int>& poles, const solver::SearchLimits& perPosition,
             double seconds) override {
    if (GmMng::mng) GmMng::mng->Worker().review(poles, perPosition, seconds);
  }
  std::optional<std::vector<solver::ReviewMove>> take() override {
    // Without GmMng the answer is an empty list, not nullopt: nullopt would mean "still working",
    // and LookBack::Update would poll on for a review that start() never queued.
    if (!GmMng::mng) return std::vector<solver::ReviewMove>{};
    return GmMng::mng->Worker().takeReview();
  }
  std::pair<int, int> progress() const override {
    return GmMng::mng ? GmMng::mng->Worker().reviewProgress() : std::pair{0, 0};
  }
  void drop() override {
    if (GmMng::mng) GmMng::mng->Worker().drop();
  }
};

// What the position after move `i` of `n` holds for the side then to move.
std::string provedLine(const solver::ReviewMove& m, int i, int n, const std::string& toMove,
                       bool ja) {
  // The result is seen from the side to move after the move. A loss in 0 plies on the last move
  // therefore means that the mover has just completed a line.
  const solver::SearchResult& r = m.after;
  const bool last = i == n - 1;
  if (last && r.outcome == solver::Outcome::kLoss && r.plies == 0)
    return ja ? "4つ並んで決着" : "four in a row!";
  // A full board is a finished draw; a proved draw with cells left falls through to the general
  // text.
  if (last && n == Board::kCells && r.outcome == solver::Outcome::kDraw)
    return ja ? "盤が埋まって引き分け" : "the board is full: a draw";
  const std::string value =
      r.proved() ? solver::ProvedText(r, ja) : (ja ? "解析できず" : "not proved");
  return toMove + (ja ? "の番: " : " to move: ") + value;
}

}  // namespace

solver::SearchLimits LookBack::PositionLimits(std::uint64_t nodeBudget) {
  solver::SearchLimits limits;
  // A budget of 0 means none was given, so the default cap applies.
  limits.nodes = nodeBudget > 0 ? nodeBudget : kPositionNodes;
  return limits;
}

LookBack::LookBack(const MatchScreen& screen, std::unique_ptr<Source> source)
    : source_(source ? std::move(source) : std::make_unique<WorkerSource>()) {
  // The button callbacks reach the panel through this pointer instead of capturing `this`, so a
  // click that comes after destruction finds null and does nothing.
  mng = this;
  const LookBackPanel& p = screen.lookBack;
  offerBtn_ = screen.lookBackBtn;
  resultMenus_ = screen.resultMenus;
  gmInfo_ = screen.gmInfo;
  root_ = p.root;
  moveText_ = p.moveText;
  sideText_ = p.sideText;
  provedText_ = p.provedText;
  verdictText_ = p.verdictText;
  progressText_ = p.progressText;
  prevBtn_ = p.prevBtn;
  nextBtn_ = p.nextBtn;
  jumpBtn_ = p.jumpBtn;
  auto wire = [](tv::Button* b, void (LookBack::*fn)()) {
    if (!b) return;
    b->onClick = CmnMng::Guard([fn] {
      if (!mng) return;
      click();
      (mng->*fn)();
    });
  };
  wire(p.prevBtn, &LookBack::Prev);
  wire(p.nextBtn, &LookBack::Next);
  wire(p.jumpBtn, &LookBack::Jump);
  wire(p.closeBtn, &LookBack::Close);
}

LookBack::~LookBack() {
  // A newer LookBack may have taken the pointer over already; then it must stay.
  if (mng == this) mng = nullptr;
}

void LookBack::Offer(bool on) {
  if (auto* row = resultMenus_.get()) ArrangeResultMenus(*row, on && !GmMng::balls.empty());
}

void LookBack::Open(const solver::SearchLimits& perPosition, double seconds) {
  // With no GmMng the list is empty, and the overload below returns without opening.
  Open(GmMng::mng ? GmMng::mng->PutHistory : std::vector<int>{}, perPosition, seconds);
}

void LookBack::Open(const std::vector<int>& cells, const solver::SearchLimits& perPosition,
                    double seconds) {
  if (cells.empty()) return;
  std::vector<int> poles;
  for (int c : cells) poles.push_back(Board::poleOf(c));
  // The pole sequence identifies the match. Reopening with the same sequence keeps a running or
  // finished review, while a different one discards it.
  if (poles != poles_) {
    // Another match than the one reviewed: start over.
    if (reviewing_) source_->drop();
    poles_ = std::move(poles);
    moves_.clear();
    reviewing_ = analysed_ = false;
    progress_ = {0, 0};
  }
  if (!reviewing_ && !analysed_) {
    source_->start(poles_, perPosition, seconds);
    reviewing_ = true;
  }
  // Set before Show, which touches the balls only while the panel is open.
  open_ = true;
  match_screen::show(resultMenus_, false);
  match_screen::show(gmInfo_, false);
  match_screen::show(root_, true);
  Show(total());
}

void LookBack::Close() {
  // Without this guard, closing a panel that is not open would bring up the result menu.
  if (!open_) return;
  open_ = false;
  restoreBalls();
  match_screen::show(root_, false);
  match_screen::show(gmInfo_, true);
  match_screen::show(resultMenus_, true);
}

void LookBack::Reset() {
  // Unlike Close, this leaves the result menu hidden, since a new match is about to use the
  // screen.
  if (open_) {
    restoreBalls();
    match_screen::show(root_, false);
    match_screen::show(gmInfo_, true);
  }
  // The default source shares its worker with the match's own thinking, so it is told to drop only
  // while a review is pending.
  if (reviewing_) source_->drop();
  open_ = reviewing_ = analysed_ = false;
  poles_.clear();
  moves_.clear();
  progress_ = {0, 0};
  step_ = 0;
  for (const auto* t : {&moveText_, &sideText_, &provedText_, &verdictText_, &progressText_})
    setText(*t, "");
  Offer(false);
}

void LookBack::Update() {
  if (!reviewing_) return;
  const std::pair<int, int> now = source_->progress();
  // While the review runs, the texts are rebuilt only when the count has changed, not on each
  // frame.
  const bool moved = now != progress_;
  progress_ = now;
  if (auto moves = source_->take())
    Apply(std::move(*moves));
  else if (open_ && moved)
    refresh();
}

void LookBack::Apply(std::vector<solver::ReviewMove> moves) {
  reviewing_ = false;
  // Set even if the list is rejected below, so that Open does not start the same review again.
  analysed_ = true;
  // A review of another length than the moves is no review of them.
  if (moves.size() != poles_.size()) moves.clear();
  moves_ = std::move(moves);
  if (open_) refresh();
}

void LookBack::Show(int k) {
  if (poles_.empty()) return;
  // Clamping lets Prev on move 1 and Next on the last move stay put. The empty check above is
  // needed because clamp requires its lower bound, 1, not to exceed total().
  step_ = std::clamp(k, 1, total());
  if (open_) showBalls(step_);
  refresh();
}

void LookBack::Jump() {
  const std::vector<int> marked = verdictMoves();
  if (marked.empty()) return;
  // upper_bound needs ascending order, which verdictMoves gives. With marks 3 and 8, step 3 goes
  // to 8, and step 8 finds none later and wraps to 3.
  auto next = std::upper_bound(marked.begin(), marked.end(), step_);
  Show(next != marked.end() ? *next : marked.front());
}

// Returns move numbers counted from 1, like step_, hence the + 1 on the index.
std::vector<int> LookBack::verdictMoves() const {
  std::vector<int> out;
  for (size_t i = 0; i < moves_.size(); ++i)
    if (moves_[i].verdict != solver::Verdict::kNone) out.push_back(static_cast<int>(i) + 1);
  return out;
}

std::string LookBack::NameOf(int side) {
  return side == GmMng::playerTurn ? DataMng::UserData.Name : DataMng::RivalName;
}

void LookBack::showBalls(int k) {
  // The previous mark is undone first. Otherwise stepping back to a ball would save its enlarged
  // scale as its own, and it would grow by 1.22 at each visit.
  if (auto* was = marked_.get()) was->scale = markedScale_;
  marked_ = {};
  const auto& balls = GmMng::balls;
  for (size_t i = 0; i < balls.size(); ++i) {
    auto* b = balls[i].get();
    if (!b) continue;
    b->setActive(static_cast<int>(i) < k);
    b->rendererEnabled = true;  // a blink of the winning line ends here
  }
  // Move k is the ball at index k - 1, as balls are stored in the order played.
  const auto shown = static_cast<size_t>(k - 1);
  if (auto* b = shown < balls.size() ? balls[shown].get() : nullptr) {
    marked_ = b;
    markedScale_ = b->scale;
    b->scale = markedScale_ * kMarkScale;
  }
}

void LookBack::restoreBalls() {
  // One past the last move shows the balls and marks none: with 10 balls k is 11, so indexes 0 to
  // 9 pass the test, and index 10 is out of range for the mark.
  showBalls(static_cast<int>(GmMng::balls.size()) + 1);
}

void LookBack::refresh() {
  const bool ja = match_screen::japanese();
  const int n = total();
  // Needs step_ of at least 1 and a non-empty poles_; Show ensures both before the panel's first
  // refresh.
  const auto i = static_cast<size_t>(step_ - 1);
  const int mover = step_ % 2 == 1 ? 1 : 2;  // side 1 moves first in a local match
  setText(moveText_, ja ? std::to_string(step_) + "手目 / " + std::to_string(n)
                        : "MOVE " + std::to_string(step_) + " / " + std::to_string(n));
  setText(sideText_, NameOf(mover) + (ja ? " · ポール " : " · POLE ") + std::to_string(poles_[i]));
  std::string proved, verdict;
  if (i < moves_.size()) {
    // 3 - mover is the other side, 1 for 2 and 2 for 1: after move 5, made by side 1, side 2 is to
    // move.
    proved = provedLine(moves_[i], step_ - 1, n, NameOf(3 - mover), ja);
    verdict = solver::VerdictText(moves_[i].verdict, ja);
  } else if (analysed_) {
    // The review ended without an entry for this move, so a default ReviewMove supplies the line.
    // Until the review ends, the text stays empty instead.
    proved = provedLine(solver::ReviewMove{}, step_ - 1, n, NameOf(3 - mover), ja);
  }
  setText(provedText_, proved);
  setText(verdictText_, verdict);
  std::string progress;
  if (reviewing_)
    progress = (ja ? "解析中… " : "ANALYSING… ") + std::to_string(progress_.first) + " / " +
               std::to_string(progress_.second > 0 ? progress_.second : n);
  setText(progressText_, progress);
  match_screen::interact(prevBtn_, step_ > 1);
  match_screen::interact(nextBtn_, step_ < n);
  match_screen::show(jumpBtn_, !verdictMoves().empty());
}

nlohmann::json LookBack::state() const {
  auto text = [](const tv::Handle<tv::Text>& h) { return h.get() ? h->text : std::string(); };
  const auto* offer = offerBtn_.get();
  int shown = 0;
  for (const auto& b : GmMng::balls)
    if (b.get() && b->activeSelf()) ++shown;
  // A finished review counts as the full length; before that, the source's count is capped at the
  // number of moves.
  const int analysed = analysed_ ? total() : std::min(progress_.first, total());
  return {{"offered", offer && offer->activeSelf()},
          {"open", open_},
          {"step", step_},
          {"total", total()},
          {"analysed", analysed},
          {"reviewing", reviewing_},
          {"verdicts", verdictMoves()},
          {"ballsShown", shown},
          {"move", text(moveText_)},
          {"side", text(sideText_)},
          {"proved", text(provedText_)},
          {"verdict", text(verdictText_)},
          {"progress", text(progressText_)}};
}

}  // namespace talvorine
