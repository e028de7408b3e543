// The database channel: statement templates whose values never become SQL, rows as inserted
// into SQLite and PostgreSQL through their ODBC drivers, settings read once, quotes, and the
// failures that must leave the other channels running.
#include "alerting/database_log.h"

#include <chrono>
#include <map>
#include <memory>

#include "alerting/alert_log.h"
#include "platform/profile.h"
#include "support/vlHlpSvcs.h"
#include "tests/alerting/alerting_fixture.h"
#include "tests/testing/odbc_config.h"
#include "tests/testing/postgres_server.h"

namespace vlzt {
namespace {

using testing::OdbcRows;
using testing::ReadFile;
using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

// Five columns in the order of the default statement. AlertLevel is INTEGER so that typeof() can
// show whether the level arrived as a number or as text.
constexpr const char* kCreateTable =
    "CREATE TABLE Velmora_Alerts (TimeLogged TEXT, AlertLevel INTEGER, Server TEXT, CheckName TEXT, AlertText TEXT)";
// Prefix of the program log line written when no connection can be made. The driver's state code
// and "] " follow the bracket, for example "IM002] " for a data source name that is not defined.
constexpr const char* kConnectFailure =
    "WriteToDatabaseFromFile: Unable to write triggered alert to the Alert Database. Unable to connect to the "
    "database. [";
// Prefix of the line written when the connection works but the statement fails; the driver's own
// message follows it.
constexpr const char* kQueryFailure =
    "WriteToDatabaseFromFile: Unable to write triggered alert to the Alert Database. Error executing query. [";

// Titles and messages that would end a quoted SQL text, or comment out the rest of the
// statement, if they were pasted into it.
const std::vector<std::string> kHostile = {
    "x'); DROP TABLE Velmora_Alerts; --", "it's \\' C:\\temp\\", "a; b -- c /* d", "say \"hi\" $$ <$$ERROR>"};

// The text the database channel is expected to store for a message. Each single and double quote
// becomes a space, so the length stays the same: "it's" becomes "it s".
std::string WithoutQuotes(std::string text) {
  for (char& c : text)
    if (c == '\'' || c == '"') c = ' ';
  return text;
}

// Each test gets its own SQLite data source named "alerts" over a file in the test directory.
// Tests are skipped when the SQLite ODBC driver is not installed.
class DatabaseChannelTest : public testing::AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    // The skip comes before odbc_ is created, so TearDown may reset an empty pointer.
    if (testing::SqliteOdbcDriver().empty()) GTEST_SKIP() << "libsqliteodbc is not installed";
    odbc_ = std::make_unique<testing::OdbcConfig>();
    lite_ = odbc_->AddSqlite("alerts", path("alerts.db"));
  }
  void TearDown() override {
    AlertingTest::TearDown();
    odbc_.reset();
  }

  // A stored message file written directly, as any writer of the format may.
  std::string Stored(const std::string& title, const std::string& message,
                     const std::map<std::string, std::string>& extra = {}) {
    // stored_ numbers the files LOG1.err, LOG2.err and so on, so several alerts in one test never
    // overwrite each other.
    std::string file = dataFile("LOG" + std::to_string(++stored_) + ".err");
    // Defaults for every key the channel reads. An AlertLevel of 4 here ends up as 3 in the
    // AlertLevel column in the tests below.
    std::map<std::string, std::string> keys = {
        {"Message", message}, {"MessageSize", std::to_string(message.size())}, {"ErrorType", "4"},
        {"AlertLevel", "4"},  {"Time", "05/03/2007 10:11:12"},                 {"AppName", "Application"},
        {"ErrorTitle", title}};
    // Entries in extra replace the default of the same key, since map assignment overwrites.
    for (const auto& [k, v] : extra) keys[k] = v;
    // Every key goes into the Default section of the file.
    for (const auto& [k, v] : keys) platform::WritePrivateProfileString("Default", k.c_str(), v.c_str(), file);
    return file;
  }

