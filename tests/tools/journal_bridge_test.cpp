// vlzt-journal as a program: export fixtures through the rules into the event logs, batches
// cut short by a killed process, syslog files followed across rotation, a daemon stopped by
// SIGTERM, and a real journal where one runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/message_files.h"
#include "tests/testing/test_root.h"
#include "tools/journal_bridge.h"
#include "tools/journal_inputs.h"
#include "tools/journal_systemd.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::BinPath;
using testing::ReadFile;
using testing::RunCommand;
using testing::WriteFile;

// Builds a binary export field: the name, a line feed, the data length as 8 little-endian bytes,
// the data, then a line feed. It lets a value contain line feeds. For "entry 7\nsecond line" the
// length is 19, written as 0x13 followed by seven zero bytes.
std::string Binary(const std::string& name, const std::string& data) {
  std::string out = name + "\n";
  uint64_t size = data.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out + data + "\n";
}

// Entry i of the fixture journal: sshd (authpriv, to Security), the kernel (System), nginx
// (routed to WebServer), cron (dropped by the rules) and applications (Application).
std::string FixtureEntry(int i) {
  // The realtime stamp is in microseconds, i seconds after the base, so entry 5 gets timeGenerated
  // 1700000005.
  std::string e = "__CURSOR=s=fixture;i=" + std::to_string(i) + "\n__REALTIME_TIMESTAMP=" +
                  std::to_string(1700000000000000ull + i * 1000000ull) + "\n";
  switch (i % 5) {
    case 0: e += "SYSLOG_IDENTIFIER=sshd\nSYSLOG_FACILITY=10\nPRIORITY=3\n"; break;
    case 1: e += "_TRANSPORT=kernel\nSYSLOG_IDENTIFIER=kernel\nSYSLOG_FACILITY=0\nPRIORITY=2\n"; break;
    case 2: e += "SYSLOG_IDENTIFIER=nginx\n_SYSTEMD_UNIT=nginx.service\nSYSLOG_FACILITY=3\nPRIORITY=4\n"; break;
    case 3: e += "SYSLOG_IDENTIFIER=cron\nSYSLOG_FACILITY=9\nPRIORITY=6\n"; break;
    default: e += "_COMM=app" + std::to_string(i % 3) + "\nPRIORITY=6\n"; break;
  }
  // Every seventh entry carries its message as a binary field. Entry 7 is an nginx entry (7 % 5 ==
  // 2), which makes it web[1].
  if (i % 7 == 0) return e + Binary("MESSAGE", "entry " + std::to_string(i) + "\nsecond line") + "\n";
  // The empty line ends the entry.
  return e + "MESSAGE=entry " + std::to_string(i) + "\n\n";
}

constexpr const char* kRules = "route WebServer unit=nginx.service\ndrop identifier=cron\n";

class JournalBridgeTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    WriteFile(path("journal.conf"), kRules);
  }
  // env comes before exec so the variable applies to the bridge. exec replaces the shell, so a
  // signal that kills the bridge reaches pclose as the bridge's own end, not as a shell exit code,
  // and RunCommand returns -1.
  int Bridge(const std::string& args, std::string* out = nullptr, const std::string& env = "") {
    std::string ignored;
    return RunCommand(env + " exec " + BinPath("vlzt-journal") + " --config " + path("journal.conf") + " " + args +
                          " </dev/null",
                      out ? out : &ignored);
  }
  void WriteFixture(const std::string& file, int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += FixtureEntry(i);
    WriteFile(file, text);
  }
  // Every record of `log`, oldest first.
  static std::vector<EventLogEntry> Records(const std::string& log) {
    std::vector<EventLogEntry> out;
    HEVENTLOG h = nullptr;
    if (OpenEventLog(log, &h) != 0) return out;
    std::vector<char> buf(1 << 16);
    while (true) {
      uint32_t got = 0, needed = 0;
      long rc = ReadEventLog(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(),
                             static_cast<uint32_t>(buf.size()), &got, &needed);
      if (rc == kErrorInsufficientBuffer) {
        buf.resize(needed);
        continue;
      }
      if (rc != 0) break;
      for (uint32_t at = 0; at < got;) {
        EventLogEntry e;
        uint32_t length = DecodeEventLogRecord(buf.data() + at, got - at, &e);
        if (!length) break;
        at += length;
        out.push_back(std::move(e));
      }
    }
    CloseEventLog(h);
    return out;
  }
  // How often each cursor was written, over the logs the fixture reaches.
  static std::map<std::string, int> CursorCounts() {
    std::map<std::string, int> counts;
    for (const char* log : {"Application", "System", "Security", "WebServer"})
      for (const auto& r : Records(log)) ++counts[r.data];
    return counts;
  }
  // Every entry in the range except i % 5 == 3 (cron, dropped by the rules) is expected exactly
  // once.
  static std::map<std::string, int> Expected(int from, int to) {
    std::map<std::string, int> counts;
    for (int i = from; i <= to; ++i)
      if (i % 5 != 3) counts["s=fixture;i=" + std::to_string(i)] = 1;
    return counts;
  }
};

