// monitors/logfile_monitor.cpp
#include "monitors/logfile_monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

#include "alerting/automatic_responses.h"
#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "monitors/date_tokens.h"
#include "monitors/keywords.h"
#include "monitors/log_lines.h"
#include "monitors/phrase_scanner.h"
#include "monitors/recent_duplicates.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folder_watch.h"
#include "platform/sync.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTLogFile";
constexpr int32_t kDefaultPollInterval = 10;
// The shortest time between two passes started by changes to the files.
constexpr std::chrono::milliseconds kChangeGap{10};

// Written by VerifyLogFiles and read by WriteFragment, which runs from a separate call given an
// output stream.
std::atomic<int> g_checksLoaded{0};
LatestRecords g_latest;

// One ring for all files, built on first use; each test passes it the file name with the line.
RecentDuplicates& Duplicates() {
  static RecentDuplicates ring;
  return ring;
}

int32_t PollInterval() {
  // Read once per process; a failed read or a value of zero or less gives 10, which VerifyLogFiles
  // uses as seconds.
  static const int32_t interval = [] {
    int32_t value = kDefaultPollInterval;
    if (vlZTREG_ReadNumber(kProductKey, "LogFilePollInterval", &value) != 0 || value <= 0)
      value = kDefaultPollInterval;
    return value;
  }();
  return interval;
}

void Log(int level, const char* function, const std::string& text) {
  vlZTLog_Message(level, 0, nullptr, kModule, function, "s", text);
}

bool Stopping() { return ServiceState().StopServerEvent.IsSet(); }

void Alert(MonitoredLogFile& entry, const Check& check, std::string_view text) {
  ReportRuntimeActivity(kOriginLogFileMonitor, "s", "Entry is configured for alerting");
  std::string appName = "Log File " + entry.FileName;
  std::string line(text);
  std::string response;
  // Only two results lead to a notice: kNoResponse sends the line as it is; kResponseRan does so
  // only when running actions are to be notified and a response text came back. The web record is
  // kept whatever the result.
  int result = RunSpecifiedActions(4, static_cast<uint32_t>(check.AlertLevel), check.ActionToTake, check.Name, line,
                                   check.Reboot, check.Command, check.Name.c_str(), appName.c_str(), nullptr,
                                   &response);
  if (result == kNoResponse) {
    std::string message = line;
    NotifyError(4, static_cast<uint32_t>(check.AlertLevel), check.ActionToTake, check.Name, appName, message,
                appName.c_str(), entry.FileName.c_str(), check.Name.c_str(), 0);
  } else if (result == kResponseRan && ServiceState().NotifyRunningActions != 0 && !response.empty()) {
    std::string message =
        "The following error was detected in the " + check.Name + " (Log File). " + response + ". " + line + " ...";
    // The notice reports a response that ran, so it is marked as one.
    NotifyError(4, static_cast<uint32_t>(check.AlertLevel), check.ActionToTake, check.Name, appName, message,
                appName.c_str(), entry.FileName.c_str(), check.Name.c_str(), 1);
  }
  if (ServiceState().EnableWebReports == 1) AddLatestLogRecord(check.Name, line);
}

// Tests one line against the checks of its file; the first check that passes takes it.
void TestLine(MonitoredLogFile& entry, std::string_view line) {
  CheckMatcher& matcher = *entry.Matcher;
  // Every index Scan yields is tried in order and each that passes alerts; a check must have its
  // And-includes met (exactly 1), then not be a recent duplicate, then not be excluded, so the
  // duplicate test runs before exclusion.
  for (size_t n : matcher.Scan(line)) {
    const Check& check = entry.Checks[n];
    if (matcher.Includes(n, check.And) != 1) continue;
    if (Duplicates().IsRecentDuplicate(entry.FileName, line) != 0) {
      ReportRuntimeActivity(kOriginLogFileMonitor, "s",
                            "Inbound text already alerted within timeframe - it will be ignored");
      continue;
    }
    if (matcher.Excludes(n) != 0) continue;
    Alert(entry, check, line);
  }
}

