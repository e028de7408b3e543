// Journal bridge throughput: entries of a journal export stream per second through parsing,
// the mapping rules and batched appends into four event logs, against the same events
// written with one append each (the way a writer without batches does it).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/message_files.h"
#include "tools/journal_bridge.h"
#include "tools/journal_inputs.h"
#include "tools/journal_mapping.h"

using namespace vlzt;
using namespace vlzt::journal;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 200000;
constexpr int kBaselineEntries = 50000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A journal's worth of mixed entries: authentication, kernel, a routed service, a dropped
// one and applications, with the fields journalctl -o export prints.
std::string Fixture(int n) {
  std::string out;
  out.reserve(static_cast<size_t>(n) * 400);
  for (int i = 1; i <= n; ++i) {
    out += "__CURSOR=s=0123456789abcdef0123456789abcdef;i=" + std::to_string(i) +
           ";b=fedcba9876543210fedcba9876543210;m=1234;t=5678;x=9abc\n__REALTIME_TIMESTAMP=" +
           std::to_string(1700000000000000ull + static_cast<uint64_t>(i) * 1000) +
           "\n_BOOT_ID=fedcba9876543210fedcba9876543210\n_HOSTNAME=web1\n_UID=0\n_GID=0\n";
    switch (i % 5) {
      case 0: out += "SYSLOG_IDENTIFIER=sshd\nSYSLOG_FACILITY=10\nPRIORITY=5\n_COMM=sshd\n"; break;
      case 1: out += "_TRANSPORT=kernel\nSYSLOG_IDENTIFIER=kernel\nSYSLOG_FACILITY=0\nPRIORITY=4\n"; break;
      case 2: out += "SYSLOG_IDENTIFIER=nginx\n_SYSTEMD_UNIT=nginx.service\nSYSLOG_FACILITY=3\nPRIORITY=6\n"; break;
      case 3: out += "SYSLOG_IDENTIFIER=cron\nSYSLOG_FACILITY=9\nPRIORITY=6\n"; break;
      default: out += "SYSLOG_IDENTIFIER=app" + std::to_string(i % 20) + "\nSYSLOG_FACILITY=1\nPRIORITY=3\n"; break;
    }
    out += "MESSAGE=Entry " + std::to_string(i) + " with a message of a typical length for a system log line\n\n";
  }
  return out;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "vlzt-journal-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("VLZT_ROOT", (dir + "/root").c_str(), 1);
  const std::string file = dir + "/journal.export";
  if (platform::WriteFileAtomically(file, Fixture(kEntries)) != 0) return 1;
  BridgeConfig config;
  ParseBridgeConfig("route WebServer unit=nginx.service\ndrop identifier=cron\n", &config, nullptr);

  // Parsing and mapping alone.
  {
    ExportFileInput input(file);
    input.SeekAfter("");
    JournalEntry e;
    std::string cursor;
    BridgeEvent event;
    int n = 0;
    auto start = Clock::now();
    while (input.Next(&e, &cursor) == JournalInput::Read::kEntry) n += MapJournalEntry(e, config, &event);
    double t = Seconds(start);
    std::printf("parse and map only:        %9.0f entries/s (%d events of %d entries)\n", kEntries / t, n, kEntries);
  }

  // The bridge: batches of 1000 entries, one append per log per batch, state kept.
  double bridged = 0;
  {
    JournalBridge bridge(config, dir + "/export.state", 1000);
    ExportFileInput input(file);
    auto start = Clock::now();
    if (!bridge.Start(&input)) return 1;
    while (bridge.Step(&input) > 0) {
    }
    double t = Seconds(start);
    bridged = bridge.counters().entries / t;
    std::printf("bridge, batches of 1000:   %9.0f entries/s (%llu entries, %llu events, %llu batches, %.2f s)\n",
                bridged, static_cast<unsigned long long>(bridge.counters().entries),
                static_cast<unsigned long long>(bridge.counters().written),
                static_cast<unsigned long long>(bridge.counters().batches), t);
    if (bridge.counters().entries != static_cast<uint64_t>(kEntries)) return 1;
  }

  // Baseline: the same kind of events, one ReportEvent (one lock and head update) each.
  {
    const char* logs[] = {"Security", "System", "Application"};
    std::vector<platform::HEVENTSOURCE> handles;
    for (const char* log : logs) {
      platform::HEVENTSOURCE h;
      if (platform::RegisterEventSourceInLog(log, "baseline", &h) != 0) return 1;
      handles.push_back(h);
    }
    auto start = Clock::now();
    for (int i = 0; i < kBaselineEntries; ++i)
      if (platform::ReportEvent(handles[static_cast<size_t>(i) % handles.size()], platform::EVENTLOG_INFORMATION_TYPE,
                                0, 1006,
                                {"Entry " + std::to_string(i) +
                                 " with a message of a typical length for a system log line"},
                                "s=0123456789abcdef0123456789abcdef;i=1;b=fedcba9876543210fedcba9876543210") != 0)
        return 1;
    double t = Seconds(start);
    for (auto h : handles) platform::DeregisterEventSource(h);
    double baseline = kBaselineEntries / t;
    std::printf("baseline, one append each: %9.0f events/s (%d events, %.2f s)\n", baseline, kBaselineEntries, t);
    std::printf("bridge / baseline:         %9.1fx\n", bridged / baseline);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