TEST_F(JournalBridgeTest, FixtureEntriesBecomeEventsInTheirLogsInBatches) {
  WriteFixture(path("j.export"), 1, 50);
  std::string out;
  ASSERT_EQ(Bridge("--export " + path("j.export") + " --once --batch 8", &out), 0) << out;
  // Entries 1 to 50 hold 10 cron entries, leaving 40 written, and 50 entries in batches of 8 take
  // 7 batches.
  EXPECT_EQ(out, "vlzt-journal: 50 entries read, 40 events written (0 of a batch cut short), 10 left out, in 7 batches\n");
  EXPECT_EQ(CursorCounts(), Expected(1, 50));

  std::vector<EventLogEntry> security = Records("Security"), system = Records("System"),
                             web = Records("WebServer"), app = Records("Application");
  ASSERT_EQ(security.size(), 10u);
  ASSERT_EQ(system.size(), 10u);
  ASSERT_EQ(web.size(), 10u);
  ASSERT_EQ(app.size(), 10u);
  // The first Security record is entry 5. All the expected ids fit facility × 1000 + priority:
  // sshd 10 and 3 give 10003, kernel 0 and 2 give 2, and app1 1006 for entry 4.
  EXPECT_EQ(security[0].source, "sshd");
  EXPECT_EQ(security[0].eventId, 10003u);
  EXPECT_EQ(security[0].eventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(security[0].strings, std::vector<std::string>{"entry 5"});
  EXPECT_EQ(security[0].timeGenerated, 1700000005u);
  EXPECT_EQ(system[0].source, "kernel");
  EXPECT_EQ(system[0].eventId, 2u);
  EXPECT_EQ(web[0].source, "nginx");
  EXPECT_EQ(web[0].eventType, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(web[1].strings, std::vector<std::string>{"entry 7\nsecond line"});
  EXPECT_EQ(app[0].source, "app1");
  EXPECT_EQ(app[0].eventId, 1006u);
  // Oldest first in every log, numbered without gaps.
  for (size_t i = 0; i < app.size(); ++i) {
    EXPECT_EQ(app[i].recordNumber, i + 1);
    // Application entries are i = 4, 9, 14, …, so record i holds entry 5i + 4.
    EXPECT_EQ(app[i].strings[0].rfind("entry " + std::to_string(5 * i + 4), 0), 0u) << app[i].strings[0];
  }

  // Each source is registered under its log with the generic message file, which shows the
  // message as it came.
  std::string generic;
  ASSERT_EQ(EnsureGenericMessageFile(&generic), 0);
  for (auto [log, source] : std::vector<std::pair<const char*, const char*>>{
           {"Security", "sshd"}, {"System", "kernel"}, {"WebServer", "nginx"}, {"Application", "app2"}}) {
    std::string registered;
    ASSERT_EQ(FindEventSourceLog(source, &registered), 0) << source;
    EXPECT_EQ(registered, log);
    std::string message;
    ASSERT_EQ(FormatEventMessage(log, source, 1, {"text"}, &message), 0);
    EXPECT_EQ(message, "text\r\n");
  }
  EXPECT_NE(FindEventSourceLog("cron", nullptr), 0) << "dropped entries register nothing";

  // A second run goes on after the last entry; more entries in the file are taken then.
  ASSERT_EQ(Bridge("--export " + path("j.export") + " --once", &out), 0) << out;
  // The second run resumes after entry 50 and finds nothing new.
  EXPECT_NE(out.find(": 0 entries read"), std::string::npos) << out;
  std::string more;
  for (int i = 51; i <= 60; ++i) more += FixtureEntry(i);
  WriteFile(path("j.export"), ReadFile(path("j.export")) + more);
  ASSERT_EQ(Bridge("--export " + path("j.export") + " --once", &out), 0) << out;
  // Entries 51 to 60 include the cron entries 53 and 58, so 8 events are written.
  EXPECT_NE(out.find(": 10 entries read, 8 events written"), std::string::npos) << out;
  EXPECT_EQ(CursorCounts(), Expected(1, 60));
}

TEST_F(JournalBridgeTest, ABridgeKilledInsideBatchesNeitherLosesNorRepeatsEntries) {
  WriteFixture(path("j.export"), 1, 120);
  // Each batch of 10 touches four logs: points 1 (its state saved), 2 to 5 (after each log).
  // Every run is killed at another of them, also inside the batch a run completes first.
  const int killAt[] = {1, 2, 3, 5, 4, 1, 6, 9, 2, 3, 7, 13, 5, 2, 8};
  int killed = 0;
  for (int point : killAt) {
    std::string out;
    int rc = Bridge("--export " + path("j.export") + " --once --batch 10", &out,
                    "VLZT_TEST_JOURNAL_KILL_AT=" + std::to_string(point));
    // rc 0 means the run finished the whole file, which ends the killing.
    if (rc == 0) break;
    // RunCommand returns -1 only when the bridge was ended by a signal, which the kill point
    // causes.
    ASSERT_EQ(rc, -1) << "killed by its signal, not failed: " << out;
    ++killed;
    // Nothing the logs hold is ever there twice.
    for (const auto& [cursor, count] : CursorCounts()) ASSERT_EQ(count, 1) << cursor << " after kill " << killed;
  }
  // At least 10 of the runs must have been killed for the test to count.
  EXPECT_GE(killed, 10);
  std::string out;
  ASSERT_EQ(Bridge("--export " + path("j.export") + " --once --batch 10", &out), 0) << out;
  EXPECT_EQ(CursorCounts(), Expected(1, 120));
  // After the kills, the final run must note in the log that an earlier run stopped inside a
  // batch.
  EXPECT_NE(ReadFile(root() + "/log/VLMZT.LOG").find("The previous run stopped in a batch"), std::string::npos);
}

TEST_F(JournalBridgeTest, EntriesWithoutCursorsResumeByPositionAndFaultsStopTheBridge) {
  WriteFile(path("plain.export"), "MESSAGE=one\nSYSLOG_IDENTIFIER=a\n\nMESSAGE=two\nSYSLOG_IDENTIFIER=a\n\n");
  std::string out;
  ASSERT_EQ(Bridge("--export " + path("plain.export") + " --once", &out), 0) << out;
  // Without __CURSOR, the place kept is a byte offset. Each entry
  // "MESSAGE=one\nSYSLOG_IDENTIFIER=a\n\n" is 12 + 20 + 1 = 33 bytes, so two entries end at 66.
  EXPECT_EQ(ReadFile(root() + "/journal/export.state"), "committed=offset:66\n");
  WriteFile(path("plain.export"), ReadFile(path("plain.export")) + "MESSAGE=three\nSYSLOG_IDENTIFIER=a\n\n");
  ASSERT_EQ(Bridge("--export " + path("plain.export") + " --once", &out), 0) << out;
  std::vector<EventLogEntry> app = Records("Application");
  ASSERT_EQ(app.size(), 3u);
  EXPECT_EQ(app[2].strings[0], "three");
  // The third entry, "MESSAGE=three…", adds 35 bytes, so it ends at offset 101.
  EXPECT_EQ(app[2].data, "offset:101");

  // A stream that is no export stream: what came before the fault is written, then it stops.
  WriteFile(path("plain.export"), ReadFile(path("plain.export")) + "MESSAGE=four\n\nnot a field\n\n");
  EXPECT_EQ(Bridge("--export " + path("plain.export") + " --once", &out), 1);
  // "MESSAGE=four\n\n" is 14 bytes and ends at 101 + 14 = 115, which is where "not a field"
  // starts.
  EXPECT_NE(out.find("not a journal export stream at byte 115: a field name holds characters other than A-Z, 0-9 "
                     "and _"),
            std::string::npos)
      << out;
  // The fourth event is the "four" entry, written before the stream went bad.
  EXPECT_EQ(Records("Application").size(), 4u);

  // Faulty rules, a damaged state file and wrong arguments stop it before it writes.
  WriteFile(path("journal.conf"), "route System\n");
  EXPECT_EQ(Bridge("--export " + path("plain.export") + " --once", &out), 1);
  EXPECT_NE(out.find("The rules cannot be used: " + path("journal.conf") + ", line 1: a rule needs at least one "
                     "condition"),
            std::string::npos)
      << out;
  WriteFile(path("journal.conf"), "");
  // A committed value containing a space is reported as damaging the state file.
  WriteFile(root() + "/journal/export.state", "committed=a b\n");
  EXPECT_EQ(Bridge("--export " + path("plain.export") + " --once", &out), 1);
  EXPECT_NE(out.find("export.state is damaged at line 1"), std::string::npos) << out;
  EXPECT_EQ(Bridge("--frobnicate", &out), 1);
  EXPECT_EQ(Bridge("--batch 0", &out), 1);
  EXPECT_EQ(Bridge("--journal --syslog", &out), 1);
  // None of the refused runs added a record.
  EXPECT_EQ(Records("Application").size(), 4u);
}

TEST_F(JournalBridgeTest, MadeUpIdentifiersCannotFillTheRegistry) {
  // Any local user can log under any name: past the bound, events are written but their
  // sources are no longer registered. (A bridge of a small bound, in this process.)
  constexpr size_t kBound = 20, kNames = 60;
  std::string text;
  for (size_t i = 0; i < kNames; ++i) text += "SYSLOG_IDENTIFIER=made-up-" + std::to_string(i) + "\nMESSAGE=x\n\n";
  text += "SYSLOG_IDENTIFIER=Kernel\n_TRANSPORT=kernel\nMESSAGE=x\n\n";
  WriteFile(path("flood.export"), text);
  {
    // A bridge built in this process so the bound can be small.
    journal::JournalBridge bridge({}, path("flood.state"), 1000, kBound);
    journal::ExportFileInput input(path("flood.export"));
    ASSERT_EQ(bridge.Start(&input), 1) << bridge.error();
    // Step takes all 61 entries: 60 made-up names plus the one kernel entry.
    EXPECT_EQ(bridge.Step(&input), static_cast<long>(kNames + 1));
  }
  EXPECT_EQ(Records("Application").size(), kNames);
  auto sourcesOf = [](const std::string& log) {
    HKEY key = nullptr;
    std::vector<std::string> sources;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, std::string(kEventLogKey) + "\\" + log, KEY_READ, &key) == 0) {
      RegEnumKeys(key, &sources);
      RegCloseKey(key);
    }
    return sources.size();
  };
  // Application holds only kBound sources although 60 names wrote events.
  EXPECT_EQ(sourcesOf("Application"), kBound);
  // The kernel entry goes to System, which has its own count, so its source is still registered.
  EXPECT_EQ(sourcesOf("System"), 1u) << "each log has its own bound";
  EXPECT_NE(ReadFile(root() + "/log/VLMZT.LOG").find("holds 20 sources; further sources are not registered"),
            std::string::npos);
}

