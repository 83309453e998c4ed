// The look back on a finished "pvp" game in which ALICE (side 1) could have
// won and dropped on a poisoned pole instead: the balls shown and marked at
// each step, the texts of each step in both languages (a slip, a lost draw,
// "not proved", the game's end), the jump between verdicts, close and reset,
// the review polled from its source, and the result menu's four buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/board.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/look_back.hpp"
#include "game/scene/match_screen.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine {
namespace {

using solver::Outcome;
using solver::Verdict;

constexpr int kSlipGame[] = {0, 1, 2, 0, 5, 1, 6, 2, 4, 8, 3, 3};
constexpr int kMoves = 12;

// Stands in for the solver worker: records what it was asked, answers when told.
struct FakeSource : LookBack::Source {
  void start(const std::vector<int>& poles, const solver::SearchLimits&, double) override {
    started = poles;
    ++starts;
  }
  std::optional<std::vector<solver::ReviewMove>> take() override {
    return std::exchange(answer, std::nullopt);
  }
  std::pair<int, int> progress() const override { return done; }
  void drop() override { ++drops; }

  std::vector<int> started;
  int starts = 0, drops = 0;
  std::optional<std::vector<solver::ReviewMove>> answer;
  std::pair<int, int> done{0, 0};
};

solver::SearchResult proof(Outcome o, int plies) {
  solver::SearchResult r;
  r.outcome = o;
  r.plies = plies;
  return r;
}

// The review: a draw thrown away at move 3, nothing known after move 5, the
// win let slip at move 11, and the line completed at move 12.
std::vector<solver::ReviewMove> fakeReview() {
  std::vector<solver::ReviewMove> moves(kMoves);
  for (int i = 0; i < kMoves; ++i) {
    auto& m = moves[static_cast<size_t>(i)];
    m.pole = kSlipGame[i];
    m.mover = i % 2 + 1;
    m.after = proof(Outcome::kDraw, 0);
  }
  moves[2].verdict = Verdict::kDrawLost;
  moves[2].after = proof(Outcome::kWin, 9);
  moves[4].after = {};
  moves[10].verdict = Verdict::kSlip;
  moves[10].after = proof(Outcome::kWin, 1);
  moves[11].after = proof(Outcome::kLoss, 0);
  return moves;
}

// The match screen, twelve stand-in balls and the look back on a fake source.
class LookBackGame : public tv::Game {
 public:
  void start(tv::App& app) override {
    screen = buildMatchScreen(app.scene(), app.device().isJapanese());
    auto fake = std::make_unique<FakeSource>();
    source = fake.get();
    lookBack = std::make_unique<LookBack>(screen, std::move(fake));
    for (int i = 0; i < kMoves; ++i) {
      auto* ball = app.scene().root().add<tv::MeshObject>("Ball" + std::to_string(i));
      ball->scale = {0.5f, 0.5f, 0.5f};
      GmMng::balls.emplace_back(ball);
    }
    // The result as it stands when the look back is offered.
    screen.cover->setActive(false);
    screen.startMenus->setActive(false);
    screen.resultMenus->setActive(true);
    screen.gmInfo->setActive(true);
  }
  void update(float) override { lookBack->Update(); }
  void lateUpdate(float) override {}