// True for an empty view too; the same bytes count as blank as in the reader, so runs skip the
// lines Next would.
bool Blank(std::string_view bytes) { return bytes.find_first_not_of(" \r\n") == std::string_view::npos; }

// One line of a run (its bytes with the line feed, ending at file offset `end`): skipped
// when blank, else reported and, when the sieve kept it, tested as Next would give it.
void TakeRunLine(MonitoredLogFile& entry, std::string_view bytes, uint64_t end, bool kept) {
  if (Blank(bytes)) return;
  // Set before the line is tested; the caller sets it again from the reader after the whole run.
  entry.Position = static_cast<int64_t>(end);
  ReportRuntimeActivity(kOriginLogFileMonitor, "ss", "Entry found in log file ", entry.FileName);
  if (!kept) return;
  // Read as Next reads it: a CR LF ending becomes one line feed; the thread-local string keeps its
  // storage from line to line.
  if (bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r') {
    static thread_local std::string line;
    line.assign(bytes.substr(0, bytes.size() - 2));
    line += '\n';
    TestLine(entry, line);
  } else {
    TestLine(entry, bytes);
  }
}

// The lines of a run starting at file offset `offset`: only those the sieve keeps are
// built and tested, unless a console wants to hear of every line.
void TakeRun(MonitoredLogFile& entry, std::string_view run, uint64_t offset) {
  static thread_local std::vector<LineSieve::Line> kept;
  // kept is thread-local so its storage is reused; SieveLines replaces its contents with the kept
  // lines in run order.
  entry.Matcher->SieveLines(run, kept);
  // Without a listener only kept lines are touched: a line left out could not pass an include
  // test, so skipping it loses no alert.
  if (!ActivityWanted()) {
    for (const LineSieve::Line& l : kept)
      TakeRunLine(entry, run.substr(l.begin, l.end - l.begin), offset + l.end, true);
    return;
  }
  // next walks kept in step with the lines, both being in run order: for lines [0,100) and
  // [100,150) with only [100,150) kept, the first is reported untested and the second tested.
  size_t next = 0;
  for (size_t at = 0; at < run.size();) {
    size_t end = run.find('\n', at);
    end = end == std::string_view::npos ? run.size() : end + 1;
    bool isKept = next < kept.size() && kept[next].begin == at;
    if (isKept) ++next;
    TakeRunLine(entry, run.substr(at, end - at), offset + end, isKept);
    at = end;
  }
}

void WriteFragment(std::ostream& out) {
  ReportRuntimeActivity(kOriginLogFileMonitor, "s", "Generating web data");
  WriteMonitorFragment(out, g_checksLoaded.load() != 0, g_latest, "images/File.bmp", "Latest Logged Records ...",
                       {{"Log File", 216}, {"Message Text", 510}});
}

}  // namespace

void InitLogFile(MonitoredLogFile& entry) {
  ReportRuntimeActivity(kOriginLogFileMonitor, "ss", "Initialising monitoring for the log file ", entry.FileName);
  auto file = platform::ReadOnlyFile::Open(entry.FileName);
  // Reading starts after the last whole line already there, so earlier lines are not alerted; a
  // missing file starts at 0 and is read from its first line once it appears.
  entry.Position = file ? static_cast<int64_t>(FindEndOffset(*file, 0, true)) : 0;
  // At detail level the log shows where reading starts: lines written before this point are
  // not alerted.
  if (file)
    vlZTLog_Message(5, 0, nullptr, kModule, "InitLogFile", "ssss", "Monitoring the log file ", entry.FileName,
                    " from offset ", std::to_string(entry.Position));
  else
    vlZTLog_Message(5, 0, nullptr, kModule, "InitLogFile", "sss", "Monitoring the log file ", entry.FileName,
                    ", not there yet, from its first line");
}

