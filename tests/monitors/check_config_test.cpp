// tests/monitors/check_config_test.cpp
#include "monitors/check_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/environment.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using Value = std::variant<int32_t, std::string>;
using Values = std::map<std::string, Value>;

// Fixture for the check loaders. Each test gets a scratch service home, so the status file that
// ConfigStatusFilePath names lands inside it. Checks are written as numbered subkeys under
// kLogsKey before a loader or reporter runs on them.
class CheckConfigTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    // Home decides where ConfigStatusFilePath points. The SetConfigStatus test expects scratch()
    // plus "/vlZTConfigStatus_LOG.err", so Status() reads only what the current test wrote.
    ServiceState().Home = scratch();
    // A null expander leaves date tokens unexpanded. It is cleared here and again in TearDown so
    // that the lambda DateTokensGoThroughTheInstalledExpander installs, which captures a local
    // vector, cannot outlive its test.
    SetDateTokenExpander(nullptr);
  }
  void TearDown() override {
    SetDateTokenExpander(nullptr);
    TestRoot::TearDown();
  }

  // Checks live in numbered subkeys, e.g. KeyOf(3) is kLogsKey + "\Log3". The loaders walk the
  // numbers upwards, and the first test shows that a missing number ends the walk.
  static std::string KeyOf(int n) { return std::string(kLogsKey) + "\\Log" + std::to_string(n); }

  // Writes check `n`; an enabled check with one include phrase unless `values` says otherwise.
  void WriteCheck(int n, Values values) {
    // The defaults give a check that loads: Enabled exactly 1 and one include phrase. Values
    // passed in replace these by name or add to them, so a test states only what it varies;
    // Delete() removes a default that a test must not have.
    Values all = {{"Enabled", 1}, {"KeywordInclude1", std::string("error")}};
    for (auto& [name, value] : values) all[name] = value;
    for (auto& [name, value] : all) {
      // The variant's held type picks the registry type: int32_t is written as a number,
      // std::string as text. ASSERT_EQ inside a helper returns only from the helper, so a failed
      // write is reported but the test body goes on.
      if (auto* number = std::get_if<int32_t>(&value))
        ASSERT_EQ(vlZTREG_WriteNumber(KeyOf(n), name, *number), 0);
      else
        ASSERT_EQ(vlZTREG_WriteString(KeyOf(n), name, std::get<std::string>(value)), 0);
    }
  }
  // Writes text whatever the value. It puts text where a number is expected: the loaders read that
  // as a missing value for Enabled, LogType and AlertLevel, and follow the mistyped-values rules
  // for narrowing values.
  void WriteText(int n, const std::string& name, const std::string& text) {
    ASSERT_EQ(platform::RegPutValue(platform::HKEY_LOCAL_MACHINE, KeyOf(n), name,
                                    platform::REG_SZ, platform::RegStringData(text)),
              0);
  }
  // Stores raw bytes with any registry type, for values neither helper can make, such as binary
  // data or multi-string lists.
  void WriteRaw(int n, const std::string& name, uint32_t type, const std::string& data) {
    ASSERT_EQ(platform::RegPutValue(platform::HKEY_LOCAL_MACHINE, KeyOf(n), name, type, data), 0);
  }
  void Delete(int n, const std::string& name) {
    platform::HKEY key = nullptr;
    // The key must already exist, so Delete is only called after WriteCheck has created it.
    ASSERT_EQ(platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, KeyOf(n), platform::KEY_ALL_ACCESS, &key), 0);
    // The result of the delete is not checked.
    platform::RegDeleteValue(key, name);
    platform::RegCloseKey(key);
  }
  // Reads one key of the status profile. The "" default makes an absent key and an empty one look
  // the same, and the tests use that to mean "not reported".
  static std::string Status(const std::string& section, const std::string& key) {
    return platform::GetProfileValue(section, key, "", ConfigStatusFilePath());
  }
  static int32_t Number(int n, const std::string& name) {
    // -1 is returned when the read fails, which tells an absent value apart from the 0 and 1 that
    // ReportCheckProblem leaves in Enabled.
    int32_t value = -1;
    vlZTREG_ReadNumber(KeyOf(n), name, &value);
    return value;
  }
  // True when one line of the program log has the level word, module, function and text.
  static bool Logged(const std::string& level, const std::string& module,
                     const std::string& function, const std::string& text) {
    // The whole current program log is read on each call and matched line by line. The level word,
    // "module function" joined by one space, and the text must all occur on one line, so a match
    // split across two lines does not count.
    std::istringstream log(testing::ReadFile(vlZTLog_CurrentFile()));
    for (std::string line; std::getline(log, line);)
      if (line.find(level) != std::string::npos &&
          line.find(module + " " + function) != std::string::npos &&
          line.find(text) != std::string::npos)
        return true;
    return false;
  }
  // Keeps the order in which the loader attached the checks, so comparing these lists also checks
  // that order.
  static std::vector<std::string> Names(const std::vector<Check>& checks) {
    std::vector<std::string> out;
    for (const Check& check : checks) out.push_back(check.Name);
    return out;
  }
};

using Strings = std::vector<std::string>;