  MatchScreen screen;
  FakeSource* source = nullptr;
  std::unique_ptr<LookBack> lookBack;
};

class LookBackTest : public testing::GameTest<LookBackGame> {
 protected:
  void SetUp() override { open("en"); }
  void open(const std::string& lang) {
    launchIn(lang, std::make_unique<LookBackGame>());
    CmnMng::processFlag = false;
    DataMng::UserData.Name = "ALICE";
    DataMng::RivalName = "GUEST";
    GmMng::playerTurn = 1;
    Board board;
    cells.clear();
    for (int i = 0; i < kMoves; ++i) cells.push_back(board.put(kSlipGame[i], i % 2 + 1));
  }
  LookBack& lb() { return *game->lookBack; }
  void openLookBack() {
    lb().Offer(true);
    lb().Open(cells, LookBack::PositionLimits(1000), 0);
  }
  tv::MeshObject& ball(int i) { return *GmMng::balls[static_cast<size_t>(i)].get(); }
  std::vector<bool> shownBalls() {
    std::vector<bool> out;
    for (int i = 0; i < kMoves; ++i) out.push_back(ball(i).activeSelf());
    return out;
  }
  // The balls of moves 1..k shown, the others hidden.
  static std::vector<bool> upTo(int k) {
    std::vector<bool> out(kMoves, false);
    for (int i = 0; i < k; ++i) out[static_cast<size_t>(i)] = true;
    return out;
  }
  std::vector<int> cells;
};

TEST_F(LookBackTest, StepsShowTheBallsUpToTheMoveAndMarkIt) {
  ball(3).rendererEnabled = false;  // caught mid-blink
  openLookBack();
  EXPECT_EQ(game->source->started, std::vector<int>(std::begin(kSlipGame), std::end(kSlipGame)));
  EXPECT_TRUE(shown("LookBackObj"));
  EXPECT_FALSE(shown("ResultMenus"));
  EXPECT_FALSE(shown("GmInfo"));
  EXPECT_EQ(lb().step(), kMoves);  // starts at the last move
  EXPECT_EQ(shownBalls(), upTo(kMoves));
  EXPECT_TRUE(ball(3).rendererEnabled);
  EXPECT_FLOAT_EQ(ball(11).scale.x, 0.5f * LookBack::kMarkScale);

  tap("LookBackPrevBtn");
  tap("LookBackPrevBtn");
  EXPECT_EQ(lb().step(), 10);
  EXPECT_EQ(shownBalls(), upTo(10));
  EXPECT_FLOAT_EQ(ball(9).scale.x, 0.5f * LookBack::kMarkScale);
  EXPECT_FLOAT_EQ(ball(11).scale.x, 0.5f);  // the mark moved with the step
  tap("LookBackNextBtn");
  EXPECT_EQ(shownBalls(), upTo(11));

  // The ends: no step before the first move or after the last.
  lb().Show(1);
  lb().Prev();
  EXPECT_EQ(lb().step(), 1);
  EXPECT_EQ(shownBalls(), upTo(1));
  EXPECT_FALSE(dynamic_cast<tv::Button*>(named("LookBackPrevBtn"))->interactable);
  lb().Show(kMoves + 5);
  EXPECT_EQ(lb().step(), kMoves);
  EXPECT_FALSE(dynamic_cast<tv::Button*>(named("LookBackNextBtn"))->interactable);
}

class LookBackTexts : public LookBackTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LookBackTexts, EachStepSaysWhatTheReviewFound) {
  const bool ja = GetParam() == "ja";
  open(GetParam());
  openLookBack();
  // While the review runs: its progress, nothing proved yet.
  game->source->done = {4, kMoves};
  app->frame();
  EXPECT_EQ(text("LookBackProgress")->text, ja ? "解析中… 4 / 12" : "ANALYSING… 4 / 12");
  EXPECT_EQ(text("LookBackProvedText")->text, "");
  EXPECT_FALSE(shown("LookBackJumpBtn"));

