// bench/eventlog_monitor_bench.cpp
// The event-log monitor, 100 000 records against 20 checks (one record in 1 000 alerts):
// - end to end: records per second from a writer process's writes to the alerts queued,
//   with the writer alone as the ceiling, and the processor time the monitor's side spent
//   per record (its capacity); once with a writer reporting one record per call, once with
//   one reporting 100 per call;
// - from write to alert decision: a burst already written, read, rendered and tested by
//   the monitor's read pass, records per second; once with the alerts stored on the disk
//   (each flushed to it before it is queued), once with them on a memory file system;
// - the monitor's memory before and after, and the latency from one write to that record
//   being tested (median and 99th percentile).
#include <sys/resource.h>
#include <sys/wait.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "monitors/check_config.h"
#include "monitors/eventlog_monitor.h"
#include "platform/eventlog.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vlzt;

constexpr int kRecords = 100000;
constexpr int kChecks = 20;
constexpr int kEvery = 1000;
constexpr int kLatencySamples = 500;
constexpr int kBatch = 100;
const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";
const char* const kSource = "ServiceControl";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor seconds used so far by `thread`.
double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds used so far by the whole process / by the calling thread.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 20 checks on Application that ordinary records pass through without a match: include
// phrases that need two words, an exclude phrase, and some with an event number or source.
void Configure() {
  for (int n = 1; n <= kChecks; ++n) {
    std::string key = kConfig + "\\LOGS\\Log" + std::to_string(n);
    vlZTREG_WriteNumber(key, "LogType", 0);
    vlZTREG_WriteFlag(key, "Enabled", 1);
    vlZTREG_WriteString(key, "File", "Application");
    vlZTREG_WriteNumber(key, "AlertLevel", 1);
    vlZTREG_WriteString(key, "Name", "Check " + std::to_string(n));
    vlZTREG_WriteString(key, "KeywordInclude1", "disk" + std::to_string(n) + " [AND] failure");
    vlZTREG_WriteString(key, "KeywordInclude2", "controller" + std::to_string(n) + " reset");
    vlZTREG_WriteString(key, "KeywordExclude1", "ignore" + std::to_string(n));
    if (n % 4 == 1) vlZTREG_WriteString(key, "EventID", "7036");
    if (n % 4 == 2) vlZTREG_WriteString(key, "Source", kSource);
    if (n % 4 == 3) vlZTREG_WriteNumber(key, "EventType", 1);
  }
}

// The records that check 4 alerts on.
std::vector<std::string> Hit(const std::string& what) { return {"disk4 failure", what}; }

// The burst: record i reports a service state; every kEvery-th (and the last) is a hit.
// Written one record per call, or `batch` records per call. `round` keeps the texts of one
// burst apart from those of the others.
bool WriteBurst(int round, int batch) {
  platform::HEVENTSOURCE h = nullptr;
  if (platform::RegisterEventSource(kSource, &h) != 0) return false;
  std::vector<platform::EventReportItem> items;
  for (int i = 0; i < kRecords; ++i) {
    bool hit = i % kEvery == 0 || i == kRecords - 1;
    std::vector<std::string> strings =
        hit ? Hit("seq " + std::to_string(round) + "." + std::to_string(i))
            : std::vector<std::string>{"Print Spooler " + std::to_string(i), i % 2 ? "running" : "stopped"};
    if (batch <= 1) {
      if (platform::ReportEvent(h, platform::EVENTLOG_INFORMATION_TYPE, 0, 7036, strings) != 0) return false;
      continue;
    }
    platform::EventReportItem item;
    item.eventId = 7036;
    item.strings = std::move(strings);
    items.push_back(std::move(item));
    if (static_cast<int>(items.size()) == batch || i == kRecords - 1) {
      if (platform::ReportEvents(h, items) != 0) return false;
      items.clear();
    }
  }
  platform::DeregisterEventSource(h);
  return true;
}

size_t StoredAlerts(size_t from) {
  while (access(StoredMessagePath(static_cast<uint32_t>(from + 1)).c_str(), F_OK) == 0) ++from;
  return from;
}

}  // namespace

