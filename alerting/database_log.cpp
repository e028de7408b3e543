// alerting/database_log.cpp
#include "alerting/database_log.h"

#include <mutex>
#include <new>

#include "alerting/alert_notification.h"
#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Logs under the same module name as the alert notifications.
constexpr const char* kModule = "vlZTAlertNotification";
constexpr const char* kFailurePrefix = "Unable to write triggered alert to the Alert Database. ";

// The settings of the channel, read at the first alert after the start.
struct Settings {
  // Set once the registry has been read, even when the channel stays off. A disabled channel is
  // therefore not read again until ForgetDatabaseSettings.
  bool read = false;
  bool enabled = false;
  std::string dataSource;
  std::string sql;
  std::string userId;
  std::string password;
};

std::mutex g_mutex;
Settings g_settings;

// Loads the settings at most once, under g_mutex, and returns a copy. Callers then use it without
// holding the lock.
Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings.read) {
    Settings s;
    s.read = true;
    int32_t enabled = 0;
    // EnableDBLogging must be exactly 1 and Database non-empty. Otherwise SQL and the credentials
    // are never read and `enabled` stays false.
    vlZTREG_ReadFlag(kAlertLoggingKey, "EnableDBLogging", &enabled, 0);
    vlZTREG_ReadString(kAlertLoggingKey, "Database", s.dataSource, 256, "");
    if (enabled == 1 && !s.dataSource.empty()) {
      s.enabled = true;
      vlZTREG_ReadString(kAlertLoggingKey, "SQL", s.sql, 520, "");
      // An empty SQL value falls back to kDefaultAlertSQL.
      if (s.sql.empty()) s.sql = kDefaultAlertSQL;
      // Data1 and Data2 are read through vlHlpSvc2 into the user id and password that
      // vlZTDB_Connect receives.
      vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1", s.userId, 256);
      vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data2", s.password, 256);
    }
    // Built in a local and moved in whole, so a reader never sees half-filled settings.
    g_settings = std::move(s);
  }
  return g_settings;
}

// Single and double quotes become spaces, as the rows have always been written.
void ReplaceQuotes(std::string& text) {
  for (char& c : text)
    if (c == '\'' || c == '"') c = ' ';
}

// The end of the quoted text that opens at `open` (the index of the closing quote), with its
// content, doubled quotes made single; npos when it is never closed.
size_t QuotedEnd(const std::string& t, size_t open, std::string& content) {
  // `open` must index a quote character, and the same character closes the text.
  char quote = t[open];
  content.clear();
  for (size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] != quote) {
      content += t[i];
    } else if (i + 1 < t.size() && t[i + 1] == quote) {
      content += quote;
      ++i;
    } else {
      return i;
    }
  }
  return std::string::npos;
}

// A marker is recognised by its "<$$" opening alone.
bool HoldsMarker(const std::string& text) { return text.find("<$$") != std::string::npos; }

}  // namespace

