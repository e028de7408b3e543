// bench/latency_bench.cpp
// The running service, started by the service controller in a machine root of its own,
// with one log-file check and one event-log check and LogFilePollInterval 10: 1 000 matching
// lines appended to the log file and 1 000 matching records reported, one at a time at
// random intervals, and for each the time from the write to its stored alert file (median
// and 99th percentile). The poll interval is the baseline: a monitor that waited for the
// poll would take 5 000 ms on average.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "platform/folder_watch.h"
#include "platform/profile.h"
#include "platform/scm.h"
#include "support/vlZTREG.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vlzt;

// Drives the service from outside, as a separate process: it points VLZT_ROOT at a fresh temporary
// root and writes the configuration and two checks into the registry there. It registers and
// starts the service with the vlZTEventLog and vlsc tools beside this executable, then waits for
// the startup line in the service's log. Probes are then written one at a time, a log line or an
// event record in turn, each timed until Stored finds an alert file holding its text. Every
// failure after the root exists goes through fail, which stops the service and removes the root.
constexpr int kSamples = 1000;
// In seconds; the printed baseline is kPollInterval * 500 ms, half a poll, which gives 5 000 ms
// for 10.
constexpr int kPollInterval = 10;
const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";
const char* const kSource = "LatencyProbe";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Directory of this executable, where vlZTEventLog and vlsc are run from; if the link cannot be
// read, the path comes out empty.
std::string BinDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Output is discarded; std::system returns 0 only when the command ran and exited with 0.
int Run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// main passes 3 for the log-file check and 0 for the event-log check; every probe text holds both
// "latency" and "probe" and never the exclude phrase.
void WriteCheck(int n, int logType, const std::string& file, const std::string& name) {
  std::string key = kConfig + "\\LOGS\\Log" + std::to_string(n);
  vlZTREG_WriteNumber(key, "LogType", logType);
  vlZTREG_WriteFlag(key, "Enabled", 1);
  vlZTREG_WriteString(key, "File", file);
  vlZTREG_WriteString(key, "Name", name);
  vlZTREG_WriteNumber(key, "AlertLevel", 1);
  vlZTREG_WriteString(key, "KeywordInclude1", "latency [AND] probe");
  vlZTREG_WriteString(key, "KeywordExclude1", "never excluded");
}

// Reads the stored alert files LOG<n>.err in number order from 1, each file once, taking its
// Default/Message value.
class Stored {
 public:
  explicit Stored(std::string dataDirectory) : dir_(std::move(dataDirectory)) {}
  std::string Path(uint32_t n) const { return dir_ + "/LOG" + std::to_string(n) + ".err"; }
  // Waits (at most `ms`) until stored alert `next_` exists and holds `text`; moves on.
  bool WaitFor(platform::FolderWatch& watch, const std::string& text, uint32_t ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      // A file that exists is consumed even when it is not the one sought, so alerts of earlier
      // probes, such as late warm-up alerts, are skipped rather than matched.
      if (access(Path(next_).c_str(), F_OK) == 0) {
        std::string message = platform::GetProfileValue("Default", "Message", "", Path(next_));
        ++next_;
        if (message.find(text) != std::string::npos) return true;
        continue;  // an alert of an earlier probe
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      // The wait is capped at 50 ms, so a change that lands between the access check and the wait
      // delays the next check by at most 50 ms.
      watch.Wait(static_cast<uint32_t>(std::min<int64_t>(left, 50)));
    }
  }

 private:
  std::string dir_;
  // Only grows, so the caller must wait for each probe's alert before writing the next.
  uint32_t next_ = 1;
};

struct Percentiles {
  double median, p99, max;
};

// Takes the samples by value and truncates p * (size - 1): for 1 000 samples, 0.5 gives index 499
// and 0.99 gives index 989.
Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  auto at = [&](double p) { return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.99), v.back()};
}

}  // namespace

