// The database library against real drivers: SQLite through its ODBC driver and a throw-away
// PostgreSQL server. Bound values stay data, failures carry the driver's text, transactions,
// and calls that a locked database or a frozen server would hold for ever are given up in time.
#include "support/vlZTDB.h"

#include <chrono>
#include <memory>
#include <thread>

#include "tests/testing/odbc_config.h"
#include "tests/testing/postgres_server.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int result;
  std::string text;
};

Outcome Connect(DBCONN* connection, const std::string& dsn, const std::string& user = "",
                const std::string& password = "", int autoCommit = 1, int loginTimeout = kDBLoginTimeout) {
  char* text = nullptr;
  DBSTMT statement = nullptr;
  int result = vlZTDB_Connect(connection, dsn, user, password, autoCommit, &statement, &text, loginTimeout);
  Outcome out{result, text ? text : ""};
  vlZTDB_FreeText(text);
  if (result == kDBOk) {
    EXPECT_NE(*connection, nullptr);
    EXPECT_NE(statement, nullptr);
  } else {
    EXPECT_EQ(*connection, nullptr);
    EXPECT_FALSE(out.text.empty()) << "an error text is never empty";
  }
  return out;
}

Outcome Execute(DBCONN connection, const std::string& sql, const std::vector<vlZTDB_Parameter>& parameters = {},
                int timeout = 20, int commit = 1, int32_t* rows = nullptr, int direct = 1) {
  char* text = nullptr;
  int32_t rowCount = -1;
  int32_t columns = -1;
  int result = vlZTDB_Execute(connection, sql, direct, commit, &rowCount, &columns, nullptr, &text, timeout, parameters);
  Outcome out{result, text ? text : ""};
  vlZTDB_FreeText(text);
  if (rows) *rows = rowCount;
  if (result != kDBOk) {
    EXPECT_FALSE(out.text.empty()) << "an error text is never empty";
  }
  return out;
}

void Disconnect(DBCONN connection, int commit = 0) { EXPECT_EQ(vlZTDB_Disconnect(connection, commit, 0, nullptr), kDBOk); }

testing::OdbcRows Query(const std::string& dsn, const std::string& sql, const std::string& user = "",
                        const std::string& password = "") {
  testing::OdbcRows rows;
  std::string error;
  EXPECT_TRUE(testing::OdbcQuery(dsn, user, password, sql, &rows, &error)) << error;
  return rows;
}

// Calls given up by a test have ended (their database was released or thawed).
bool CallsEnded() {
  auto end = Clock::now() + std::chrono::seconds(120);
  while (vlZTDB_CallsInProgress() > 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return vlZTDB_CallsInProgress() == 0;
}

// Values that would end a quoted SQL text, or comment out the rest, if they were pasted into one.
const std::vector<std::string> kHostile = {
    "it's",  "x'); DROP TABLE t; --", "C:\\path\\", "\\'", "semi;colon -- dash", "/* open", "\"double\"", "$$dollar$$",
    "<$$ERROR>"};

class DatabaseLibraryTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    if (testing::SqliteOdbcDriver().empty()) GTEST_SKIP() << "libsqliteodbc is not installed";
    odbc_ = std::make_unique<testing::OdbcConfig>();
    lite_ = odbc_->AddSqlite("lite", path("lite.db"));
  }
  void TearDown() override {
    EXPECT_TRUE(CallsEnded());
    odbc_.reset();
    TestRoot::TearDown();
  }
  std::unique_ptr<testing::OdbcConfig> odbc_;
  std::string lite_;
};

TEST_F(DatabaseLibraryTest, BoundValuesArriveByteForByte) {
  DBCONN c = nullptr;
  ASSERT_EQ(Connect(&c, lite_).result, kDBOk);
  ASSERT_EQ(Execute(c, "CREATE TABLE t (n INTEGER, s TEXT)").text, "");
  int32_t rows = 0;
  for (const std::string& value : kHostile) {
    ASSERT_EQ(Execute(c, "INSERT INTO t VALUES (?, ?)", {{"7", true}, {value, false}}, 20, 1, &rows).text, "");
    EXPECT_EQ(rows, 1);
  }
  // Prepared first; a "number" that is not a whole number goes as text; the empty text.
  ASSERT_EQ(Execute(c, "INSERT INTO t VALUES (?, ?)", {{"12abc", true}, {"", false}}, 20, 1, nullptr, 0).text, "");
  ASSERT_EQ(Execute(c, "INSERT INTO t VALUES (?, ?)", {{"-9000000000", true}, {std::string(2 << 20, 'm'), false}}).text,
            "");
  Disconnect(c);

  testing::OdbcRows got = Query(lite_, "SELECT n, typeof(n), s FROM t ORDER BY rowid");
  ASSERT_EQ(got.size(), kHostile.size() + 2);
  for (size_t i = 0; i < kHostile.size(); ++i) EXPECT_EQ(got[i], (std::vector<std::string>{"7", "integer", kHostile[i]}));
  EXPECT_EQ(got[kHostile.size()], (std::vector<std::string>{"12abc", "text", ""}));
  EXPECT_EQ(got[kHostile.size() + 1][0], "-9000000000");
  EXPECT_EQ(got[kHostile.size() + 1][2].size(), 2u << 20);
}

