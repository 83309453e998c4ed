#pragma once
// SolverWorker: one thread with one solver, for the match's thinking away
// from the main loop. The main loop starts a job and takes its answer once it
// is ready (polled by a routine or the frame update); starting a job or
// dropping drops the job in flight: it is stopped and its answer never
// delivered. Answers are copied out under a lock; nothing the worker touches
// is shared with the scene.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "game/match/board.hpp"
#include "game/solver/player.hpp"
#include "game/solver/review.hpp"
#include "game/solver/search.hpp"

namespace talvorine {

class SolverWorker {
 public:
  explicit SolverWorker(std::size_t ttMiB = 32);
  ~SolverWorker();  // drops the job in flight and joins the thread
  SolverWorker(const SolverWorker&) = delete;
  SolverWorker& operator=(const SolverWorker&) = delete;

  // Each job replaces the one queued or running, and any answer not yet
  // taken; its limits' stop flag is the worker's own.
  // The computer's move for `side` on `board` at `strength` (Strong/Master).
  void think(const Board& board, int side, solver::Strength strength,
             const solver::SearchLimits& limits);
  // A proof of the position for `side` to move (the hint's "forced win in k").
  void prove(const Board& board, int side, const solver::SearchLimits& limits);
  // A look back at a finished game's moves; see solver::ReviewGame.
  void review(const std::vector<int>& poles, const solver::SearchLimits& perPosition,
              double deadlineSeconds);
  // Stops the job in flight (its answer is never delivered) and forgets any
  // answer not yet taken. Returns once the worker has let go of the job.
  void drop();

  // Main thread: the latest job's answer of that kind once ready; taken once.
  std::optional<solver::MoveChoice> takeMove();
  std::optional<solver::SearchResult> takeProof();
  std::optional<std::vector<solver::ReviewMove>> takeReview();
  // Positions reviewed so far, of the total (0, 0 before a review starts).
  std::pair<int, int> reviewProgress() const;
  // A job is queued or running.
  bool busy() const;
  // Blocks until no job is queued or running (tests and shutdown only).
  void waitIdle();

 private:
  enum class Kind { kThink, kProve, kReview };
  struct Job {
    Kind kind = Kind::kThink;
    std::uint64_t serial = 0;
    solver::Position position;
    solver::Strength strength = solver::Strength::kStrong;
    solver::SearchLimits limits;
    std::vector<int> poles;
    double deadlineSeconds = 0;
  };

  // Replaces whatever is queued or running by `job`.
  void post(Job job);
  // With the lock held: forgets the answers and stops the running job, and
  // returns once the worker let go of it.
  void dropLocked(std::unique_lock<std::mutex>& lock);
  void run();
  void work(Job& job);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker: a job is queued, or shutdown
  std::condition_variable idle_;  // the callers: the worker let go of a job
  std::optional<Job> queued_;
  bool running_ = false;
  bool quit_ = false;
  // The latest job posted; an answer of any other job is thrown away.
  std::uint64_t serial_ = 0;
  std::atomic<bool> stop_{false};  // the running job's SearchLimits::stop
  solver::Solver solver_;          // the worker thread's alone
  std::optional<solver::MoveChoice> move_;
  std::optional<solver::SearchResult> proof_;
  std::optional<std::vector<solver::ReviewMove>> review_;
  std::pair<int, int> progress_{0, 0};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace talvorine
