// utility/check_record.cpp
#include "utility/check_record.h"

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// EventLogNames reads each subkey name of this key as an event log name.
constexpr const char* kEventLogsKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

}  // namespace

QString LogTypeText(int logType) {
  static constexpr const char* kTexts[kLogTypeCount] = {"Application Event Log", "System Event Log",
                                                        "Security Event Log",    "Text Log File",
                                                        "Memory Mapped Log File", "Windows Event Log"};
  // The array is sized by kLogTypeCount and ordered like CheckLogType. A value outside 0 to 5
  // gives an empty text.
  return logType >= 0 && logType < kLogTypeCount ? kTexts[logType] : "";
}

bool IsEventLogType(int logType) {
  return logType == kApplicationLog || logType == kSystemLog || logType == kSecurityLog ||
         logType == kWindowsEventLog;
}

std::string StandardLogName(int logType) {
  switch (logType) {
    case kApplicationLog:
      return "Application";
    case kSystemLog:
      return "System";
    case kSecurityLog:
      return "Security";
    default:
      return "";
  }
}

std::vector<QString> EventTypeTexts(int logType) {
  if (logType == kSecurityLog) return {"Success Audit", "Failed Audit"};
  if (IsEventLogType(logType)) return {"Error", "Warning", "Information"};
  // File types 3 and 4 get an empty list, so they offer no event types.
  return {};
}

QString ResponseText(int response) {
  static constexpr const char* kTexts[kResponseCount] = {"No Response - Alert Only", "No Response - Log Only",
                                                         "Reboot the Server",        "Run a Command",
                                                         "Run a VBScript",           "Start a Service"};
  return response >= 0 && response < kResponseCount ? kTexts[response] : "";
}

// These are positions 3 to 5: run a command, run a VBScript and start a service.
bool ResponseNeedsCommand(int response) { return response >= 3 && response <= 5; }

// Finds the single bit by a linear search; for example, 8 gives position 3. A value of 0, or one
// with two bits set such as 3, matches nothing and falls back to position 0.
int AlertLevelPosition(int32_t alertLevel) {
  for (int position = 0; position < kAlertLevelCount; ++position)
    if (alertLevel == AlertLevelBit(position)) return position;
  return 0;
}

// This is the inverse of AlertLevelPosition: position 9 gives 512. A position out of range gives
// bit 1, the same level-1 fallback.
int32_t AlertLevelBit(int position) { return position >= 0 && position < kAlertLevelCount ? 1 << position : 1; }

std::vector<std::string> EventLogNames() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  // If the key cannot be opened, the list comes back empty. The key is closed before the names are
  // filtered, and accepted names are moved out of keys.
  if (vlZTREG_OpenKey(kEventLogsKey, kRegReadEnumerate, &key) != 0) return names;
  std::vector<std::string> keys;
  platform::RegEnumKeys(key, &keys);
  vlZTREG_CloseKey(key);
  // A key whose name could be no log (imported by hand) is not offered.
  for (std::string& name : keys)
    if (platform::IsValidEventLogName(name)) names.push_back(std::move(name));
  return names;
}

}  // namespace vlzt
