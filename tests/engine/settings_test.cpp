// Settings stores: integer parsing, the SQLite store's durability, recovery
// from unreadable files, and errors for paths that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/settings/settings_store.hpp"

namespace fs = std::filesystem;

namespace {

struct IntCase {
  const char* text;
  int expected;
};

TEST(SettingsGetInt, AcceptsOnlyDecimalIntegerText) {
  // Differs from the number in every row, so a result of -99 can only mean that the text was
  // rejected.
  const int def = -99;
  // The limits come in pairs: 2147483647 is accepted and 2147483648 gives the default, and
  // likewise on the negative side. Text that does not fit is neither clamped nor wrapped. The
  // whole text has to be a number, so "12abc" does not count as 12.
  const IntCase cases[] = {
      {"42", 42},
      {"-7", -7},
      {"0", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", def},
      {"-2147483649", def},
      {"99999999999999999999", def},
      {"", def},
      {" 1", def},
      {"1 ", def},
      {"+1", def},
      {"12abc", def},
      {"abc", def},
      {"0x10", def},
      {"1.5", def},
      {"1e3", def},
      {"-", def},
  };
  tv::MemorySettingsStore store;
  for (const auto& c : cases) {
    store.setString("k", c.text);
    EXPECT_EQ(store.getInt("k", def), c.expected) << "text '" << c.text << "'";
  }
  EXPECT_EQ(store.getInt("missing", def), def);
  // Without an explicit default a missing key reads as 0.
  EXPECT_EQ(store.getInt("missing"), 0);
  // The smallest int is written as text and read back; it is the value whose magnitude has no
  // positive int.
  store.setInt("min", INT_MIN);
  EXPECT_EQ(store.getInt("min", def), INT_MIN);
  EXPECT_EQ(store.getString("missing", "dflt"), "dflt");
}

// Reads the raw bytes without newline translation. A file that cannot be opened gives an empty
// string and no error, so callers that depend on the content have to check for that.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what was there. It does not create the folder, which has to exist beforehand.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs SQL on a separate connection, as another process would see the file.
void execSql(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  // A failing ASSERT leaves just this helper, and the calling test carries on.
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // SQLite allocates the message on failure and leaves it null otherwise; sqlite3_free takes
  // either.
  sqlite3_free(err);
  sqlite3_close(h);
}

// Gives each test a temporary folder of its own, so files and moved copies from one test cannot
// show up in another's counts.
class SqliteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp fills in the X characters in place.
    char tmpl[] = "/tmp/tv_settings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The "sub" folder is deliberately not created: opening the store has to make it. Tests that
    // place a file there themselves create it first.
    file_ = dir_ / "sub" / "settings.db";
  }
  void TearDown() override {
    // Restores the owner's rights before deleting, as a test may leave behind a folder that files
    // cannot be removed from.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Expects success with an empty error, even when a damaged file was replaced; that is reported
  // through notice. A failed EXPECT does not stop the test, so callers check the pointer before
  // using it.
  std::unique_ptr<tv::SettingsStore> open(std::string* notice = nullptr) {
    std::string error;
    auto store = tv::openSqliteSettings(file_.string(), error, notice);
    EXPECT_TRUE(store) << error;
    EXPECT_EQ(error, "");
    return store;
  }

  // The moved-aside copies in the store's folder (main files only).
  std::vector<fs::path> corruptFiles() const {
    std::vector<fs::path> out;
    // Eight digits, a T and six digits, then optionally a dash and a number that separates copies
    // with equal times. The whole name has to match, so a companion ending in "-wal" is not
    // counted.
    static const std::regex name(R"(settings\.db\.corrupt-\d{8}T\d{6}(-\d+)?)");
    for (auto& e : fs::directory_iterator(file_.parent_path()))
      if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SqliteSettingsTest, RoundTripsValuesAndKeysAcrossReopen) {
  // Values and keys that break careless storage: multi-byte text, quotes and SQL fragments,
  // placeholder characters, and a zero byte. The last is given its length of 3, as the literal
  // alone would end after "a".
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"empty", ""},
      {"ja", "日本語のテキスト、絵文字🎲も"},
      {"big", std::string(64 * 1024, 'x') + "end"},
      {"nul", std::string("a\0b", 3)},
      {"it's \"quoted\"", "'); DROP TABLE settings; --"},
      {"'; DELETE FROM settings; --", "%_?1 ?2 :x @y $z"},
      {"", "empty key"},
      {"キー", "値"},
  };
  {
    auto store = open();
    ASSERT_TRUE(store);
    for (auto& [k, v] : entries) store->setString(k, v);
    store->setString("empty", "");  // unchanged value: no write, still present
    // Read before the flush: the store must show its own pending changes.
    for (auto& [k, v] : entries) EXPECT_EQ(store->getString(k, "?"), v) << k;
    store->flush();
  }
  // The first store is gone by now, so these values come from the file.
  auto store = open();
  ASSERT_TRUE(store);
  for (auto& [k, v] : entries) {
    EXPECT_TRUE(store->hasKey(k)) << k;
    EXPECT_EQ(store->getString(k, "?"), v) << k;
  }
  EXPECT_FALSE(store->hasKey("absent"));
  EXPECT_EQ(store->getString("absent", "dflt"), "dflt");
}