  // Writes the settings the channel reads: the enable flag, the data source name, the statement
  // template and the credentials. An empty template selects the default statement. ASSERT_* inside
  // this void helper returns only from the helper, so the calling test goes on after a failed
  // write.
  static void EnableDatabase(const std::string& dsn, const std::string& sql = "", const std::string& user = "",
                             const std::string& password = "") {
    ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableDBLogging", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "Database", dsn), 0);
    ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "SQL", sql), 0);
    // The user and password are stored as Data1 and Data2 through vlHlpSvc1, which these tests
    // expect to answer 1. The PostgreSQL tests show they are read back, since the channel logs in
    // with them.
    ASSERT_EQ(vlHlpSvc1(user, platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1"), 1);
    ASSERT_EQ(vlHlpSvc1(password, platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data2"), 1);
  }

  // Reads through the same ODBC layer the channel writes with and returns every row as text. A
  // failed query records a non-fatal failure carrying the driver's error, and returns whatever
  // rows were gathered, which is empty if there are none.
  static OdbcRows Query(const std::string& dsn, const std::string& sql, const std::string& user = "",
                        const std::string& password = "") {
    OdbcRows rows;
    std::string error;
    EXPECT_TRUE(testing::OdbcQuery(dsn, user, password, sql, &rows, &error)) << error;
    return rows;
  }
  // For setup statements whose rows are not needed.
  void Sql(const std::string& sql) { Query(lite_, sql); }

  // Counts occurrences in the whole program log, moving one character on after each hit, so
  // overlapping matches count too. Tests compare counts taken before and after one call to see
  // exactly one new line.
  static size_t Count(const std::string& text) {
    std::string log = LogText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // The last program log line holding `text`, whole.
  static std::string LastLine(const std::string& text) {
    std::string log = LogText();
    // Finds the last occurrence, then the line around it. begin is just past the previous line
    // feed, or 0 when the match is on the first line.
    size_t at = log.rfind(text);
    if (at == std::string::npos) return "";
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // When no line feed follows, find gives npos and substr takes the rest of the log.
    return log.substr(begin, log.find('\n', at) - begin);
  }

  // Owns the ODBC data source definitions for the test. lite_ holds the name AddSqlite returned,
  // and stored_ the number of the last stored file.
  std::unique_ptr<testing::OdbcConfig> odbc_;
  std::string lite_;
  int stored_ = 0;
};

// BuildAlertStatement turns a template into SQL text with ? placeholders and a list of values.
// Each pair below is a value and whether it is bound as a number. The title holds a single quote
// to show it never reaches the SQL text.
TEST_F(DatabaseChannelTest, StatementTemplatesKeepEveryValueOutOfTheSql) {
  SubstitutionRecord r;
  r.Title = "T'1";
  r.Message = "M";
  r.TimeLogged = "05/03/2007 10:11:12";
  r.LevelNumber = 3;
  // A template, the SQL expected after building it, and the (text, numeric) parameters in
  // placeholder order.
  struct Case {
    std::string templ;
    std::string sql;
    std::vector<std::pair<std::string, bool>> parameters;
  };
  // In the default statement only the level, 3, is numeric. A marker outside quotes is flagged
  // numeric even when its text is "M". A text that is never closed is left whole with no
  // parameters. An unknown marker becomes the value "[not defined]", while "<$$ ' >" is not taken
  // as a marker and stays in the SQL.
  const Case cases[] = {
      {kDefaultAlertSQL,
       "INSERT INTO Velmora_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES (?, ?, ?, ?, ?)",
       {{"05/03/2007 10:11:12", false}, {"3", true}, {"TESTSRV", false}, {"T'1", false}, {"M", false}}},
      // A quoted text with markers is one value, doubled quotes of the template made single.
      {"VALUES ('Alert: <$$TEST> on <$$SERVER>', 'it''s <$$ERROR>', 'plain')",
       "VALUES (?, ?, 'plain')",
       {{"Alert: T'1 on TESTSRV", false}, {"it's M", false}}},
      // Comments are left alone; a marker outside quotes is a value of its own.
      {"-- <$$ERROR>\n/* <$$TEST> */ <$$ALERTLEVEL>,<$$ERROR>'x'", "-- <$$ERROR>\n/* <$$TEST> */ ?,?'x'",
       {{"3", true}, {"M", true}}},
      // A quoted name cannot be a parameter: its double quotes are doubled.
      {"SELECT \"col <$$TEST>\"", "SELECT \"col T'1\"", {}},
      {"'never closed <$$ERROR>", "'never closed <$$ERROR>", {}},
      {"<$$NOPE> <$$ ' >", "? <$$ ' >", {{"[not defined]", true}}},
  };
  for (const Case& c : cases) {
    AlertStatement out;
    ASSERT_EQ(BuildAlertStatement(4, c.templ, r, out), 1);
    EXPECT_EQ(out.sql, c.sql) << c.templ;
    std::vector<std::pair<std::string, bool>> got;
    for (const vlZTDB_Parameter& p : out.parameters) got.push_back({p.text, p.number});
    EXPECT_EQ(got, c.parameters) << c.templ;
  }
  // A value spliced into a quoted name has its double quotes doubled: a"b becomes "a""b" inside
  // the name's own quotes.
  r.Title = "a\"b";
  AlertStatement out;
  ASSERT_EQ(BuildAlertStatement(4, "SELECT \"<$$TITLE>\"", r, out), 1);
  EXPECT_EQ(out.sql, "SELECT \"a\"\"b\"");
}

// Uses the default statement and the default stored values. The title, Disk 'C' check, keeps its
// single quotes as CheckName. The message loses both kinds of quote, so He said "no" and it's done
// is stored as He said  no  and it s done.
TEST_F(DatabaseChannelTest, RowsAsInsertedWithTheDefaultStatement) {
  Sql(kCreateTable);
  EnableDatabase(lite_);
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("Disk 'C' check", "He said \"no\" and it's done")), 1);
  // typeof() answering integer shows the level was bound as a number, not spliced in as text.
  EXPECT_EQ(Query(lite_, "SELECT TimeLogged, AlertLevel, typeof(AlertLevel), Server, CheckName, AlertText FROM "
                         "Velmora_Alerts"),
            (OdbcRows{{"05/03/2007 10:11:12", "3", "integer", "TESTSRV", "Disk 'C' check", "He said  no  and it s done"}}));
  EXPECT_TRUE(HasActivity("Logging alert to the database " + lite_));

  // Every value that would end a quoted text stays data, quoted in the template or not.
  for (const char* sql : {"", "INSERT INTO Velmora_Alerts (CheckName, AlertText) VALUES (<$$TEST>, <$$ERROR>)"}) {
    // Settings are kept after the first alert, as SettingsAreReadOnceUntilTheNextStart shows, so
    // each template takes effect only after they are forgotten.
    ForgetDatabaseSettings();
    Sql("DELETE FROM Velmora_Alerts");
    EnableDatabase(lite_, sql);
    for (const std::string& h : kHostile) EXPECT_EQ(WriteToDatabaseFromFile(Stored(h, h)), 1);
    OdbcRows expected;
    for (const std::string& h : kHostile) expected.push_back({h, WithoutQuotes(h)});
    EXPECT_EQ(Query(lite_, "SELECT CheckName, AlertText FROM Velmora_Alerts ORDER BY rowid"), expected) << sql;
  }
  // Neither pass may have logged a failed write.
  EXPECT_EQ(Count("Unable to write triggered alert to the Alert Database"), 0u) << LogText();

  // A message of megabytes is one value like any other.
  std::string big(3 << 20, 'x');
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("big", big)), 1);
  EXPECT_EQ(Query(lite_, "SELECT length(AlertText) FROM Velmora_Alerts WHERE CheckName = 'big'"),
            (OdbcRows{{std::to_string(big.size())}}));
}

