// The raw-store ceiling of a durable request, the reference bench/server_load.sh sets beside
// the server's writes: the database alone appending one small row per request to a log table,
// in the shape of the server around it. --connections requests are in flight, dealt out to
// --threads threads that build each row and take its completion back; one writer commits
// what is queued in groups of up to --group and hands the completions back. SQLite runs in
// WAL with synchronous=FULL and checkpoints on a connection of their own, never on the
// writer; PostgreSQL appends a group in one statement (one round trip, durable on return).
//   store_ceiling --target DIR|postgresql://... [--kind update|event_score|ranking_send]
//                 [--threads N] [--connections N] [--group N] [--duration S] [--warmup S]
// Prints one "TVCEILING key=value ..." line on stdout. The log table is dropped at the end.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// parse() overwrites these defaults with what the command line gives. group is a ceiling and not a
// target: the writer takes whatever is queued up to that number, so a commit can hold a single
// row.
struct Options {
  std::string target;
  std::string kind = "ranking_send";
  int threads = 2;
  int connections = 64;
  int group = 64;
  double duration = 10;
  double warmup = 1;
  // Player ids are drawn from 1 to this number, both ends included.
  std::int64_t players = 1'000'000;
};

// One request's row: what the store's log keeps of a durable write.
struct Request {
  int owner = 0;  // the thread that made it and takes its completion
  Clock::time_point issued;
  int kind = 0;
  // What a and b hold depends on kind; makeRequest() decides. at is wall-clock time in whole
  // seconds, while issued is on the steady clock and serves only to measure latency.
  std::int64_t player = 0, a = 0, b = 0, at = 0;
  std::string body;  // empty: no text
};

// --- the two engines --------------------------------------------------------------------

class Log {
 public:
  // Run owns its engine through a unique_ptr to this base, so the destructor has to be virtual for
  // the derived one to run and drop the log.
  virtual ~Log() = default;
  // Must return only once the whole group is committed, because writerLoop() reports the requests
  // as complete right after it. A failure is thrown, which ends the run. The writer is the one
  // caller, and its group holds at least one request.
  virtual void append(const std::vector<Request>& group) = 0;
  virtual const char* engine() const = 0;
};

// SQLite reports success in three ways: OK from a prepare, DONE from a finished statement and ROW
// when a step yields a row. The message is read from the connection at once, before another call
// on it can replace the text.
void checkSqlite(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void execSqlite(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocated the message, so it is copied into a string first and then given back with
    // sqlite3_free.
    std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(std::string(sql) + ": " + text);
  }
}

