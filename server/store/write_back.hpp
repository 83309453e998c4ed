#pragma once
// The background writer: on its own connection, it takes what the hot writes changed
// and writes it back to the tables in key order (so many changes share a page) —
// ranking totals, last playTimes, event scores, fingerprints, players — with the log
// position it includes, in one transaction; then the log is trimmed behind it. It also
// runs the checkpoints (passive), never the appender. A failed round keeps its changes
// and writes them with the next one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "server/store/appender.hpp"
#include "server/store/hot_state.hpp"
#include "server/store/sql.hpp"

namespace tvs::sql {

class WriteBack {
 public:
  struct Options {
    std::chrono::milliseconds every{2000};
    bool keepLog = false;  // tests: never trim the log
  };
  // `logFile`: SQLite's log database, checkpointed from here (nullptr on PostgreSQL).
  WriteBack(std::unique_ptr<Link> tables, std::unique_ptr<Link> logFile, HotState& state,
            Options options);
  ~WriteBack();

  // The log position the tables hold (what open() found, then each round's).
  void setWritten(std::uint64_t position) { written_ = position; }
  std::uint64_t written() const { return written_; }
  void start(Appender* appender);
  void poke();  // many changes wait: a round now
  // One round on the calling thread; throws what failed (its changes are kept).
  void round();
  // Rounds are kept out while the caller holds this (maintenance: seeding, rebuilds).
  std::mutex& rounds() { return roundMutex_; }
  void roundHeld();  // a round while the caller holds rounds()
  // Ends the thread; `finalRound`: one last round first.
  void stop(bool finalRound);

 private:
  void loop();
  void write(const Changes& c);
  void checkpoint();

  std::unique_ptr<Link> tables_, logFile_;
  HotState& state_;
  Options options_;
  Appender* appender_ = nullptr;
  std::mutex roundMutex_;
  Changes carried_;
  bool carrying_ = false;
  std::uint64_t written_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false, poked_ = false;
  std::thread thread_;
};

}  // namespace tvs::sql