TEST_F(DatabaseLibraryTest, FailuresCarryTheDriversText) {
  DBCONN c = nullptr;
  Outcome o = Connect(&c, "nosuch");
  EXPECT_EQ(o.result, kDBFailed);
  EXPECT_EQ(o.text.rfind("[IM002] ", 0), 0u) << o.text;
  EXPECT_EQ(Connect(&c, "").result, kDBFailed);
  EXPECT_EQ(Connect(&c, lite_ + std::string("\0x", 2)).text, "The data source name, user ID or password holds a zero byte");

  ASSERT_EQ(Connect(&c, lite_).result, kDBOk);
  ASSERT_EQ(Execute(c, "CREATE TABLE t (n INTEGER)").text, "");
  const struct {
    const char* sql;
    const char* says;
  } cases[] = {
      {"INSERT INTO missing VALUES (1)", "no such table"},
      {"INSERT INTO t VALUES (1 2)", "syntax error"},
      {"INSERT INTO t VALUES (?)", "["},  // a marker without a value
  };
  for (const auto& k : cases) {
    o = Execute(c, k.sql);
    EXPECT_EQ(o.result, kDBFailed) << k.sql;
    EXPECT_EQ(o.text.front(), '[') << o.text;
    EXPECT_NE(o.text.find(k.says), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find('\n'), std::string::npos) << o.text;
  }
  char* text = nullptr;
  DBCONN other = nullptr;
  DBSTMT otherStatement = nullptr;
  ASSERT_EQ(vlZTDB_Connect(&other, lite_, "", "", 1, &otherStatement, nullptr), kDBOk);
  EXPECT_EQ(vlZTDB_Execute(c, "SELECT 1", 1, 1, nullptr, nullptr, otherStatement, &text, 10), kDBFailed);
  EXPECT_STREQ(text, "The statement handle belongs to another connection");
  vlZTDB_FreeText(text);
  Disconnect(other);

  // The connection still works after all that.
  EXPECT_EQ(Execute(c, "INSERT INTO t VALUES (1)").text, "");
  Disconnect(c);
  EXPECT_EQ(Query(lite_, "SELECT count(*) FROM t"), (testing::OdbcRows{{"1"}}));
}

TEST_F(DatabaseLibraryTest, TransactionsAndAStatementHeldByALock) {
  DBCONN setup = nullptr;
  ASSERT_EQ(Connect(&setup, lite_).result, kDBOk);
  ASSERT_EQ(Execute(setup, "CREATE TABLE t (s TEXT)").text, "");
  Disconnect(setup);

  // Without automatic commit: commit on request, and on disconnecting when asked.
  DBCONN tx = nullptr;
  ASSERT_EQ(Connect(&tx, lite_, "", "", 0).result, kDBOk);
  ASSERT_EQ(Execute(tx, "INSERT INTO t VALUES ('committed')", {}, 20, 1).text, "");
  ASSERT_EQ(Execute(tx, "INSERT INTO t VALUES ('kept at disconnect')", {}, 20, 0).text, "");
  Disconnect(tx, 1);

  // A writer that does not commit holds the database; the SQLite driver waits for the lock
  // far longer than the statement's time-out, so the call is given up.
  DBCONN holder = nullptr;
  DBCONN waiter = nullptr;
  ASSERT_EQ(Connect(&holder, lite_, "", "", 0).result, kDBOk);
  ASSERT_EQ(Connect(&waiter, lite_).result, kDBOk);
  ASSERT_EQ(Execute(holder, "INSERT INTO t VALUES ('rolled back')", {}, 20, 0).text, "");
  auto start = Clock::now();
  Outcome o = Execute(waiter, "INSERT INTO t VALUES ('after the lock')", {}, 1);
  auto waited = Clock::now() - start;
  EXPECT_EQ(o.result, kDBTimedOut) << o.text;
  EXPECT_EQ(o.text, "The statement did not finish within 6 seconds and was given up");
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_EQ(vlZTDB_CallsInProgress(), 1);
  EXPECT_EQ(Execute(waiter, "SELECT 1").result, kDBBusy) << "a given-up connection is not used again";
  Disconnect(waiter);
  Disconnect(holder, 0);  // rolls back; the statement given up then gets its turn and ends
  EXPECT_TRUE(CallsEnded());
  EXPECT_EQ(Query(lite_, "SELECT s FROM t ORDER BY rowid"),
            (testing::OdbcRows{{"committed"}, {"kept at disconnect"}, {"after the lock"}}));
}

