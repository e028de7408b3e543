// support/vlZTDB.h
// The database library of both programs: statements run on an ODBC data source through the
// unixODBC driver manager. Every call that waits for the database server is bounded in time,
// also with drivers that do not honour the ODBC time-out attributes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vlzt {

struct vlZTDB_Connection;
struct vlZTDB_Statement;
// An open connection, and the statement handle that comes with it.
using DBCONN = vlZTDB_Connection*;
using DBSTMT = vlZTDB_Statement*;

// Results of the calls below.
inline constexpr int kDBOk = 0;
inline constexpr int kDBFailed = 1;     // the driver manager or the driver refused; see the text
inline constexpr int kDBTimedOut = 2;   // the server did not answer in time; the call was given up
inline constexpr int kDBBusy = 3;       // too many earlier calls are still waiting for their servers

// Default time-outs in seconds.
inline constexpr int kDBLoginTimeout = 15;
inline constexpr int kDBStatementTimeout = 60;
// How long a call may run past its time-out before it is given up. The driver gets this long
// to end the call itself, which gives the better error text, where it honours the time-out.
inline constexpr int kDBGraceSeconds = 5;
// Calls given up whose threads may still be waiting for their servers at once; further
// connections are refused (kDBBusy) until some of them end.
inline constexpr int kDBMaxCallsInProgress = 4;

// A value bound to one "?" of a statement, in order. With `number` set and a text that is a
// whole number in 64 bits, the value is bound as an integer; otherwise as text, byte for byte.
struct vlZTDB_Parameter {
  std::string text;
  bool number = false;
};

// Connects to the data source `dataSource` with `userId` and `password` (either may be empty:
// the data source's own settings apply). `autoCommit` 1 makes every statement commit by
// itself; 0 leaves that to vlZTDB_Execute and vlZTDB_Disconnect. The login waits at most
// `loginTimeout` seconds (values below 1 mean kDBLoginTimeout) plus kDBGraceSeconds.
// Returns kDBOk with `*connection` and `*statement` (may be null) set, or another result with
// both null and `*errorText` (may be null) set to a text that is never empty, built from the
// driver's diagnostic records ("[SQLSTATE] message"); release it with vlZTDB_FreeText.
int vlZTDB_Connect(DBCONN* connection, const std::string& dataSource, const std::string& userId,
                   const std::string& password, int autoCommit, DBSTMT* statement, char** errorText,
                   int loginTimeout = kDBLoginTimeout);

// Runs `sql` on the connection with `parameters` bound to its "?" markers in order. `direct`
// 1 runs the text at once, 0 prepares it first. `commit` 1 commits after success (rolls back
// after failure) when the connection does not commit by itself. `rowCount` and `columnCount`
// (may be null) receive the rows the statement changed and the columns of its result, which
// is not kept. `statement` is the one vlZTDB_Connect gave, or null. The statement may run
// `timeout` seconds (values below 1 mean kDBStatementTimeout) plus kDBGraceSeconds; a
// statement given up leaves the connection unusable: only vlZTDB_Disconnect remains.
// Returns kDBOk, or another result with `*errorText` set as for vlZTDB_Connect.
int vlZTDB_Execute(DBCONN connection, const std::string& sql, int direct, int commit,
                   int32_t* rowCount, int32_t* columnCount, DBSTMT statement, char** errorText,
                   int timeout, const std::vector<vlZTDB_Parameter>& parameters = {});

// Releases an error text of this library (null is allowed).
void vlZTDB_FreeText(char* text);

// Closes the connection and its statement: `commit` 1 commits what a connection without
// automatic commit has not, 0 rolls it back; `reserved` is 0. A connection whose statement was
// given up is closed by that statement's thread when it ends. Always returns kDBOk;
// `*errorText` (may be null) is set only when ending the transaction failed.
int vlZTDB_Disconnect(DBCONN connection, int commit, int reserved, char** errorText);

// The calls given up that are still waiting for their servers.
int vlZTDB_CallsInProgress();

}  // namespace vlzt