sqlite3* openSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the reason and has to be closed.
    // It is null only when SQLite could not allocate it, and closing null does nothing.
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error(file + ": " + text);
  }
  // The writer and the checkpointer share one database through two connections, so a lock held by
  // the other is waited for, up to ten seconds, before SQLITE_BUSY comes back as an error.
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// The writer appends; a checkpointer of its own copies the WAL back into the database once
// the WAL has grown by a thousand pages, so the writer never waits on a checkpoint.
class SqliteLog final : public Log {
 public:
  explicit SqliteLog(const std::string& dir) : file_((std::filesystem::path(dir) / "ceiling.db")) {
    std::filesystem::create_directories(dir);
    // The log starts empty on every run. An old database would make CREATE TABLE fail, and an old
    // WAL must not be left beside a new database.
    removeFiles();
    db_ = openSqlite(file_.string());
    // In WAL mode a commit appends to the log file, and with synchronous=FULL that file is synced
    // at each commit. This sync is the cost that grouping spreads over several rows.
    execSqlite(db_, "PRAGMA journal_mode=WAL");
    execSqlite(db_, "PRAGMA synchronous=FULL");
    // Automatic checkpoints run on the committing connection, which would make the writer pay for
    // them. SQLite implements them with the same single WAL hook that is registered below, so this
    // has to come before sqlite3_wal_hook: setting it later would replace walGrew.
    execSqlite(db_, "PRAGMA wal_autocheckpoint=0");
    execSqlite(db_,
               "CREATE TABLE ceiling_log(seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL, "
               "player INTEGER NOT NULL, a INTEGER NOT NULL, b INTEGER NOT NULL, "
               "at INTEGER NOT NULL, body TEXT)");
    // Prepared once and reused for each row; the persistent flag tells SQLite that the statement
    // will be kept for long.
    checkSqlite(sqlite3_prepare_v3(db_,
                                   "INSERT INTO ceiling_log(kind, player, a, b, at, body) "
                                   "VALUES (?, ?, ?, ?, ?, ?)",
                                   -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr),
                db_, "prepare");
    checkpointDb_ = openSqlite(file_.string());
    sqlite3_wal_hook(db_, &SqliteLog::walGrew, this);
    // The thread starts last because checkpointLoop() uses checkpointDb_, which must be open by
    // then.
    checkpointer_ = std::thread([this] { checkpointLoop(); });
  }
  ~SqliteLog() override {
    {
      // The flag is set under the mutex so that the checkpointer cannot test it, find it false and
      // then miss the notification before it sleeps.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // The join lets a running checkpoint finish before its connection is closed. The statement is
    // finalized before db_ is closed, since sqlite3_close refuses a connection with live
    // statements, and the files are removed once both connections are gone.
    checkpointer_.join();
    sqlite3_finalize(insert_);
    sqlite3_close(checkpointDb_);
    sqlite3_close(db_);
    removeFiles();
  }

  // One transaction holds the whole group, so a group of 64 rows costs one synced commit instead
  // of 64. The walGrew hook runs inside the COMMIT, on this same thread.
  void append(const std::vector<Request>& group) override {
    execSqlite(db_, "BEGIN");
    for (const Request& r : group) {
      // Bindings survive sqlite3_reset, so all six are set again for each row; a skipped one would
      // repeat the value of the row before. SQLITE_STATIC makes SQLite read the body in place,
      // which holds because the group outlives the step.
      sqlite3_bind_int(insert_, 1, r.kind);
      sqlite3_bind_int64(insert_, 2, r.player);
      sqlite3_bind_int64(insert_, 3, r.a);
      sqlite3_bind_int64(insert_, 4, r.b);
      sqlite3_bind_int64(insert_, 5, r.at);
      if (r.body.empty())
        sqlite3_bind_null(insert_, 6);
      else
        sqlite3_bind_text(insert_, 6, r.body.data(), static_cast<int>(r.body.size()),
                          SQLITE_STATIC);
      checkSqlite(sqlite3_step(insert_), db_, "insert");
      // A statement that has run to its end must be reset before new values can be bound to it.
      sqlite3_reset(insert_);
    }
    execSqlite(db_, "COMMIT");
  }
  const char* engine() const override { return "sqlite"; }

 private:
  // SQLite calls this after each commit with the number of pages now in the WAL. It only raises a
  // flag and returns, so the writer is held up for no longer than the mutex takes. Several calls
  // before the checkpointer wakes merge into one checkpoint.
  static int walGrew(void* self, sqlite3*, const char*, int pages) {
    auto* log = static_cast<SqliteLog*>(self);
    if (pages >= 1000) {
      std::lock_guard lock(log->mutex_);
      log->due_ = true;
      log->wake_.notify_one();
    }
    return SQLITE_OK;
  }
  void checkpointLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || due_; });
      if (stopping_) return;
      // Cleared before the checkpoint and not after it, so a commit that crosses the threshold
      // meanwhile raises it again and causes another round.
      due_ = false;
      // The mutex is released during the checkpoint; otherwise walGrew would block the writer's
      // commit until the copying ended.
      lock.unlock();
      // A passive checkpoint copies what it can without waiting for readers or the writer. The
      // result is ignored: pages left behind stay in the WAL, and a later commit over the
      // threshold asks again.
      sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
      lock.lock();
    }
  }
  void removeFiles() {
    // SQLite keeps the WAL and its shared-memory index beside the database under these suffixes.
    // Removing a file that does not exist is not an error here.
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(file_.string() + suffix);
  }

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  sqlite3* checkpointDb_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  // Guards due_ and stopping_, which the writer, the checkpointer and the destructor share.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false, stopping_ = false;
  std::thread checkpointer_;
};

