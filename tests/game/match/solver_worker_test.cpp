// The solver's worker thread: answers taken once, a dropped or replaced job
// never delivering, the review's progress, and destruction with a search in
// flight. Jobs are bounded by nodes; the tests wait on the worker's own
// idleness, never on time. A job "in flight" has a budget no test machine
// spends before it is dropped, and is dropped through its stop flag.
#include "game/match/solver_worker.hpp"

#include <gtest/gtest.h>

#include "game/solver/sample.hpp"
#include "tests/game/solver/play.hpp"

namespace {

using talvorine::Board;
using talvorine::SolverWorker;
using namespace talvorine::solver;

constexpr SearchLimits kSmall{.nodes = 20'000};
constexpr SearchLimits kEndless{.nodes = ~0ull};  // only a drop ends it

// A random board of 20 balls on which the move needs a search.
Board QuietBoard() {
  for (unsigned seed = 1;; ++seed) {
    const Board b = randomGame(seed, 20);
    const Position p = positionOf(b);
    if (!p.immediateWins() && !p.opponentWins()) return b;
  }
}

TEST(SolverWorker, AnswersAreTakenOnce) {
  SolverWorker worker(1);
  EXPECT_FALSE(worker.busy());
  const Board board = QuietBoard();
  worker.think(board, sideToMove(board), Strength::kStrong, kSmall);
  worker.waitIdle();
  EXPECT_FALSE(worker.busy());
  const std::optional<MoveChoice> move = worker.takeMove();
  ASSERT_TRUE(move);
  // The same move as the level chooses on a solver of its own.
  Solver solver(1);
  EXPECT_EQ(move->pole, ChooseMove(solver, positionOf(board), Strength::kStrong, kSmall).pole);
  EXPECT_TRUE(move->thinkingFlag);
  EXPECT_GT(move->result.nodes, 0u);
  EXPECT_FALSE(worker.takeMove());
  EXPECT_FALSE(worker.takeProof());

  // Side 1 wins on pole 3 at once.
  worker.prove(Play({0, 4, 1, 5, 2, 6}), 1, kSmall);
  worker.waitIdle();
  const std::optional<SearchResult> proof = worker.takeProof();
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->outcome, Outcome::kWin);
  EXPECT_EQ(proof->plies, 1);
  EXPECT_FALSE(worker.takeProof());
}

TEST(SolverWorker, ADroppedJobNeverAnswers) {
  SolverWorker worker(1);
  worker.think(Board(), 1, Strength::kMaster, kEndless);
  worker.drop();
  EXPECT_FALSE(worker.busy());
  worker.waitIdle();
  EXPECT_FALSE(worker.takeMove());

  // An answer ready but not taken goes with the drop as well.
  worker.prove(Play({0, 4, 1, 5, 2, 6}), 1, kSmall);
  worker.waitIdle();
  worker.drop();
  EXPECT_FALSE(worker.takeProof());
}

TEST(SolverWorker, ANewJobReplacesTheOneRunning) {
  SolverWorker worker(1);
  worker.think(Board(), 1, Strength::kMaster, kEndless);
  worker.prove(Play({0, 4, 1, 5, 2, 6}), 1, kSmall);
  worker.waitIdle();
  EXPECT_FALSE(worker.takeMove());
  const std::optional<SearchResult> proof = worker.takeProof();
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->outcome, Outcome::kWin);

  // A later job of the same kind: only its answer comes out.
  worker.prove(Board(), 1, kEndless);
  worker.prove(Play({0, 4, 1, 5, 2}), 2, kSmall);
  worker.waitIdle();
  const std::optional<SearchResult> second = worker.takeProof();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bestPole, 3);  // side 2 must block pole 3
}

TEST(SolverWorker, ReviewsWithProgress) {
  SolverWorker worker(4);
  EXPECT_EQ(worker.reviewProgress(), std::make_pair(0, 0));
  const std::vector<int> slip{0, 4, 1, 5, 2, 6, 10, 7};
  worker.review(slip, kSmall, 0);
  worker.waitIdle();
  EXPECT_EQ(worker.reviewProgress(), std::make_pair(8, 8));
  const auto review = worker.takeReview();
  ASSERT_TRUE(review);
  ASSERT_EQ(review->size(), slip.size());
  EXPECT_EQ((*review)[6].verdict, Verdict::kSlip);
  EXPECT_FALSE(worker.takeReview());

  // A dropped review forgets its progress and never answers.
  worker.review(slip, kEndless, 0);
  worker.drop();
  EXPECT_EQ(worker.reviewProgress(), std::make_pair(0, 0));
  worker.waitIdle();
  EXPECT_FALSE(worker.takeReview());
}

TEST(SolverWorker, DestroyedWithAJobInFlight) {
  for (Strength s : {Strength::kStrong, Strength::kMaster}) {
    SolverWorker worker(1);
    worker.think(Board(), 1, s, kEndless);
    EXPECT_TRUE(worker.busy());
  }
  SolverWorker reviewing(1);
  reviewing.review(std::vector<int>{0, 1, 2, 3, 4, 5}, kEndless, 0);
}

}  // namespace
