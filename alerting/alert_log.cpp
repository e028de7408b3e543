// alerting/alert_log.cpp
#include "alerting/alert_log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/machine_root.h"
#include "platform/system.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Keeps two records of delivered alerts. One is the alert log: a nine-line header followed by one
// padded, tab-separated line per alert. The other is the administrator's alert data file, with one
// templated line per alert. AppendAlertLog with flag 1 creates the log when it is missing and sets
// the append counter so that the next append trims; later appends write straight to the end until
// the counter reaches kAppendsBetweenTrims. A trim writes a fresh header, the newest records
// (selected with CountAlertLogRecords and RewriteAlertLog) and the new record to a temporary file,
// and a rename then puts that file in the log's place, all under g_mutex.
constexpr const char* kModule = "vlZTAlertNotification";
// Appends that go straight to the end between trims. Flag 1 sets the counter to this value, so the
// first append after preparing trims.
constexpr int kAppendsBetweenTrims = 50;
// The number of lines Header() writes: blank, monitor, version, blank, computer line, rule, blank,
// column titles, blank.
constexpr long kHeaderLines = 9;

// Process-wide state of the alert log. Only the alert-notification thread appends; the
// lock just keeps other callers (tests, the utility) safe.
std::mutex g_mutex;
int g_appendCounter = 0;
int32_t g_maxStoredMsgs = 0;  // 0 until read

// Reads MaxStoredMsgs from the product key on the first call or when asked to reread; a failed
// read or a value of 0 or less gives 50.
int32_t MaxStoredMsgs(bool reread) {
  if (reread || g_maxStoredMsgs <= 0) {
    int32_t max = 0;
    if (vlZTREG_ReadNumber(kProductKey, "MaxStoredMsgs", &max) != 0 || max <= 0) max = 50;
    g_maxStoredMsgs = max;
  }
  return g_maxStoredMsgs;
}

// Rebuilt on every trim, so the computer-name line follows the current ServiceState.
std::string Header() {
  std::string h = "\r\n";
  h += "Monitor: Velmora Tavish Log Monitor\r\n";
  h += "Version: 4.3\r\n";
  h += "\r\n";
  h += "Recent Alerts generated from " + ServiceState().ComputerName + " will be listed below\r\n";
  h += std::string(74, '-') + "\r\n";
  h += "\r\n";
  char columns[128];
  std::snprintf(columns, sizeof columns, "%-19s\t%-30s\tDetails or Message\r\n", "Date/Time",
                "Error Source/Check Title");
  h += columns;
  h += "\r\n";
  return h;
}

std::string Padded(const std::string& text, size_t width) {
  // Text already at or beyond `width` is left whole, not cut, so a long title pushes the next
  // column along.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RecordLine(const std::string& time, const std::string& title, const std::string& message) {
  return Padded(time, 19) + "\t" + Padded(title, 30) + "\t" + message + "\r\n";
}

// Returns the stream's state after the write, so an earlier failure on `out` also gives false.
bool WriteAll(std::ofstream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.good();
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  // Uses the error_code overload, so a missing temporary file or a failed removal throws nothing.
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string AlertLogPath() { return platform::JoinPath(ServiceState().DataDirectory, "AlertLog.txt"); }

int AppendAlertLog(const std::string& file, int flag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string logPath = AlertLogPath();
  if (flag == 1) {
    ReportRuntimeActivity(kOriginAlertNotify, "ss", "Initialising alert log ", logPath);
    g_appendCounter = kAppendsBetweenTrims;
    MaxStoredMsgs(true);
    std::error_code ec;
    // An existing log is kept as it is; only a missing one gets a header.
    if (std::filesystem::exists(logPath, ec)) return 1;
    std::ofstream log(logPath, std::ios::binary | std::ios::app);
    if (!log.is_open() || !WriteAll(log, Header())) {
      vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "sss", "Unable to open the Alert Log ",
                      logPath, ". One or more entries may be missing");
      return 0;
    }
    return 1;
  }

  ReportRuntimeActivity(kOriginAlertNotify, "ss", "Appending alert details to ", logPath);
  {
    // Checks that the stored message opens before any field is read, so an unreadable file gives
    // no record rather than one made of N/A fields.
    std::ifstream probe(file, std::ios::binary);
    if (!probe.is_open()) {
      vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "sss", "Unable to open the Alert file ",
                      file, ". No entry will be written");
      return 0;
    }
  }
  std::string record;
  try {
    // Time and title are cut to their record limits, while the message is read whole; any field
    // missing from the file reads as N/A.
    record = RecordLine(ReadStoredText(file, "Time", "N/A", kRecordTimeLimit),
                        ReadStoredText(file, "ErrorTitle", "N/A", kRecordTextLimit),
                        ReadStoredText(file, "Message", "N/A"));
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "s",
                    "Insufficient memory available to write Alert File");
    return 0;
  }

  // For example, after preparing the counter is 50, so the first append makes it 51 and trims. The
  // counter is then 0, appends 1 to 49 go to the end, and the 50th trims again.
  if (++g_appendCounter < kAppendsBetweenTrims) {
    std::ofstream log(logPath, std::ios::binary | std::ios::app);
    if (!log.is_open() || !WriteAll(log, record)) {
      vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "sss", "Unable to open the Alert Log ",
                      logPath, ". One or more entries may be missing");
      return 0;
    }
    return 1;
  }

  // Trim: the header, the newest records and the new one go to a temporary file that then
  // replaces the log in one rename.
  g_appendCounter = 0;
  // The process id in the name keeps this temporary file apart from one another process might
  // write beside the same log.
  std::string tempPath = logPath + "." + std::to_string(platform::ProcessId()) + ".tmp";
  std::ofstream temp(tempPath, std::ios::binary | std::ios::trunc);
  if (!temp.is_open()) {
    vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "sss", "Unable to open the Alert log ",
                    tempPath, ". One or more entries will be missing");
    return 0;
  }
  WriteAll(temp, Header());
  std::ifstream log(logPath, std::ios::binary);
  if (log.is_open()) {
    long n = CountAlertLogRecords(log);
    long max = MaxStoredMsgs(false);
    long first = n < max ? kHeaderLines + 1 : n - max + kHeaderLines + 2;
    // Counting read to the end of the file, so the flags are cleared before rewinding; otherwise
    // the copy would read nothing.
    log.clear();
    log.seekg(0);
    // A memory failure in either pass drops the temporary file and leaves the log untouched.
    if (n < 0 || !RewriteAlertLog(log, temp, first)) {
      temp.close();
      RemoveQuietly(tempPath);
      return 0;
    }
    log.close();
  }
  // When no log could be opened, the new log holds just the header and this record.
  WriteAll(temp, record);
  temp.close();
  std::error_code ec;
  // The rename happens only when every write to the temporary file succeeded. A failed write or a
  // failed rename leaves the old log in place and removes the temporary file.
  if (!temp.fail()) std::filesystem::rename(tempPath, logPath, ec);
  if (temp.fail() || ec) {
    vlZTLog_Message(1, 0, nullptr, kModule, "AppendAlertLog", "sss", "Unable to open the Alert log ",
                    tempPath, ". One or more entries will be missing");
    RemoveQuietly(tempPath);
    return 0;
  }
  return 1;
}

