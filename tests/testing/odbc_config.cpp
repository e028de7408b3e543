// tests/testing/odbc_config.cpp
#include "tests/testing/odbc_config.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/testing/postgres_server.h"
#include "tests/testing/test_root.h"

namespace vlzt::testing {
namespace {

// Runs dpkg -L to list the package's files and returns the first listed path whose last component
// equals fileName and which exists. It returns "" when dpkg fails or no line matches. For example,
// a listed line ending in "/libsqlite3odbc.so" matches the file name "libsqlite3odbc.so".
std::string PackageFile(const std::string& package, const std::string& fileName) {
  std::string out;
  if (RunCommand("dpkg -L " + package, &out) != 0) return "";
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (std::filesystem::path(line).filename() == fileName && std::filesystem::exists(line)) return line;
  return "";
}

// Gathers the handle's diagnostic records, numbered from 1 until SQLGetDiagRec stops returning
// SQL_SUCCESS, as "[SQLSTATE] message " pieces in order. The result is "" when there are none. The
// state buffer holds the five-character SQLSTATE plus its terminator.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  SQLCHAR state[6];
  SQLCHAR message[2048];
  SQLINTEGER native;
  SQLSMALLINT length;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length) == SQL_SUCCESS; ++i)
    text += std::string("[") + reinterpret_cast<char*>(state) + "] " + reinterpret_cast<char*>(message) + " ";
  return text;
}

}  // namespace

std::string SqliteOdbcDriver() {
  // The function-local static runs dpkg once per process, so later calls return the cached path,
  // including a cached "" when the package is missing.
  static const std::string path = PackageFile("libsqliteodbc", "libsqlite3odbc.so");
  return path;
}

std::string PostgresOdbcDriver() {
  static const std::string path = PackageFile("odbc-postgresql", "psqlodbcw.so");
  return path;
}

namespace {

// The process's configuration folder; ODBCSYSINI and ODBCINI point into it from the first use.
const std::string& SharedFolder() {
  // Never destroyed: the exit handler still needs it.
  static const std::string& folder = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlzt-odbc-XXXXXX";
    // When mkdtemp fails the folder is "", and neither variable below is set.
    if (!mkdtemp(templ.data())) return std::string();
    // Both variables are set as soon as the folder exists, before any connection, because the
    // driver manager reads them once per process.
    setenv("ODBCSYSINI", templ.c_str(), 1);
    setenv("ODBCINI", (templ + "/odbc.ini").c_str(), 1);
    // The removal handler is registered once, with the creation itself, and reaches the folder
    // through SharedFolder again, which returns the same static.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(SharedFolder(), ec);
    });
    return templ;
  }());
  return folder;
}

}  // namespace

// Writing at construction rewrites odbc.ini with no sections, so a new config starts without any
// data source an earlier one may have written.
OdbcConfig::OdbcConfig() { Write(); }

OdbcConfig::~OdbcConfig() {
  // Sections are cleared before the final Write so odbc.ini ends empty; odbcinst.ini is rewritten
  // with both drivers.
  sections_.clear();
  Write();
}

const std::string& OdbcConfig::folder() const { return SharedFolder(); }

std::string OdbcConfig::UniqueName(const std::string& name) {
  // The counter is shared by all configs and never reset, so "events" gives "events_1" and later
  // "events_2", even across OdbcConfig objects.
  static int generation = 0;
  return name + "_" + std::to_string(++generation);
}

std::string OdbcConfig::AddSqlite(const std::string& name, const std::string& databaseFile) {
  std::string dsn = UniqueName(name);
  // "SQLite3 Test" must match the driver section name that Write puts into odbcinst.ini.
  sections_.push_back("[" + dsn + "]\nDriver=SQLite3 Test\nDatabase=" + databaseFile + "\n");
  Write();
  return dsn;
}

std::string OdbcConfig::AddPostgres(const std::string& name, const PostgresServer& server, const std::string& database) {
  std::string dsn = UniqueName(name);
  sections_.push_back("[" + dsn + "]\nDriver=PostgreSQL Test\nServername=" + server.socketFolder() +
                      "\nPort=" + std::to_string(server.port()) + "\nDatabase=" + database + "\n");
  Write();
  return dsn;
}

void OdbcConfig::Write() {
  // Each Write replaces both files whole; a driver path is "" when its package was not found.
  WriteFile(folder() + "/odbcinst.ini", "[SQLite3 Test]\nDriver=" + SqliteOdbcDriver() +
                                           "\n\n[PostgreSQL Test]\nDriver=" + PostgresOdbcDriver() + "\n");
  std::string ini;
  // Every section ends with a newline and gets one more, leaving a blank line between sections.
  for (const std::string& s : sections_) ini += s + "\n";
  WriteFile(folder() + "/odbc.ini", ini);
}

// Allocates an environment set to ODBC 3, then a connection with a 30 s login timeout. After
// connecting it runs the statement directly and fetches every row as text. The statement,
// connection and environment handles are released in reverse order of allocation.
bool OdbcQuery(const std::string& dsn, const std::string& user, const std::string& password, const std::string& sql,
               OdbcRows* rows, std::string* error) {
  // As vlZTDB does: the driver manager's installer library stays loaded, or each connection
  // would lose what it allocated.
  static void* installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  (void)installer;
  std::string ignored;
  // err refers to the caller's string or to a local throwaway, so the code below can assign it
  // without null checks.
  std::string& err = error ? *error : ignored;
  // Rows are cleared first, so the caller never sees rows of an earlier query.
  if (rows) rows->clear();
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
  bool ok = false;
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                            (SQLCHAR*)password.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    err = Diagnostics(SQL_HANDLE_DBC, dbc);
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // SQL_NO_DATA is accepted as success; ODBC returns it, for example, for a searched UPDATE or
    // DELETE that touched no rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      err = Diagnostics(SQL_HANDLE_STMT, stmt);
    } else {
      ok = true;
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      // A statement without a result set reports 0 columns, so nothing is fetched and the call
      // returns true with no rows.
      while (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
        std::vector<std::string> row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
          std::string value;
          char chunk[65536];
          SQLLEN length = 0;
          bool isNull = false;
          // Long values arrive in pieces.
          for (;;) {
            rc = SQLGetData(stmt, c, SQL_C_CHAR, chunk, sizeof chunk, &length);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
              err = Diagnostics(SQL_HANDLE_STMT, stmt);
              ok = false;
              break;
            }
            if (length == SQL_NULL_DATA) {
              isNull = true;
              break;
            }
            // While more data remains, the driver fills 65535 bytes plus a terminator and reports
            // the remaining total or SQL_NO_TOTAL. For a 100000-byte value, the first call reports
            // 100000 and 65535 bytes are appended. The second reports 34465 with SQL_SUCCESS,
            // which appends those bytes and ends the loop.
            size_t got = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof chunk) ? sizeof chunk - 1
                                                                                               : static_cast<size_t>(length);
            value.append(chunk, got);
            // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means the value was
            // truncated, so the loop fetches the next piece.
            if (rc == SQL_SUCCESS) break;
          }
          row.push_back(isNull ? "<NULL>" : value);
        }
        if (rows) rows->push_back(std::move(row));
      }
    }
    // Only reached after a successful connect, so the statement handle is freed before
    // disconnecting.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

}  // namespace vlzt::testing