class PostgresLibraryTest : public DatabaseLibraryTest {
 protected:
  void SetUp() override {
    DatabaseLibraryTest::SetUp();
    if (IsSkipped()) return;
    if (!testing::PostgresServer::Available() || testing::PostgresOdbcDriver().empty())
      GTEST_SKIP() << "postgresql or odbc-postgresql is not installed";
    server_ = std::make_unique<testing::PostgresServer>();
    ASSERT_TRUE(server_->Started()) << server_->Log();
    ASSERT_TRUE(server_->CreateUserAndDatabase("alice", "s3cret", "alerts")) << server_->Log();
    ASSERT_EQ(server_->Psql("CREATE TABLE t (n integer, s text); ALTER TABLE t OWNER TO alice", nullptr, "alerts"), 0)
        << server_->Log();
    pg_ = odbc_->AddPostgres("pg", *server_, "alerts");
  }
  void TearDown() override {
    if (server_) server_->Resume();
    DatabaseLibraryTest::TearDown();
    server_.reset();
  }
  std::unique_ptr<testing::PostgresServer> server_;
  std::string pg_;
};

TEST_F(PostgresLibraryTest, RowsFailuresAndAServerThatStops) {
  DBCONN c = nullptr;
  Outcome o = Connect(&c, pg_, "alice", "wrong");
  EXPECT_EQ(o.result, kDBFailed);
  EXPECT_NE(o.text.find("password authentication failed"), std::string::npos) << o.text;

  ASSERT_EQ(Connect(&c, pg_, "alice", "s3cret").result, kDBOk);
  for (const std::string& value : kHostile)
    ASSERT_EQ(Execute(c, "INSERT INTO t VALUES (?, ?)", {{"7", true}, {value, false}}).text, "");
  testing::OdbcRows got = Query(pg_, "SELECT n, s FROM t", "alice", "s3cret");
  ASSERT_EQ(got.size(), kHostile.size());
  for (size_t i = 0; i < kHostile.size(); ++i) EXPECT_EQ(got[i], (std::vector<std::string>{"7", kHostile[i]}));

  EXPECT_NE(Execute(c, "INSERT INTO t VALUES (").text.find("[42601]"), std::string::npos);
  EXPECT_NE(Execute(c, "INSERT INTO missing VALUES (1)").text.find("[42P01]"), std::string::npos);

  // This driver honours the statement time-out on the server: a lock held elsewhere ends the
  // statement with the server's own text, well before the call would be given up.
  DBCONN locker = nullptr;
  ASSERT_EQ(Connect(&locker, pg_, "alice", "s3cret", 0).result, kDBOk);
  ASSERT_EQ(Execute(locker, "LOCK TABLE t IN ACCESS EXCLUSIVE MODE", {}, 20, 0).text, "");
  o = Execute(c, "INSERT INTO t VALUES (1, 'waits')", {}, 1);
  EXPECT_EQ(o.result, kDBFailed);
  EXPECT_NE(o.text.find("[57014]"), std::string::npos) << o.text;
  Disconnect(locker, 0);

  server_->Stop();
  o = Execute(c, "INSERT INTO t VALUES (1, 'gone')");
  EXPECT_EQ(o.result, kDBFailed);
  Disconnect(c);
  DBCONN again = nullptr;
  o = Connect(&again, pg_, "alice", "s3cret");
  EXPECT_EQ(o.result, kDBFailed);
  EXPECT_EQ(o.text.rfind("[08001] ", 0), 0u) << o.text;
}

TEST_F(PostgresLibraryTest, AFrozenServerHoldsNoCallForEver) {
  std::vector<DBCONN> open(kDBMaxCallsInProgress, nullptr);
  for (DBCONN& c : open) ASSERT_EQ(Connect(&c, pg_, "alice", "s3cret").result, kDBOk);
  server_->Pause();

  // The login time-out is honoured by this driver.
  DBCONN late = nullptr;
  auto start = Clock::now();
  Outcome o = Connect(&late, pg_, "alice", "s3cret", 1, 2);
  EXPECT_NE(o.result, kDBOk);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));

  // Its statement time-out is the server's, which is frozen: only giving the call up helps.
  std::vector<Outcome> outcomes(open.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < open.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = Execute(open[i], "INSERT INTO t VALUES (1, 'frozen')", {}, 1); });
  for (std::thread& t : threads) t.join();
  for (const Outcome& x : outcomes) EXPECT_EQ(x.result, kDBTimedOut) << x.text;
  EXPECT_EQ(vlZTDB_CallsInProgress(), kDBMaxCallsInProgress);

  // With that many calls still waiting, no further connection is tried at all.
  start = Clock::now();
  o = Connect(&late, pg_, "alice", "s3cret");
  EXPECT_EQ(o.result, kDBBusy) << o.text;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

  for (DBCONN c : open) Disconnect(c);
  server_->Resume();
  EXPECT_TRUE(CallsEnded());
  ASSERT_EQ(Connect(&late, pg_, "alice", "s3cret").result, kDBOk);
  Disconnect(late);
}

}  // namespace
}  // namespace vlzt
