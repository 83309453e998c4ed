#pragma once
// The log's appender: one thread that takes every hot write queued while its previous
// commit ran and appends them as one group commit (SQLite: one transaction on the log's
// own file, synchronous=FULL; PostgreSQL: one multi-row INSERT, one round trip that
// waits for the WAL flush), applies them to the hot state in log order, and only then
// runs their completions. A batch that fails fails every completion in it and changes
// nothing in memory. No checkpoint runs here: the background side checkpoints the log,
// between two batches when the log's WAL has grown long (whilePaused).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/store/hot_state.hpp"
#include "server/store/sql.hpp"

namespace tvs::sql {

class Appender {
 public:
  struct Options {
    std::function<void()> beforeCommit;  // tests: runs before each commit; a throw fails it
    std::size_t pokeAfter = 0;           // this many changes waiting: call poke
    std::function<void()> poke;
  };
  // `trimmed`: the log holds no rows up to it (trimmed at open).
  Appender(std::unique_ptr<Link> log, HotState& state, std::uint64_t nextSeq, std::uint64_t trimmed,
           Options options);
  ~Appender();

  // Numbers a logged write and queues it. On a stopped appender the completion fails.
  void submit(Pending p);
  // Log rows up to `seq` are written back: the next batches delete them (SQLite).
  void trimTo(std::uint64_t seq);
  // Runs `fn` on the calling thread while the appender waits between two batches.
  void whilePaused(const std::function<void()>& fn);
  // Runs what is queued, ends the thread, then deletes log rows up to `trimUpTo` (0:
  // none) on this thread.
  void stop(std::uint64_t trimUpTo);

 private:
  void loop();
  void runBatch(std::vector<Pending>& batch, std::uint64_t trimUpTo);
  void write(const std::vector<const LogRow*>& rows, std::uint64_t trimUpTo);
  static void complete(std::vector<Pending>& batch, const std::vector<Outcome>& outcomes,
                       std::exception_ptr error);

  std::unique_ptr<Link> log_;
  HotState& state_;
  Options options_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Pending> queue_;
  std::uint64_t nextSeq_;
  std::uint64_t trimTarget_ = 0, trimmed_ = 0;
  bool stop_ = false, exited_ = false, pauseWanted_ = false, paused_ = false;
  std::thread thread_;
};

}  // namespace tvs::sql
