// utility/check_record.h
// A monitored log check as the utility edits it: the fields of one "Log%d" key below LOGS,
// the texts of its lists (log types, event types, responses, alert levels), and the event
// logs of the configured server that a "Windows Event Log" check may name.
#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace vlzt {

struct CheckRecord {
  bool allPhrases = false;    // "And": every include phrase must be present
  int32_t eventTypeIndex = -1;  // "EventType" - 1; below 0 when no event type is asked for
  std::string eventId;        // "EventID"
  std::string source;         // "Source"
  std::string file;           // "File": the event log's name or the log file's path
  std::string name;           // "Name"
  int32_t logType = 0;        // "LogType"
  int32_t response = 0;       // "ActionToTake"
  bool enabled = false;       // "Enabled"
  int32_t alertLevel = 0;     // "AlertLevel": one bit, 1 to 512
  std::string command;        // "Command"
  std::vector<std::string> includes;  // "KeyWordInclude1", 2, ...
  std::vector<std::string> excludes;  // "KeyWordExclude1", 2, ...
};

// Log types, in the order of the editor's list; the stored "LogType" is the position.
enum CheckLogType : int32_t {
  kApplicationLog = 0,
  kSystemLog = 1,
  kSecurityLog = 2,
  kTextLogFile = 3,
  kMemoryMappedLogFile = 4,
  kWindowsEventLog = 5,
};
inline constexpr int kLogTypeCount = 6;
QString LogTypeText(int logType);
// True for the types that name an event log (0, 1, 2 and 5), false for log files.
bool IsEventLogType(int logType);
// The event log a standard type always names ("Application" ...); empty for types 3 to 5.
std::string StandardLogName(int logType);
// The event types a check of `logType` may ask for, in list order (stored as position + 1).
std::vector<QString> EventTypeTexts(int logType);

// Responses of the page's list; the stored "ActionToTake" is the position. The list shows
// the last one (start a service) only when a stored check has it.
inline constexpr int kListedResponses = 5;
inline constexpr int kResponseCount = 6;
QString ResponseText(int response);
// Responses 3 and 4 run the command field, 5 starts the service it names.
bool ResponseNeedsCommand(int response);

inline constexpr int kAlertLevelCount = 10;
// The list position of a stored level bit; any value that is not one of the ten bits is
// level 1 (position 0).
int AlertLevelPosition(int32_t alertLevel);
int32_t AlertLevelBit(int position);

// Names of the event logs of the configured server, in the order they were made.
std::vector<std::string> EventLogNames();

}  // namespace vlzt