void CheckLatestLogFileMessages(MonitoredLogFile& entry) {
  uint32_t error = 0;
  auto file = platform::ReadOnlyFile::Open(entry.FileName, &error);
  if (!file) {
    // A file that has gone (deleted, or renamed away by log rotation) is read from its first
    // line once it is there again, as a file missing at the start is: its old place means
    // nothing in a new file.
    if ((error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) &&
        (entry.Position != 0 || entry.LastSize != 0)) {
      entry.Position = 0;
      entry.LastSize = 0;
      vlZTLog_Message(3, 0, nullptr, kModule, "CheckLatestLogFileMessages", "sss", "The log file ", entry.FileName,
                      " is no longer there. It will be read from its first line once it is there again");
    }
    return;
  }
  int64_t size = file->Size();
  // A negative size counts as 0, which against a non-zero LastSize looks like a shrink and resets
  // the position.
  if (size < 0) size = 0;
  bool reset = false;
  // Example: LastSize 5000 and size now 1200 means the file was cut or replaced; the position
  // jumps to the end of its whole lines, and the lines already in it are not alerted.
  if (size < entry.LastSize) {
    ReportRuntimeActivity(kOriginLogFileMonitor, "sss", "The Log File ", entry.FileName,
                          " has been changed. Repositioning scan");
    reset = true;
  } else if (entry.Position > size) {
    reset = true;  // the read position lies beyond the end of the file
  }
  entry.LastSize = size;
  if (reset) {
    vlZTLog_Message(2, 0, nullptr, kModule, "CheckLatestLogFileMessages", "sss", "Warning: The log file ",
                    entry.FileName, " has been reset. Monitoring will continue from the new location");
    entry.Position = static_cast<int64_t>(FindEndOffset(*file, 0, true));
    return;
  }
  static thread_local std::string line;
  // Built once per entry, on the first pass that finds the file, and kept in the entry for later
  // passes.
  if (!entry.Matcher) entry.Matcher = std::make_shared<CheckMatcher>(entry.Checks, true);
  // A fresh reader each pass, since a reader stops reading at the end it first meets.
  LogLineReader reader(*file, static_cast<uint64_t>(entry.Position));
  while (true) {
    if (Stopping()) {
      Log(3, "CheckLatestLogFileMessages", "The Tavish Monitor is being shutdown");
      return;
    }
    // Runs of ordinary lines are sieved whole; a long or unfinished line is read by Next.
    std::string_view run;
    uint64_t runOffset = 0;
    if (reader.NextRun(run, runOffset)) {
      TakeRun(entry, run, runOffset);
      // Stored after each run, so a stop between runs keeps the progress made.
      entry.Position = static_cast<int64_t>(reader.Position());
      continue;
    }
    LogLineReader::Result r = reader.Next(line);
    if (r == LogLineReader::kEnd) {
      entry.Position = static_cast<int64_t>(reader.Position());
      return;
    }
    // Position stays at the end of the last line taken, so the next pass reads again from there.
    if (r == LogLineReader::kError) return;
    if (r == LogLineReader::kTooLong) {
      vlZTLog_Message(2, 0, nullptr, kModule, "CheckLatestLogFileMessages", "sss",
                      "Warning: The log record exceeds the maximum permitted limit in the file ", entry.FileName,
                      ". Continuing from the end of file");
      // The rest of the file is skipped: reading goes on after its last non-blank piece, an
      // unfinished last line included.
      entry.Position = static_cast<int64_t>(FindEndOffset(*file, reader.Position(), false));
      return;
    }
    entry.Position = static_cast<int64_t>(reader.Position());
    ReportRuntimeActivity(kOriginLogFileMonitor, "ss", "Entry found in log file ", entry.FileName);
    TestLine(entry, line);
  }
}