TEST_F(DatabaseChannelTest, ACustomStatementWithEveryMarker) {
  // The test uses 21 markers, one column each.
  const std::vector<std::string> markers = {
      "SERVER",   "INFO",    "INFO1",  "INFO2",       "INFO3",      "ERROR",    "TEST",
      "TITLE",    "TIMELOGGED", "TIMELOGGED-MDY", "SOURCE", "TIMENOW-MDY", "TIMENOW", "OSNAME",
      "SERVICEPACK", "ALERTLEVEL", "EVENTLOG", "LOGFILE", "FILEPATH", "EVENTLOGCHECK", "LOGFILECHECK"};
  std::string columns;
  std::string values;
  for (size_t i = 0; i < markers.size(); ++i) {
    // Columns are c0 to c20, in the order of markers.
    columns += (i ? ", c" : "c") + std::to_string(i);
    values += i ? ", " : "";
    // Only ALERTLEVEL is left unquoted. Every other marker sits inside a quoted text and so
    // becomes one text value.
    values += markers[i] == "ALERTLEVEL" ? "<$$ALERTLEVEL>" : "'<$$" + markers[i] + ">'";
  }
  Sql("CREATE TABLE every (" + columns + ")");
  std::string sql = "INSERT INTO every VALUES (" + values + ")";
  ASSERT_LE(sql.size(), 519u);
  EnableDatabase(lite_, sql);
  // The clock is set to month 3, day 6 of 2007. So TIMENOW gives 06/03/2007 11:12:13 and
  // TIMENOW-MDY gives 03/06/2007 11:12:13. In the same way, TIMELOGGED gives the stored 05/03/2007
  // as it is, and TIMELOGGED-MDY swaps it to 03/05/2007.
  SetLocalTime(2007, 3, 6, 11, 12, 13);
  std::string file = Stored("Title 'T'", "The \"message\"",
                            {{"AdditionalInfo1", "I1"}, {"AdditionalInfo2", "I'2"}, {"AdditionalInfo3", "I3"},
                             {"AppName", "App's"}, {"AlertLevel", "4"}});
  EXPECT_EQ(WriteToDatabaseFromFile(file), 1);
  std::string os = OSNameText(OSNameForm::kShort);
  std::string sp = ServicePackText();
  // Several markers share a source. INFO, INFO1, EVENTLOG and LOGFILE give AdditionalInfo1; INFO2
  // and FILEPATH give AdditionalInfo2; INFO3, EVENTLOGCHECK and LOGFILECHECK give AdditionalInfo3.
  // The message, the additional info and the source lose their quotes, while TEST and TITLE keep
  // them. The level 4 in the file is stored as 3.
  EXPECT_EQ(Query(lite_, "SELECT * FROM every"),
            (OdbcRows{{"TESTSRV", "I1", "I1", "I 2", "I3", "The  message ", "Title 'T'", "Title 'T'",
                       "05/03/2007 10:11:12", "03/05/2007 10:11:12", "App s", "03/06/2007 11:12:13",
                       "06/03/2007 11:12:13", os, sp, "3", "I1", "I1", "I 2", "I3", "I3"}}))
      << LogText();
}