TEST_F(SqliteSettingsTest, DeleteAndOverwritePersist) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    store->setString("a", "1");
    store->setString("b", "2");
    store->setString("c", "3");
    store->flush();
    // Starting from a=1, b=2, c=3 on disk, the second round must leave b=22 and c=33. Deleting a
    // key that was never there does no harm to the rest.
    store->deleteKey("a");
    store->deleteKey("never-there");
    store->setString("b", "22");
    store->deleteKey("c");
    store->setString("c", "33");  // delete then set in one transaction
    // The deletion shows at once, although it has not been flushed.
    EXPECT_FALSE(store->hasKey("a"));
    store->flush();
  }
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->hasKey("a"));
  EXPECT_EQ(store->getInt("b"), 22);
  EXPECT_EQ(store->getString("c"), "33");
}

// There is no flush() here: the end of the inner block destroys the store, and that alone must
// save the value.
TEST_F(SqliteSettingsTest, DestructorFlushes) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    store->setInt("n", 5);
  }
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->getInt("n"), 5);
}

TEST_F(SqliteSettingsTest, OtherConnectionsSeeChangesOnlyAfterFlush) {
  auto store = open();
  ASSERT_TRUE(store);
  store->setString("k", "v1");
  store->flush();
  // Changed but not flushed, so the second connection must still find v1 and no n.
  store->setString("k", "v2");
  store->setString("n", "x");

  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Returns the table as "key=value;" pieces, ordered by key so that the result does not depend on
  // how the rows are stored.
  auto read = [&] {
    std::string all;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT key || '=' || value FROM settings ORDER BY key", -1, &s,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
      all += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(";");
    // Ends the read before the next call, which can then see newer commits. An unfinished
    // statement would also make sqlite3_close refuse.
    sqlite3_finalize(s);
    return all;
  };
  EXPECT_EQ(read(), "k=v1;");
  store->flush();
  EXPECT_EQ(read(), "k=v2;n=x;");
  sqlite3_close(h);
}

TEST_F(SqliteSettingsTest, CrashKeepsFlushedAndLosesUnflushedChanges) {
  // The store lives in a child process so that it can be killed without taking the test run with
  // it.
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    std::string error;
    // Opened directly and not through open(), whose failed checks would be recorded in the child
    // and lost. The child reports by exit code instead.
    auto store = tv::openSqliteSettings(file_.string(), error);
    if (!store) _exit(1);
    store->setString("kept", "flushed");
    store->flush();
    store->setString("kept", "unflushed");
    store->setString("lost", "unflushed");
    // SIGKILL cannot be caught, so the pending changes get no chance to be written. The line below
    // is reached only if the signal did not end the process.
    raise(SIGKILL);  // no destructor, no flush
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // An exit code of 1 means that the child could not open the store, 2 that it outlived the
  // signal. Either way the checks below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

  std::string notice;
  auto store = open(&notice);
  ASSERT_TRUE(store);
  // What a killed process leaves beside the database is not to be taken for damage: no notice, and
  // the flushed value is still there.
  EXPECT_EQ(notice, "");
  EXPECT_EQ(store->getString("kept"), "flushed");
  EXPECT_FALSE(store->hasKey("lost"));
}

// From a file that is no database at all, through valid databases with the wrong content, to the
// store's own file with one page spoilt.
enum class Damage { kGarbage, kWrongColumns, kForeignTables, kDamagedPage };

// Runs its tests once for each kind of damage, on top of the folder and helpers of the plain
// fixture.
class SqliteSettingsCorruptTest : public SqliteSettingsTest,
                                  public ::testing::WithParamInterface<Damage> {
 protected:
  // Leaves a damaged file at file_ and returns its bytes.
  std::string damage(Damage d) {
    // Neither writeFile nor SQLite creates missing folders.
    fs::create_directories(file_.parent_path());
    switch (d) {
      case Damage::kGarbage: {
        std::string bytes;
        // A fixed formula (7, 138, 13, ...) gives the same bytes in each run, and they do not
        // begin like an SQLite file.
        for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xff);
        writeFile(file_, bytes);
        // A companion file that belongs to the damaged database. Left in place, it would lie next
        // to the new one under the name SQLite looks for.
        writeFile(file_.string() + "-wal", "stale wal bytes");
        break;
      }
      case Damage::kWrongColumns:
        // A valid database with a table of the right name, so checking that the table exists is
        // not enough; its columns have to be checked too.
        execSql(file_,
                "CREATE TABLE settings(k INTEGER, v BLOB); INSERT INTO settings VALUES(1,2)");
        break;
      case Damage::kForeignTables:
        // Also a valid database, but one that belongs to something else. It must be set aside
        // whole, not have a settings table added to it.
        execSql(file_, "CREATE TABLE other(x); INSERT INTO other VALUES(1)");
        break;
      case Damage::kDamagedPage: {
        {
          auto store = open();
          // 300 values of 50 characters come to about 15,000 bytes, so the table needs more than
          // one page. The store closes at the end of this block, before the file is changed behind
          // its back.
          for (int i = 0; i < 300; ++i)
            store->setString("key" + std::to_string(i), std::string(50, 'v'));
        }
        // Scribble over the settings table's root page (page 2; 4096-byte pages).
        const int fd = ::open(file_.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        // Written at offset 4096, just past page 1, which covers bytes 0 to 4095. The file header
        // there stays intact, so the file still passes for a database and the damage shows on
        // reading the table.
        const std::string junk(200, '\xff');
        EXPECT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
        ::close(fd);
        break;
      }
    }
    // Read after the damage is done, as the moved copy is later compared with exactly these bytes.
    return readFile(file_);
  }
};