TEST_F(JournalBridgeTest, SyslogFileIsFollowedAcrossRotation) {
  const std::string log = path("syslog");
  const std::string stamp = "Mar  5 12:00:00 web1 ";
  auto append = [&](const std::string& file, const std::string& text) {
    WriteFile(file, ReadFile(file) + text);
  };
  WriteFile(log, stamp + "old: written before the bridge first ran\n");
  std::string out;
  ASSERT_EQ(Bridge("--syslog " + log + " --once", &out), 0) << out;
  // A first run starts at the end of the file, so the "old" line is never taken.
  EXPECT_NE(out.find(": 0 entries read"), std::string::npos) << "a first run starts at the end: " << out;

  // The <11> prefix gives the "disk full" line priority 11, read as facility 1 and priority 3,
  // hence 1003. The unfinished "half a line" is held back until its line feed arrives.
  append(log, stamp + "sshd[812]: Failed password for root\n<11>" + stamp + "app: disk full\n" + stamp +
                  "app: half a line");
  ASSERT_EQ(Bridge("--syslog " + log + " --once", &out), 0) << out;
  // Renamed away with its last line finished; a new file takes over.
  append(log, " finished\n" + stamp + "app: last line of the old file, no line feed");
  // The line left unfinished at the rename still appears in the expected list, taken from the
  // renamed file.
  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  WriteFile(log, stamp + "kernel: sda: I/O error\n");
  ASSERT_EQ(Bridge("--syslog " + log + " --once", &out), 0) << out;
  // Rotated while the bridge was stopped: the rest of the old file is found under .1.
  append(log, stamp + "app: before the second rotation\n");
  // Two renames while the bridge is stopped: its old file is now .2, and the rest of that file
  // must be found there.
  ASSERT_EQ(rename((log + ".1").c_str(), (log + ".2").c_str()), 0);
  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  WriteFile(log, stamp + "app: in the newest file\n");
  ASSERT_EQ(Bridge("--syslog " + log + " --once", &out), 0) << out;
  // Cut in place (copy and truncate): read again from its start.
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  WriteFile(log, stamp + "app: after truncation\n");
  ASSERT_EQ(Bridge("--syslog " + log + " --once", &out), 0) << out;

  std::vector<std::string> messages;
  for (const char* name : {"Application", "Security", "System"})
    for (const auto& r : Records(name)) messages.push_back(std::string(name) + " " + r.source + " " +
                                                           std::to_string(r.eventId) + " " + r.strings[0]);
  // Sorting compares the messages as a set, whatever order the three logs were read in.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Application app 1003 disk full",
                          "Application app 1005 after truncation",
                          "Application app 1005 before the second rotation",
                          "Application app 1005 half a line finished",
                          "Application app 1005 in the newest file",
                          "Application app 1005 last line of the old file, no line feed",
                          "Application sshd 1005 Failed password for root",
                          "System kernel 5 sda: I/O error",
                      }));
}