  game->source->answer = fakeReview();
  app->frame();
  EXPECT_EQ(text("LookBackProgress")->text, "");
  const struct {
    int step;
    const char *move, *side, *proved, *verdict;
    const char *moveJa, *sideJa, *provedJa, *verdictJa;
  } cases[] = {
      {12, "MOVE 12 / 12", "GUEST · POLE 3", "four in a row!", "", "12手目 / 12",
       "GUEST · ポール 3", "4つ並んで決着", ""},
      {11, "MOVE 11 / 12", "ALICE · POLE 3", "GUEST to move: forced win in 1",
       "this move let the win slip", "11手目 / 12", "ALICE · ポール 3", "GUESTの番: 1手で必勝",
       "この手で勝ちを逃した"},
      {5, "MOVE 5 / 12", "ALICE · POLE 5", "GUEST to move: not proved", "", "5手目 / 12",
       "ALICE · ポール 5", "GUESTの番: 解析できず", ""},
      {3, "MOVE 3 / 12", "ALICE · POLE 2", "GUEST to move: forced win in 5",
       "this move lost the draw", "3手目 / 12", "ALICE · ポール 2", "GUESTの番: 5手で必勝",
       "この手で引き分けを逃した"},
      {2, "MOVE 2 / 12", "GUEST · POLE 1", "ALICE to move: draw with best play", "", "2手目 / 12",
       "GUEST · ポール 1", "ALICEの番: 最善で引き分け", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    lb().Show(c.step);
    EXPECT_EQ(text("LookBackMoveText")->text, ja ? c.moveJa : c.move);
    EXPECT_EQ(text("LookBackSideText")->text, ja ? c.sideJa : c.side);
    EXPECT_EQ(text("LookBackProvedText")->text, ja ? c.provedJa : c.proved);
    EXPECT_EQ(text("LookBackVerdictText")->text, ja ? c.verdictJa : c.verdict);
  }
  lb().Show(3);
  const auto s = lb().state();
  EXPECT_EQ(s["analysed"], kMoves);
  EXPECT_EQ(s["verdicts"], (std::vector<int>{3, 11}));
  EXPECT_EQ(s["verdict"], std::string(ja ? "この手で引き分けを逃した" : "this move lost the draw"));
}

INSTANTIATE_TEST_SUITE_P(Lang, LookBackTexts, ::testing::Values("en", "ja"));

TEST_F(LookBackTest, JumpGoesToTheNextVerdictFromTheFirstAgain) {
  openLookBack();
  lb().Apply(fakeReview());
  EXPECT_TRUE(shown("LookBackJumpBtn"));
  for (int expected : {3, 11, 3}) {
    tap("LookBackJumpBtn");
    EXPECT_EQ(lb().step(), expected);
    EXPECT_EQ(shownBalls(), upTo(expected));
  }
  // A review that does not match the moves proves nothing and marks nothing.
  lb().Reset();
  openLookBack();
  lb().Apply(std::vector<solver::ReviewMove>(3));
  EXPECT_FALSE(shown("LookBackJumpBtn"));
  EXPECT_EQ(text("LookBackProvedText")->text, "ALICE to move: not proved");
  lb().Jump();
  EXPECT_EQ(lb().step(), kMoves);
}

TEST_F(LookBackTest, CloseRestoresTheBoardAndResetDropsTheReview) {
  openLookBack();
  lb().Show(4);
  tap("LookBackCloseBtn");
  EXPECT_FALSE(lb().open());
  EXPECT_EQ(shownBalls(), upTo(kMoves));
  for (int i = 0; i < kMoves; ++i) EXPECT_FLOAT_EQ(ball(i).scale.x, 0.5f) << i;
  EXPECT_FALSE(shown("LookBackObj"));
  EXPECT_TRUE(shown("ResultMenus"));
  EXPECT_TRUE(shown("GmInfo"));

  // Open again on the same match: the review goes on, it does not start over.
  openLookBack();
  EXPECT_EQ(game->source->starts, 1);
  EXPECT_EQ(lb().step(), kMoves);
  // A new match: the panel, the offer and the review in flight go.
  lb().Reset();
  EXPECT_EQ(game->source->drops, 1);
  EXPECT_FALSE(shown("LookBackObj"));
  EXPECT_FALSE(named("LookBackBtn")->activeSelf());
  EXPECT_EQ(shownBalls(), upTo(kMoves));
  game->source->answer = fakeReview();  // an answer for the dropped review
  app->frame();
  EXPECT_EQ(lb().state()["analysed"], 0);
}

TEST_F(LookBackTest, ResultMenuFitsFourButtonsWithTheLookBack) {
  auto rowWidth = [&] {
    float left = 1e9f, right = -1e9f;
    for (const auto& c : named("ResultMenus")->children()) {
      auto* b = dynamic_cast<tv::UiNode*>(c.get());
      if (!b || !b->activeSelf()) continue;
      left = std::min(left, b->rect.position.x - b->rect.size.x / 2);
      right = std::max(right, b->rect.position.x + b->rect.size.x / 2);
    }
    return std::pair{left, right};
  };
  lb().Offer(true);
  EXPECT_TRUE(shown("LookBackBtn"));
  auto [l4, r4] = rowWidth();
  EXPECT_GE(l4, -310.f);
  EXPECT_LE(r4, 310.f);
  lb().Offer(false);
  EXPECT_FALSE(shown("LookBackBtn"));
  auto [l3, r3] = rowWidth();
  EXPECT_FLOAT_EQ(l3, -r3);
  // Nothing was played: nothing to look back at.
  GmMng::balls.clear();
  lb().Offer(true);
  EXPECT_FALSE(shown("LookBackBtn"));
}

}  // namespace
}  // namespace talvorine
