// SQLite driver of the store: one writer thread that group-commits the cold writes, a
// pool of readers, and connections of their own for the hot write path (sql.hpp Link):
// the log's appender and the background writer.
//
// Files in the data folder: talvorine.db (the tables), talvorine-log.db (the log of hot
// writes: its own WAL and write lock, so writing back never holds up an append) and
// talvorine.lock (flock: the process that owns the hot state).
//
// Why a writer thread for the rest: durable commits (WAL, synchronous=FULL) cost one
// fsync each. The thread takes every write queued while the previous commit ran, gives
// each its own savepoint in one transaction and commits once, so N concurrent writers
// share one fsync and each still returns only once its write is on disk.
// synchronous=NORMAL would be faster still but can lose the last commits on power loss,
// which a reply that said "Success" must not. Readers run beside the writers (WAL).
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "server/store/sql.hpp"

namespace tvs::sql {
namespace {

// Readers, the cold writer, the log's connections (no automatic checkpoints: they run
// from the background side), the background writer (checkpoints its own file).
enum class Role { Reader, Writer, Log, Background };

class Conn {
 public:
  Conn(const std::string& path, Role role) {
    const bool reader = role == Role::Reader;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("sqlite: cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA mmap_size=1073741824");
    // The writer's cache stays modest: every commit walks its whole page hash to drop
    // pages past the end of the file, so a larger cache costs time on each commit, and
    // pages not in the WAL are read through mmap anyway.
    exec(reader ? "PRAGMA cache_size=-16384" : "PRAGMA cache_size=-32768");
    if (reader) exec("PRAGMA query_only=1");
    // Fewer, larger checkpoints: each one is a burst of random writes and an fsync.
    if (role == Role::Writer) exec("PRAGMA wal_autocheckpoint=8192");
    if (role == Role::Log || role == Role::Background) exec("PRAGMA wal_autocheckpoint=0");
  }
  ~Conn() {
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw StoreError(std::string("sqlite: ") + msg);
    }
  }

  Rows run(const std::string& sql, std::span<const Value> params) {
    Rows rows;
    each(sql, params, [&](const Row& r) { rows.push_back(r); });
    return rows;
  }

  void each(const std::string& sql, std::span<const Value> params, const RowFn& fn) {
    sqlite3_stmt* stmt = prepare(sql);
    int i = 1;
    for (const Value& v : params) {
      int rc = SQLITE_OK;
      if (auto* n = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(stmt, i, *n);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text(stmt, i, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_null(stmt, i);
      }
      if (rc != SQLITE_OK) fail(stmt);
      ++i;
    }
    Row row;
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(stmt);
      row.values.clear();
      int n = sqlite3_column_count(stmt);
      row.values.reserve(static_cast<std::size_t>(n));
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL:
            row.values.emplace_back(std::monostate{});
            break;
          case SQLITE_INTEGER:
            row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
            break;
          default: {
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.values.emplace_back(
                std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
          }
        }
      }
      try {
        fn(row);
      } catch (...) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        throw;
      }
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

  bool checkpoint(int& frames) {
    int log = 0, done = 0;
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      throw StoreError(std::string("sqlite: checkpoint: ") + sqlite3_errmsg(db_));
    }
    frames = log;
    return rc == SQLITE_OK && done >= log;
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_) + " in: " + sql);
    }
    stmts_.emplace(sql, stmt);
    return stmt;
  }
  [[noreturn]] void fail(sqlite3_stmt* stmt) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    throw StoreError("sqlite: " + msg);
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
};

using SqliteTx = ConnTx<Conn, false>;

class SqliteLink final : public Link {
 public:
  SqliteLink(const std::string& path, Role role) : conn_(path, role), tx_(conn_) {}
  Tx& tx() override { return tx_; }
  void begin() override { conn_.exec("BEGIN IMMEDIATE"); }
  void commit() override { conn_.exec("COMMIT"); }
  void rollback() noexcept override {
    try {
      conn_.exec("ROLLBACK");
    } catch (const StoreError&) {  // none open
    }
  }
  bool checkpoint(int& frames) override { return conn_.checkpoint(frames); }

 private:
  Conn conn_;
  SqliteTx tx_;
};

class SqliteDb final : public Db {
 public:
  SqliteDb(const std::filesystem::path& dir, int readers)
      : path_((dir / "talvorine.db").string()),
        logPath_((dir / "talvorine-log.db").string()),
        lockPath_((dir / "talvorine.lock").string()),
        readers_(readers, [this] { return std::make_unique<Conn>(path_, Role::Reader); }) {
    writerConn_ = std::make_unique<Conn>(path_, Role::Writer);
    writer_ = std::thread([this] { writerLoop(); });
  }
  ~SqliteDb() override {
    {
      std::lock_guard lock(qm_);
      stop_ = true;
    }
    qcv_.notify_all();
    writer_.join();
    release();
  }

