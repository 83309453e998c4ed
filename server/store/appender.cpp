// The log's appender (appender.hpp).
#include "server/store/appender.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace tvs::sql {

namespace {

// PostgreSQL takes a batch in one statement of arrays; larger queues wait for the next.
constexpr std::size_t kMaxBatch = 2048;
// Log rows deleted per batch at most, so a trim never makes one batch slow.
constexpr std::uint64_t kTrimChunk = 8192;

}  // namespace

Appender::Appender(std::unique_ptr<Link> log, HotState& state, std::uint64_t nextSeq,
                   std::uint64_t trimmed, Options options)
    : log_(std::move(log)),
      state_(state),
      options_(std::move(options)),
      nextSeq_(nextSeq),
      trimTarget_(trimmed),
      trimmed_(trimmed) {
  // Started in the body, once the members that loop() uses exist. The trim target and the trimmed
  // mark begin equal, so the thread sleeps until a write, a trim, a pause or a stop comes.
  thread_ = std::thread([this] { loop(); });
}

Appender::~Appender() {
  stop(0);
}

void Appender::submit(Pending p) {
  {
    std::lock_guard lock(m_);
    if (!stop_) {
      // Numbered under the same lock as the push, so queue order is log order and settle() can
      // move its applied position forward row by row.
      if (p.logged) p.row.seq = nextSeq_++;
      queue_.push_back(std::move(p));
      cv_.notify_all();
      return;
    }
  }
  // After stop() the loop may be gone, so the write fails here on the caller's thread. abandon()
  // first gives back the holds and the pin that its check took.
  std::vector<Pending> one;
  one.push_back(std::move(p));
  state_.abandon(one);
  complete(one, {}, std::make_exception_ptr(StoreError("store: closed")));
}

void Appender::trimTo(std::uint64_t seq) {
  std::lock_guard lock(m_);
  if (seq > trimTarget_) {
    trimTarget_ = seq;
    cv_.notify_all();
  }
}

void Appender::whilePaused(const std::function<void()>& fn) {
  std::unique_lock lock(m_);
  if (exited_) {
    lock.unlock();
    fn();
    return;
  }
  pauseWanted_ = true;
  cv_.notify_all();
  // A running batch ends first, because paused_ is set only at the top of the loop. Waiting for
  // exited_ too avoids a hang when the thread ends instead.
  cv_.wait(lock, [&] { return paused_ || exited_; });
  lock.unlock();
  std::exception_ptr failure;
  try {
    fn();
  } catch (...) {
    // Kept until pauseWanted_ is cleared; leaving with it set would keep the appender thread
    // waiting for good.
    failure = std::current_exception();
  }
  lock.lock();
  pauseWanted_ = false;
  cv_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

void Appender::stop(std::uint64_t trimUpTo) {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // The thread has ended, so this one may use log_ alone. On PostgreSQL write() ignores the trim
  // mark.
  if (trimUpTo == 0 || log_->tx().postgres()) return;
  try {
    write({}, trimUpTo);
  } catch (const StoreError& e) {
    spdlog::warn("store: trimming the log failed: {}", e.what());
  }
}

void Appender::loop() {
  std::vector<Pending> batch;
  for (;;) {
    std::uint64_t trimUpTo = 0;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock,
               [&] { return stop_ || pauseWanted_ || !queue_.empty() || trimTarget_ > trimmed_; });
      // Tested before the stop, so a pause asked for during shutdown still gets its turn; the
      // queue is looked at again afterwards.
      if (pauseWanted_) {
        paused_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !pauseWanted_; });
        paused_ = false;
        continue;
      }
      // Leaves only with an empty queue, so writes accepted before the stop still run.
      if (queue_.empty() && stop_) break;
      const std::size_t n = std::min(queue_.size(), kMaxBatch);
      batch.assign(std::make_move_iterator(queue_.begin()),
                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      // From 10000 to a target of 30000 the passes trim up to 18192, 26384 and 30000; the wait
      // lets the loop on while the target is ahead.
      if (trimTarget_ > trimmed_) trimUpTo = std::min(trimTarget_, trimmed_ + kTrimChunk);
    }
    runBatch(batch, trimUpTo);
    batch.clear();
  }
  std::lock_guard lock(m_);
  exited_ = true;
  cv_.notify_all();
}

void Appender::runBatch(std::vector<Pending>& batch, std::uint64_t trimUpTo) {
  std::vector<const LogRow*> rows;
  for (const Pending& p : batch) {
    if (p.logged) rows.push_back(&p.row);
  }
  if (log_->tx().postgres()) trimUpTo = 0;  // the write-back's own transaction trims there
  std::vector<Outcome> outcomes;
  try {
    if (!rows.empty() || trimUpTo > 0) write(rows, trimUpTo);
    // Moved after the commit, so a failed trim is tried again from the same mark.
    if (trimUpTo > 0) {
      std::lock_guard lock(m_);
      trimmed_ = trimUpTo;
    }
    outcomes = state_.settle(batch);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    log_->heal();
    state_.abandon(batch);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("store: a batch of {} writes failed: {}", rows.size(), e.what());
    }
    complete(batch, {}, error);
    return;
  }
  complete(batch, outcomes, nullptr);
  if (options_.poke && state_.waiting() >= options_.pokeAfter) options_.poke();
}

void Appender::write(const std::vector<const LogRow*>& rows, std::uint64_t trimUpTo) {
  Tx& tx = log_->tx();
  if (tx.postgres()) {
    if (options_.beforeCommit) options_.beforeCommit();
    appendLog(tx, rows);  // one statement outside a transaction: it commits as it runs
    return;
  }
  // New rows and the trim share one transaction: both land or neither does.
  log_->begin();
  try {
    appendLog(tx, rows);
    if (trimUpTo > 0) trimLog(tx, trimUpTo);
    if (options_.beforeCommit && !rows.empty()) options_.beforeCommit();
    log_->commit();
  } catch (...) {
    log_->rollback();
    throw;
  }
}

void Appender::complete(std::vector<Pending>& batch, const std::vector<Outcome>& outcomes,
                        std::exception_ptr error) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].done) continue;
    try {
      // On failure outcomes is empty and must not be indexed; otherwise it has one entry per
      // write, in batch order.
      batch[i].done(error ? Outcome{} : outcomes[i], error);
    } catch (const std::exception& e) {
      spdlog::error("store: a write's completion threw: {}", e.what());
    }
  }
}

}  // namespace tvs::sql