int main() {
  char rootTemplate[] = "/tmp/vlzt-elm-bench-XXXXXX";
  if (!mkdtemp(rootTemplate)) return 1;
  const std::string base = rootTemplate;
  setenv("VLZT_ROOT", (base + "/root").c_str(), 1);
  vlZTLog_SetFile(kDefaultLogFile);
  ServiceStateRecord& s = ServiceState();
  s.Home = base + "/home";
  s.DataDirectory = base + "/data";
  s.EnableWebReports = 1;
  s.ThreadsReleased.Set();
  platform::MakeDirectories(s.Home);
  platform::MakeDirectories(s.DataDirectory);
  vlZTREG_WriteNumber(kConfig, "MaxStoredMsgs", 1000000);
  const std::string messages = base + "/service.msg";
  std::ofstream(messages) << "MessageId=7036\nThe %1 service entered the %2 state.\n.\n"
                          << "MessageId=1-65535\n%1 %2\n.\n";
  platform::AddEventSource("Application", kSource, messages, "");
  Configure();

  // The writer is forked before any thread exists; it writes a burst each time it is told
  // to, and reports how long the burst took.
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) return 1;
  pid_t writer = fork();
  if (writer == 0) {
    close(go[1]);
    close(done[0]);
    char c;
    bool ok = true;
    for (int round = 0; ok && read(go[0], &c, 1) == 1 && (c == 'g' || c == 'b'); ++round) {
      auto start = Clock::now();
      ok = WriteBurst(round, c == 'b' ? kBatch : 1);
      double ms = Ms(Clock::now() - start);
      if (write(done[1], &ms, sizeof ms) != sizeof ms) _exit(1);
    }
    _exit(ok ? 0 : 1);
  }
  close(go[0]);
  close(done[1]);

  // Activity lines tell when a latency record has been tested.
  std::mutex mutex;
  std::condition_variable tested;
  int testedCount = 0;
  std::atomic<bool> timing{false};
  SetActivitySink([&](int origin, const std::string& text) {
    if (origin != 2 || !timing.load() || text != "Event is configured for alerting") return 1;
    std::lock_guard<std::mutex> lock(mutex);
    ++testedCount;
    tested.notify_all();
    return 1;
  });

  std::thread monitor([] { VerifyEventLogs(); });
  // Live once a latency record written now alerts.
  platform::HEVENTSOURCE probe = nullptr;
  platform::RegisterEventSource(kSource, &probe);
  size_t alerts = 0;
  for (int i = 0; alerts == 0 && i < 600; ++i) {
    platform::ReportEvent(probe, platform::EVENTLOG_INFORMATION_TYPE, 0, 7036, Hit("start " + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    alerts = StoredAlerts(0);
  }
  if (alerts == 0) {
    std::fprintf(stderr, "the monitor did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a later probe may still alert
  alerts = StoredAlerts(alerts);

  long rssBefore = ResidentKiB();
  const size_t expected = alerts + kRecords / kEvery + 1;
  // The monitor's side: this process but for this (waiting) thread.
  const double processBefore = CpuSeconds(RUSAGE_SELF), mainBefore = CpuSeconds(RUSAGE_THREAD);
  const double monitorThreadBefore = ThreadCpuSeconds(monitor);
  auto start = Clock::now();
  if (write(go[1], "g", 1) != 1) return 1;
  while ((alerts = StoredAlerts(alerts)) < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double totalMs = Ms(Clock::now() - start);
  const double monitorCpu = (CpuSeconds(RUSAGE_SELF) - processBefore) - (CpuSeconds(RUSAGE_THREAD) - mainBefore);
  const double monitorThreadCpu = ThreadCpuSeconds(monitor) - monitorThreadBefore;
  double writerMs = 0;
  if (read(done[0], &writerMs, sizeof writerMs) != sizeof writerMs) writerMs = 0;
  long rssAfter = ResidentKiB();

  // The same with a writer that reports its records in batches, so that writing is not
  // what limits the rate.
  const size_t expectedBatched = alerts + kRecords / kEvery + 1;
  const double batchedProcessBefore = CpuSeconds(RUSAGE_SELF), batchedMainBefore = CpuSeconds(RUSAGE_THREAD);
  const double batchedThreadBefore = ThreadCpuSeconds(monitor);
  start = Clock::now();
  if (write(go[1], "b", 1) != 1) return 1;
  while ((alerts = StoredAlerts(alerts)) < expectedBatched)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double batchedMs = Ms(Clock::now() - start);
  const double batchedCpu =
      (CpuSeconds(RUSAGE_SELF) - batchedProcessBefore) - (CpuSeconds(RUSAGE_THREAD) - batchedMainBefore);
  const double batchedThreadCpu = ThreadCpuSeconds(monitor) - batchedThreadBefore;
  double batchedWriterMs = 0;
  if (read(done[0], &batchedWriterMs, sizeof batchedWriterMs) != sizeof batchedWriterMs) batchedWriterMs = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  alerts = StoredAlerts(alerts);

  // Latency: one record at a time, written by this process, until it is tested.
  std::vector<double> latency;
  timing = true;
  for (int i = 0; i < kLatencySamples; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    int before = testedCount;
    lock.unlock();
    auto written = Clock::now();
    platform::ReportEvent(probe, platform::EVENTLOG_INFORMATION_TYPE, 0, 7036, Hit("latency " + std::to_string(i)));
    lock.lock();
    if (!tested.wait_for(lock, std::chrono::seconds(30), [&] { return testedCount > before; })) break;
    latency.push_back(Ms(Clock::now() - written));
  }
  platform::DeregisterEventSource(probe);
  s.StopServerEvent.Set();
  monitor.join();
  SetActivitySink(nullptr);
  s.StopServerEvent.Reset();

  // From write to alert decision: a burst written while nothing reads the log, then the
  // monitor's read pass over it (read, rendered, tested, alerts queued). Twice: with the
  // stored alerts on the disk, where each one waits for its flushes to the disk, and with
  // them on a memory file system, where the figure is the monitor's own.
  struct Backlog {
    double ms = 0, cpu = 0, writerMs = 0;
    size_t alerts = 0;
  };
  auto backlogPass = [&](Backlog& b) {
    std::vector<MonitoredEventLog> list;
    LoadEventLogChecks(list);
    if (list.size() != 1 || MonitorEventLog(1, list[0]) != 1) return false;
    size_t before = StoredAlerts(alerts);
    if (write(go[1], "g", 1) != 1 || read(done[0], &b.writerMs, sizeof b.writerMs) != sizeof b.writerMs)
      return false;
    const double cpuStart = CpuSeconds(RUSAGE_THREAD);
    auto passStart = Clock::now();
    ProcessEventLog(2, list[0]);
    b.ms = Ms(Clock::now() - passStart);
    b.cpu = CpuSeconds(RUSAGE_THREAD) - cpuStart;
    alerts = StoredAlerts(before);
    b.alerts = alerts - before;
    MonitorEventLog(0, list[0]);
    return true;
  };
  Backlog onDisk, inMemory;
  if (!backlogPass(onDisk)) return 1;
  char memoryTemplate[] = "/dev/shm/vlzt-elm-bench-XXXXXX";
  const bool memory = mkdtemp(memoryTemplate) != nullptr;
  if (memory) {
    s.DataDirectory = memoryTemplate;
    if (!backlogPass(inMemory)) return 1;
    s.DataDirectory = base + "/data";
    std::error_code ec;
    std::filesystem::remove_all(memoryTemplate, ec);
  }
  close(go[1]);
  int status = 0;
  waitpid(writer, &status, 0);
  std::sort(latency.begin(), latency.end());
  auto pct = [&](double p) { return latency.empty() ? 0.0 : latency[static_cast<size_t>(p * (latency.size() - 1))]; };

  std::printf("event-log monitor, %d records, %d checks, %d alerts\n", kRecords, kChecks, kRecords / kEvery + 1);
  std::printf("  end to end, writes to alerts queued: %8.0f records/s  (%.0f ms; the writer alone %.0f records/s, "
              "the ceiling)\n",
              kRecords / (totalMs / 1000), totalMs, writerMs > 0 ? kRecords / (writerMs / 1000) : 0.0);
  std::printf("    the monitor's side meanwhile: %.3f s CPU, %.2f us per record (%8.0f records per CPU second); "
              "of it the monitor thread %.3f s, %.2f us per record (%8.0f records per CPU second), the rest mostly "
              "the event log's change notification\n",
              monitorCpu, monitorCpu * 1e6 / kRecords, monitorCpu > 0 ? kRecords / monitorCpu : 0.0, monitorThreadCpu,
              monitorThreadCpu * 1e6 / kRecords, monitorThreadCpu > 0 ? kRecords / monitorThreadCpu : 0.0);
  std::printf("  end to end, a writer reporting %d records per call: %8.0f records/s  (%.0f ms; the writer alone "
              "%.0f records/s)\n",
              kBatch, kRecords / (batchedMs / 1000), batchedMs,
              batchedWriterMs > 0 ? kRecords / (batchedWriterMs / 1000) : 0.0);
  std::printf("    the monitor's side meanwhile: %.3f s CPU, %.2f us per record; of it the monitor thread %.3f s, "
              "%.2f us per record\n",
              batchedCpu, batchedCpu * 1e6 / kRecords, batchedThreadCpu, batchedThreadCpu * 1e6 / kRecords);
  auto printBacklog = [](const char* where, const Backlog& b) {
    std::printf("  from write to alert decision, a written burst read by one pass, alerts stored %s: %8.0f records/s  "
                "(%.0f ms, %.3f s CPU, %zu alerts; writing it took %.0f ms)\n",
                where, b.ms > 0 ? kRecords / (b.ms / 1000) : 0.0, b.ms, b.cpu, b.alerts, b.writerMs);
  };
  printBacklog("on the disk", onDisk);
  if (memory) printBacklog("in memory", inMemory);
  else std::printf("  (no memory file system at /dev/shm: the pass with alerts stored in memory was left out)\n");
  std::printf("  monitor resident memory: %ld KiB before the burst, %ld KiB after\n", rssBefore, rssAfter);
  std::printf("  write to tested, %zu records one at a time: median %.3f ms, 99th percentile %.3f ms\n", latency.size(),
              pct(0.5), pct(0.99));
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && latency.size() == kLatencySamples ? 0 : 1;
}
