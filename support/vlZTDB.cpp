// support/vlZTDB.cpp
// Each call that waits for a server runs on a thread of its own while the caller waits with a
// limit: the ODBC time-out attributes are set as well, but drivers differ in what they bound
// (some only time the server's work, some ignore them), and a stopped server must not hold the
// caller for ever. A call given up keeps its handles alive and frees them when it ends.
#include "support/vlZTDB.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace vlzt {
namespace {

// Diagnostic texts longer than this are cut; a driver may quote a whole statement.
constexpr size_t kErrorTextLimit = 4000;
// Parameters up to this many bytes are bound as VARCHAR, longer ones as LONGVARCHAR.
constexpr size_t kShortTextLimit = 4000;

std::atomic<int> g_callsInProgress{0};

// One environment for every connection of the process, made at the first connection and
// kept: freeing the last environment makes the driver manager drop its state while another
// thread may be making a connection, and load its installer library again after, losing
// what that library allocated each time (kept loaded, it allocates once). Null when the
// driver manager could not make one.
SQLHENV SharedEnvironment(std::string& text) {
  static std::once_flag once;
  static SQLHENV env = SQL_NULL_HENV;
  static std::string failure;
  std::call_once(once, [] {
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    SQLHENV made = SQL_NULL_HENV;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &made);
    if (!SQL_SUCCEEDED(rc)) {
      failure = "The ODBC driver manager could not allocate an environment (return code " + std::to_string(rc) + ")";
      return;
    }
    rc = SQLSetEnvAttr(made, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
      failure = "The ODBC driver manager refused ODBC version 3 (return code " + std::to_string(rc) + ")";
      SQLFreeHandle(SQL_HANDLE_ENV, made);
      return;
    }
    env = made;
  });
  if (env == SQL_NULL_HENV) text = failure;
  return env;
}

// The handles of one connection. Shared by the caller and a call's thread; the last owner
// frees them.
struct Session {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
  bool autoCommit = true;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

// What a call's thread hands back.
struct Outcome {
  int result = kDBFailed;
  std::string text;
  int32_t rows = 0;
  int32_t columns = 0;
};

// Line ends and runs of blanks of a driver's text become single spaces.
void AppendClean(std::string& out, const char* text, size_t length) {
  for (size_t i = 0; i < length && out.size() < kErrorTextLimit; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
}

// "[SQLSTATE] message" of every diagnostic record of `handle`, or a text naming the call
// and its return code when there is none.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* call, SQLRETURN rc) {
  std::string text;
  if (handle != SQL_NULL_HANDLE) {
    for (SQLSMALLINT record = 1; text.size() < kErrorTextLimit; ++record) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      std::string message(1024, '\0');
      SQLRETURN got = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                                    static_cast<SQLSMALLINT>(message.size()), &length);
      if (got == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
        message.assign(static_cast<size_t>(length) + 1, '\0');
        got = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                            static_cast<SQLSMALLINT>(message.size()), &length);
      }
      if (!SQL_SUCCEEDED(got)) break;
      if (!text.empty() && text.back() != ' ') text += ' ';
      text += '[';
      text += reinterpret_cast<const char*>(state);
      text += "] ";
      AppendClean(text, message.data(), strnlen(message.data(), message.size()));
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) text = std::string(call) + " failed with return code " + std::to_string(rc) + " and no diagnostic record";
  if (text.size() >= kErrorTextLimit) text += " ...";
  return text;
}

void SetText(char** out, const std::string& text) {
  if (!out) return;
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *out = copy;
}

// Runs `work` on a thread of its own and waits up to `seconds` for it. False when it has not
// ended by then: the thread is left to finish by itself, keeping alive what `work` holds.
bool RunBounded(std::function<void()> work, int seconds, bool* started) {
  struct Call {
    std::mutex mutex;
    bool done = false;
    bool givenUp = false;
  };
  auto call = std::make_shared<Call>();
  platform::Thread thread;
  *started = thread.Start([call, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(call->mutex);
    call->done = true;
    if (call->givenUp) --g_callsInProgress;
  });
  if (!*started) return false;
  if (thread.Wait(static_cast<uint32_t>(seconds) * 1000u)) return true;
  std::lock_guard<std::mutex> lock(call->mutex);
  if (call->done) return true;
  call->givenUp = true;
  ++g_callsInProgress;
  thread.Abandon();
  return false;
}

const char* kNoThread = "No thread could be started for the database call";

