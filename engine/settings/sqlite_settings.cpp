// SQLite settings store: one table of key/value text rows, all of it cached in
// memory at open so reads never touch the disk. Changes go into one open write
// transaction that flush() commits; nothing is durable before that.
// A file that is not a readable store is moved aside (never deleted) and a new
// store started in its place; a file that cannot be opened at all is an error.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

#include "engine/core/log.hpp"
#include "engine/settings/settings_store.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbDeleter>;

enum class Outcome { kOk, kCorrupt, kFailed };

// Only these codes mean the bytes themselves are bad. Locks, permissions and
// I/O errors say nothing about the file's content, so it is never moved for them.
bool isCorruptCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

std::string dbError(sqlite3* db) {
  std::string msg = sqlite3_errmsg(db);
  if (int os = sqlite3_system_errno(db); os != 0)
    msg += std::string(" (") + std::strerror(os) + ")";
  return msg;
}

// SQLite's saved errno is that of its last attempt (often a read-only retry),
// so the reason a file cannot be opened for writing is asked of the OS directly.
std::string accessReason(const std::string& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::strerror(EISDIR);
  const bool exists = fs::exists(file, ec);
  std::string dir = fs::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  const int rc = exists ? ::access(file.c_str(), R_OK | W_OK) : ::access(dir.c_str(), W_OK | X_OK);
  return rc == 0 ? std::string() : std::strerror(errno);
}

std::string columnText(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

class SqliteSettings final : public SettingsStore {
 public:
  explicit SqliteSettings(std::string file) : file_(std::move(file)) {}
  ~SqliteSettings() override { flush(); }

  // Opens `file_` and checks it is a settings store; `why` says what went wrong.
  Outcome open(std::string& why);

  bool hasKey(const std::string& key) const override { return values_.count(key) != 0; }
  std::string getString(const std::string& key, const std::string& def) const override {
    auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
  }
  void setString(const std::string& key, const std::string& value) override;
  void deleteKey(const std::string& key) override;
  void flush() override;

 private:
  Stmt prepare(const char* sql, int& rc);
  bool beginIfNeeded();
  bool run(sqlite3_stmt* s, const char* what);
  Outcome checkSchema(bool& create, std::string& why);
  void persistWal(bool on);

  std::string file_;
  Db db_;
  Stmt begin_, commit_, upsert_, erase_;
  std::map<std::string, std::string> values_;
  bool inTxn_ = false;
};

Stmt SqliteSettings::prepare(const char* sql, int& rc) {
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return Stmt(s);
}

Outcome SqliteSettings::open(std::string& why) {
  auto fail = [&](int rc, const std::string& what) {
    why = what + ": " + dbError(db_.get());
    return isCorruptCode(rc) ? Outcome::kCorrupt : Outcome::kFailed;
  };

  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file_.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    if (!raw) {
      why = "out of memory";
      return Outcome::kFailed;
    }
    const std::string reason = accessReason(file_);
    why = "cannot open: " + (reason.empty() ? dbError(db_.get()) : reason);
    return Outcome::kFailed;
  }
  // SQLite quietly falls back to read-only when it may not write the file.
  if (sqlite3_db_readonly(db_.get(), "main") == 1) {
    const std::string reason = accessReason(file_);
    why = "the file is not writable: " + (reason.empty() ? std::strerror(EROFS) : reason);
    return Outcome::kFailed;
  }
  sqlite3_extended_result_codes(db_.get(), 1);
  sqlite3_busy_timeout(db_.get(), 1000);
  // Until the file is known good, closing must not delete a -wal file that
  // may belong to it; it is moved aside with the file instead.
  persistWal(true);

  // The first statement reads the header: a file that is not a database fails here.
  {
    Stmt check = prepare("PRAGMA quick_check", rc);
    if (rc != SQLITE_OK) return fail(rc, "cannot read");
    std::string result;
    while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += columnText(check.get(), 0);
    }
    if (rc != SQLITE_DONE) return fail(rc, "integrity check failed");
    if (result != "ok") {
      why = "integrity check failed: " + result;
      return Outcome::kCorrupt;
    }
  }

  // Inspect before changing anything, so a rejected file is moved aside as found.
  bool create = false;
  if (Outcome o = checkSchema(create, why); o != Outcome::kOk) return o;

  // WAL with synchronous=NORMAL: a commit is written to the WAL file before
  // COMMIT returns, so it survives a crash of the app; only a power loss can
  // roll back the last commits, and the file stays consistent even then.
  // FULL would add an fsync to every flush (milliseconds on phone storage).
  {
    Stmt mode = prepare("PRAGMA journal_mode=WAL", rc);
    if (rc != SQLITE_OK) return fail(rc, "cannot set the journal mode");
    rc = sqlite3_step(mode.get());
    if (rc != SQLITE_ROW) return fail(rc, "cannot set the journal mode");
    if (std::string got = columnText(mode.get(), 0); got != "wal")
      tv::log::warn("settings: {} keeps journal mode '{}' (WAL not available)", file_, got);
  }
  rc = sqlite3_exec(db_.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "cannot set synchronous mode");
  if (create) {
    rc = sqlite3_exec(db_.get(), "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "cannot create the settings table");
  }

  {
    Stmt all = prepare("SELECT key, value FROM settings", rc);
    if (rc != SQLITE_OK) return fail(rc, "cannot read the settings");
    while ((rc = sqlite3_step(all.get())) == SQLITE_ROW)
      values_[columnText(all.get(), 0)] = columnText(all.get(), 1);
    if (rc != SQLITE_DONE) return fail(rc, "cannot read the settings");
  }

  begin_ = prepare("BEGIN", rc);
  if (rc == SQLITE_OK) commit_ = prepare("COMMIT", rc);
  if (rc == SQLITE_OK)
    upsert_ = prepare(
        "INSERT INTO settings(key, value) VALUES(?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        rc);
  if (rc == SQLITE_OK) erase_ = prepare("DELETE FROM settings WHERE key = ?1", rc);
  if (rc != SQLITE_OK) return fail(rc, "cannot prepare statements");
  persistWal(false);
  return Outcome::kOk;
}

void SqliteSettings::persistWal(bool on) {
  int flag = on ? 1 : 0;
  sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &flag);
}

