#pragma once
// The connection layer under SqlStore: run parametrised statements inside a read or a
// write transaction, stream large results, and give the log's appender and the
// background writer connections of their own. SQL is written once with ?1, ?2 ...
// placeholders; the PostgreSQL driver turns them into $1, $2. Drivers throw StoreError
// on any failure.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/store/store.hpp"

namespace tvs::sql {

using Value = std::variant<std::monostate, std::int64_t, std::string>;

// Times are stored as UTC seconds.
inline std::int64_t secs(Time t) {
  return t.time_since_epoch().count();
}
inline Time at(std::int64_t s) {
  return Time{std::chrono::seconds{s}};
}

struct Row {
  std::vector<Value> values;
  bool null(std::size_t i) const;
  std::int64_t i64(std::size_t i) const;  // integers, or text holding one (PostgreSQL)
  std::string text(std::size_t i) const;
};
using Rows = std::vector<Row>;
using RowFn = std::function<void(const Row&)>;

class Tx {
 public:
  virtual ~Tx() = default;
  virtual Rows query(const std::string& sql, std::initializer_list<Value> params) = 0;
  // Same, for parameter lists built at run time.
  virtual Rows queryv(const std::string& sql, std::span<const Value> params) = 0;
  // Streams the rows one at a time (loads of a million rows).
  virtual void each(const std::string& sql, std::span<const Value> params, const RowFn& fn) = 0;
  // Statements without parameters, several allowed (schema set-up).
  virtual void script(const std::string& sql) = 0;
  virtual bool postgres() const = 0;
};

// The transaction of a connection type that offers run(sql, params), each(sql, params,
// fn) and exec(sql).
template <class Conn, bool Postgres>
class ConnTx final : public Tx {
 public:
  explicit ConnTx(Conn& c) : conn_(c) {}
  Rows query(const std::string& sql, std::initializer_list<Value> params) override {
    return conn_.run(sql, std::span<const Value>(params.begin(), params.size()));
  }
  Rows queryv(const std::string& sql, std::span<const Value> params) override {
    return conn_.run(sql, params);
  }
  void each(const std::string& sql, std::span<const Value> params, const RowFn& fn) override {
    conn_.each(sql, params, fn);
  }
  void script(const std::string& sql) override { conn_.exec(sql.c_str()); }
  bool postgres() const override { return Postgres; }

 private:
  Conn& conn_;
};

// A statement run over many rows of `width` values each (flat, row after row). SQLite
// runs `rowSql` once per row in the open transaction; PostgreSQL runs `arraySql` once per
// chunk with column i as array parameter ?i+1 ('i': bigint[], 't': text[] in `types`).
struct BulkSql {
  const char* rowSql;
  const char* arraySql;
  const char* types;
};
void bulk(Tx& tx, const BulkSql& sql, const std::vector<Value>& flat);

// A connection of its own for one thread (the log's appender, the background writer);
// transactions are explicit: begin() is BEGIN IMMEDIATE on SQLite. Statements outside a
// transaction commit one by one.
class Link {
 public:
  virtual ~Link() = default;
  virtual Tx& tx() = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // After a failure: reconnects a connection that was lost (PostgreSQL).
  virtual void heal() {}
  // SQLite: a passive checkpoint of this connection's database; true when its WAL is
  // copied back whole (the next writer then starts it afresh), `frames` its length.
  virtual bool checkpoint(int& frames) {
    frames = 0;
    return true;
  }
};

// SQLite keeps the log in a database file of its own (its own WAL and write lock);
// PostgreSQL keeps it beside the tables, so both name the same database there.
enum class LinkTo { Log, Tables };

// A bounded pool of connections: take() waits while `max` are out, opens a
// new one when fewer are open and none is idle; give() returns one.
template <class Conn>
class ConnPool {
 public:
  ConnPool(int max, std::function<std::unique_ptr<Conn>()> open)
      : max_(max < 1 ? 1 : max), open_(std::move(open)) {}
  // Hands over an already open connection (opened early to fail early).
  void seed(std::unique_ptr<Conn> c) {
    std::lock_guard lock(m_);
    idle_.push_back(std::move(c));
    ++count_;
  }
  std::unique_ptr<Conn> take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !idle_.empty() || count_ < max_; });
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    ++count_;
    lock.unlock();
    try {
      return open_();
    } catch (...) {
      std::lock_guard relock(m_);
      --count_;
      cv_.notify_one();
      throw;
    }
  }
  void give(std::unique_ptr<Conn> c) {
    {
      std::lock_guard lock(m_);
      idle_.push_back(std::move(c));
    }
    cv_.notify_one();
  }

 private:
  const int max_;
  std::function<std::unique_ptr<Conn>()> open_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int count_ = 0;
};

class Db {
 public:
  virtual ~Db() = default;
  // `fn` runs inside one transaction. A write returns when it is committed and
  // durable; PostgreSQL may run `fn` again after a serialization failure.
  virtual void read(const std::function<void(Tx&)>& fn) = 0;
  virtual void write(const std::function<void(Tx&)>& fn) = 0;
  virtual std::unique_ptr<Link> link(LinkTo to) = 0;
  // Makes this process the one that owns the store's hot state (one server per store):
  // true while it holds the claim, false when another process does. `wait`: keep trying
  // for a few seconds first. The claim ends with the Db, or with release().
  virtual bool claim(bool wait) = 0;
  virtual void release() noexcept = 0;
  virtual std::string_view engine() const = 0;
};

std::unique_ptr<Db> openSqlite(const std::string& dir, const StoreOptions& options,
                               std::string& error);
std::unique_ptr<Db> openPostgres(const std::string& url, const StoreOptions& options,
                                 std::string& error);

// Built on a Db: the store's rules. Creates the schema when missing.
std::unique_ptr<Store> makeSqlStore(std::unique_ptr<Db> db, const StoreOptions& options,
                                    std::string& error);

}  // namespace tvs::sql