TEST_F(DatabaseChannelTest, QuotesBecomeSpacesOnlyInTheDatabase) {
  Sql(kCreateTable);
  EnableDatabase(lite_);
  InstallDatabaseChannel();
  std::string csv = path("alerts.csv");
  ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableAlertLogging", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "AlertDataFile", csv), 0);
  ASSERT_EQ(AppendAlertLog("", 1), 1);
  std::string file = Stored("Quotes", "It's \"quoted\"");
  // The trigger runs every installed channel. The database row gets spaces for quotes, while the
  // alert data file (a comma-separated line) and the alert log (a tab-separated line) keep the
  // text as written.
  EXPECT_EQ(TriggerAlertFromFile(file), 1);
  ASSERT_EQ(AppendAlertLog(file, 0), 1);
  EXPECT_EQ(Query(lite_, "SELECT AlertText FROM Velmora_Alerts"), (OdbcRows{{"It s  quoted "}}));
  EXPECT_NE(ReadFile(csv).find(",It's \"quoted\"\r\n"), std::string::npos) << ReadFile(csv);
  EXPECT_NE(ReadFile(AlertLogPath()).find("\tIt's \"quoted\"\r\n"), std::string::npos);
}

TEST_F(DatabaseChannelTest, SettingsAreReadOnceUntilTheNextStart) {
  Sql(kCreateTable);
  std::string file = Stored("t", "m");
  // Off at the first alert: off for the life of the process, whatever the registry says later.
  EXPECT_EQ(WriteToDatabaseFromFile(file), 0);
  EnableDatabase(lite_);
  // Enabling logging after that has no effect: the call still returns 0 and writes no row.
  EXPECT_EQ(WriteToDatabaseFromFile(file), 0);
  EXPECT_EQ(Query(lite_, "SELECT count(*) FROM Velmora_Alerts"), (OdbcRows{{"0"}}));

  // After a start the new settings apply, and are kept in turn.
  ForgetDatabaseSettings();
  EXPECT_EQ(WriteToDatabaseFromFile(file), 1);
  // Switching logging off and breaking the template now changes nothing. The settings read by the
  // call above are still used, so a second row lands.
  ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableDBLogging", 0), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "SQL", "broken"), 0);
  EXPECT_EQ(WriteToDatabaseFromFile(file), 1);
  EXPECT_EQ(Query(lite_, "SELECT count(*) FROM Velmora_Alerts"), (OdbcRows{{"2"}}));

  // A data source without a name is off too.
  ForgetDatabaseSettings();
  EnableDatabase("");
  EXPECT_EQ(WriteToDatabaseFromFile(file), 0);
}