Outcome SqliteSettings::checkSchema(bool& create, std::string& why) {
  int rc = 0;
  Stmt info = prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info('settings')", rc);
  if (rc != SQLITE_OK) {
    why = "cannot read the schema: " + dbError(db_.get());
    return isCorruptCode(rc) ? Outcome::kCorrupt : Outcome::kFailed;
  }
  std::string columns;
  while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
    columns += columnText(info.get(), 0) + " " + columnText(info.get(), 1) + " " +
               std::to_string(sqlite3_column_int(info.get(), 2)) + " " +
               std::to_string(sqlite3_column_int(info.get(), 3)) + ";";
  }
  if (rc != SQLITE_DONE) {
    why = "cannot read the schema: " + dbError(db_.get());
    return isCorruptCode(rc) ? Outcome::kCorrupt : Outcome::kFailed;
  }
  // A PRIMARY KEY column reports notnull 0 unless declared so; accept both.
  if (columns == "key TEXT 0 1;value TEXT 1 0;" || columns == "key TEXT 1 1;value TEXT 1 0;")
    return Outcome::kOk;
  if (!columns.empty()) {
    why = "the settings table has the wrong columns (" + columns + ")";
    return Outcome::kCorrupt;
  }

  // No settings table: a new file gets one; a database holding other things is not ours.
  Stmt any = prepare("SELECT count(*) FROM sqlite_schema", rc);
  if (rc != SQLITE_OK || sqlite3_step(any.get()) != SQLITE_ROW) {
    why = "cannot read the schema: " + dbError(db_.get());
    return Outcome::kFailed;
  }
  if (sqlite3_column_int(any.get(), 0) != 0) {
    why = "the database holds other tables but no settings table";
    return Outcome::kCorrupt;
  }
  create = true;
  return Outcome::kOk;
}