// Log1, Log2 and Log4 exist but Log3 does not, so the walk stops after Log2. The result 2 counts
// loaded checks, and check "four" is never read.
TEST_F(CheckConfigTest, ListEndsAtTheFirstCheckWithoutLogType) {
  WriteCheck(1, {{"LogType", 1}, {"File", std::string("System")}, {"Name", std::string("one")}});
  WriteCheck(2, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("two")}});
  WriteCheck(4, {{"LogType", 1}, {"File", std::string("System")}, {"Name", std::string("four")}});
  std::vector<MonitoredEventLog> list;
  // The return value counts loaded checks, not log entries; here each check has a log of its own,
  // so both are 2.
  EXPECT_EQ(LoadEventLogChecks(list), 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Names(list[0].Checks), (Strings{"one"}));
  EXPECT_EQ(Names(list[1].Checks), (Strings{"two"}));

  // A LogType that is not a number reads as missing and ends the list too.
  WriteText(2, "LogType", "0");
  // With Log2's LogType now text, the walk ends at Log2 and only check "one" is loaded.
  std::vector<MonitoredEventLog> again;
  EXPECT_EQ(LoadEventLogChecks(again), 1);
}

// Event log names join without regard to letter case, in order of first appearance: "System",
// "Application", "SYSTEM", "system" give two entries. LogType 1 and 5 both count as event logs
// here, and an entry keeps the spelling of the check that made it.
TEST_F(CheckConfigTest, ChecksOfOneLogShareOneEntryInRegistryOrder) {
  WriteCheck(1, {{"LogType", 1}, {"File", std::string("System")}, {"Name", std::string("a")}});
  WriteCheck(2, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("b")}});
  WriteCheck(3, {{"LogType", 1}, {"File", std::string("SYSTEM")}, {"Name", std::string("c")}});
  WriteCheck(4, {{"LogType", 5}, {"File", std::string("system")}, {"Name", std::string("d")}});
  std::vector<MonitoredEventLog> list;
  // Four checks are loaded and counted although they share two entries.
  EXPECT_EQ(LoadEventLogChecks(list), 4);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "System");
  EXPECT_EQ(Names(list[0].Checks), (Strings{"a", "c", "d"}));
  EXPECT_EQ(list[1].Name, "Application");
  // A fresh entry has no failure recorded and no open log handle; the loader does not open the
  // log.
  EXPECT_EQ(list[0].Failed, 0);
  EXPECT_EQ(list[0].EventLog, nullptr);
}

// Only Enabled equal to the number 1 loads a check; 0, 2, absent and the text "1" all skip it.
// LogType 8 belongs to neither loader, LogType 3 to the file loader and LogType 2 to the event-log
// loader. Check 8 lacks File and is loaded by neither.
TEST_F(CheckConfigTest, OnlyEnabledChecksOfTheMonitorsKindAreLoadedAndCounted) {
  WriteCheck(1, {{"LogType", 1}, {"File", std::string("System")}, {"Enabled", 0}});
  WriteCheck(2, {{"LogType", 1}, {"File", std::string("System")}, {"Enabled", 2}});
  WriteCheck(3, {{"LogType", 1}, {"File", std::string("System")}});
  Delete(3, "Enabled");
  WriteCheck(4, {{"LogType", 1}, {"File", std::string("System")}});
  WriteText(4, "Enabled", "1");  // not a number: missing
  WriteCheck(5, {{"LogType", 8}, {"File", std::string("System")}});  // neither kind
  WriteCheck(6, {{"LogType", 3}, {"File", std::string("/var/log/a.log")}, {"Name", std::string("file")}});
  WriteCheck(7, {{"LogType", 2}, {"File", std::string("Security")}, {"Name", std::string("sec")}});
  WriteCheck(8, {{"LogType", 1}});  // no File: not there at all

  std::vector<MonitoredEventLog> logs;
  // Of eight checks only "sec" is an enabled event-log check; the others are skipped and not
  // counted.
  EXPECT_EQ(LoadEventLogChecks(logs), 1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Names(logs[0].Checks), (Strings{"sec"}));

  std::vector<MonitoredLogFile> files;
  // Starts at -1, so the expected 0 proves the loader sets the dated count rather than leaving it
  // untouched.
  int32_t dated = -1;
  // With no expander installed no file is dated, so the count is 0.
  EXPECT_EQ(LoadLogFileChecks(files, dated), 1);
  EXPECT_EQ(dated, 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Names(files[0].Checks), (Strings{"file"}));
}

// A disabled check leaves both loaders with nothing: each returns zero, and no entry is created
// for its log.
TEST_F(CheckConfigTest, NothingEnabledLoadsNothing) {
  WriteCheck(1, {{"LogType", 0}, {"File", std::string("Application")}, {"Enabled", 0}});
  std::vector<MonitoredEventLog> logs;
  EXPECT_EQ(LoadEventLogChecks(logs), 0);
  EXPECT_TRUE(logs.empty());
  std::vector<MonitoredLogFile> files;
  int32_t dated = 0;
  EXPECT_EQ(LoadLogFileChecks(files, dated), 0);
}