long CountAlertLogRecords(std::ifstream& log) {
  try {
    long lines = 0;
    std::string line;
    while (std::getline(log, line)) ++lines;
    // Counts every line whatever its length; a log shorter than its header gives a negative count.
    return lines - kHeaderLines;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "CountAlertLogRecords", "s",
                    "Insufficient memory available to count Alert Log records");
    return -1;
  }
}

int RewriteAlertLog(std::ifstream& log, std::ofstream& temp, long firstLine) {
  try {
    long number = 0;
    std::string line;
    while (std::getline(log, line)) {
      if (++number < firstLine) continue;
      // getline keeps the '\r' of each CRLF line, so adding '\n' restores the line ending; a last
      // line without one gains it.
      line += '\n';
      if (!WriteAll(temp, line)) return 0;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "RewriteAlertLog", "s",
                    "Insufficient memory available to count Alert Log records");
    return 0;
  }
}

int WriteAlertFileFromFile(const std::string& file) {
  int32_t enabled = 0;
  // Alert logging must be exactly 1 and AlertDataFile must be non-empty; otherwise nothing is
  // written and 1 is returned as success.
  vlZTREG_ReadFlag(kAlertLoggingKey, "EnableAlertLogging", &enabled, 0);
  if (enabled != 1) return 1;
  std::string dataFile;
  vlZTREG_ReadString(kAlertLoggingKey, "AlertDataFile", dataFile, 260, "");
  if (dataFile.empty()) return 1;
  std::string alertString;
  vlZTREG_ReadString(kAlertLoggingKey, "AlertString", alertString, 520, "");
  if (alertString.empty()) alertString = kDefaultAlertString;

  ReportRuntimeActivity(kOriginAlertNotify, "ss", "Logging alert to the file ", dataFile);
  // Opened before the line is built, so an unwritable file is reported before any substitution
  // work.
  std::ofstream out(dataFile, std::ios::binary | std::ios::app);
  if (!out.is_open()) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteAlertFileFromFile", "sss",
                    "Unable to write triggered alert to the Alert File ", dataFile,
                    ". The Alert was not written");
    return 0;
  }
  std::string line;
  try {
    SubstitutionRecord record;
    int32_t errorType = 0;
    // The record is filled from the stored message with the short OS name form, and the error type
    // it reports is passed on to the template expansion.
    FillSubstitutionRecordFromFile(file, OSNameForm::kShort, record, &errorType);
    if (!SubstituteParamsForString_Dynamic(errorType, alertString, line, record)) return 0;
    line += "\r\n";
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteAlertFileFromFile", "s",
                    "Insufficient memory available to write Alert File");
    return 0;
  }
  // One write call at the close, so lines of several writers do not interleave.
  if (!WriteAll(out, line)) {
    vlZTLog_Message(1, 0, nullptr, kModule, "WriteAlertFileFromFile", "sss",
                    "Unable to write triggered alert to the Alert File ", dataFile,
                    ". The Alert was not written");
    return 0;
  }
  return 1;
}

}  // namespace vlzt
