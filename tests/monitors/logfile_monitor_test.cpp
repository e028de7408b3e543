// The log-file monitor thread on real files that the test writes while it runs.
#include "monitors/logfile_monitor.h"

#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "platform/clock.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "support/service_state.h"
#include "support/vlZTREG.h"
#include "tests/testing/process_state.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";

class LogFileMonitorTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ServiceStateRecord& s = ServiceState();
    s.EnableWebReports = 1;
    s.ThreadsReleased.Set();
    ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "LogFilePollInterval", 1), 0);
  }
  void TearDown() override {
    Stop();
    ServiceFixture::TearDown();
  }
  void AddCheck(int n, const std::string& file, const std::string& name, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude = {}) {
    std::string key = kConfig + "\\LOGS\\Log" + std::to_string(n);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "LogType", 3), 0);
    ASSERT_EQ(vlZTREG_WriteFlag(key, "Enabled", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(key, "File", file), 0);
    ASSERT_EQ(vlZTREG_WriteString(key, "Name", name), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "AlertLevel", 1), 0);
    for (size_t i = 0; i < include.size(); ++i)
      ASSERT_EQ(vlZTREG_WriteString(key, "KeywordInclude" + std::to_string(i + 1), include[i]), 0);
    for (size_t i = 0; i < exclude.size(); ++i)
      ASSERT_EQ(vlZTREG_WriteString(key, "KeywordExclude" + std::to_string(i + 1), exclude[i]), 0);
  }
  void Start() {
    monitor_ = std::thread([] { VerifyLogFiles(); });
  }
  void Stop() {
    ServiceState().StopServerEvent.Set();
    if (monitor_.joinable()) monitor_.join();
  }
  void Append(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
  }
  // Title and message of every alert so far, oldest first.
  std::vector<std::pair<std::string, std::string>> Alerts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (uint32_t n = 1;; ++n) {
      std::string file = StoredMessagePath(n);
      if (access(file.c_str(), F_OK) != 0) break;
      out.push_back({platform::GetProfileValue("Default", "ErrorTitle", "", file),
                     platform::GetProfileValue("Default", "Message", "", file)});
    }
    return out;
  }
  bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::string Log() { return testing::ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG")); }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Waits until the monitor has looked at the files at least twice more.
  void LetItLook() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }
  // Starts the monitor and waits until it has taken its starting place in each file; the
  // detail line that says so is returned for each.
  std::vector<std::string> StartAndWait(const std::vector<std::string>& files) {
    Start();
    std::vector<std::string> lines;
    for (const std::string& file : files) {
      const std::string prefix = "InitLogFile: Monitoring the log file " + file;
      std::string log;
      EXPECT_TRUE(WaitFor([&] { return (log = Log()).find(prefix) != std::string::npos; })) << log;
      size_t at = log.find(prefix);
      lines.push_back(at == std::string::npos ? "" : log.substr(at + 13, log.find('\n', at) - at - 13));
    }
    return lines;
  }

  std::thread monitor_;
};

TEST_F(LogFileMonitorTest, AppendedLinesAlertOnceAndEarlierLinesNever) {
  std::string app = path("app.log"), late = path("late.log");
  testing::WriteFile(app, "old disk error before the start\n");
  AddCheck(1, app, "Disk check", {"disk [AND] error"}, {"ignore me"});
  AddCheck(2, "\"" + app + "\"", "Second check", {"error"});
  AddCheck(3, late, "Late check", {"panic"});
  // The detail log says where reading starts.
  EXPECT_EQ(StartAndWait({app, late}),
            (std::vector<std::string>{"Monitoring the log file " + app + " from offset 32",
                                      "Monitoring the log file " + late + ", not there yet, from its first line"}));
  Append(app, "new DISK failure: ERROR 5\nerror but ignore me, disk\nunrelated\npartial disk error");
  Append(late, "kernel panic in a file that appeared late\n");
  ASSERT_TRUE(WaitFor([&] { return Alerts().size() >= 2; })) << Log();
  LetItLook();
  auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  // A pass that was under way when the two files grew reads the later file first.
  std::sort(alerts.begin(), alerts.end());
  EXPECT_EQ(alerts[0].first, "Disk check");
  EXPECT_EQ(alerts[0].second.rfind("new DISK failure: ERROR 5", 0), 0u) << alerts[0].second;
  // The excluded line passed the second check's include test too, but the first check had
  // already recorded it, so neither fires; the unfinished line waits for its end.
  EXPECT_EQ(alerts[1].first, "Late check");
  EXPECT_EQ(alerts[1].second.rfind("kernel panic", 0), 0u);

  Append(app, " now complete\n");
  ASSERT_TRUE(WaitFor([&] { return Alerts().size() >= 3; })) << Log();
  EXPECT_EQ(Alerts()[2].second.rfind("partial disk error now complete", 0), 0u) << Alerts()[2].second;
  // The line joins the latest matches just after its alert is stored.
  LatestRecord latest;
  ASSERT_TRUE(WaitFor([&] { return GetLatestLogRecord(0, latest) && latest.name == "Disk check"; })) << latest.name;
  EXPECT_EQ(latest.text, "partial disk error now complete\n");
  std::ostringstream page;
  VerifyLogFiles(&page);
  EXPECT_NE(page.str().find("<td>Disk check</td><td>partial disk error now complete\n</td>"), std::string::npos)
      << page.str();
}