TEST_F(JournalBridgeTest, TheDaemonFollowsNewLinesAndStopsOnSigterm) {
  const std::string log = path("syslog");
  WriteFile(log, "");
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // Without --once the bridge keeps following the file until a signal ends it.
    execl(BinPath("vlzt-journal").c_str(), "vlzt-journal", "--syslog", log.c_str(), "--config",
          path("journal.conf").c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // It keeps its starting place as soon as it has one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The line is written only after the state file exists, so the daemon's starting place is before
  // it and the line is read.
  while (ReadFile(root() + "/journal/syslog.state").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(ReadFile(root() + "/journal/syslog.state").empty());

  HEVENTLOG h = nullptr;
  ASSERT_EQ(OpenEventLog("Application", &h), 0);
  ManualResetEvent changed;
  // Registering for change notification before the write means the wait below cannot miss the
  // event.
  ASSERT_EQ(NotifyChangeEventLog(h, &changed), 0);
  WriteFile(log, "Mar  5 12:00:00 web1 backup[7]: finished\n");
  EXPECT_TRUE(changed.Wait(30000)) << "the new line did not reach the Application log";
  CloseEventLog(h);
  std::vector<EventLogEntry> app = Records("Application");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].strings[0], "finished");

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // SIGTERM must end the daemon with exit status 0, after it logs its counts.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(root() + "/log/VLMZT.LOG").find("Stopped: 1 entries read, 1 events written"), std::string::npos);
}