TEST_F(DatabaseChannelTest, FailuresAreLoggedAndTheOtherChannelsStillRun) {
  Sql(kCreateTable);
  InstallDatabaseChannel();
  int engineCalls = 0;
  // Stands in for the Alert Engine channel and counts its calls. The loop expects five more calls
  // per triggered alert.
  SetAlertEngineChannel([&](const std::string&, uint32_t, int, const char*, const char*) { return ++engineCalls; });
  std::string csv = path("alerts.csv");
  ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableAlertLogging", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "AlertDataFile", csv), 0);
  // Each case holds a data source, a template, the expected return of WriteToDatabaseFromFile, and
  // the log prefix expected exactly once more afterwards. An unknown data source returns 0, while
  // a statement that fails after connecting still returns 1.
  const struct {
    std::string dsn;
    std::string sql;
    int result;
    std::string logged;
  } cases[] = {
      {"nosuch", "", 0, std::string(kConnectFailure) + "IM002] "},
      {lite_, "INSERT INTO Velmora_Alerts VALUES (<$$ALERTLEVEL> <$$TEST>)", 1, kQueryFailure},
      {lite_, "INSERT INTO nowhere VALUES ('<$$ERROR>')", 1, kQueryFailure},
  };
  int alerts = 0;
  for (const auto& c : cases) {
    // Settings are read once, so each case starts by forgetting the previous case's settings.
    ForgetDatabaseSettings();
    EnableDatabase(c.dsn, c.sql);
    std::string file = Stored("t", "m");
    size_t before = Count(c.logged);
    EXPECT_EQ(WriteToDatabaseFromFile(file), c.result) << c.sql;
    EXPECT_EQ(Count(c.logged), before + 1) << c.sql << LogText();
    std::string line = LastLine(c.logged);
    EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    // The log line must go on past the prefix, carrying the driver's text.
    EXPECT_GT(line.size(), line.find(c.logged) + c.logged.size()) << "the driver's text follows: " << line;
    // Through the alert thread's routine: the alert data file and the Alert Engine still run.
    EXPECT_EQ(TriggerAlertFromFile(file), 1);
    ++alerts;
    EXPECT_EQ(engineCalls, 5 * alerts);
  }
  // The SQLite driver's own error fills the line for the missing table.
  EXPECT_NE(LastLine("nowhere").find("no such table"), std::string::npos) << LogText();
  EXPECT_EQ(Query(lite_, "SELECT count(*) FROM Velmora_Alerts"), (OdbcRows{{"0"}}));
  // The alert data file gets one line per triggered alert, three in all. The direct writes above
  // never touch that file.
  size_t lines = 0;
  for (char ch : ReadFile(csv)) lines += ch == '\n';
  EXPECT_EQ(lines, 3u);
}

// Runs against a throw-away PostgreSQL server. It has a login user and a database, and the table
// is owned by that user so the user may insert. The channel is enabled with the user's
// credentials. Skipped when PostgreSQL or its ODBC driver is missing.
class PostgresChannelTest : public DatabaseChannelTest {
 protected:
  void SetUp() override {
    DatabaseChannelTest::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so the skip has to be checked
    // here before going on.
    if (IsSkipped()) return;
    if (!testing::PostgresServer::Available() || testing::PostgresOdbcDriver().empty())
      GTEST_SKIP() << "postgresql or odbc-postgresql is not installed";
    server_ = std::make_unique<testing::PostgresServer>();
    ASSERT_TRUE(server_->Started()) << server_->Log();
    ASSERT_TRUE(server_->CreateUserAndDatabase("monitor", kPassword, "alerts")) << server_->Log();
    ASSERT_EQ(server_->Psql("CREATE TABLE Velmora_Alerts (TimeLogged text, AlertLevel integer, Server text, "
                            "CheckName text, AlertText text); ALTER TABLE Velmora_Alerts OWNER TO monitor",
                            nullptr, "alerts"),
              0)
        << server_->Log();
    pg_ = odbc_->AddPostgres("pg", *server_, "alerts");
    EnableDatabase(pg_, "", "monitor", kPassword);
  }
  void TearDown() override {
    // A server paused by a test is resumed before teardown, so it can be stopped.
    if (server_) server_->Resume();
    DatabaseChannelTest::TearDown();
    server_.reset();
  }
  OdbcRows Rows() { return Query(pg_, "SELECT CheckName, AlertText FROM Velmora_Alerts", "monitor", kPassword); }