TEST_F(LogFileMonitorTest, TruncationLongLinesAndTimedStart) {
  std::string app = path("app.log");
  testing::WriteFile(app, "first line\nsecond line\n");
  AddCheck(1, app, "Check", {"alarm"});
  ASSERT_EQ(vlZTREG_WriteString(kConfig, "StartMonitoringOn", "01/01/2001 10:00"), 0);
  StartAndWait({app});
  EXPECT_EQ(Log().find("Waiting until"), std::string::npos) << "a date in the past starts at once";
  // Replaced by a shorter file, whole at once (written aside and renamed over it): the
  // monitor, told of the change at once, must not see it empty first.
  testing::WriteFile(app + ".new", "alarm old\n");
  ASSERT_EQ(std::rename((app + ".new").c_str(), app.c_str()), 0);
  LetItLook();
  Append(app, std::string(40000, 'x') + " alarm\nalarm after the long line\n");
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "exceeds the maximum permitted limit") == 1; })) << Log();
  Append(app, "alarm two\n");
  ASSERT_TRUE(WaitFor([&] { return !Alerts().empty(); })) << Log();
  LetItLook();
  std::string log = Log();
  EXPECT_EQ(Count(log, "Warning: The log file " + app + " has been reset. Monitoring will continue from the new location"), 1u)
      << log;
  EXPECT_NE(log.find("Warning: The log record exceeds the maximum permitted limit in the file " + app +
                     ". Continuing from the end of file"),
            std::string::npos);
  auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u) << "lines in the replaced file and behind the long line are skipped";
  EXPECT_EQ(alerts[0].second.rfind("alarm two", 0), 0u);
}

TEST_F(LogFileMonitorTest, DatedNameSwitchesAtMidnight) {
  // Two seconds before midnight, with the clock running.
  std::tm t = platform::LocalTime(platform::CurrentTime());
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  platform::SetClockOffset(platform::CalendarTime(t) - platform::CurrentTime());
  std::string today, tomorrow;
  std::tm d = platform::LocalTime(platform::CurrentTime());
  char name[64];
  std::strftime(name, sizeof name, "%y%m%d", &d);
  today = path(std::string("app") + name + ".log");
  d.tm_mday += 1;
  d.tm_hour = 12;
  std::tm next = platform::LocalTime(platform::CalendarTime(d));
  std::strftime(name, sizeof name, "%y%m%d", &next);
  tomorrow = path(std::string("app") + name + ".log");
  testing::WriteFile(today, "");
  AddCheck(1, path("app$$YYMMDD.log"), "Dated", {"fail"});
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past midnight on the test clock
  Append(tomorrow, "fail in the file of the new day\n");
  ASSERT_TRUE(WaitFor([&] { return !Alerts().empty(); })) << Log();
  EXPECT_EQ(Alerts()[0].second.rfind("fail in the file of the new day", 0), 0u) << Alerts()[0].second;
}

