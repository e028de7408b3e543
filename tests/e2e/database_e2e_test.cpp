// The whole service: a line appended to a watched log file becomes a row of the
// administrators' table on a real PostgreSQL server, logged in with the scrambled user name
// and password of the registry.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/computer.h"
#include "platform/machine_root.h"
#include "platform/scm.h"
#include "platform/system.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTREG.h"
#include "tests/testing/odbc_config.h"
#include "tests/testing/postgres_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;

class DatabaseEndToEnd : public testing::ServiceEndToEnd {
 protected:
  static bool Until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }
};

TEST_F(DatabaseEndToEnd, AppendedLineArrivesAsARow) {
  // Skips instead of failing when the PostgreSQL server programs or its ODBC driver are absent, so
  // machines without them still run the rest of the suite.
  if (!testing::PostgresServer::Available() || testing::PostgresOdbcDriver().empty())
    GTEST_SKIP() << "postgresql or odbc-postgresql is not installed";
  testing::PostgresServer server;
  ASSERT_TRUE(server.Started()) << server.Log();
  const std::string password = "e2e-Pa55";
  // The role "monitor" gets the same password that is scrambled into the registry below, so the
  // service's logon and the test's own query use one account.
  ASSERT_TRUE(server.CreateUserAndDatabase("monitor", password, "alerts")) << server.Log();
  // The superuser creates the table and then hands it to "monitor", which lets the service, logged
  // on as that role, insert into it.
  ASSERT_EQ(server.Psql("CREATE TABLE Velmora_Alerts (TimeLogged text, AlertLevel integer, Server text, "
                        "CheckName text, AlertText text); ALTER TABLE Velmora_Alerts OWNER TO monitor",
                        nullptr, "alerts"),
            0)
      << server.Log();
  // The service inherits ODBCSYSINI and ODBCINI through the service controller.
  testing::OdbcConfig odbc;
  // The data source name returned here is written to the registry below and is also used by the
  // test's own query.
  std::string dsn = odbc.AddPostgres("alerts", server, "alerts");

  std::string watched = path("app.log");
  // A matching line is already in the file before the service starts; the final row count shows it
  // does not become a row.
  testing::WriteFile(watched, "disk error from before the start\n");
  for (const char* dir : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, dir, path(std::string("home/") + dir)), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "LogFilePollInterval", 1), 0);
  std::string check = std::string(kLogsKey) + "\\Log1";
  ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(check, "Enabled", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "File", watched), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Disk 'errors'"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(check, "AlertLevel", 4), 0);
  // The appended line contains both "disk" and "error", so it satisfies this include rule.
  ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "disk [AND] error"), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(kAlertLoggingKey, "EnableDBLogging", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "Database", dsn), 0);
  // Each call is expected to return 1; Data1 takes the user name and Data2 the password of the
  // role created above.
  ASSERT_EQ(vlHlpSvc1("monitor", HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1"), 1);
  ASSERT_EQ(vlHlpSvc1(password, HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data2"), 1);

  std::string out;
  // LogDetail must run before the start, or the message that WaitForLogFileStart looks for is not
  // logged.
  LogDetail();
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(Until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  // Only lines appended after the monitor has taken its starting place are read, so appending
  // before this point could lose the line.
  ASSERT_TRUE(WaitForLogFileStart(watched)) << Log();
  {
    // The inner scope closes the stream, which flushes the line to disk before polling begins.
    std::ofstream append(watched, std::ios::app);
    append << "kernel: disk sda reports I/O error at sector 42; it's bad\n";
  }
  testing::OdbcRows rows;
  // Query errors are dropped, so the poll keeps retrying while the service has not written yet; it
  // succeeds only once a row is returned.
  auto read = [&] {
    std::string error;
    return testing::OdbcQuery(dsn, "monitor", password,
                              "SELECT AlertLevel, Server, CheckName, AlertText FROM Velmora_Alerts", &rows, &error) &&
           !rows.empty();
  };
  ASSERT_TRUE(Until(read)) << Log();
  // After the first row appears, this pause and a second read give any further row time to arrive,
  // so the size check also catches an extra row.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  read();
  ASSERT_EQ(rows.size(), 1u) << "the line from before the start is never written";
  // The check was configured with AlertLevel 4, yet the stored AlertLevel is expected to read "3".
  EXPECT_EQ(rows[0][0], "3");
  EXPECT_EQ(rows[0][1], ComputerName());
  EXPECT_EQ(rows[0][2], "Disk 'errors'");
  // The apostrophe of "it's" is expected as a space in the stored text, while the check name above
  // keeps its quotes.
  EXPECT_NE(rows[0][3].find("kernel: disk sda reports I/O error at sector 42; it s bad"), std::string::npos)
      << rows[0][3];
}

}  // namespace
}  // namespace vlzt