  // A semicolon separates attributes in an ODBC connection string, so logins succeed only when the
  // password reaches the driver whole.
  static constexpr const char* kPassword = "S3cret;pw";
  std::unique_ptr<testing::PostgresServer> server_;
  std::string pg_;
};

TEST_F(PostgresChannelTest, RowsCredentialsAndAServerStoppedMidRun) {
  // The user and password come from the scrambled registry values.
  for (const std::string& h : kHostile) EXPECT_EQ(WriteToDatabaseFromFile(Stored(h, h)), 1);
  OdbcRows expected;
  for (const std::string& h : kHostile) expected.push_back({h, WithoutQuotes(h)});
  EXPECT_EQ(Rows(), expected);
  // 2 << 20 is 2097152 characters.
  std::string big(2 << 20, 'y');
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("big", big)), 1);
  EXPECT_EQ(Query(pg_, "SELECT length(AlertText) FROM Velmora_Alerts WHERE CheckName = 'big'", "monitor", kPassword),
            (OdbcRows{{std::to_string(big.size())}}));
  EXPECT_EQ(Count("Unable to write triggered alert to the Alert Database"), 0u) << LogText();

  ForgetDatabaseSettings();
  // A wrong password fails at connect. 0 is returned, and the log line carries the server's
  // authentication message.
  EnableDatabase(pg_, "", "monitor", "wrong");
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("t", "m")), 0);
  EXPECT_NE(LastLine(kConnectFailure).find("password authentication failed"), std::string::npos) << LogText();

  // The server goes away between two alerts: the second is logged as not written, and the
  // alert data file still gets it.
  ForgetDatabaseSettings();
  EnableDatabase(pg_, "", "monitor", kPassword);
  InstallDatabaseChannel();
  std::string csv = path("alerts.csv");
  ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableAlertLogging", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "AlertDataFile", csv), 0);
  EXPECT_EQ(TriggerAlertFromFile(Stored("before", "m")), 1);
  // The rows so far are the four hostile rows, the big one and "before".
  ASSERT_EQ(Rows().size(), kHostile.size() + 2);
  server_->Stop();
  size_t before = Count(kConnectFailure);
  EXPECT_EQ(TriggerAlertFromFile(Stored("after", "m")), 1);
  EXPECT_EQ(Count(kConnectFailure), before + 1);
  // After the server stops, the driver reports state 08001 right after the bracket.
  EXPECT_NE(LastLine(kConnectFailure).find(std::string(kConnectFailure) + "08001] "), std::string::npos) << LogText();
  // The alert data file still gets its line for the alert the database missed.
  EXPECT_NE(ReadFile(csv).find(",after,"), std::string::npos) << ReadFile(csv);
}

TEST_F(PostgresChannelTest, AFrozenServerHoldsTheAlertOnlyForTheLoginTimeOut) {
  ASSERT_EQ(WriteToDatabaseFromFile(Stored("before", "m")), 1);
  server_->Pause();
  auto start = Clock::now();
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("frozen", "m")), 0);
  // While the server is paused, the connect attempt ends only at the login time-out. The bound
  // adds kDBGraceSeconds and 30 seconds of slack to that time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kAlertDatabaseLoginTimeout + kDBGraceSeconds + 30));
  EXPECT_NE(LastLine(kConnectFailure).size(), 0u) << LogText();
  server_->Resume();
  EXPECT_EQ(WriteToDatabaseFromFile(Stored("after", "m")), 1);
  // The frozen alert leaves no row; only the alerts before and after it are stored.
  EXPECT_EQ(Rows(), (OdbcRows{{"before", "m"}, {"after", "m"}}));
}

}  // namespace
}  // namespace vlzt