// Check 1 sets every field, with 300-character texts to show the cuts. Check 2 sets almost nothing
// to show the defaults. Both join the one Security entry in registry order.
TEST_F(CheckConfigTest, EventLogCheckFieldsAndDefaults) {
  WriteCheck(1, {{"LogType", 2},
                 {"File", std::string("Security")},
                 {"Name", std::string(300, 'n')},
                 {"EventType", 1},
                 {"EventID", std::string("529")},
                 {"Source", std::string(300, 's')},
                 {"AlertLevel", 4},
                 {"ActionToTake", 2},
                 {"Command", std::string(300, 'c')},
                 {"And", 1},
                 {"KeywordInclude2", std::string("logon [AND] failure")},
                 {"KeywordExclude1", std::string("test account")}});
  // And 5 is stored as 1, because the flag only tells zero from non-zero.
  WriteCheck(2, {{"LogType", 2}, {"File", std::string("Security")}, {"And", 5}});
  // AlertLevel given as text reads as missing, so the default 0 is kept instead of 8.
  WriteText(2, "AlertLevel", "8");  // not a number: the default
  std::vector<MonitoredEventLog> list;
  ASSERT_EQ(LoadEventLogChecks(list), 2);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].Checks.size(), 2u);

  const Check& full = list[0].Checks[0];
  // Name and Command are cut to 255 characters and Source to 259, each from 300.
  EXPECT_EQ(full.Name, std::string(255, 'n'));
  EXPECT_EQ(full.Command, std::string(255, 'c'));
  EXPECT_EQ(full.Source, std::string(259, 's'));
  EXPECT_EQ(full.EventID, "529");
  EXPECT_EQ(full.EventType, 1);
  EXPECT_EQ(full.AlertLevel, 4);
  EXPECT_EQ(full.ActionToTake, 2);
  // Reboot reads as 1 for this check, whose ActionToTake is 2. The bare check with 0 and the file
  // check below with 3 both have Reboot 0.
  EXPECT_EQ(full.Reboot, 1);
  EXPECT_EQ(full.And, 1);
  // There are two include phrases: the default "error" from KeywordInclude1 plus KeywordInclude2.
  // KeywordExclude1 gives the one exclude phrase.
  EXPECT_EQ(full.IncludeKeywords.size(), 2u);
  EXPECT_EQ(full.ExcludeKeywords.size(), 1u);
  // With And set, every include phrase must match with case ignored, and "[AND]" inside a phrase
  // requires both of its words. "An ERROR: Logon FAILURE" has "error", "logon" and "failure", so
  // the result is 1; "an error" lacks the second phrase, so it is 0.
  EXPECT_EQ(MatchKeywords("An ERROR: Logon FAILURE", full.And, full.IncludeKeywords), 1);
  EXPECT_EQ(MatchKeywords("an error", full.And, full.IncludeKeywords), 0);

  // Absent texts read as "" and absent numbers as 0.
  const Check& bare = list[0].Checks[1];
  EXPECT_EQ(bare.Name, "");
  EXPECT_EQ(bare.Command, "");
  EXPECT_EQ(bare.EventID, "");
  EXPECT_EQ(bare.Source, "");
  EXPECT_EQ(bare.EventType, 0);
  EXPECT_EQ(bare.AlertLevel, 0);
  EXPECT_EQ(bare.ActionToTake, 0);
  EXPECT_EQ(bare.Reboot, 0);
  EXPECT_EQ(bare.And, 1);  // any non-zero flag
  EXPECT_TRUE(bare.ExcludeKeywords.empty());
}

// The event-only values EventType, EventID and Source are written but must stay at their defaults
// on a file check, while ActionToTake and Command are read for both kinds.
TEST_F(CheckConfigTest, LogFileChecksDoNotReadEventFields) {
  WriteCheck(1, {{"LogType", 3},
                 {"File", std::string("/var/log/app.log")},
                 {"EventType", 2},
                 {"EventID", std::string("7036")},
                 {"Source", std::string("src")},
                 {"ActionToTake", 3},
                 {"Command", std::string("run.cmd")}});
  std::vector<MonitoredLogFile> list;
  int32_t dated = 0;
  ASSERT_EQ(LoadLogFileChecks(list, dated), 1);
  const Check& check = list[0].Checks[0];
  EXPECT_EQ(check.EventType, 0);
  EXPECT_EQ(check.EventID, "");
  EXPECT_EQ(check.Source, "");
  EXPECT_EQ(check.ActionToTake, 3);
  EXPECT_EQ(check.Command, "run.cmd");
  EXPECT_EQ(check.Reboot, 0);
  // The entry takes LogType from its check, and its read position and last size start at 0.
  EXPECT_EQ(list[0].LogType, 3);
  EXPECT_EQ(list[0].Position, 0);
  EXPECT_EQ(list[0].LastSize, 0);
}