// A PostgreSQL array literal of texts: every element quoted, empty texts as NULL.
void appendArrayText(std::string& out, const std::string& text) {
  // Unquoted NULL is the null element; in quotes it would be the four-letter text.
  if (text.empty()) {
    out += "NULL";
    return;
  }
  out += '"';
  for (char c : text) {
    // Inside quotes only the quote and the backslash need escaping: a"b becomes "a\"b". Commas and
    // braces lose their meaning there.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

class PostgresLog final : public Log {
 public:
  explicit PostgresLog(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message belongs to the connection, so it is copied before PQfinish frees it. PQfinish
      // is needed after a failed connect too, and the destructor will not run when the constructor
      // throws.
      std::string text = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error("connect: " + text);
    }
    exec("DROP TABLE IF EXISTS bench_ceiling_log");
    exec(
        "CREATE TABLE bench_ceiling_log(seq bigserial PRIMARY KEY, kind integer NOT NULL, "
        "player bigint NOT NULL, a bigint NOT NULL, b bigint NOT NULL, at bigint NOT NULL, "
        "body text)");
    // unnest walks the six arrays in step and turns position i of each into row i, so the
    // statement text stays the same for any group size. The casts fix the parameter types, which
    // is why no type list is passed.
    PGresult* res =
        PQprepare(conn_, "append",
                  "INSERT INTO bench_ceiling_log(kind, player, a, b, at, body) SELECT * FROM "
                  "unnest($1::integer[], $2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[], "
                  "$6::text[])",
                  6, nullptr);
    check(res, PGRES_COMMAND_OK, "prepare");
  }
  ~PostgresLog() override {
    PQclear(PQexec(conn_, "DROP TABLE IF EXISTS bench_ceiling_log"));
    PQfinish(conn_);
  }

  // Turns the rows into six column literals: two requests of kind 3 give "{3,3}" for the first.
  // With no transaction opened around it, the statement commits by itself, so all rows of the
  // group go in or none do.
  void append(const std::vector<Request>& group) override {
    std::string columns[6];
    for (auto& c : columns) c.push_back('{');
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Request& r = group[i];
      if (i)
        for (auto& c : columns) c += ',';
      columns[0] += std::to_string(r.kind);
      columns[1] += std::to_string(r.player);
      columns[2] += std::to_string(r.a);
      columns[3] += std::to_string(r.b);
      columns[4] += std::to_string(r.at);
      appendArrayText(columns[5], r.body);
    }
    const char* values[6];
    for (int i = 0; i < 6; ++i) {
      // The pointers are taken after the closing brace is added, since an append may move the
      // string's buffer. columns must then stay untouched until the call returns.
      columns[i] += '}';
      values[i] = columns[i].c_str();
    }
    check(PQexecPrepared(conn_, "append", 6, values, nullptr, nullptr, 0), PGRES_COMMAND_OK,
          "append");
  }
  const char* engine() const override { return "postgresql"; }

 private:
  void exec(const char* sql) { check(PQexec(conn_, sql), PGRES_COMMAND_OK, sql); }
  // Takes ownership of the result and frees it on both paths, so the error text is copied first.
  void check(PGresult* res, ExecStatusType want, const char* what) {
    bool ok = PQresultStatus(res) == want;
    std::string text = ok ? "" : PQresultErrorMessage(res);
    PQclear(res);
    if (!ok) throw std::runtime_error(std::string(what) + ": " + text);
  }

  PGconn* conn_;
};

// --- the requests in flight -------------------------------------------------------------

// Completions handed back to one thread.
struct Inbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Request> items;
};

// queueMutex guards queue, and each inbox has its own mutex. The per-thread vectors need no lock:
// a thread touches only its own slot, and main reads them after the joins. The same holds for the
// writer's counters and failure.
struct Run {
  Options opt;
  std::unique_ptr<Log> log;
  std::mutex queueMutex;
  std::condition_variable queued;
  std::deque<Request> queue;
  // Held by pointer because a mutex cannot be moved, which a growing vector would require.
  std::vector<std::unique_ptr<Inbox>> inboxes;
  std::atomic<bool> stopping{false};
  // The measured window, in steady-clock ticks; completions inside it are counted.
  std::atomic<Clock::rep> from{Clock::time_point::max().time_since_epoch().count()};
  // Both bounds start at the largest tick, so nothing counts until main sets from, and the window
  // then stays open until it sets to.
  std::atomic<Clock::rep> to{Clock::time_point::max().time_since_epoch().count()};
  std::vector<std::vector<double>> latencyMs;  // per thread
  std::vector<std::uint64_t> completed;        // per thread, inside the window
  std::uint64_t groups = 0, rows = 0;          // the writer's
  std::string failure;                         // the writer's, read after the join
};

// A row the way the server would write this kind of request.
Request makeRequest(const Options& opt, std::mt19937_64& rng, int owner, std::uint64_t serial) {
  Request r;
  r.owner = owner;
  r.issued = Clock::now();
  // The remainder is 0 to players - 1, so the ids start at 1.
  r.player = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(opt.players));
  r.at = std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count();
  auto n = static_cast<std::int64_t>(serial);
  if (opt.kind == "ranking_send") {
    r.kind = 3;
    // Cycles through 1 to 57 as the serial grows. No body is set for this kind, so the column gets
    // NULL.
    r.a = n % 57 + 1;                                     // points
    r.b = r.at - static_cast<std::int64_t>(rng() % 600);  // playTime
  } else if (opt.kind == "event_score") {
    r.kind = 2;
    r.a = 1;           // event
    r.b = n % 90 + 1;  // score
    // Appended piece by piece: GCC 12's optimiser misreads "text" + std::string as an
    // overlapping copy.
    r.body = 'c';
    // Thread number and serial together keep the text unique in a run: thread 1 at serial 7 gives
    // "c1-7|RESULT".
    r.body += std::to_string(owner);
    r.body += '-';
    r.body += std::to_string(serial);
    r.body += "|RESULT";
  } else {
    r.kind = 1;
    r.a = n;           // coins
    r.b = n % 50 + 1;  // rank
    r.body = "BENCH";
    r.body += std::to_string(r.player);
    r.body += "|Bench|1|2|3|4|3|PC|2024-05-01 10:00:00|2024-05-01 00:00:00";
  }
  return r;
}

