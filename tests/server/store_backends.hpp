/*
 * Gives each store test an empty database of its own and opens a store on it. A backend supplies
 * prepare(), target() and cleanup(); the fixture calls prepare() before the first open, hands
 * target() to openStore and calls cleanup() once the store is gone. The process id and a shared
 * counter in the names keep tests and parallel test processes apart. A test suite instantiated
 * over Backends runs its whole body once per engine.
 */
#pragma once
// The two engines a store test runs on: SQLite in a temporary folder, and the
// PostgreSQL cluster that scripts/test starts (its URL in TV_TEST_POSTGRES_URL),
// each test in a schema of its own. TV_TEST_POSTGRES=skip skips the PostgreSQL
// cases.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "server/store/store.hpp"

namespace tvs_test {

using namespace std::chrono;
using tvs::Time;

// Hours and smaller parts are added to midnight UTC, so they carry: utc(2024, 4, 1, 24) is 2 April
// at 00:00.
inline Time utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return Time{sys_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi} + seconds{s};
}

inline int counter() {
  static std::atomic<int> n{0};
  return ++n;
}

struct SqliteBackend {
  std::filesystem::path dir;
  bool prepare(std::string& /*why*/) {
    // Only the name is chosen here, and leftovers of an earlier process with the same id are
    // removed; openStore gets a path that does not exist yet.
    dir = std::filesystem::temp_directory_path() /
          ("tvs_store_" + std::to_string(::getpid()) + "_" + std::to_string(counter()));
    std::filesystem::remove_all(dir);
    return true;
  }
  std::string target() const { return dir.string(); }
  void cleanup() { std::filesystem::remove_all(dir); }
};

struct PostgresBackend {
  std::string base, schema;
  // Runs `sql` on a connection of its own and fills `why` only on failure. The SQL must end in a
  // command without rows: a SELECT reports PGRES_TUPLES_OK and would count as failed.
  static bool run(const std::string& url, const std::string& sql, std::string& why) {
    PGconn* c = PQconnectdb(url.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      // DROP SCHEMA IF EXISTS sends a notice when there is nothing to drop, and libpq would print
      // it to stderr.
      PQsetNoticeProcessor(
          c, [](void*, const char*) {}, nullptr);
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) why = PQresultErrorMessage(r);
      PQclear(r);
    } else {
      why = PQerrorMessage(c);
    }
    PQfinish(c);
    return ok;
  }
  bool prepare(std::string& why) {
    const char* url = std::getenv("TV_TEST_POSTGRES_URL");
    // An unset or empty URL fails the test instead of skipping it, so a run without a cluster
    // cannot pass unnoticed.
    if (!url || !*url) {
      why =
          "TV_TEST_POSTGRES_URL is not set: run the tests through scripts/test, which starts "
          "a PostgreSQL cluster (scripts/pg-test-cluster), or set TV_TEST_POSTGRES=skip";
      return false;
    }
    base = url;
    // The leading letter is needed: an unquoted SQL name cannot start with a digit.
    schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter());
    return run(base, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema, why);
  }
  std::string target() const {
    // Sets search_path for each connection made with this URL, so unqualified table names resolve
    // to the test's schema. %3D is an encoded "=", as in "...?options=-csearch_path%3Dt812_3".
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
           schema;
  }
  void cleanup() {
    std::string why;
    // TearDown also runs after a skip or a failed prepare(), when no schema was named.
    if (!schema.empty()) run(base, "DROP SCHEMA IF EXISTS " + schema + " CASCADE", why);
  }
};

inline bool postgresSkipped() {
  const char* opt = std::getenv("TV_TEST_POSTGRES");
  return opt && std::string(opt) == "skip";
}

// Opens a fresh store on `Backend` for each test; reopen() opens it again (closing the
// one open first), open() opens one more beside it.
template <class Backend>
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (std::is_same_v<Backend, PostgresBackend>) {
      if (postgresSkipped()) GTEST_SKIP() << "TV_TEST_POSTGRES=skip";
    }
    std::string why;
    ASSERT_TRUE(backend.prepare(why)) << why;
    reopen();
  }
  void TearDown() override {
    // The store must let go of its files and connections before they are removed.
    store.reset();
    backend.cleanup();
  }
  void reopen(const tvs::StoreOptions& options = {}) {
    // Closing first matters: a plain assignment would open the new store while the old one still
    // holds the database.
    store.reset();
    store = open(options);
    ASSERT_TRUE(store);
  }
  std::unique_ptr<tvs::Store> open(const tvs::StoreOptions& options = {}) {
    std::string error;
    auto s = tvs::openStore(backend.target(), error, options);
    // EXPECT, since ASSERT needs a void function; the caller may therefore get a null store.
    EXPECT_TRUE(s) << error;
    return s;
  }

  Backend backend;
  std::unique_ptr<tvs::Store> store;
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
class BackendNames {
 public:
  template <class T>
  static std::string GetName(int) {
    // Two-way choice: a third backend would be reported as "Postgres" until it gets a branch here.
    return std::is_same_v<T, SqliteBackend> ? "Sqlite" : "Postgres";
  }
};

}  // namespace tvs_test