// A check without include phrases is still loaded and counted, with no phrases at all; its exclude
// phrase is dropped too. The loader sets NoKeywordError in its own section of the status file and
// logs a warning that names the check.
TEST_F(CheckConfigTest, CheckWithoutIncludePhrasesIsLoadedAndRecorded) {
  WriteCheck(1, {{"LogType", 0}, {"File", std::string("Application")},
                 {"Name", std::string("Disk check")}, {"KeywordExclude1", std::string("x")}});
  Delete(1, "KeywordInclude1");
  WriteCheck(2, {{"LogType", 3}, {"File", std::string("/tmp/x.log")}, {"Name", std::string("File check")}});
  // KeywordInclude2 without KeywordInclude1 counts as no phrases, because the numbered phrases are
  // read from 1 and stop at the first gap.
  Delete(2, "KeywordInclude1");
  WriteText(2, "KeywordInclude2", "not the first");

  std::vector<MonitoredEventLog> logs;
  ASSERT_EQ(LoadEventLogChecks(logs), 1);
  ASSERT_EQ(logs[0].Checks.size(), 1u);
  EXPECT_TRUE(logs[0].Checks[0].IncludeKeywords.empty());
  EXPECT_TRUE(logs[0].Checks[0].ExcludeKeywords.empty());
  EXPECT_EQ(Status("EventLogs", "NoKeywordError"), "1");
  // Only the event-log loader has run so far, so the LogFiles section has no flag yet.
  EXPECT_EQ(Status("LogFiles", "NoKeywordError"), "");
  EXPECT_TRUE(Logged("WARN", "vlZTEventLog", "AddEventLogKeywordGroup",
                     "There are no keywords defined for the keyword group/resource Disk check. "
                     "The check will be ignored"));

  std::vector<MonitoredLogFile> files;
  int32_t dated = 0;
  // The file check is loaded although it has no phrases.
  ASSERT_EQ(LoadLogFileChecks(files, dated), 1);
  EXPECT_EQ(Status("LogFiles", "NoKeywordError"), "1");
  EXPECT_TRUE(Logged("WARN", "vlZTLogFile", "AddLogFileKeywordGroup",
                     "There are no keywords defined for the keyword group/resource File check. "
                     "The check will be ignored"));
}

// A File value becomes a pattern in two steps. First, a leading double quote and a closing one are
// dropped; an unclosed quote loses only the leading one. Then %NAME% is expanded with the name's
// case ignored, and unknown names are kept. With no expander installed, FileName equals Pattern
// and nothing is dated.
TEST_F(CheckConfigTest, LogFileNamesUnquotedAndExpanded) {
  // The last argument 1 overwrites any value already in the environment.
  setenv("VLZT_TEST_LOGS", "/srv/logs", 1);
  struct Case {
    std::string file;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"/var/log/plain.log", "/var/log/plain.log"},
      {"\"/var/log/with space.log\"", "/var/log/with space.log"},
      {"\"/var/log/unclosed.log", "/var/log/unclosed.log"},
      {"\"", ""},
      {"\"\"", ""},
      {"%VLZT_TEST_LOGS%/app.log", "/srv/logs/app.log"},
      {"\"%vlzt_test_logs%/q.log\"", "/srv/logs/q.log"},
      {"%VLZT_NOT_SET_ANYWHERE%/a.log", "%VLZT_NOT_SET_ANYWHERE%/a.log"},
  };
  // Case i is written as check i+1, so list index i maps back to case i when each value gets its
  // own entry.
  for (size_t i = 0; i < cases.size(); ++i)
    WriteCheck(static_cast<int>(i) + 1, {{"LogType", 3}, {"File", cases[i].file}});
  std::vector<MonitoredLogFile> list;
  int32_t dated = 0;
  ASSERT_EQ(LoadLogFileChecks(list, dated), static_cast<int>(cases.size()));
  // Both quote-only values give "", but the raw "\"\"" is not "" so it gets its own entry.
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list[i].Pattern, cases[i].pattern) << cases[i].file;
    EXPECT_EQ(list[i].FileName, cases[i].pattern) << cases[i].file;
    EXPECT_EQ(list[i].Dated, 0);
  }
  unsetenv("VLZT_TEST_LOGS");
}

// A check joins an entry when its raw File equals that entry's Pattern, the value after unquoting
// and expansion. Trace: 1 makes entry 0 and 2 joins it; 3 makes entry 1 with the unquoted pattern;
// 4's quoted raw value differs from that pattern, so it gets entry 2; 5's unquoted value equals
// entry 1's pattern and joins it. Then 6 makes entry 3 "/srv/logs/d.log", 7 gets entry 4, and 8
// joins entry 3.
TEST_F(CheckConfigTest, LogFileEntriesJoinOnTheRawValueAgainstThePattern) {
  setenv("VLZT_TEST_LOGS", "/srv/logs", 1);
  WriteCheck(1, {{"LogType", 3}, {"File", std::string("/var/log/App.log")}, {"Name", std::string("1")}});
  // LogType 6 here and LogType 4 for check 5 are loaded by this loader just like 3.
  WriteCheck(2, {{"LogType", 6}, {"File", std::string("/var/log/App.log")}, {"Name", std::string("2")}});
  WriteCheck(3, {{"LogType", 3}, {"File", std::string("\"/var/log/b c.log\"")}, {"Name", std::string("3")}});
  WriteCheck(4, {{"LogType", 3}, {"File", std::string("\"/var/log/b c.log\"")}, {"Name", std::string("4")}});
  WriteCheck(5, {{"LogType", 4}, {"File", std::string("/var/log/b c.log")}, {"Name", std::string("5")}});
  WriteCheck(6, {{"LogType", 3}, {"File", std::string("%VLZT_TEST_LOGS%/d.log")}, {"Name", std::string("6")}});
  WriteCheck(7, {{"LogType", 3}, {"File", std::string("%VLZT_TEST_LOGS%/d.log")}, {"Name", std::string("7")}});
  WriteCheck(8, {{"LogType", 3}, {"File", std::string("/srv/logs/d.log")}, {"Name", std::string("8")}});
  std::vector<MonitoredLogFile> list;
  int32_t dated = 0;
  ASSERT_EQ(LoadLogFileChecks(list, dated), 8);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(Names(list[0].Checks), (Strings{"1", "2"}));
  EXPECT_EQ(list[0].LogType, 3);  // the first check's
  EXPECT_EQ(Names(list[1].Checks), (Strings{"3", "5"}));
  EXPECT_EQ(Names(list[2].Checks), (Strings{"4"}));
  EXPECT_EQ(Names(list[3].Checks), (Strings{"6", "8"}));
  EXPECT_EQ(Names(list[4].Checks), (Strings{"7"}));
  unsetenv("VLZT_TEST_LOGS");
}