bool SqliteSettings::run(sqlite3_stmt* s, const char* what) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  tv::log::error("settings: {} failed in {}: {}", what, file_, dbError(db_.get()));
  return false;
}

bool SqliteSettings::beginIfNeeded() {
  // A failed statement can end the transaction behind our back.
  if (inTxn_ && sqlite3_get_autocommit(db_.get())) inTxn_ = false;
  if (!inTxn_) inTxn_ = run(begin_.get(), "BEGIN");
  return inTxn_;
}

void SqliteSettings::setString(const std::string& key, const std::string& value) {
  auto it = values_.find(key);
  if (it != values_.end() && it->second == value) return;
  // The cache keeps what the game set even if the disk refuses it, so the
  // session stays consistent; the failure is logged.
  values_[key] = value;
  if (!beginIfNeeded()) return;
  sqlite3_bind_text(upsert_.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(upsert_.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  run(upsert_.get(), "write");
}

void SqliteSettings::deleteKey(const std::string& key) {
  if (values_.erase(key) == 0) return;
  if (!beginIfNeeded()) return;
  sqlite3_bind_text(erase_.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  run(erase_.get(), "delete");
}

void SqliteSettings::flush() {
  if (!inTxn_) return;
  if (sqlite3_get_autocommit(db_.get())) {
    inTxn_ = false;
    tv::log::error("settings: pending changes to {} were rolled back before flush", file_);
    return;
  }
  // On failure (a busy lock) the transaction stays open and the next flush retries.
  if (run(commit_.get(), "commit")) inTxn_ = false;
}

std::string timestampUtc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

// Renames file (and its -wal/-shm companions) to "<file>.corrupt-<UTC time>",
// adding "-N" if that name is taken. Returns the new name, or empty on failure.
std::string moveAside(const std::string& file, std::string& why) {
  const std::string base = file + ".corrupt-" + timestampUtc();
  std::string target = base;
  std::error_code ec;
  for (int n = 1; fs::exists(target, ec) || fs::exists(target + "-wal", ec); ++n)
    target = base + "-" + std::to_string(n);
  fs::rename(file, target, ec);
  if (ec) {
    why = "cannot move " + file + " aside: " + ec.message();
    return {};
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = file + suffix;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, target + suffix, ec);
    if (ec) tv::log::warn("settings: cannot move {} aside: {}", from, ec.message());
  }
  return target;
}

}  // namespace

std::unique_ptr<SettingsStore> openSqliteSettings(const std::string& file, std::string& error,
                                                  std::string* notice) {
  error.clear();
  if (notice) notice->clear();
  if (file.empty()) {
    error = "settings file path is empty";
    tv::log::warn("settings: {}", error);
    return nullptr;
  }
  const fs::path parent = fs::path(file).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      error = "cannot open settings file " + file + ": cannot create " + parent.string() + ": " +
              ec.message();
      return nullptr;
    }
  }

  std::string why;
  auto store = std::make_unique<SqliteSettings>(file);
  Outcome outcome = store->open(why);
  if (outcome == Outcome::kOk) return store;
  store.reset();  // closes the file before it is moved
  if (outcome == Outcome::kFailed) {
    error = "cannot open settings file " + file + ": " + why;
    return nullptr;
  }

  std::string moveWhy;
  const std::string movedTo = moveAside(file, moveWhy);
  if (movedTo.empty()) {
    error = "settings file " + file + " is unreadable (" + why + ") and " + moveWhy;
    return nullptr;
  }
  const std::string message = "Settings file " + file + " could not be read (" + why +
                              "); it was moved to " + movedTo + " and new settings were started.";
  tv::log::warn("settings: {}", message);
  if (notice) *notice = message;

  store = std::make_unique<SqliteSettings>(file);
  if (store->open(why) != Outcome::kOk) {
    error = "cannot open settings file " + file + ": " + why;
    return nullptr;
  }
  return store;
}

}  // namespace tv