TEST_F(JournalBridgeTest, ARealJournalEntryReachesTheApplicationLog) {
  std::mt19937_64 random(std::random_device{}());
  // A random tag picks out this test's entry from anything else in the computer's journal.
  const std::string tag = "vlzt-test-" + std::to_string(random() % 1000000000);
  std::string out;
  if (journal::JournalIsReachable()) {
    // The computer's own journal: the first run keeps the newest entry as its place.
    ASSERT_EQ(Bridge("--journal --once", &out), 0) << out;
    ASSERT_EQ(RunCommand("logger -t " + tag + " 'hello from the bridge test'", &out), 0) << out;
    bool found = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The bridge is run again until the entry has reached the journal and been taken, or 30 s have
    // passed.
    while (!found && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(Bridge("--journal --once", &out), 0) << out;
      for (const auto& r : Records("Application")) found = found || r.source == tag;
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(found) << "the entry logged with the tag " << tag << " did not arrive";
  } else {
    // No journal daemon runs here: start one of our own where only this test sees it.
    if (access("/lib/systemd/systemd-journald", X_OK) != 0 ||
        RunCommand("unshare --mount --propagation private true", &out) != 0)
      GTEST_SKIP() << "No journal daemon runs on this machine (/run/systemd/journal/socket is missing) and none "
                      "can be started in a private mount namespace (needs root and systemd-journald): the journal "
                      "input is not exercised. " << out;
    ASSERT_EQ(RunCommand("timeout 60 unshare --mount --propagation private /bin/sh " +
                             std::string(VLZT_SOURCE_DIR) + "/tests/tools/private_journal.sh " +
                             BinPath("vlzt-journal") + " " + path("journal.conf") + " " + BinPath("vlevent") + " " +
                             tag,
                         &out),
              0)
        << out;
  }
  std::vector<EventLogEntry> app = Records("Application");
  auto it = std::find_if(app.begin(), app.end(), [&](const EventLogEntry& r) { return r.source == tag; });
  ASSERT_NE(it, app.end());
  EXPECT_EQ(it->strings[0], "hello from the bridge test");
  // user.notice is facility 1 and priority 5, which gives 1005.
  EXPECT_EQ(it->eventId, 1005u) << "logger writes user.notice";
  EXPECT_EQ(it->eventType, EVENTLOG_INFORMATION_TYPE);
  // With a real journal, the record data is the journal cursor, not a byte offset.
  EXPECT_EQ(it->data.rfind("s=", 0), 0u) << "the journal's own cursor: " << it->data;
}

}  // namespace
}  // namespace vlzt