// Paths of log files differ in letter case on this platform, names of event logs do not.
TEST_F(CheckConfigTest, FilePathsMatchExactlyAndEventLogNamesIgnoreCase) {
  // "/srv/Case.log" and "/srv/case.log" make two file entries, while "Application" and
  // "APPLICATION" make one event-log entry.
  WriteCheck(1, {{"LogType", 3}, {"File", std::string("/srv/Case.log")}, {"Name", std::string("upper")}});
  WriteCheck(2, {{"LogType", 3}, {"File", std::string("/srv/case.log")}, {"Name", std::string("lower")}});
  WriteCheck(3, {{"LogType", 6}, {"File", std::string("/srv/Case.log")}, {"Name", std::string("upper again")}});
  WriteCheck(4, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("app")}});
  WriteCheck(5, {{"LogType", 5}, {"File", std::string("APPLICATION")}, {"Name", std::string("APP")}});
  std::vector<MonitoredLogFile> files;
  int32_t dated = 0;
  // Three file checks and two event-log checks: each loader counts only its own kinds.
  ASSERT_EQ(LoadLogFileChecks(files, dated), 3);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileName, "/srv/Case.log");
  EXPECT_EQ(Names(files[0].Checks), (Strings{"upper", "upper again"}));
  EXPECT_EQ(files[1].FileName, "/srv/case.log");
  EXPECT_EQ(Names(files[1].Checks), (Strings{"lower"}));
  std::vector<MonitoredEventLog> logs;
  ASSERT_EQ(LoadEventLogChecks(logs), 2);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Names(logs[0].Checks), (Strings{"app", "APP"}));

  // A problem with one file disables the checks of that file only.
  int counter = 0;
  // "/srv/case.log" matches only check 2 exactly, so only its Enabled becomes 0. The counter rises
  // by 1, and the check's name is recorded under the raised counter's number, Title1.
  ReportCheckProblem("LogFiles", counter, "/srv/case.log", "Cannot be read");
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(Number(1, "Enabled"), 1);
  EXPECT_EQ(Number(2, "Enabled"), 0);
  EXPECT_EQ(Number(3, "Enabled"), 1);
  EXPECT_EQ(Status("LogFiles", "Title1"), "lower");
  counter = 0;
  // "application" matches event-log checks 4 and 5 with case ignored, so both are disabled and the
  // counter rises by 2.
  ReportCheckProblem("EventLogs", counter, "application", "Gone");
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(Number(4, "Enabled"), 0);
  EXPECT_EQ(Number(5, "Enabled"), 0);
}