// Read at fixed places: two digits at 0 and 3 (day and month, day first when the format is 1),
// four at 6 for the year, two at 11 and 14 for hour and minute; a field past the end reads 0.
int32_t MinutesUntil(const std::string& dateText) {
  // Read once under StatusLock; a failed read or 0 gives 1.
  static int32_t dateFormat = 0;
  {
    std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
    if (dateFormat == 0) {
      int32_t value = 1;
      if (vlZTREG_ReadNumber(kProductKey, "DateFormat", &value) != 0 || value == 0) value = 1;
      dateFormat = value;
    }
  }
  auto field = [&](size_t pos, size_t len) {
    return pos < dateText.size() ? std::atoi(dateText.substr(pos, len).c_str()) : 0;
  };
  int first = field(0, 2), second = field(3, 2);
  // A first field of 0, non-numeric text included, means no wait.
  if (first == 0) return 0;
  std::tm when{};
  when.tm_mday = dateFormat == 1 ? first : second;
  when.tm_mon = (dateFormat == 1 ? second : first) - 1;
  when.tm_year = field(6, 4) - 1900;
  when.tm_hour = field(11, 2);
  when.tm_min = field(14, 2);
  int64_t target = platform::CalendarTime(when);
  int64_t diff = target - platform::CurrentTime();
  // Whole minutes, rounded down; a time already past gives 0.
  return diff > 0 ? static_cast<int32_t>(diff / 60) : 0;
}

// Example: a poll of 10 seconds with 6 left to midnight returns 6 and sets rollover, so the next
// poll comes at midnight and dated files get their new names; with 600 left it returns 10.
int32_t NextPollInterval(int32_t anyDated, int32_t& rollover) {
  rollover = 0;
  int32_t poll = PollInterval();
  if (!anyDated) return poll;
  int64_t now = platform::CurrentTime();
  std::tm t = platform::LocalTime(now);
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  // The last second of today plus one is the coming midnight.
  int64_t toMidnight = platform::CalendarTime(t) + 1 - now;
  if (poll < toMidnight) return poll;
  rollover = 1;
  return static_cast<int32_t>(toMidnight);
}

void AddLatestLogRecord(const std::string& name, const std::string& text) { g_latest.Add(name, "", text); }

bool GetLatestLogRecord(size_t index, LatestRecord& record) { return g_latest.Get(index, record); }

