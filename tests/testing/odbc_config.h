// tests/testing/odbc_config.h
// ODBC for the tests: a driver and data source configuration of the test's own (the driver
// manager is pointed at it through ODBCSYSINI and ODBCINI), and a small query client to read
// back what the code under test wrote.
#pragma once
#include <string>
#include <vector>

namespace vlzt::testing {

class PostgresServer;

// The installed driver library of a Debian package (found with dpkg -L), "" when missing.
std::string SqliteOdbcDriver();
std::string PostgresOdbcDriver();

// The data sources of one test. The driver manager reads ODBCSYSINI and ODBCINI once per
// process and keeps what it read from them for a while, so every test of a process shares
// one folder of odbcinst.ini and odbc.ini (made at the first use, removed when the process
// ends) and each data source gets a name never used before in the process. Each OdbcConfig
// starts with no data source and leaves none behind. One at a time.
class OdbcConfig {
 public:
  OdbcConfig();
  ~OdbcConfig();
  OdbcConfig(const OdbcConfig&) = delete;
  OdbcConfig& operator=(const OdbcConfig&) = delete;

  // Adds a data source for the SQLite database file `databaseFile`; returns its name,
  // `name` with a number appended.
  std::string AddSqlite(const std::string& name, const std::string& databaseFile);
  // Adds a data source for `database` on `server` (its socket folder, no TCP); returns its
  // name as AddSqlite does.
  std::string AddPostgres(const std::string& name, const PostgresServer& server, const std::string& database);

  // The folder of odbcinst.ini and odbc.ini.
  const std::string& folder() const;

 private:
  static std::string UniqueName(const std::string& name);
  void Write();

  std::vector<std::string> sections_;
};

// One result of OdbcQuery: every row, each column as text ("<NULL>" for NULL).
using OdbcRows = std::vector<std::vector<std::string>>;

// Runs `sql` on the data source `dsn` and collects its rows. False with `error` filled when
// connecting or running fails (the driver's "[SQLSTATE] message" texts).
bool OdbcQuery(const std::string& dsn, const std::string& user, const std::string& password,
               const std::string& sql, OdbcRows* rows, std::string* error = nullptr);

}  // namespace vlzt::testing
