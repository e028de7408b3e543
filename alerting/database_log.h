// alerting/database_log.h
// The database channel: every delivered alert becomes a row of the administrators' own table,
// inserted through an ODBC data source with a statement template of their choosing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "alerting/substitution.h"
#include "support/vlZTDB.h"

namespace vlzt {

// The statement template used when SQL is empty.
inline constexpr const char* kDefaultAlertSQL =
    "INSERT INTO Velmora_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
    "('<$$TIMELOGGED>', <$$ALERTLEVEL>, '<$$SERVER>', '<$$TEST>', '<$$ERROR>')";

// The login time-out of the channel's connections, in seconds; each statement may run 60.
inline constexpr int kAlertDatabaseLoginTimeout = 15;
inline constexpr int kAlertDatabaseStatementTimeout = 60;

// Inserts the stored message `file` as a row: the settings below AlertLogging are read at the
// first call and kept for the life of the process (with EnableDBLogging off or no Database
// named, the channel stays off until the process starts again); each call connects, runs the
// expanded SQL template and disconnects. Returns 1 when the statement was attempted (its
// failure is logged), 0 when database logging is off or the connection failed (logged).
int WriteToDatabaseFromFile(const std::string& file);

// Makes WriteToDatabaseFromFile the database channel of TriggerAlertFromFile.
void InstallDatabaseChannel();

// Forgets the settings read at the first call, so the next call reads them again as the first
// call after a start does (tests).
void ForgetDatabaseSettings();

// A statement template expanded for one alert: the SQL to run, with a "?" wherever the
// template had a quoted text holding place-markers or a place-marker outside quotes, and the
// values of those "?" in order.
struct AlertStatement {
  std::string sql;
  std::vector<vlZTDB_Parameter> parameters;
};

// Expands the place-markers of `templ` for an alert of `errorType` so that no value becomes
// SQL: a quoted text ('...') that holds markers becomes one text parameter holding the text
// expanded; a marker outside quotes becomes one parameter (bound as a number when its value
// is a whole number); a marker inside a quoted name ("...") is expanded with its double quotes
// doubled; markers inside comments stay as they are. Returns 1, or 0 (logged) when memory runs
// out.
int BuildAlertStatement(int32_t errorType, const std::string& templ, const SubstitutionRecord& record,
                        AlertStatement& out);

}  // namespace vlzt