// A narrowing value of the wrong type never reads as missing: read as meant where that is
// plain (with a warning), else the check is disabled, logged and reported.
TEST_F(CheckConfigTest, MistypedNarrowingValuesNeverWidenTheCheck) {
  using platform::RegDwordData;
  using platform::RegStringData;
  // Each case holds one mistyped value: the raw type and bytes written, what the loader should
  // read for EventID and EventType, the Disabled reason (empty for a usable check) and a text the
  // log line must contain.
  struct Case {
    std::string name;
    std::string value;
    uint32_t type;
    std::string data;
    std::string eventId;  // read as
    int32_t eventType;
    std::string disabled;  // the reason, "" when usable
    std::string logged;
  };
  // The explicit length keeps the embedded nulls, giving a list of two strings ended by an empty
  // one, which is how the multi-string type stores a list.
  const std::string multi("a\0b\0\0", 5);
  // A number EventID is used as its decimal text, read as unsigned, so 0xFFFFFFFF gives
  // "4294967295". A text EventType is parsed when it is a number, spaces allowed, in either string
  // type. Words, numbers too large for the field, binary data and lists disable the check. Source
  // accepts neither a number nor a list.
  const std::vector<Case> cases = {
      {"dword id", "EventID", platform::REG_DWORD, RegDwordData(7036), "7036", 0, "",
       "Warning: The keyword group/resource dword id: the value EventID is a number; it is used as the text 7036"},
      {"large dword id", "EventID", platform::REG_DWORD, RegDwordData(0xFFFFFFFFu), "4294967295", 0, "",
       "it is used as the text 4294967295"},
      {"text type", "EventType", platform::REG_SZ, RegStringData(" 2 "), "", 2, "",
       "Warning: The keyword group/resource text type: the value EventType is a text; it is used as the number 2"},
      {"expandable type", "EventType", platform::REG_EXPAND_SZ, RegStringData("3"), "", 3, "",
       "it is used as the number 3"},
      {"wordy type", "EventType", platform::REG_SZ, RegStringData("warning"), "", 0,
       "The value EventType of this check has the wrong type",
       "The value EventType of the keyword group/resource wordy type has the wrong type. The check is disabled"},
      {"huge type", "EventType", platform::REG_SZ, RegStringData("99999999999"), "", 0,
       "The value EventType of this check has the wrong type", "has the wrong type"},
      {"binary type", "EventType", platform::REG_BINARY, std::string("\x02", 1), "", 0,
       "The value EventType of this check has the wrong type", "has the wrong type"},
      {"binary id", "EventID", platform::REG_BINARY, std::string("\x7c\x1b", 2), "", 0,
       "The value EventID of this check has the wrong type", "has the wrong type"},
      {"list id", "EventID", platform::REG_MULTI_SZ, multi, "", 0, "The value EventID of this check has the wrong type",
       "has the wrong type"},
      {"number source", "Source", platform::REG_DWORD, RegDwordData(5), "", 0,
       "The value Source of this check has the wrong type",
       "The value Source of the keyword group/resource number source has the wrong type"},
      {"list source", "Source", platform::REG_MULTI_SZ, multi, "", 0,
       "The value Source of this check has the wrong type", "has the wrong type"},
  };
  // Each case gets its own check n=i+1 in the Application log; WriteRaw then adds the mistyped
  // value on top of WriteCheck's defaults.
  for (size_t i = 0; i < cases.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    WriteCheck(n, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", cases[i].name}});
    WriteRaw(n, cases[i].value, cases[i].type, cases[i].data);
  }
  // A last check with no mistyped value, which must load with no reason set.
  WriteCheck(static_cast<int>(cases.size()) + 1,
             {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("plain")}});
  std::vector<MonitoredEventLog> logs;
  // Disabled checks are still loaded and counted. The reason travels with the check in Disabled
  // until ReportDisabledChecks takes the check out.
  ASSERT_EQ(LoadEventLogChecks(logs), static_cast<int>(cases.size()) + 1);
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs[0].Checks.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Check& check = logs[0].Checks[i];
    const Case& c = cases[i];
    EXPECT_EQ(check.EventID, c.eventId) << c.name;
    EXPECT_EQ(check.EventType, c.eventType) << c.name;
    // Source is "" in every case, either because it was never written or because its mistyped
    // value was not used.
    EXPECT_EQ(check.Source, "") << c.name;
    EXPECT_EQ(check.Disabled, c.disabled) << c.name;
    // A usable check logs a WARN line and a disabled one an ERROR line, both under
    // AddEventLogKeywordGroup.
    EXPECT_TRUE(Logged(c.disabled.empty() ? "WARN" : "ERROR", "vlZTEventLog", "AddEventLogKeywordGroup", c.logged))
        << c.name;
  }
  EXPECT_EQ(logs[0].Checks.back().Disabled, "");

  // The disabled checks are taken out and reported after the problems before them.
  int counter = 1;
  // Seven checks have a reason: wordy type, huge type, binary type, binary id, list id, number
  // source and list source. Numbering goes on from the counter of 1, so they become Title2 to
  // Title8 and the counter ends at 8. "wordy type" is 2, and "number source", the sixth, is 7.
  EXPECT_EQ(ReportDisabledChecks(logs, counter), 7);
  EXPECT_EQ(counter, 8);
  ASSERT_EQ(logs.size(), 1u);
  // The four usable mistyped checks and "plain" remain, in their original order.
  EXPECT_EQ(Names(logs[0].Checks), (Strings{"dword id", "large dword id", "text type", "expandable type", "plain"}));
  EXPECT_EQ(Status("EventLogs", "Title2"), "wordy type");
  EXPECT_EQ(Status("EventLogs", "Reason2"), "The value EventType of this check has the wrong type");
  EXPECT_EQ(Status("EventLogs", "Title7"), "number source");
  EXPECT_EQ(Status("EventLogs", "Reason7"), "The value Source of this check has the wrong type");
  EXPECT_EQ(Status("EventLogs", "Title1"), "");

  // A log whose every check is disabled is not kept.
  std::vector<MonitoredEventLog> only(1);
  only[0].Name = "System";
  only[0].Checks.resize(1);
  only[0].Checks[0].Disabled = "reason";
  EXPECT_EQ(ReportDisabledChecks(only, counter), 1);
  EXPECT_TRUE(only.empty());
}

// The path is 401 characters, longer than both cuts. Check 1 is a file check with the path quoted;
// check 2 is an event log named with the bare path.
TEST_F(CheckConfigTest, LongFileValuesAreCut) {
  std::string longPath = "/" + std::string(400, 'p');
  WriteCheck(1, {{"LogType", 3}, {"File", "\"" + longPath + "\""}});
  WriteCheck(2, {{"LogType", 0}, {"File", longPath}});
  std::vector<MonitoredLogFile> files;
  int32_t dated = 0;
  ASSERT_EQ(LoadLogFileChecks(files, dated), 1);
  // 259 characters read, the leading quote dropped; the closing one was cut off already.
  EXPECT_EQ(files[0].Pattern, longPath.substr(0, 258));
  std::vector<MonitoredEventLog> logs;
  ASSERT_EQ(LoadEventLogChecks(logs), 1);
  // Event log names are cut to 259 characters, and no quotes are removed.
  EXPECT_EQ(logs[0].Name, longPath.substr(0, 259));
}