  std::unique_ptr<Link> link(LinkTo to) override {
    return to == LinkTo::Log ? std::make_unique<SqliteLink>(logPath_, Role::Log)
                             : std::make_unique<SqliteLink>(path_, Role::Background);
  }

  // flock, not SQLite's own locks: held per open file, released by the kernel when the
  // process dies, and never disturbed by SQLite closing its descriptors.
  bool claim(bool wait) override {
    if (lockFd_ >= 0) return true;
    int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw StoreError("sqlite: cannot open " + lockPath_);
    for (int attempt = 0;; ++attempt) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = fd;
        return true;
      }
      if (!wait || attempt >= 100) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    return false;
  }
  void release() noexcept override {
    if (lockFd_ < 0) return;
    ::close(lockFd_);  // drops the flock
    lockFd_ = -1;
  }

  void read(const std::function<void(Tx&)>& fn) override {
    std::unique_ptr<Conn> c = takeReader();
    try {
      c->exec("BEGIN");
      SqliteTx tx(*c);
      fn(tx);
      c->exec("COMMIT");
    } catch (...) {
      try {
        c->exec("ROLLBACK");
      } catch (const StoreError&) {
      }
      giveReader(std::move(c));
      throw;
    }
    giveReader(std::move(c));
  }

  void write(const std::function<void(Tx&)>& fn) override {
    Job job{&fn, {}};
    std::future<void> done = job.done.get_future();
    {
      std::lock_guard lock(qm_);
      queue_.push_back(&job);
    }
    qcv_.notify_one();
    done.get();
  }

  std::string_view engine() const override { return "sqlite"; }

 private:
  struct Job {
    const std::function<void(Tx&)>* fn;
    std::promise<void> done;
  };

  void writerLoop() {
    std::vector<Job*> batch;
    for (;;) {
      {
        std::unique_lock lock(qm_);
        qcv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        batch.assign(queue_.begin(), queue_.end());
        queue_.clear();
      }
      runBatch(batch);
      batch.clear();
    }
  }

  void runBatch(const std::vector<Job*>& jobs) {
    // The callers' Job objects may vanish once their promise is set: work on our own.
    std::vector<std::promise<void>> done;
    std::vector<const std::function<void(Tx&)>*> fns;
    for (Job* j : jobs) {
      done.push_back(std::move(j->done));
      fns.push_back(j->fn);
    }
    Conn& c = *writerConn_;
    std::vector<std::exception_ptr> errors(fns.size());
    try {
      c.exec("BEGIN IMMEDIATE");
    } catch (...) {
      for (auto& p : done) p.set_exception(std::current_exception());
      return;
    }
    SqliteTx tx(c);
    for (std::size_t i = 0; i < fns.size(); ++i) {
      try {
        c.exec("SAVEPOINT job");
        (*fns[i])(tx);
        c.exec("RELEASE job");
      } catch (...) {
        errors[i] = std::current_exception();
        try {
          c.exec("ROLLBACK TO job");
          c.exec("RELEASE job");
        } catch (const StoreError& e) {
          spdlog::error("store: savepoint rollback failed: {}", e.what());
        }
      }
    }
    try {
      c.exec("COMMIT");
    } catch (...) {
      auto err = std::current_exception();
      try {
        c.exec("ROLLBACK");
      } catch (const StoreError&) {
      }
      for (auto& p : done) p.set_exception(err);
      return;
    }
    for (std::size_t i = 0; i < fns.size(); ++i) {
      if (errors[i]) {
        done[i].set_exception(errors[i]);
      } else {
        done[i].set_value();
      }
    }
  }

  std::unique_ptr<Conn> takeReader() { return readers_.take(); }
  void giveReader(std::unique_ptr<Conn> c) { readers_.give(std::move(c)); }

  std::string path_, logPath_, lockPath_;
  int lockFd_ = -1;
  ConnPool<Conn> readers_;
  std::unique_ptr<Conn> writerConn_;
  std::thread writer_;
  std::mutex qm_;
  std::condition_variable qcv_;
  std::deque<Job*> queue_;
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<Db> openSqlite(const std::string& dir, const StoreOptions& options,
                               std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create data folder " + dir + ": " + ec.message();
    return nullptr;
  }
  try {
    unsigned hw = std::thread::hardware_concurrency();
    int readers = std::max(options.poolSize, static_cast<int>(hw ? hw * 2 : 8));
    return std::make_unique<SqliteDb>(std::filesystem::path(dir), readers);
  } catch (const StoreError& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace tvs::sql