// Walks the template once. SQL text, comments and quoted texts without markers are copied as
// written, and the marker-bearing parts are replaced. The result is built in a local and moved
// into `out` only on success, so `out` is untouched when 0 is returned.
int BuildAlertStatement(int32_t errorType, const std::string& templ, const SubstitutionRecord& record,
                        AlertStatement& out) {
  try {
    AlertStatement result;
    const std::string& t = templ;
    size_t i = 0;
    std::string content;
    std::string value;
    while (i < t.size()) {
      char c = t[i];
      if (c == '\'' || c == '"') {
        size_t end = QuotedEnd(t, i, content);
        if (end == std::string::npos) {
          // Never closed: the statement fails as written, and no value goes into it.
          result.sql.append(t, i, std::string::npos);
          break;
        }
        // A quoted text without markers, such as 'abc', is copied with its quotes.
        if (!HoldsMarker(content)) {
          result.sql.append(t, i, end + 1 - i);
        } else {
          // The whole quoted content is substituted at once. A failure returns 0 before `out`
          // changes.
          if (!SubstituteParamsForString_Dynamic(errorType, content, value, record)) return 0;
          // A single-quoted text becomes one "?" with a text parameter. For example, '<$$TEST>
          // failed' gives ? bound to the check name followed by " failed".
          if (c == '\'') {
            result.sql += '?';
            result.parameters.push_back({value, false});
          } else {
            // A name cannot be a parameter; inside double quotes only a double quote is special.
            result.sql += '"';
            for (char v : value) {
              // NUL bytes are dropped and each double quote is doubled, so the value cannot end
              // the quoted name early.
              if (v == '\0') continue;
              if (v == '"') result.sql += '"';
              result.sql += v;
            }
            result.sql += '"';
          }
        }
        i = end + 1;
      } else if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
        size_t end = t.find('\n', i);
        end = end == std::string::npos ? t.size() : end + 1;
        result.sql.append(t, i, end - i);
        i = end;
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        size_t end = t.find("*/", i + 2);
        end = end == std::string::npos ? t.size() : end + 2;
        result.sql.append(t, i, end - i);
        i = end;
      } else if (t.compare(i, 3, "<$$") == 0) {
        // A marker outside quotes runs to the first '>' after "<$$".
        size_t close = t.find('>', i + 3);
        std::string marker = close == std::string::npos ? std::string() : t.substr(i, close + 1 - i);
        if (marker.empty() || marker.find_first_of("'\"\n") != std::string::npos) {
          // Not a marker this side of a quote or line end; the text stays SQL as written.
          result.sql += c;
          ++i;
          continue;
        }
        // Only the marker itself is substituted. It is bound with the second member true, unlike
        // the quoted-text case.
        if (!SubstituteParamsForString_Dynamic(errorType, marker, value, record)) return 0;
        result.sql += '?';
        result.parameters.push_back({value, true});
        i = close + 1;
      } else {
        result.sql += c;
        ++i;
      }
    }
    out = std::move(result);
    return 1;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "SubstituteParamsForString_Dynamic", "s",
                    "Insufficient memory available to allocate message string");
    return 0;
  }
}

// Each call opens and closes its own connection, so nothing is kept open between alerts.
int WriteToDatabaseFromFile(const std::string& file) {
  Settings settings = CurrentSettings();
  // When the channel is off, returns 0 without connecting.
  if (!settings.enabled) return 0;

  DBCONN connection = nullptr;
  DBSTMT statement = nullptr;
  char* error = nullptr;
  if (vlZTDB_Connect(&connection, settings.dataSource, settings.userId, settings.password, 1, &statement, &error,
                     kAlertDatabaseLoginTimeout) != kDBOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteToDatabaseFromFile", "ss",
                    std::string(kFailurePrefix) + "Unable to connect to the database. ", error);
    vlZTDB_FreeText(error);
    return 0;
  }

  AlertStatement expanded;
  try {
    SubstitutionRecord record;
    int32_t errorType = 0;
    // The errorType read from the file is passed to the substitution in BuildAlertStatement.
    FillSubstitutionRecordFromFile(file, OSNameForm::kShort, record, &errorType);
    // The title keeps its quotes; values never reach the SQL text in any case.
    for (std::string* text : {&record.Message, &record.Info1, &record.Info2, &record.Info3, &record.Source})
      ReplaceQuotes(*text);
    // If expansion fails, the connection is closed and 0 returned without running anything.
    if (!BuildAlertStatement(errorType, settings.sql, record, expanded)) {
      vlZTDB_Disconnect(connection, 0, 0, nullptr);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteAlertFileFromFile", "s",
                    "Insufficient memory available to write Alert File");
    vlZTDB_Disconnect(connection, 0, 0, nullptr);
    return 0;
  }

  ReportRuntimeActivity(kOriginAlertNotify, "ss", "Logging alert to the database ", settings.dataSource);
  int32_t rows = 0;
  int32_t columns = 0;
  // Runs with the parameters bound in the order of the "?" marks. A failure is logged, but 1 is
  // still returned because the statement was attempted.
  if (vlZTDB_Execute(connection, expanded.sql, 1, 1, &rows, &columns, statement, &error,
                     kAlertDatabaseStatementTimeout, expanded.parameters) != kDBOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteToDatabaseFromFile", "ss",
                    std::string(kFailurePrefix) + "Error executing query. ", error);
    vlZTDB_FreeText(error);
  }
  vlZTDB_Disconnect(connection, 0, 0, nullptr);
  return 1;
}

void InstallDatabaseChannel() { SetDatabaseChannel(WriteToDatabaseFromFile); }

// Resets to a default Settings with `read` false, so the next CurrentSettings reads the registry
// again.
void ForgetDatabaseSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = Settings();
}

}  // namespace vlzt
