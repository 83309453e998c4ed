// SolverWorker: one thread, one job at a time. Every job carries the serial
// it was posted under; an answer is kept only when its job is still the
// latest, so a job dropped or replaced never delivers. Posting or dropping
// first stops the running job through its stop flag and waits for the worker
// to let go, so at most one search ever runs and the flag is never reset
// under a live search.
#include "game/match/solver_worker.hpp"

namespace talvorine {

SolverWorker::SolverWorker(std::size_t ttMiB) : solver_(ttMiB), thread_([this] { run(); }) {}

SolverWorker::~SolverWorker() {
  {
    std::unique_lock lock(mutex_);
    dropLocked(lock);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SolverWorker::think(const Board& board, int side, solver::Strength strength,
                         const solver::SearchLimits& limits) {
  Job job;
  job.kind = Kind::kThink;
  job.position = solver::Position::fromBoard(board, side);
  job.strength = strength;
  job.limits = limits;
  post(std::move(job));
}

void SolverWorker::prove(const Board& board, int side, const solver::SearchLimits& limits) {
  Job job;
  job.kind = Kind::kProve;
  job.position = solver::Position::fromBoard(board, side);
  job.limits = limits;
  post(std::move(job));
}

void SolverWorker::review(const std::vector<int>& poles, const solver::SearchLimits& perPosition,
                          double deadlineSeconds) {
  Job job;
  job.kind = Kind::kReview;
  job.poles = poles;
  job.limits = perPosition;
  job.deadlineSeconds = deadlineSeconds;
  post(std::move(job));
}

void SolverWorker::drop() {
  std::unique_lock lock(mutex_);
  dropLocked(lock);
}

void SolverWorker::dropLocked(std::unique_lock<std::mutex>& lock) {
  ++serial_;
  queued_.reset();
  move_.reset();
  proof_.reset();
  review_.reset();
  progress_ = {0, 0};
  if (!running_) return;
  stop_.store(true);
  idle_.wait(lock, [this] { return !running_; });
}

void SolverWorker::post(Job job) {
  {
    std::unique_lock lock(mutex_);
    dropLocked(lock);
    job.serial = serial_;
    // The worker's own flag: a caller's would not see this job replaced.
    job.limits.stop = &stop_;
    queued_ = std::move(job);
  }
  wake_.notify_one();
}

std::optional<solver::MoveChoice> SolverWorker::takeMove() {
  std::lock_guard lock(mutex_);
  return std::exchange(move_, std::nullopt);
}

std::optional<solver::SearchResult> SolverWorker::takeProof() {
  std::lock_guard lock(mutex_);
  return std::exchange(proof_, std::nullopt);
}

std::optional<std::vector<solver::ReviewMove>> SolverWorker::takeReview() {
  std::lock_guard lock(mutex_);
  return std::exchange(review_, std::nullopt);
}

std::pair<int, int> SolverWorker::reviewProgress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

bool SolverWorker::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || queued_.has_value();
}

void SolverWorker::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !running_ && !queued_; });
}

void SolverWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || queued_.has_value(); });
    if (quit_) return;
    Job job = std::move(*queued_);
    queued_.reset();
    running_ = true;
    stop_.store(false);
    lock.unlock();
    work(job);
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

// Runs on the worker thread without the lock; stores the answer under it.
void SolverWorker::work(Job& job) {
  const auto current = [&] { return job.serial == serial_; };
  switch (job.kind) {
    case Kind::kThink: {
      solver::MoveChoice c = solver::ChooseMove(solver_, job.position, job.strength, job.limits);
      std::lock_guard lock(mutex_);
      if (current()) move_ = c;
      break;
    }
    case Kind::kProve: {
      const solver::SearchResult r = solver_.solve(job.position, job.limits);
      std::lock_guard lock(mutex_);
      if (current()) proof_ = r;
      break;
    }
    case Kind::kReview: {
      auto progress = [&](int done, int total) {
        std::lock_guard lock(mutex_);
        if (!current()) return false;
        progress_ = {done, total};
        return true;
      };
      std::vector<solver::ReviewMove> moves =
          solver::ReviewGame(solver_, job.poles, job.limits, job.deadlineSeconds, progress);
      std::lock_guard lock(mutex_);
      if (current()) review_ = std::move(moves);
      break;
    }
  }
}

}  // namespace talvorine