TEST_F(LogFileMonitorTest, ChangesAreReadAtOnceWhateverThePollInterval) {
  ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "LogFilePollInterval", 3600), 0);
  int32_t rollover = 0;
  // The interval is read once per process: run alone, as ctest runs each test.
  if (NextPollInterval(0, rollover) != 3600) GTEST_SKIP() << "the poll interval was read by an earlier test";
  std::string app = path("app.log"), late = path("late.log");
  testing::WriteFile(app, "");
  AddCheck(1, app, "App", {"alarm"});
  AddCheck(2, late, "Late", {"panic"});
  Start();
  // Lines written before the monitor has positioned itself are never read: probe until one
  // alerts.
  for (int i = 0; i < 300 && Alerts().empty(); ++i) {
    Append(app, "alarm probe " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(Alerts().empty()) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t seen = Alerts().size();
  auto alertsWith = [&](const std::string& text) {
    return WaitFor([&] {
      auto alerts = Alerts();
      return alerts.size() > seen && alerts.back().second.rfind(text, 0) == 0;
    }, 20);
  };

  Append(app, "alarm appended\n");
  ASSERT_TRUE(alertsWith("alarm appended")) << Log();
  seen = Alerts().size();

  // Rotated: renamed away, then made again. Once the monitor has seen the name gone, the
  // new file is read from its first line; what is still written to the old one is not.
  ASSERT_EQ(std::rename(app.c_str(), (app + ".1").c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "is no longer there") == 1; }, 20)) << Log();
  Append(app + ".1", "alarm in the rotated file\n");
  testing::WriteFile(app, "alarm after rotation\n");
  ASSERT_TRUE(alertsWith("alarm after rotation")) << Log();
  seen = Alerts().size();

  // Deleted and made again, as long as before: the same (it was once read on from the old
  // place, which here is its end).
  ASSERT_EQ(std::remove(app.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "is no longer there") == 2; }, 20)) << Log();
  testing::WriteFile(app, "alarm after deletion\n");
  ASSERT_TRUE(alertsWith("alarm after deletion")) << Log();
  seen = Alerts().size();

  // Truncated in place and written again: the reset is logged.
  testing::WriteFile(app, "");
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "has been reset") == 1; }, 20)) << Log();
  Append(app, "alarm after truncation\n");
  ASSERT_TRUE(alertsWith("alarm after truncation")) << Log();
  seen = Alerts().size();

  // Made after the start: read from its first line.
  testing::WriteFile(late, "kernel panic in a new file\n");
  ASSERT_TRUE(alertsWith("kernel panic in a new file")) << Log();
  for (const auto& alert : Alerts()) EXPECT_EQ(alert.second.find("rotated file"), std::string::npos);
}

TEST_F(LogFileMonitorTest, FileInAFolderMadeLaterIsReadAtThePoll) {
  std::string folder = path("later"), file = folder + "/app.log";
  AddCheck(1, file, "Later", {"alarm"});
  StartAndWait({file});
  platform::MakeDirectories(folder);
  testing::WriteFile(file, "alarm in a folder made later\n");
  ASSERT_TRUE(WaitFor([&] { return !Alerts().empty(); })) << Log();
  EXPECT_EQ(Alerts()[0].second.rfind("alarm in a folder made later", 0), 0u);
  // From then on it is watched like the others.
  Append(file, "alarm again\n");
  ASSERT_TRUE(WaitFor([&] { return Alerts().size() == 2; })) << Log();
}

TEST_F(LogFileMonitorTest, ConsolesThatAskHearOfEveryLine) {
  std::string app = path("app.log");
  testing::WriteFile(app, "");
  AddCheck(1, app, "App", {"alarm"});
  std::mutex mutex;
  std::vector<std::string> found;
  SetActivitySink([&](int origin, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (origin == 3 && text.rfind("Entry found in log file ", 0) == 0) found.push_back(text);
    return 1;
  });
  StartAndWait({app});
  {
    std::lock_guard<std::mutex> lock(mutex);
    found.clear();
  }
  // Lines the sieve passes over are still reported; blank ones are not lines at all.
  Append(app, "one alarm\n\n  \r\ntwo\nthree ALARM\r\n");
  ASSERT_TRUE(WaitFor([&] { return Alerts().size() == 2; })) << Log();
  SetActivitySink(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(found, std::vector<std::string>(3, "Entry found in log file " + app));
  EXPECT_EQ(Alerts()[1].second.rfind("three ALARM", 0), 0u);
}

TEST_F(LogFileMonitorTest, MinutesUntilAndPollInterval) {
  std::tm day{};
  day.tm_year = 107;
  day.tm_mon = 2;
  day.tm_mday = 5;
  day.tm_hour = 10;
  platform::SetClockFixed(platform::CalendarTime(day));
  struct Case {
    const char* text;
    int32_t minutes;
  } cases[] = {
      {"05/03/2007 12:30", 150}, {"05/03/2007 09:00", 0}, {"not a date", 0}, {"", 0}, {"06/03/2007 10:00", 1440},
  };
  for (const Case& c : cases) EXPECT_EQ(MinutesUntil(c.text), c.minutes) << c.text;
  int32_t rollover = 7;
  EXPECT_EQ(NextPollInterval(0, rollover), 1);
  EXPECT_EQ(rollover, 0);
  day.tm_hour = 23;
  day.tm_min = 59;
  day.tm_sec = 59;
  platform::SetClockFixed(platform::CalendarTime(day));
  EXPECT_EQ(NextPollInterval(1, rollover), 1);
  EXPECT_EQ(rollover, 1);
}

}  // namespace
}  // namespace vlzt