void VerifyLogFiles(std::ostream* out) {
  // With a stream only the web fragment is written; the monitor loop runs only when no stream is
  // given.
  if (out) return WriteFragment(*out);
  if (!WaitAtStartGate()) return;
  ServiceStateRecord& state = ServiceState();

  ReportRuntimeActivity(kOriginLogFileMonitor, "s", "Retrieving configuration details");
  SetDateTokenExpander(ExpandDateTokens);
  std::vector<MonitoredLogFile> list;
  int32_t dated = 0;
  // The number of checks loaded; 0 ends the monitor.
  g_checksLoaded = LoadLogFileChecks(list, dated);
  if (g_checksLoaded.load() == 0) {
    ReportRuntimeActivity(kOriginLogFileMonitor, "s", "No configuration details specified or disabled");
    Log(3, "VerifyLogFiles", "There are no monitoring tasks to perform. The Log File Monitor will close");
    SetConfigStatus(kLogFilesSection, kNoConfigValues);
    return;
  }

  std::string startOn;
  vlZTREG_ReadString(kProductKey, "StartMonitoringOn", startOn, 100, "");
  if (!startOn.empty()) {
    int32_t minutes = MinutesUntil(startOn);
    if (minutes > 0) {
      vlZTLog_Message(3, 0, nullptr, kModule, "VerifyLogFiles", "sss", "Waiting until ", startOn,
                      " before monitoring commences");
      // Wait returns true when the stop event is set, ending the monitor before it starts.
      if (state.StopServerEvent.Wait(static_cast<uint32_t>(minutes) * 60000u)) return;
      Log(3, "VerifyLogFiles", "Server timed start completed. Monitoring continues ...");
    }
  }

  // Files are watched before they are positioned, so that no line written in between waits
  // for the poll; files that cannot be watched are read at every poll only.
  platform::ManualResetEvent changed;
  uint32_t error = 0;
  std::unique_ptr<platform::FileWatch> watch = platform::FileWatch::Open(&changed, &error);
  if (!watch)
    vlZTLog_Message(2, 0, nullptr, kModule, "VerifyLogFiles", "sl",
                    "Warning: Changes to the log files cannot be watched; they are read at every poll. Error: ",
                    static_cast<int32_t>(error));
  // The last error per file, so the same error is logged once and not at every poll; a rollover
  // clears it so an error for the new name is logged again.
  std::vector<uint32_t> watchErrors(list.size(), 0);
  // The file's index in list is its watch id, which TakeChanged hands back.
  auto watchFile = [&](size_t n) {
    if (!watch) return;
    uint32_t rc = watch->Add(static_cast<int>(n), list[n].FileName);
    if (rc != 0 && rc != watchErrors[n])
      vlZTLog_Message(3, 0, nullptr, kModule, "VerifyLogFiles", "sssl", "The log file ", list[n].FileName,
                      " cannot be watched for changes and is read at every poll. Error: ", static_cast<int32_t>(rc));
    watchErrors[n] = rc;
  };
  for (size_t n = 0; n < list.size(); ++n) watchFile(n);
  for (MonitoredLogFile& entry : list) InitLogFile(entry);

  using Clock = std::chrono::steady_clock;
  std::vector<int> changedFiles;
  std::vector<bool> due(list.size());
  // Starts at the clock's epoch, so the first change pass is never delayed.
  Clock::time_point lastChangePass{};
  while (true) {
    int32_t rollover = 0;
    const int32_t wait = NextPollInterval(dated, rollover);
    const Clock::time_point pollAt = Clock::now() + std::chrono::seconds(wait);
    // Until the poll is due, files are read as soon as they change.
    bool poll = false;
    while (!poll) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pollAt - Clock::now()).count();
      // 0 is the stop event, 1 a change; any other value is taken as the poll coming due.
      int which = platform::WaitForAny({&state.StopServerEvent, &changed},
                                       static_cast<uint32_t>(std::max<int64_t>(left, 0)));
      if (which == 0) {
        Log(3, "VerifyLogFiles", "The Tavish Monitor is being shutdown");
        g_latest.Clear();
        return;
      }
      if (which != 1) {
        poll = true;
        break;
      }
      // A file written line by line wakes the monitor at most every kChangeGap, so that
      // lines arriving together are read together.
      auto since = Clock::now() - lastChangePass;
      // If the stop event fires during this pause, continue goes back to WaitForAny, which then
      // returns 0.
      if (since < kChangeGap &&
          state.StopServerEvent.Wait(static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(kChangeGap - since).count() + 1)))
        continue;
      // Reset before the changed files are taken, so a change noted after this signals again.
      changed.Reset();
      changedFiles.clear();
      // When TakeChanged returns true every file is read, else only those it named; indices
      // outside the list are ignored.
      bool everyFile = watch->TakeChanged(changedFiles);
      std::fill(due.begin(), due.end(), everyFile);
      for (int n : changedFiles)
        if (n >= 0 && static_cast<size_t>(n) < due.size()) due[static_cast<size_t>(n)] = true;
      for (size_t n = 0; n < list.size(); ++n) {
        if (!due[n]) continue;
        CheckLatestLogFileMessages(list[n]);
        if (Stopping()) break;
      }
      lastChangePass = Clock::now();
    }
    // At each poll every file is read, whether watched or not.
    for (size_t n = 0; n < list.size(); ++n) {
      MonitoredLogFile& entry = list[n];
      CheckLatestLogFileMessages(entry);
      if (Stopping()) {
        Log(3, "VerifyLogFiles", "The Tavish Monitor is being shutdown");
        g_latest.Clear();
        return;
      }
      // At midnight a dated file gets its new name, is watched under it and positioned at the end
      // of its whole lines; LastSize is cleared afterwards so the old file's size is not compared
      // with the new one's.
      if (rollover && entry.Dated) {
        std::string name;
        ExpandDateTokens(entry.Pattern, name, 260);
        entry.FileName = name;
        if (watch) watch->Remove(static_cast<int>(n));
        watchErrors[n] = 0;
        watchFile(n);
        InitLogFile(entry);
        entry.LastSize = 0;
      } else {
        // Again at every poll: a folder made since, or watched again after it was replaced.
        watchFile(n);
      }
    }
  }
}

}  // namespace vlzt