int OpenSession(Session& s, const std::string& dataSource, const std::string& userId, const std::string& password,
                int loginTimeout, std::string& text) {
  SQLHENV env = SharedEnvironment(text);
  if (env == SQL_NULL_HENV) return kDBFailed;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &s.dbc);
  if (!SQL_SUCCEEDED(rc)) {
    s.dbc = SQL_NULL_HDBC;
    text = Diagnostics(SQL_HANDLE_ENV, env, "SQLAllocHandle", rc);
    return kDBFailed;
  }
  // A driver that does not support the attribute says so here; the wait stays bounded anyway.
  SQLSetConnectAttr(s.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(loginTimeout)), 0);
  rc = SQLConnect(s.dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSource.c_str())), SQL_NTS,
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(userId.c_str())), SQL_NTS,
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    text = Diagnostics(SQL_HANDLE_DBC, s.dbc, "SQLConnect", rc);
    return kDBFailed;
  }
  s.connected = true;
  if (!s.autoCommit) {
    rc = SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
      text = Diagnostics(SQL_HANDLE_DBC, s.dbc, "SQLSetConnectAttr", rc);
      return kDBFailed;
    }
  }
  rc = SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.stmt);
  if (!SQL_SUCCEEDED(rc)) {
    s.stmt = SQL_NULL_HSTMT;
    text = Diagnostics(SQL_HANDLE_DBC, s.dbc, "SQLAllocHandle", rc);
    return kDBFailed;
  }
  return kDBOk;
}

bool ParseInteger(const std::string& text, int64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

void EndTransaction(Session& s, bool commit) {
  SQLEndTran(SQL_HANDLE_DBC, s.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
}

void RunStatement(Session& s, const std::string& sql, int direct, int commit, int timeout,
                  const std::vector<vlZTDB_Parameter>& parameters, Outcome& out) {
  SQLFreeStmt(s.stmt, SQL_CLOSE);
  SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
  SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeout)), 0);
  auto failed = [&](const char* call, SQLRETURN rc) {
    out.result = kDBFailed;
    out.text = Diagnostics(SQL_HANDLE_STMT, s.stmt, call, rc);
    if (!s.autoCommit && commit) EndTransaction(s, false);
  };

  // The bound buffers must stay put until the statement has run.
  std::vector<int64_t> numbers(parameters.size());
  std::vector<SQLLEN> lengths(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    const vlZTDB_Parameter& p = parameters[i];
    auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (p.number && ParseInteger(p.text, &numbers[i])) {
      lengths[i] = 0;
      rc = SQLBindParameter(s.stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &numbers[i], 0,
                            &lengths[i]);
    } else {
      lengths[i] = static_cast<SQLLEN>(p.text.size());
      SQLSMALLINT type = p.text.size() > kShortTextLimit ? SQL_LONGVARCHAR : SQL_VARCHAR;
      rc = SQLBindParameter(s.stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, type, p.text.empty() ? 1 : p.text.size(), 0,
                            const_cast<char*>(p.text.data()), static_cast<SQLLEN>(p.text.size()), &lengths[i]);
    }
    if (!SQL_SUCCEEDED(rc)) return failed("SQLBindParameter", rc);
  }

  auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data()));
  auto length = static_cast<SQLINTEGER>(sql.size());
  SQLRETURN rc;
  if (direct) {
    rc = SQLExecDirect(s.stmt, text, length);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return failed("SQLExecDirect", rc);
  } else {
    rc = SQLPrepare(s.stmt, text, length);
    if (!SQL_SUCCEEDED(rc)) return failed("SQLPrepare", rc);
    rc = SQLExecute(s.stmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return failed("SQLExecute", rc);
  }
  SQLLEN rows = 0;
  if (SQL_SUCCEEDED(SQLRowCount(s.stmt, &rows))) out.rows = static_cast<int32_t>(rows);
  SQLSMALLINT columns = 0;
  if (SQL_SUCCEEDED(SQLNumResultCols(s.stmt, &columns))) out.columns = columns;
  SQLFreeStmt(s.stmt, SQL_CLOSE);
  SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
  if (!s.autoCommit && commit) {
    rc = SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      out.result = kDBFailed;
      out.text = Diagnostics(SQL_HANDLE_DBC, s.dbc, "SQLEndTran", rc);
      return;
    }
  }
  out.result = kDBOk;
}

bool HoldsZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

struct vlZTDB_Statement {
  vlZTDB_Connection* connection;
};

struct vlZTDB_Connection {
  std::shared_ptr<Session> session;
  vlZTDB_Statement statement{this};
  bool givenUp = false;  // a statement did not end in time and still holds the session
};

