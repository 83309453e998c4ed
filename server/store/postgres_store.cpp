// PostgreSQL driver of the store: a small pool of libpq connections. Statements are
// parametrised and prepared once per connection; each write is one transaction,
// retried when PostgreSQL reports a serialization failure or a deadlock. The hot write
// path has connections of its own (sql.hpp Link: the log's appender, whose one-statement
// batches commit as they run, and the background writer); the process that owns the
// hot state holds a session advisory lock, per schema, on one more connection.
#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "server/store/sql.hpp"

namespace tvs::sql {
namespace {

constexpr unsigned kInt8Oid = 20;
constexpr unsigned kTextOid = 25;

struct PgError : StoreError {
  PgError(const std::string& what, std::string state)
      : StoreError(what), sqlstate(std::move(state)) {}
  std::string sqlstate;
};

// "?12" -> "$12"; the store's SQL holds no '?' elsewhere.
std::string toDollar(const std::string& sql) {
  std::string out = sql;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '?' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '$';
  }
  return out;
}

void quietNotice(void*, const char*) {}

class Conn {
 public:
  explicit Conn(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("postgresql: cannot connect: " + msg);
    }
    PQsetNoticeProcessor(conn_, quietNotice, nullptr);
  }
  ~Conn() { PQfinish(conn_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  void reset() {
    PQreset(conn_);
    prepared_.clear();
  }

  void exec(const char* sql) {
    PGresult* res = PQexec(conn_, sql);
    check(res);
    PQclear(res);
  }

  Rows run(const std::string& sql, std::span<const Value> params) {
    Rows rows;
    each(sql, params, [&](const Row& r) { rows.push_back(r); });
    return rows;
  }

  // Rows arrive one at a time (single-row mode), so a load of a million rows never
  // holds them all.
  void each(const std::string& sql, std::span<const Value> params, const RowFn& fn) {
    std::vector<std::string> text;
    std::vector<const char*> ptrs;
    std::vector<unsigned> types;
    text.reserve(params.size());
    for (const Value& v : params) {
      if (auto* n = std::get_if<std::int64_t>(&v)) {
        text.push_back(std::to_string(*n));
        types.push_back(kInt8Oid);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        text.push_back(*s);
        types.push_back(kTextOid);
      } else {
        text.emplace_back();
        types.push_back(0);
      }
    }
    std::size_t k = 0;
    for (const Value& v : params) {
      ptrs.push_back(std::holds_alternative<std::monostate>(v) ? nullptr : text[k].c_str());
      ++k;
    }
    const std::string& name = prepare(sql, types);
    if (!PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(ptrs.size()), ptrs.data(),
                             nullptr, nullptr, 0)) {
      check(nullptr);
    }
    PQsetSingleRowMode(conn_);
    std::exception_ptr failure;
    Row row;
    while (PGresult* res = PQgetResult(conn_)) {
      if (failure) {  // drain what is left after a failure
        PQclear(res);
        continue;
      }
      try {
        if (PQresultStatus(res) != PGRES_SINGLE_TUPLE) {
          check(res);  // throws on an error; PGRES_TUPLES_OK / COMMAND_OK end the rows
          PQclear(res);
          continue;
        }
        row.values.clear();
        for (int c = 0, cols = PQnfields(res); c < cols; ++c) {
          if (PQgetisnull(res, 0, c)) {
            row.values.emplace_back(std::monostate{});
          } else {
            row.values.emplace_back(std::string(PQgetvalue(res, 0, c),
                                                static_cast<std::size_t>(PQgetlength(res, 0, c))));
          }
        }
        PQclear(res);
        fn(row);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  const std::string& prepare(const std::string& sql, const std::vector<unsigned>& types) {
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) return it->second;
    std::string name = std::to_string(prepared_.size());
    name.insert(0, 1, 's');
    std::vector<Oid> oids(types.begin(), types.end());
    PGresult* res = PQprepare(conn_, name.c_str(), toDollar(sql).c_str(),
                              static_cast<int>(oids.size()), oids.data());
    check(res);
    PQclear(res);
    return prepared_.emplace(sql, std::move(name)).first->second;
  }

  void check(PGresult* res) {
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string code = state ? state : "";
    PQclear(res);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw PgError("postgresql: " + msg, code);
  }

  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

using PgTx = ConnTx<Conn, true>;

class PgLink final : public Link {
 public:
  explicit PgLink(const std::string& url) : conn_(url), tx_(conn_) { settle(); }
  Tx& tx() override { return tx_; }
  void begin() override {
    heal();
    conn_.exec("BEGIN");
  }
  void commit() override { conn_.exec("COMMIT"); }
  void rollback() noexcept override {
    try {
      if (conn_.ok()) conn_.exec("ROLLBACK");
    } catch (const StoreError&) {  // none open
    }
  }
  void heal() override {
    if (conn_.ok()) return;
    conn_.reset();
    if (conn_.ok()) settle();
  }

 private:
  // A reply waits for its commit's WAL flush, whatever the server's default.
  void settle() { conn_.exec("SET synchronous_commit = on"); }

  Conn conn_;
  PgTx tx_;
};

class PgDb final : public Db {
 public:
  PgDb(std::string url, int size)
      : url_(std::move(url)), pool_(size, [this] { return std::make_unique<Conn>(url_); }) {
    pool_.seed(std::make_unique<Conn>(url_));  // fail early on a bad URL
  }

  void read(const std::function<void(Tx&)>& fn) override {
    auto c = take();
    for (int attempt = 0;; ++attempt) {
      try {
        PgTx tx(*c);
        fn(tx);
        break;
      } catch (const StoreError&) {
        // A connection lost while idle in the pool: reconnect and try once more.
        if (attempt == 0 && !c->ok()) {
          c->reset();
          if (c->ok()) continue;
        }
        give(std::move(c));
        throw;
      }
    }
    give(std::move(c));
  }

  void write(const std::function<void(Tx&)>& fn) override {
    auto c = take();
    for (int attempt = 0;; ++attempt) {
      bool begun = false;
      try {
        c->exec("BEGIN");
        begun = true;
        PgTx tx(*c);
        fn(tx);
        c->exec("COMMIT");
        break;
      } catch (const PgError& e) {
        // Serialization failures and deadlocks, and unique violations: every
        // insert meets its own rows with ON CONFLICT, so a violation means a
        // concurrent transaction wrote the same rows first (two rebuilds of
        // one snapshot); run again on what it committed.
        bool retry = (e.sqlstate == "40001" || e.sqlstate == "40P01" || e.sqlstate == "23505") &&
                     attempt < 8;
        bool lost = !c->ok();
        if (lost) {
          c->reset();
          // Dead before anything ran (idle in the pool): safe to run again, once.
          retry = retry || (!begun && attempt == 0 && c->ok());
        } else {
          try {
            c->exec("ROLLBACK");
          } catch (const StoreError&) {
          }
        }
        if (retry) continue;
        give(std::move(c));
        throw;
      } catch (...) {
        try {
          c->exec("ROLLBACK");
        } catch (const StoreError&) {
        }
        give(std::move(c));
        throw;
      }
    }
    give(std::move(c));
  }

  std::string_view engine() const override { return "postgresql"; }

  std::unique_ptr<Link> link(LinkTo) override { return std::make_unique<PgLink>(url_); }

  // A session lock per schema, so stores in different schemas of one database (the
  // tests) do not meet; it ends with its connection, also when the process dies.
  bool claim(bool wait) override {
    if (owner_) return true;
    auto c = std::make_unique<Conn>(url_);
    for (int attempt = 0;; ++attempt) {
      Rows r = c->run("SELECT pg_try_advisory_lock(7254101, hashtext(current_schema()))", {});
      if (!r.empty() && r[0].text(0) == "t") {
        owner_ = std::move(c);
        return true;
      }
      if (!wait || attempt >= 100) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void release() noexcept override {
    if (!owner_) return;
    try {  // at once, not when the server notices the closed connection
      owner_->run("SELECT pg_advisory_unlock(7254101, hashtext(current_schema()))", {});
    } catch (const StoreError&) {
    }
    owner_.reset();
  }
  ~PgDb() override { release(); }

 private:
  std::unique_ptr<Conn> take() { return pool_.take(); }
  void give(std::unique_ptr<Conn> c) { pool_.give(std::move(c)); }

  std::string url_;
  ConnPool<Conn> pool_;
  std::unique_ptr<Conn> owner_;
};

}  // namespace

std::unique_ptr<Db> openPostgres(const std::string& url, const StoreOptions& options,
                                 std::string& error) {
  try {
    return std::make_unique<PgDb>(url, options.poolSize);
  } catch (const StoreError& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace tvs::sql
