// monitors/check_config.cpp
#include "monitors/check_config.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {

namespace {

constexpr size_t kPathSize = 260;  // File, EventID, Source
constexpr size_t kNameSize = 256;  // Name, Command

// What adding one check came to; the loaders count kAdded and kNoMemory.
enum class AddResult { kAdded, kNoFile, kNoMemory };

// How the two monitors differ while loading.
struct Kind {
  const char* module;
  const char* section;
  const char* configFunction;
  const char* groupFunction;
};
constexpr Kind kEventLogKind{"vlZTEventLog", kEventLogsSection, "AddEventLogConfig",
                             "AddEventLogKeywordGroup"};
constexpr Kind kLogFileKind{"vlZTLogFile", kLogFilesSection, "AddLogFileConfig",
                            "AddLogFileKeywordGroup"};

std::mutex expanderMutex;
DateTokenExpander dateTokenExpander;

bool IsEventLogType(int32_t type) { return type == 0 || type == 1 || type == 2 || type == 5; }
bool IsLogFileType(int32_t type) { return type == 3 || type == 4 || type == 6 || type == 7; }

// A value written into the status file stays on its line, whatever the registry held.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string CheckKeyPath(int n) { return std::string(kLogsKey) + "\\Log" + std::to_string(n); }

// The File value without its enclosing double quotes. Only a closing quote is removed, so an
// unclosed quote does not cost the path its last character, and a lone quote gives "".
std::string Unquote(const std::string& file) {
  if (file.empty() || file[0] != '"') return file;
  std::string inner = file.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.pop_back();
  return inner;
}

// The decimal number `text` holds (blanks around it allowed); false for anything else.
bool ParseDecimal(const std::string& text, int32_t* value) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  int64_t number = 0;
  for (size_t i = begin; i <= end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
    if (number > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

// The narrowing values of an event-log check whose first reads (`typeRc`, `idRc`,
// `sourceRc`) found another type: read as meant where that is plain, else the check is
// disabled. A mistyped value read as missing would let the check pass every record.
void MendNarrowingValues(Check& check, const std::string& checkKeyPath, int n, int typeRc, int idRc,
                         int sourceRc) {
  const std::string who = check.Name.empty() ? "Log" + std::to_string(n) : check.Name;
  auto warn = [&](const std::string& text) {
    vlZTLog_Message(kLogWarning, 0, nullptr, kEventLogKind.module, kEventLogKind.groupFunction, "ssss",
                    "Warning: The keyword group/resource ", who, ": ", text);
  };
  auto disable = [&](const char* value) {
    if (!check.Disabled.empty()) return;
    check.Disabled = std::string("The value ") + value + " of this check has the wrong type";
    vlZTLog_Message(kLogError, 0, nullptr, kEventLogKind.module, kEventLogKind.groupFunction, "sssss",
                    "The value ", value, " of the keyword group/resource ", who,
                    " has the wrong type. The check is disabled until the value is corrected");
  };
  if (typeRc == platform::kErrorInvalidData) {
    std::string text;
    int32_t number = 0;
    if (vlZTREG_ReadString(checkKeyPath, "EventType", text, kPathSize) == 0 && ParseDecimal(text, &number)) {
      check.EventType = number;
      warn("the value EventType is a text; it is used as the number " + std::to_string(number));
    } else {
      disable("EventType");
    }
  }
  if (idRc == platform::kErrorInvalidData) {
    int32_t number = 0;
    if (vlZTREG_ReadNumber(checkKeyPath, "EventID", &number) == 0) {
      check.EventID = std::to_string(static_cast<uint32_t>(number));
      warn("the value EventID is a number; it is used as the text " + check.EventID);
    } else {
      disable("EventID");
    }
  }
  if (sourceRc == platform::kErrorInvalidData) disable("Source");
}

// Reads the check into a new Check appended to `checks`.
int AddKeywordGroup(std::vector<Check>& checks, const std::string& checkKeyPath, int n,
                    const Kind& kind, bool eventLog) {
  try {
    Check check;
    vlZTREG_ReadFlag(checkKeyPath, "And", &check.And, 0);
    int typeRc = eventLog ? vlZTREG_ReadNumber(checkKeyPath, "EventType", &check.EventType, 0) : 0;
    vlZTREG_ReadNumber(checkKeyPath, "ActionToTake", &check.ActionToTake, 0);
    vlZTREG_ReadNumber(checkKeyPath, "AlertLevel", &check.AlertLevel, 0);
    vlZTREG_ReadString(checkKeyPath, "Command", check.Command, kNameSize, "");
    vlZTREG_ReadString(checkKeyPath, "Name", check.Name, kNameSize, "");
    if (eventLog) {
      int idRc = vlZTREG_ReadString(checkKeyPath, "EventID", check.EventID, kPathSize, "");
      int sourceRc = vlZTREG_ReadString(checkKeyPath, "Source", check.Source, kPathSize, "");
      MendNarrowingValues(check, checkKeyPath, n, typeRc, idRc, sourceRc);
    }
    check.Reboot = check.ActionToTake == 2 ? 1 : 0;

    const std::string subKey = "Log" + std::to_string(n);
    if (LoadKeywords(subKey, "KeywordInclude", check.IncludeKeywords) > 0) {
      LoadKeywords(subKey, "KeywordExclude", check.ExcludeKeywords);
    } else {
      vlZTLog_Message(2, 0, nullptr, kind.module, kind.groupFunction, "sss",
                      "There are no keywords defined for the keyword group/resource ",
                      check.Name, ". The check will be ignored");
      SetConfigStatus(kind.section, kNoKeywordError);
    }
    checks.push_back(std::move(check));
    return 1;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kind.module, kind.groupFunction, "s",
                    "Insufficient memory to allocate Event Log keyword group");
    SetConfigStatus(kind.section, kPermanentError);
    return 0;
  }
}

void LogNoMemoryForEntry(const Kind& kind) {
  vlZTLog_Message(1, 0, nullptr, kind.module, kind.configFunction, "s",
                  "Insufficient memory to allocate Event Log configuration");
  SetConfigStatus(kind.section, kPermanentError);
}

AddResult AddEventLog(std::vector<MonitoredEventLog>& list, const std::string& checkKeyPath,
                      int n) {
  std::string file;
  if (vlZTREG_ReadString(checkKeyPath, "File", file, kPathSize) != 0) return AddResult::kNoFile;
  size_t at = 0;
  while (at < list.size() && !EqualsIgnoreCase(list[at].Name, file)) ++at;
  const bool created = at == list.size();
  if (created) {
    try {
      list.emplace_back();
      list.back().Name = file;
    } catch (const std::bad_alloc&) {
      if (list.size() > at) list.pop_back();
      LogNoMemoryForEntry(kEventLogKind);
      return AddResult::kNoMemory;
    }
  }
  if (!AddEventLogKeywordGroup(list[at], checkKeyPath, n)) {
    if (created) list.pop_back();  // an entry without checks would be opened for nothing
    return AddResult::kNoMemory;
  }
  return AddResult::kAdded;
}

AddResult AddLogFile(std::vector<MonitoredLogFile>& list, const std::string& checkKeyPath,
                     int n) {
  std::string file;
  if (vlZTREG_ReadString(checkKeyPath, "File", file, kPathSize) != 0) return AddResult::kNoFile;
  // The raw value against the stored pattern: a quoted or variable name never joins. File
  // names differ in letter case here ("Case.log" is not "case.log"), so they match exactly.
  size_t at = 0;
  while (at < list.size() && list[at].Pattern != file) ++at;
  const bool created = at == list.size();
  if (created) {
    try {
      MonitoredLogFile entry;
      entry.Pattern = platform::ExpandEnvironmentStrings(Unquote(file)).substr(0, kPathSize - 1);
      vlZTREG_ReadNumber(checkKeyPath, "LogType", &entry.LogType, 0);
      DateTokenExpander expand;
      {
        std::lock_guard<std::mutex> lock(expanderMutex);
        expand = dateTokenExpander;
      }
      std::string dated;
      if (expand && expand(entry.Pattern, dated, kPathSize)) {
        entry.Dated = 1;
        entry.FileName = dated.substr(0, kPathSize - 1);
      } else {
        entry.FileName = entry.Pattern;
      }
      list.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
      if (list.size() > at) list.pop_back();
      LogNoMemoryForEntry(kLogFileKind);
      return AddResult::kNoMemory;
    }
  }
  if (!AddLogFileKeywordGroup(list[at], checkKeyPath, n)) {
    if (created) list.pop_back();
    return AddResult::kNoMemory;
  }
  return AddResult::kAdded;
}

// The loading loop both monitors share: "Log1", "Log2", ... up to the first without LogType.
template <typename Entry, typename Add>
int LoadChecks(std::vector<Entry>& list, bool (*ofKind)(int32_t), Add add) {
  int count = 0;
  for (int n = 1;; ++n) {
    const std::string keyPath = CheckKeyPath(n);
    int32_t type = 0;
    if (vlZTREG_ReadNumber(keyPath, "LogType", &type) != 0) break;
    if (!ofKind(type)) continue;
    int32_t enabled = 0;
    if (vlZTREG_ReadNumber(keyPath, "Enabled", &enabled) != 0 || enabled != 1) continue;
    // A check memory ran out for still counts, so the monitor reports PermanentError rather
    // than an empty configuration; one without File is simply not there.
    if (add(list, keyPath, n) != AddResult::kNoFile) ++count;
  }
  return count;
}

}  // namespace

std::string ConfigStatusFilePath() {
  return platform::JoinPath(ServiceState().Home,
                            std::string("vlZTConfigStatus") + "_" + "LOG" + ".err");
}

int LoadEventLogChecks(std::vector<MonitoredEventLog>& list) {
  return LoadChecks(list, IsEventLogType, AddEventLog);
}

int LoadLogFileChecks(std::vector<MonitoredLogFile>& list, int32_t& dated) {
  int count = LoadChecks(list, IsLogFileType, AddLogFile);
  dated = 0;
  for (const MonitoredLogFile& entry : list)
    if (entry.Dated) dated = 1;
  return count;
}

int AddEventLogConfig(std::vector<MonitoredEventLog>& list, const std::string& checkKeyPath,
                      int n) {
  return AddEventLog(list, checkKeyPath, n) == AddResult::kAdded ? 1 : 0;
}

int AddLogFileConfig(std::vector<MonitoredLogFile>& list, const std::string& checkKeyPath,
                     int n) {
  return AddLogFile(list, checkKeyPath, n) == AddResult::kAdded ? 1 : 0;
}

int AddEventLogKeywordGroup(MonitoredEventLog& entry, const std::string& checkKeyPath, int n) {
  return AddKeywordGroup(entry.Checks, checkKeyPath, n, kEventLogKind, true);
}

int AddLogFileKeywordGroup(MonitoredLogFile& entry, const std::string& checkKeyPath, int n) {
  return AddKeywordGroup(entry.Checks, checkKeyPath, n, kLogFileKind, false);
}

void SetConfigStatus(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  platform::WritePrivateProfileString(section.c_str(), key.c_str(), "1", ConfigStatusFilePath());
}

void ReportCheckProblem(const std::string& section, int& counter, const std::string& logName,
                        const std::string& reason) {
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  const bool eventLogs = EqualsIgnoreCase(section, kEventLogsSection);
  bool (*ofKind)(int32_t) = eventLogs                                      ? IsEventLogType
                            : EqualsIgnoreCase(section, kLogFilesSection) ? IsLogFileType
                                                                          : nullptr;
  if (!ofKind) return;
  // Event-log names ignore letter case; file paths do not.
  auto sameLog = [eventLogs](const std::string& a, const std::string& b) {
    return eventLogs ? EqualsIgnoreCase(a, b) : a == b;
  };
  const std::string file = ConfigStatusFilePath();
  // The whole list, as the loaders see it: a check without File does not hide later ones.
  for (int n = 1;; ++n) {
    const std::string keyPath = CheckKeyPath(n);
    int32_t type = 0;
    if (vlZTREG_ReadNumber(keyPath, "LogType", &type) != 0) break;
    std::string logFile;
    if (vlZTREG_ReadString(keyPath, "File", logFile, kPathSize) != 0) continue;
    if (!ofKind(type) || !sameLog(logFile, logName)) continue;
    // Stays disabled until someone enables it again in the utility.
    vlZTREG_WriteFlag(keyPath, "Enabled", 0);
    std::string name;
    // An empty title would end the list the status page shows, hiding the ones after it.
    if (vlZTREG_ReadString(keyPath, "Name", name, kNameSize) != 0 || name.empty()) continue;
    ++counter;
    const std::string number = std::to_string(counter);
    platform::WritePrivateProfileString(section.c_str(), ("Title" + number).c_str(),
                                        OneLine(name).c_str(), file);
    platform::WritePrivateProfileString(section.c_str(), ("Reason" + number).c_str(),
                                        OneLine(reason).c_str(), file);
  }
}

int ReportDisabledChecks(std::vector<MonitoredEventLog>& list, int& counter) {
  int removed = 0;
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  const std::string file = ConfigStatusFilePath();
  for (MonitoredEventLog& entry : list) {
    for (const Check& check : entry.Checks) {
      if (check.Disabled.empty()) continue;
      ++removed;
      // An empty title would end the list the status page shows, hiding the ones after it.
      if (check.Name.empty()) continue;
      ++counter;
      const std::string number = std::to_string(counter);
      platform::WritePrivateProfileString(kEventLogsSection, ("Title" + number).c_str(), OneLine(check.Name).c_str(),
                                          file);
      platform::WritePrivateProfileString(kEventLogsSection, ("Reason" + number).c_str(),
                                          OneLine(check.Disabled).c_str(), file);
    }
    std::erase_if(entry.Checks, [](const Check& check) { return !check.Disabled.empty(); });
  }
  // A log left without checks would be opened for nothing.
  std::erase_if(list, [](const MonitoredEventLog& entry) { return entry.Checks.empty(); });
  return removed;
}

void SetDateTokenExpander(DateTokenExpander expander) {
  std::lock_guard<std::mutex> lock(expanderMutex);
  dateTokenExpander = std::move(expander);
}

}  // namespace vlzt