TEST_P(SqliteSettingsCorruptTest, MovesFileAsideAndStartsFresh) {
  const std::string original = damage(GetParam());
  // Catches a setup that left no file, in which case there would be nothing to recover from.
  ASSERT_FALSE(original.empty());

  std::string notice;
  {
    auto store = open(&notice);
    ASSERT_TRUE(store);
    // In the damaged page case the old file did contain key1. The new store starts empty and does
    // not salvage single entries.
    EXPECT_FALSE(store->hasKey("key1"));
    store->setString("fresh", "yes");
  }
  const auto moved = corruptFiles();
  ASSERT_EQ(moved.size(), 1u) << notice;
  // Compares with == inside EXPECT_TRUE so that a mismatch prints the message and not kilobytes of
  // binary data.
  EXPECT_TRUE(readFile(moved[0]) == original) << "moved copy differs from the damaged file";
  // The notice has to name the copy, so that whoever reads it can find the old data.
  EXPECT_NE(notice.find(moved[0].string()), std::string::npos) << notice;
  if (GetParam() == Damage::kGarbage) {
    // The companion moves along and keeps its suffix after the new name, so the pair still belongs
    // together.
    EXPECT_EQ(readFile(moved[0].string() + "-wal"), "stale wal bytes");
  }

  // The replacement must be a healthy store: a second opening gives no notice, keeps the value and
  // makes no further copy.
  std::string second;
  auto store = open(&second);
  ASSERT_TRUE(store);
  EXPECT_EQ(second, "");
  EXPECT_EQ(store->getString("fresh"), "yes");
  EXPECT_EQ(corruptFiles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SqliteSettingsCorruptTest,
                         ::testing::Values(Damage::kGarbage, Damage::kWrongColumns,
                                           Damage::kForeignTables, Damage::kDamagedPage));

// The time in the copy's name is precise to the second, so two copies made in quick succession
// would share a name. The later one must get a number and not overwrite the earlier.
TEST_F(SqliteSettingsTest, TwoCorruptionsInOneSecondKeepBothCopies) {
  fs::create_directories(file_.parent_path());
  for (const char* bytes : {"first garbage file, long enough", "second garbage file, long too"}) {
    // On the second pass this overwrites the fresh database made by the first, whose store was
    // closed at the end of the loop body.
    writeFile(file_, std::string(bytes) + std::string(2000, '#'));
    std::string notice;
    auto store = open(&notice);
    ASSERT_TRUE(store);
    EXPECT_NE(notice, "");
  }
  EXPECT_EQ(corruptFiles().size(), 2u);
}

TEST_F(SqliteSettingsTest, UnopenablePathsGiveErrorsNamingPathAndReason) {
  // A regular file where the parent directory should be.
  writeFile(dir_ / "sub", "not a directory");
  // Begins with old text to show that notice is cleared even when the opening fails.
  std::string error, notice = "stale";
  EXPECT_FALSE(tv::openSqliteSettings(file_.string(), error, &notice));
  EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
  EXPECT_EQ(notice, "");

  // A directory in place of the file: an error, and nothing moved.
  fs::remove(dir_ / "sub");
  // SQLite cannot open a directory, but that is no damaged database. Moving it aside would
  // displace a whole folder, so the store has to report an error and leave it alone.
  fs::create_directories(file_);
  EXPECT_FALSE(tv::openSqliteSettings(file_.string(), error));
  EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_TRUE(corruptFiles().empty());

  EXPECT_FALSE(tv::openSqliteSettings("", error));
  EXPECT_NE(error, "");
}

TEST_F(SqliteSettingsTest, PermissionDeniedIsAnErrorNotCorruption) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  { open()->setString("a", "1"); }
  // The file is sound and can be read but not written. Treating that as damage would put the
  // user's settings aside, so the opening must fail without making a copy.
  fs::permissions(file_, fs::perms::owner_read, fs::perm_options::replace);
  std::string error;
  EXPECT_FALSE(tv::openSqliteSettings(file_.string(), error));
  EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  EXPECT_TRUE(corruptFiles().empty());

  // A folder the store may not create its file in.
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  // The folder can be listed and entered, but nothing can be created in it. TearDown gives the
  // rights back before deleting.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const std::string inLocked = (locked / "settings.db").string();
  EXPECT_FALSE(tv::openSqliteSettings(inLocked, error));
  EXPECT_NE(error.find(inLocked), std::string::npos) << error;
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

}  // namespace