int main() {
  char rootTemplate[] = "/tmp/vlzt-latency-XXXXXX";
  if (!mkdtemp(rootTemplate)) return 1;
  const std::string base = rootTemplate;
  setenv("VLZT_ROOT", (base + "/root").c_str(), 1);
  const std::string bin = BinDir();
  const std::string home = base + "/home", data = base + "/data", logFile = base + "/logs/app.log";
  std::filesystem::create_directories(base + "/logs");
  std::ofstream(logFile) << "before the start\n";

  vlZTREG_WriteString(kConfig, "Home", home);
  vlZTREG_WriteString(kConfig, "DataDirectory", data);
  vlZTREG_WriteString(kConfig, "HTMLTargetDirectory", base + "/html");
  vlZTREG_WriteString(kConfig, "ImagesDirectory", base + "/images");
  vlZTREG_WriteNumber(kConfig, "LogFilePollInterval", kPollInterval);
  vlZTREG_WriteNumber(kConfig, "MaxStoredMsgs", 1000000);
  vlZTREG_WriteFlag(kConfig, "EnableWebReports", 0);
  WriteCheck(1, 3, logFile, "Log file probe");
  WriteCheck(2, 0, "Application", "Event log probe");
  const std::string messages = base + "/probe.msg";
  std::ofstream(messages) << "MessageId=1-65535\n%1 %2\n.\n";
  platform::AddEventSource("Application", kSource, messages, "");
  std::filesystem::create_directories(data);

  // Polls the status every 50 ms for up to 300 rounds (15 s), then kills any process id the
  // controller still reports, so the service cannot outlive the run.
  auto stop = [&] {
    Run(bin + "/vlsc stop vlZTEventLog");
    using namespace platform;
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = m ? OpenService(m, "vlZTEventLog", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS st;
    for (int i = 0; s && i < 300 && QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s && QueryServiceStatus(s, &st) && st.dwProcessId) kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
  };
  // The service's own log is printed with the reason, since it is deleted with the root.
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "latency_bench: %s\n%s", what, ReadAll(base + "/root/log/VLMZT.LOG").c_str());
    stop();
    std::filesystem::remove_all(base);
    return 1;
  };
  if (Run(bin + "/vlZTEventLog /register") != 0 || Run(bin + "/vlsc start vlZTEventLog") != 0)
    return fail("the service could not be started");
  auto end = Clock::now() + std::chrono::seconds(60);
  // Started means this line has appeared in the log under the machine root.
  while (ReadAll(base + "/root/log/VLMZT.LOG").find("Tavish Monitor Startup Complete") == std::string::npos) {
    if (Clock::now() > end) return fail("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  uint32_t rc = 0;
  // Stored uses the watch only to sleep until the data directory changes.
  auto watch = platform::FolderWatch::Open(data, &rc);
  if (!watch) return fail("the data directory cannot be watched");
  platform::HEVENTSOURCE source = nullptr;
  if (platform::RegisterEventSource(kSource, &source) != 0) return fail("no event source");
  auto appendLine = [&](const std::string& text) {
    std::ofstream out(logFile, std::ios::app | std::ios::binary);
    out << text << "\n";
  };
  auto reportRecord = [&](const std::string& text) {
    platform::ReportEvent(source, platform::EVENTLOG_INFORMATION_TYPE, 0, 1000, {text, "seen"});
  };
  Stored stored(data);
  // Live once a probe of each kind alerts: until then the monitors may not have positioned
  // themselves (what is written before that is never tested).
  for (auto& write : {std::function<void(const std::string&)>(appendLine), std::function<void(const std::string&)>(reportRecord)}) {
    bool live = false;
    for (int i = 0; i < 300 && !live; ++i) {
      std::string text = "latency probe warm-up " + std::to_string(i);
      write(text);
      // 200 ms per warm-up probe and up to 300 probes allow about a minute per kind.
      live = stored.WaitFor(*watch, text, 200);
    }
    if (!live) return fail("no alert for a warm-up probe");
  }

  // A fixed seed gives the same gaps, 1 to 31 ms, on every run.
  std::mt19937 rng(42);
  std::vector<double> lines, records;
  for (int i = 0; i < 2 * kSamples; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 30000));
    // Even i are log lines and odd i records, so each kind gets kSamples samples.
    bool line = i % 2 == 0;
    std::string text = std::string("latency probe ") + (line ? "line " : "record ") + std::to_string(i);
    // The time includes the write itself as well as detection, matching and storing the alert.
    auto written = Clock::now();
    line ? appendLine(text) : reportRecord(text);
    if (!stored.WaitFor(*watch, text, 60000)) return fail("a probe raised no alert within 60 s");
    (line ? lines : records).push_back(Ms(Clock::now() - written));
  }
  platform::DeregisterEventSource(source);
  stop();

  Percentiles l = Of(lines), r = Of(records);
  std::printf("write to stored alert, running service, LogFilePollInterval %d s (waiting for the poll: %d ms on "
              "average)\n",
              kPollInterval, kPollInterval * 500);
  std::printf("  log-file lines,    %zu: median %7.2f ms, 99th percentile %7.2f ms, max %7.2f ms\n", lines.size(),
              l.median, l.p99, l.max);
  std::printf("  event-log records, %zu: median %7.2f ms, 99th percentile %7.2f ms, max %7.2f ms\n", records.size(),
              r.median, r.p99, r.max);
  std::filesystem::remove_all(base);
  return 0;
}