// The expander gets the unexpanded pattern, a result to fill and a size limit. It returns 1 when
// it wrote a dated name, and the loader then sets FileName and Dated and counts the file as dated.
TEST_F(CheckConfigTest, DateTokensGoThroughTheInstalledExpander) {
  std::vector<std::string> seen;
  // The lambda captures `seen` by reference, so it must be uninstalled before the test returns;
  // TearDown does that.
  SetDateTokenExpander([&seen](const std::string& pattern, std::string& result, size_t size) {
    seen.push_back(pattern);
    size_t at = pattern.find("$$YYMMDD");
    // A pattern without the token returns 0, and FileName stays equal to the pattern.
    if (at == std::string::npos) return 0;
    result = pattern.substr(0, at) + "070305" + pattern.substr(at + 8);
    // Returns 1 only when the new name is shorter than the limit, so a result that would not fit
    // is reported as not dated.
    return result.size() < size ? 1 : 0;
  });
  WriteCheck(1, {{"LogType", 3}, {"File", std::string("\"/logs/ex$$YYMMDD.log\"")}});
  WriteCheck(2, {{"LogType", 3}, {"File", std::string("/logs/plain.log")}});
  std::vector<MonitoredLogFile> list;
  int32_t dated = 0;
  ASSERT_EQ(LoadLogFileChecks(list, dated), 2);
  EXPECT_EQ(dated, 1);
  // The expander is called for every file pattern, dated or not, already unquoted and in registry
  // order.
  EXPECT_EQ(seen, (Strings{"/logs/ex$$YYMMDD.log", "/logs/plain.log"}));
  EXPECT_EQ(list[0].Pattern, "/logs/ex$$YYMMDD.log");
  EXPECT_EQ(list[0].FileName, "/logs/ex070305.log");
  EXPECT_EQ(list[0].Dated, 1);
  EXPECT_EQ(list[1].FileName, "/logs/plain.log");
  EXPECT_EQ(list[1].Dated, 0);
}

// Each call reads one check from the given subkey and appends it without checking for repeats, so
// calling twice with KeyOf(3) attaches "x" twice. A check without File returns 0 and adds nothing.
TEST_F(CheckConfigTest, AddConfigRoutinesAttachOneCheckEach) {
  WriteCheck(3, {{"LogType", 1}, {"File", std::string("System")}, {"Name", std::string("x")}});
  WriteCheck(4, {{"LogType", 1}});
  std::vector<MonitoredEventLog> logs;
  EXPECT_EQ(AddEventLogConfig(logs, KeyOf(3), 3), 1);
  EXPECT_EQ(AddEventLogConfig(logs, KeyOf(3), 3), 1);
  EXPECT_EQ(AddEventLogConfig(logs, KeyOf(4), 4), 0);  // no File
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Names(logs[0].Checks), (Strings{"x", "x"}));
  // The phrases come from the subkey of the number given.
  EXPECT_EQ(logs[0].Checks[0].IncludeKeywords.size(), 1u);

  MonitoredLogFile file;
  // The entry here is default-constructed, and the check from KeyOf(3) is still attached, with 1
  // returned.
  EXPECT_EQ(AddLogFileKeywordGroup(file, KeyOf(3), 3), 1);
  EXPECT_EQ(Names(file.Checks), (Strings{"x"}));
}

// SetConfigStatus writes the value "1" under the given key and section. Repeating it adds no
// second key, and other keys of the section stay absent.
TEST_F(CheckConfigTest, SetConfigStatusWritesOneIntoTheSection) {
  EXPECT_EQ(ConfigStatusFilePath(), scratch() + "/vlZTConfigStatus_LOG.err");
  SetConfigStatus("EventLogs", "NoConfigValues");
  SetConfigStatus("LogFiles", "PermanentError");
  SetConfigStatus("LogFiles", "PermanentError");
  EXPECT_EQ(Status("EventLogs", "NoConfigValues"), "1");
  EXPECT_EQ(Status("LogFiles", "PermanentError"), "1");
  EXPECT_EQ(Status("LogFiles", "NoConfigValues"), "");
  EXPECT_EQ(platform::GetProfileKeys("LogFiles", ConfigStatusFilePath()).size(), 1u);
}