// Groups form by themselves: while one commit is running, finished threads queue new requests, and
// the next round takes them together, up to the limit. Completions are sorted by owner first, so
// each inbox is locked and its thread woken at most once per group.
void writerLoop(Run& run) {
  std::vector<Request> group;
  std::vector<std::vector<Request>> byOwner(run.inboxes.size());
  try {
    for (;;) {
      group.clear();
      {
        std::unique_lock lock(run.queueMutex);
        run.queued.wait(lock, [&] { return run.stopping || !run.queue.empty(); });
        // Requests still queued at the stop are dropped without being written.
        if (run.stopping) break;
        auto n = std::min(run.queue.size(), static_cast<std::size_t>(run.opt.group));
        for (std::size_t i = 0; i < n; ++i) {
          group.push_back(std::move(run.queue.front()));
          run.queue.pop_front();
        }
      }
      // Runs with no lock held, so threads can go on queueing during the commit. The requests are
      // moved onwards only after it returns, because the engine reads their bodies.
      run.log->append(group);
      ++run.groups;
      run.rows += group.size();
      for (auto& r : group) byOwner[static_cast<std::size_t>(r.owner)].push_back(std::move(r));
      for (std::size_t t = 0; t < byOwner.size(); ++t) {
        if (byOwner[t].empty()) continue;
        Inbox& box = *run.inboxes[t];
        {
          std::lock_guard lock(box.mutex);
          for (auto& r : byOwner[t]) box.items.push_back(std::move(r));
        }
        box.ready.notify_one();
        byOwner[t].clear();
      }
    }
  } catch (const std::exception& e) {
    run.failure = e.what();
  }
  // Also reached after a failure, where it is what releases the threads. Passing through each
  // inbox's mutex before notifying means that a thread which has just tested the flag is already
  // waiting and hears the call.
  run.stopping = true;
  for (auto& box : run.inboxes) {
    std::lock_guard lock(box->mutex);
    box->ready.notify_one();
  }
}

// Queues the whole batch under one lock and leaves fresh empty for reuse. One notification is
// enough, as only the writer waits on queued.
void submit(Run& run, std::vector<Request>& fresh) {
  {
    std::lock_guard lock(run.queueMutex);
    for (auto& r : fresh) run.queue.push_back(std::move(r));
  }
  run.queued.notify_one();
  fresh.clear();
}

// One of the server's threads: counts what completes, and sends the next request of each
// connection at once.
void threadLoop(Run& run, int t, int connections) {
  // The seed depends on the thread number alone, so each thread draws the same sequence in every
  // run and differs from its neighbours.
  std::mt19937_64 rng(static_cast<std::uint64_t>(t) * 7919 + 17);
  std::uint64_t serial = 0;
  auto& lat = run.latencyMs[static_cast<std::size_t>(t)];
  auto& done = run.completed[static_cast<std::size_t>(t)];
  Inbox& box = *run.inboxes[static_cast<std::size_t>(t)];
  std::vector<Request> fresh, arrived;
  // The opening batch sets the load: later on, one new request is made per completion, so this
  // thread keeps exactly this many in flight.
  for (int c = 0; c < connections; ++c) fresh.push_back(makeRequest(run.opt, rng, t, serial++));
  submit(run, fresh);
  for (;;) {
    {
      std::unique_lock lock(box.mutex);
      box.ready.wait(lock, [&] { return run.stopping || !box.items.empty(); });
      if (run.stopping) return;
      // Swapping keeps the lock short and hands the emptied vector's capacity back to the writer.
      arrived.swap(box.items);
    }
    // One clock reading serves the whole batch. Latency therefore includes the wait in the queue,
    // the commit and the hand-back. A request issued during warm-up counts if it is taken back
    // inside the window.
    auto now = Clock::now();
    auto tick = now.time_since_epoch().count();
    bool inside = tick >= run.from.load() && tick < run.to.load();
    for (const Request& r : arrived) {
      if (inside) {
        lat.push_back(std::chrono::duration<double, std::milli>(now - r.issued).count());
        ++done;
      }
      fresh.push_back(makeRequest(run.opt, rng, t, serial++));
    }
    arrived.clear();
    submit(run, fresh);
  }
}