int vlZTDB_Connect(DBCONN* connection, const std::string& dataSource, const std::string& userId,
                   const std::string& password, int autoCommit, DBSTMT* statement, char** errorText,
                   int loginTimeout) {
  if (connection) *connection = nullptr;
  if (statement) *statement = nullptr;
  if (errorText) *errorText = nullptr;
  auto fail = [&](int result, const std::string& text) {
    SetText(errorText, text);
    return result;
  };
  if (!connection) return fail(kDBFailed, "No place for the connection was given");
  if (dataSource.empty()) return fail(kDBFailed, "No data source name was given");
  if (HoldsZeroByte(dataSource) || HoldsZeroByte(userId) || HoldsZeroByte(password))
    return fail(kDBFailed, "The data source name, user ID or password holds a zero byte");
  if (loginTimeout < 1) loginTimeout = kDBLoginTimeout;
  if (g_callsInProgress.load() >= kDBMaxCallsInProgress)
    return fail(kDBBusy, "Earlier database calls are still waiting for their servers; no new connection is made "
                         "until they end");

  auto session = std::make_shared<Session>();
  session->autoCommit = autoCommit != 0;
  auto outcome = std::make_shared<Outcome>();
  bool started = false;
  bool ended = RunBounded(
      [session, outcome, dataSource, userId, password, loginTimeout] {
        outcome->result = OpenSession(*session, dataSource, userId, password, loginTimeout, outcome->text);
      },
      loginTimeout + kDBGraceSeconds, &started);
  if (!started) return fail(kDBFailed, kNoThread);
  if (!ended)
    return fail(kDBTimedOut, "The data source " + dataSource + " did not answer within " +
                                 std::to_string(loginTimeout + kDBGraceSeconds) +
                                 " seconds; the connection attempt was given up");
  if (outcome->result != kDBOk) return fail(outcome->result, outcome->text);
  auto* open = new vlZTDB_Connection;
  open->session = std::move(session);
  *connection = open;
  if (statement) *statement = &open->statement;
  return kDBOk;
}

int vlZTDB_Execute(DBCONN connection, const std::string& sql, int direct, int commit, int32_t* rowCount,
                   int32_t* columnCount, DBSTMT statement, char** errorText, int timeout,
                   const std::vector<vlZTDB_Parameter>& parameters) {
  if (rowCount) *rowCount = 0;
  if (columnCount) *columnCount = 0;
  if (errorText) *errorText = nullptr;
  auto fail = [&](int result, const std::string& text) {
    SetText(errorText, text);
    return result;
  };
  if (!connection) return fail(kDBFailed, "No connection was given");
  if (statement && statement->connection != connection)
    return fail(kDBFailed, "The statement handle belongs to another connection");
  if (connection->givenUp)
    return fail(kDBBusy, "An earlier statement on this connection did not finish in time; the connection is no "
                         "longer used");
  if (parameters.size() > 32767) return fail(kDBFailed, "The statement has more parameters than ODBC can bind");
  if (sql.size() > 0x7FFFFFFF) return fail(kDBFailed, "The statement is too long for ODBC");
  if (timeout < 1) timeout = kDBStatementTimeout;

  auto outcome = std::make_shared<Outcome>();
  bool started = false;
  bool ended = RunBounded(
      [session = connection->session, outcome, sql, direct, commit, timeout, parameters] {
        RunStatement(*session, sql, direct, commit, timeout, parameters, *outcome);
      },
      timeout + kDBGraceSeconds, &started);
  if (!started) return fail(kDBFailed, kNoThread);
  if (!ended) {
    connection->givenUp = true;
    return fail(kDBTimedOut, "The statement did not finish within " + std::to_string(timeout + kDBGraceSeconds) +
                                 " seconds and was given up");
  }
  if (rowCount) *rowCount = outcome->rows;
  if (columnCount) *columnCount = outcome->columns;
  if (outcome->result != kDBOk) return fail(outcome->result, outcome->text);
  return kDBOk;
}

void vlZTDB_FreeText(char* text) { delete[] text; }

int vlZTDB_Disconnect(DBCONN connection, int commit, int /*reserved*/, char** errorText) {
  if (errorText) *errorText = nullptr;
  if (!connection) return kDBOk;
  std::shared_ptr<Session> session = std::move(connection->session);
  bool givenUp = connection->givenUp;
  delete connection;
  if (givenUp) return kDBOk;  // the statement's thread holds the session and frees it
  // Ending the transaction and saying goodbye may wait for the server too.
  auto outcome = std::make_shared<Outcome>();
  outcome->result = kDBOk;
  bool started = false;
  bool ended = RunBounded(
      [session = std::move(session), outcome, commit]() mutable {
        if (!session->autoCommit) {
          SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, session->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
          if (!SQL_SUCCEEDED(rc)) {
            outcome->result = kDBFailed;
            outcome->text = Diagnostics(SQL_HANDLE_DBC, session->dbc, "SQLEndTran", rc);
          }
        }
        session.reset();
      },
      kDBLoginTimeout + kDBGraceSeconds, &started);
  if (started && ended && outcome->result != kDBOk) SetText(errorText, outcome->text);
  return kDBOk;
}

int vlZTDB_CallsInProgress() { return g_callsInProgress.load(); }

}  // namespace vlzt