// ReportCheckProblem sets Enabled to 0 on every event-log check whose File equals the name with
// case ignored, whether enabled or not. Check 3 is a file check and check 5 has no File, so both
// are kept. Check 8 follows the gap at Log7 and is not reached.
TEST_F(CheckConfigTest, ReportCheckProblemDisablesTheLogsChecksAndNumbersTitles) {
  WriteCheck(1, {{"LogType", 5}, {"File", std::string("Custom")}, {"Name", std::string("First")}});
  WriteCheck(2, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("Other")}});
  WriteCheck(3, {{"LogType", 3}, {"File", std::string("custom")}, {"Name", std::string("A file")}});
  WriteCheck(4, {{"LogType", 5}, {"File", std::string("CUSTOM")}});  // no Name
  WriteCheck(5, {{"LogType", 5}, {"Name", std::string("No file")}});
  WriteCheck(6, {{"LogType", 5}, {"File", std::string("custom")}, {"Name", std::string("Line\r\nTwo")},
                 {"Enabled", 0}});
  WriteCheck(8, {{"LogType", 5}, {"File", std::string("Custom")}, {"Name", std::string("Past end")}});

  int counter = 2;  // two problems reported before
  // The counter starts at 2, so the two named checks become Title3 and Title4 and the counter ends
  // at 4. Check 4 has no Name: it is disabled but takes no number, so Title5 stays empty.
  ReportCheckProblem("EventLogs", counter, "Custom", "Event log file does not exist on this server");
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(Number(1, "Enabled"), 0);
  EXPECT_EQ(Number(2, "Enabled"), 1);
  EXPECT_EQ(Number(3, "Enabled"), 1);  // a log file check of the same name
  EXPECT_EQ(Number(4, "Enabled"), 0);
  EXPECT_EQ(Number(5, "Enabled"), 1);
  EXPECT_EQ(Number(6, "Enabled"), 0);
  EXPECT_EQ(Number(8, "Enabled"), 1);
  EXPECT_EQ(Status("EventLogs", "Title3"), "First");
  EXPECT_EQ(Status("EventLogs", "Reason3"), "Event log file does not exist on this server");
  // CR and LF in a name are each replaced by a space, so "Line\r\nTwo" is written as "Line  Two".
  EXPECT_EQ(Status("EventLogs", "Title4"), "Line  Two");
  EXPECT_EQ(Status("EventLogs", "Reason4"), "Event log file does not exist on this server");
  EXPECT_EQ(Status("EventLogs", "Title5"), "");
  EXPECT_EQ(Status("EventLogs", "Title1"), "");

  // Numbers go on from the counter; the log-file section has its own kinds.
  int fileCounter = 0;
  // In the LogFiles section only file checks are matched, so "custom" disables check 3 and numbers
  // it from this counter as Title1.
  ReportCheckProblem("LogFiles", fileCounter, "custom", "Cannot be read");
  EXPECT_EQ(fileCounter, 1);
  EXPECT_EQ(Number(3, "Enabled"), 0);
  EXPECT_EQ(Status("LogFiles", "Title1"), "A file");
  EXPECT_EQ(Status("LogFiles", "Reason1"), "Cannot be read");

  // Disabled checks are no longer loaded.
  std::vector<MonitoredEventLog> logs;
  // Checks 1, 4 and 6 are now disabled, 3 is a file check, 5 has no File and 8 lies past the gap,
  // so only Application is loaded.
  EXPECT_EQ(LoadEventLogChecks(logs), 1);
  EXPECT_EQ(logs[0].Name, "Application");
}

// A name no check uses, and a section that is neither kind, change no check, leave the counter as
// it was and create no section in the status file.
TEST_F(CheckConfigTest, ReportCheckProblemWithoutMatchesWritesNothing) {
  WriteCheck(1, {{"LogType", 0}, {"File", std::string("Application")}, {"Name", std::string("A")}});
  int counter = 0;
  ReportCheckProblem("EventLogs", counter, "System", "reason");
  ReportCheckProblem("Elsewhere", counter, "Application", "reason");
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(Number(1, "Enabled"), 1);
  EXPECT_TRUE(platform::GetProfileSections(ConfigStatusFilePath()).empty());
}

// %NAME% is replaced by the variable's value, with the name's case ignored. An empty value removes
// the token, and an unset name is kept as written. The closing percent of an unset name can open
// the next name: in "%VLZT_ENV_UNSET%VLZT_ENV_A%" the unset part is kept without its last percent,
// which then starts "%VLZT_ENV_A%", giving "%VLZT_ENV_UNSETalpha". In "100% of ..." the first pair
// names no variable.
TEST(ExpandEnvironmentStrings, ReplacesKnownNamesOnly) {
  setenv("VLZT_ENV_A", "alpha", 1);
  setenv("VLZT_ENV_EMPTY", "", 1);
  struct Case {
    std::string text, expanded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"%VLZT_ENV_A%", "alpha"},
      {"x%vlzt_env_a%y%VLZT_ENV_A%z", "xalphayalphaz"},
      {"[%VLZT_ENV_EMPTY%]", "[]"},
      {"%VLZT_ENV_UNSET%", "%VLZT_ENV_UNSET%"},
      {"100% of %VLZT_ENV_A%", "100% of alpha"},
      {"%VLZT_ENV_UNSET%VLZT_ENV_A%", "%VLZT_ENV_UNSETalpha"},
      {"%%", "%%"},
      {"50%", "50%"},
      {"%", "%"},
  };
  // Each case runs on its own, and its input is streamed on failure to show which one failed.
  for (const Case& c : cases) EXPECT_EQ(platform::ExpandEnvironmentStrings(c.text), c.expanded) << c.text;
  unsetenv("VLZT_ENV_A");
  unsetenv("VLZT_ENV_EMPTY");
}

}  // namespace
}  // namespace vlzt