// False when the options are unusable (CLI11 has said why, or --help was asked).
bool parse(int argc, char** argv, Options& opt) {
  CLI::App app(
      "The raw-store ceiling of a durable write: one small row per request, group "
      "commits");
  app.add_option("--target", opt.target, "data folder or postgresql://... URL")->required();
  app.add_option("--kind", opt.kind)
      ->check(CLI::IsMember({"ranking_send", "event_score", "update"}));
  app.add_option("--threads", opt.threads)->check(CLI::PositiveNumber);
  app.add_option("--connections", opt.connections, "requests in flight")
      ->check(CLI::PositiveNumber);
  app.add_option("--group", opt.group, "most writes a commit")->check(CLI::PositiveNumber);
  app.add_option("--duration", opt.duration, "seconds")->check(CLI::PositiveNumber);
  app.add_option("--warmup", opt.warmup, "seconds");
  app.add_option("--players", opt.players)->check(CLI::PositiveNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return false;
  }
  // With fewer connections than threads, some threads would get none and sleep through the run.
  if (opt.connections < opt.threads) {
    std::fprintf(stderr, "--connections must be at least --threads\n");
    return false;
  }
  return true;
}

// Expects ascending input and rounds the position down, without interpolating: the median of 200
// samples is at 0.5 * 199 = 99.5, so index 99.
double quantile(std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (!parse(argc, argv, run.opt)) return 2;
  const Options& opt = run.opt;
  try {
    bool postgres =
        opt.target.starts_with("postgresql://") || opt.target.starts_with("postgres://");
    if (postgres)
      run.log = std::make_unique<PostgresLog>(opt.target);
    else
      run.log = std::make_unique<SqliteLog>(opt.target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_ceiling: %s\n", e.what());
    return 1;
  }
  auto threads = static_cast<std::size_t>(opt.threads);
  // Inboxes and per-thread slots must all exist before any thread starts, because the threads keep
  // references into these vectors.
  for (std::size_t t = 0; t < threads; ++t) run.inboxes.push_back(std::make_unique<Inbox>());
  run.latencyMs.resize(threads);
  run.completed.resize(threads);

  std::thread writer([&] { writerLoop(run); });
  std::vector<std::thread> pool;
  for (int t = 0; t < opt.threads; ++t) {
    // The remainder goes to the first threads, one each: 64 connections on 3 threads give 22, 21
    // and 21.
    int mine = opt.connections / opt.threads + (t < opt.connections % opt.threads ? 1 : 0);
    pool.emplace_back([&run, t, mine] { threadLoop(run, t, mine); });
  }
  using std::chrono::duration;
  std::this_thread::sleep_for(duration<double>(opt.warmup));
  auto from = Clock::now();
  run.from = from.time_since_epoch().count();
  std::this_thread::sleep_for(duration<double>(opt.duration));
  auto to = Clock::now();
  run.to = to.time_since_epoch().count();
  {
    // Taken so that the writer cannot test the flag and fall asleep between the store and the
    // notification. The threads are woken by the writer on its way out.
    std::lock_guard lock(run.queueMutex);
    run.stopping = true;
  }
  run.queued.notify_one();
  writer.join();
  for (auto& th : pool) th.join();
  if (!run.failure.empty()) {
    std::fprintf(stderr, "store_ceiling: %s\n", run.failure.c_str());
    return 1;
  }

  std::vector<double> all;
  std::uint64_t done = 0;
  for (std::size_t t = 0; t < threads; ++t) {
    all.insert(all.end(), run.latencyMs[t].begin(), run.latencyMs[t].end());
    done += run.completed[t];
  }
  std::sort(all.begin(), all.end());
  // The measured span is used and not the requested one, since a sleep may last longer than asked.
  double seconds = duration<double>(to - from).count();
  std::printf(
      "TVCEILING engine=%s kind=%s threads=%d connections=%d group=%d requests=%llu "
      "per_second=%.0f p50_ms=%.3f p99_ms=%.3f mean_group=%.1f\n",
      run.log->engine(), opt.kind.c_str(), opt.threads, opt.connections, opt.group,
      static_cast<unsigned long long>(done), static_cast<double>(done) / seconds,
      quantile(all, 0.5), quantile(all, 0.99),
      run.groups ? static_cast<double>(run.rows) / static_cast<double>(run.groups) : 0.0);
  return 0;
}
