// bench/logfile_bench.cpp
// The log-file monitor's read-and-match pass over 1 000 000 generated lines with 1, 10 and
// 100 checks, against `LC_ALL=C grep -c -i -F -f` on the same file and the same phrase
// parts, both timed by CPU time (the best of a few runs, since the machine is shared) in
// the same run. Two logs: syslog-like lines whose phrases are rare words, and lines of
// words from a 40-word vocabulary whose phrases are three words of the same vocabulary, so
// that most of every line partly matches some phrase. One line in 10 000 matches check 1.
// Also the peak resident memory of the whole program.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "alerting/stored_messages.h"
#include "monitors/check_config.h"
#include "monitors/keywords.h"
#include "monitors/logfile_monitor.h"
#include "monitors/phrase_scanner.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLines = 1000000;
constexpr size_t kPlantEvery = 10000;
constexpr int kRuns = 5;
const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";
const std::string kLogs = kConfig + "\\LOGS";

// The phrases of one check: include phrases (some with " [AND] "), one exclude phrase.
struct CheckPhrases {
  std::vector<std::string> include;
  std::string exclude;
};

struct Corpus {
  std::string name;
  std::vector<CheckPhrases> checks;  // for 100 checks; fewer take the first ones
  std::string file;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string MiB(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1024 * 1024));
  return text;
}

// Syslog-like lines; the phrases name a disk failure, error codes and segfaults.
Corpus MakeSyslog(const std::string& dir) {
  Corpus c{"syslog lines, rare phrases", {}, dir + "/syslog.log"};
  for (int n = 1; n <= 100; ++n)
    c.checks.push_back({{n == 1 ? "disk failure" : "error code " + std::to_string(1000 + n),
                         "segfault at " + std::to_string(n) + " [AND] kernel"},
                        "ignore-" + std::to_string(n)});
  std::mt19937 rng(20070305);
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const char* programs[] = {"sshd", "kernel", "CRON", "systemd", "postfix/smtpd", "nginx", "dhclient", "app"};
  const char* texts[] = {"Accepted publickey for user%u from 10.1.2.%u port 22 ssh2",
                         "pam_unix(sshd:session): session opened for user user%u by (uid=0)",
                         "eth0: link is up, %u Mbps full duplex %u",
                         "(root) CMD (run-parts /etc/cron.hourly) %u %u",
                         "Started Session %u of user user%u.",
                         "10.0.0.%u - - \"GET /api/v1/items/%u HTTP/1.1\" 200 5120",
                         "worker %u finished job %u in 12 ms"};
  std::ofstream out(c.file, std::ios::binary);
  char line[512], body[256];
  size_t bytes = 0;
  for (size_t i = 0; i < kLines; ++i) {
    std::snprintf(body, sizeof body, texts[pick(7)], pick(30000), pick(30000));
    int n = std::snprintf(line, sizeof line, "Mar %2u %02u:%02u:%02u host%02u %s[%u]: %s%s\n", 1 + pick(28),
                          pick(24), pick(60), pick(60), pick(40), programs[pick(8)], 100 + pick(30000), body,
                          i % kPlantEvery == 0 ? " disk failure detected on sda" : "");
    out.write(line, n);
    bytes += static_cast<size_t>(n);
  }
  c.name += " (" + MiB(bytes) + ")";
  return c;
}

// Lines of 6 to 14 words of a 40-word vocabulary; each phrase is three such words. Lines
// that happen to hold an include phrase are drawn again, so that only the planted lines
// (check 1's first phrase) raise alerts.
Corpus MakeWords(const std::string& dir) {
  static const char* const kWords[] = {
      "the",   "a",        "to",      "of",      "and",     "in",      "for",     "on",     "with",   "from",
      "is",    "was",      "be",      "by",      "at",      "as",      "user",    "service", "request", "error",
      "connection", "server", "client", "failed", "started", "stopped", "timeout", "session", "data", "file",
      "disk",  "network",  "process", "memory",  "queue",   "job",     "retry",   "warning", "info",   "debug"};
  constexpr unsigned kVocabulary = sizeof kWords / sizeof kWords[0];
  static_assert(kVocabulary == 40);
  std::mt19937 rng(19700101);
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto phrase = [&] {
    std::string p = kWords[pick(kVocabulary)];
    for (int w = 0; w < 2; ++w) p += std::string(" ") + kWords[pick(kVocabulary)];
    return p;
  };
  Corpus c{"lines of 40 common words, phrases of three of them", {}, dir + "/words.log"};
  for (int n = 1; n <= 100; ++n) c.checks.push_back({{phrase(), phrase()}, phrase()});

  // The include phrases of all 100 checks, to draw again any line that holds one.
  std::vector<vlzt::Check> all(1);
  for (const CheckPhrases& p : c.checks)
    for (const std::string& value : p.include) {
      all[0].IncludeKeywords.Phrases.emplace_back();
      vlzt::SplitAnds(value, all[0].IncludeKeywords.Phrases.back());
    }
  vlzt::CheckMatcher matcher(all);
  std::ofstream out(c.file, std::ios::binary);
  char head[64];
  std::string line;
  size_t bytes = 0;
  for (size_t i = 0; i < kLines; ++i) {
    do {
      std::snprintf(head, sizeof head, "Mar %2u %02u:%02u:%02u host%02u ", 1 + pick(28), pick(24), pick(60),
                    pick(60), pick(40));
      line = head;
      for (unsigned w = 0, n = 6 + pick(9); w < n; ++w) line += std::string(w ? " " : "") + kWords[pick(kVocabulary)];
      if (i % kPlantEvery == 0) line += " " + c.checks[0].include[0];
      line += '\n';
    } while (i % kPlantEvery != 0 && !matcher.Scan(line).empty());
    out << line;
    bytes += line.size();
  }
  c.name += " (" + MiB(bytes) + ")";
  return c;
}

// Checks 1..count of `corpus` on its file; returns every phrase part, for grep.
std::vector<std::string> Configure(const Corpus& corpus, int count) {
  vlzt::vlZTREG_DeleteSubKey(kLogs.substr(0, kLogs.rfind('\\')), "LOGS", 0);
  std::vector<std::string> parts;
  for (int n = 1; n <= count; ++n) {
    const CheckPhrases& p = corpus.checks[static_cast<size_t>(n - 1)];
    std::string key = kLogs + "\\Log" + std::to_string(n);
    vlzt::vlZTREG_WriteNumber(key, "LogType", 3);
    vlzt::vlZTREG_WriteFlag(key, "Enabled", 1);
    vlzt::vlZTREG_WriteString(key, "File", corpus.file);
    vlzt::vlZTREG_WriteString(key, "Name", "Check " + std::to_string(n));
    vlzt::vlZTREG_WriteNumber(key, "AlertLevel", 1);
    std::vector<std::string> values = p.include;
    for (size_t i = 0; i < p.include.size(); ++i)
      vlzt::vlZTREG_WriteString(key, "KeywordInclude" + std::to_string(i + 1), p.include[i]);
    vlzt::vlZTREG_WriteString(key, "KeywordExclude1", p.exclude);
    values.push_back(p.exclude);
    for (const std::string& value : values) {
      vlzt::KeywordPhrase phrase;
      vlzt::SplitAnds(value, phrase);
      for (const vlzt::KeywordPart& part : phrase.Parts()) parts.push_back(part.Text());
    }
  }
  return parts;
}

uint32_t StoredMessageNumber() {
  int32_t n = 0;
  vlzt::vlZTREG_ReadNumber(kConfig, "StoredMsgNo", &n);
  return static_cast<uint32_t>(n);
}

// Empties the list of alerts waiting for delivery, as the running service's delivery does:
// nothing delivers here, and a list that grew pass after pass would make each later alert
// dearer to raise than the one before.
void DeliverAll() { std::filesystem::remove(vlzt::UnsentListPath()); }

// One pass of the monitor over the whole file: CPU seconds of this thread, the alerts it
// raised, and in `setup` the CPU seconds of preparing the checks' matcher, which a monitor
// does once per file.
double OurSeconds(double& setup, uint32_t& alerts) {
  std::vector<vlzt::MonitoredLogFile> list;
  int32_t dated = 0;
  vlzt::LoadLogFileChecks(list, dated);
  if (list.empty()) return -1;
  DeliverAll();
  double start = ThreadCpuSeconds();
  list[0].Matcher = std::make_shared<vlzt::CheckMatcher>(list[0].Checks, true);
  double prepared = ThreadCpuSeconds();
  uint32_t before = StoredMessageNumber();
  vlzt::CheckLatestLogFileMessages(list[0]);
  double end = ThreadCpuSeconds();
  alerts = StoredMessageNumber() - before;
  setup = prepared - start;
  return end - prepared;
}

// CPU seconds of raising `count` alerts like those of a pass (stored message files, the
// unsent list): work of the alerting code, the same whichever way lines are matched.
double AlertSeconds(uint32_t count, const std::string& file) {
  DeliverAll();
  double start = ThreadCpuSeconds();
  for (uint32_t i = 0; i < count; ++i) {
    std::string message = "Mar  1 00:00:00 host01 sshd[100]: worker " + std::to_string(i) +
                          " finished job 1 in 12 ms disk failure detected on sda\n";
    std::string appName = "Log File " + file;
    vlzt::NotifyError(4, 1, 0, "Check 1", appName, message, appName.c_str(), file.c_str(), "Check 1", 0);
  }
  return ThreadCpuSeconds() - start;
}

// `LC_ALL=C grep -c -i -F -f phrases file`: CPU seconds (user and system) of the grep
// process, -1 when it could not run.
double GrepSeconds(const std::string& file, const std::string& phrases, const std::string& out) {
  std::vector<std::string> args = {"grep", "-c", "-i", "-F", "-f", phrases, file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / ("vlzt-logbench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir + "/data");
  setenv("VLZT_ROOT", (dir + "/root").c_str(), 1);
  vlzt::vlZTLog_SetLevel(1);
  vlzt::ServiceState().Home = dir;
  vlzt::ServiceState().DataDirectory = dir + "/data";
  // Stored message numbers then count the alerts of a pass.
  vlzt::vlZTREG_WriteNumber(kConfig, "MaxStoredMsgs", 1000000000);

  std::printf("log-file monitor pass against LC_ALL=C grep -c -i -F -f, %zu lines, CPU time, best of %d\n", kLines,
              kRuns);
  bool ok = true;
  const std::vector<Corpus> corpora = {MakeSyslog(dir), MakeWords(dir)};
  rusage generated{};
  getrusage(RUSAGE_SELF, &generated);
  std::printf("resident memory before the passes: %.1f MiB (peak so far %.1f MiB)\n",
              static_cast<double>(ResidentKiB()) / 1024.0, static_cast<double>(generated.ru_maxrss) / 1024.0);
  for (const Corpus& corpus : corpora) {
    std::printf("%s\n", corpus.name.c_str());
    for (int checks : {1, 10, 100}) {
      std::vector<std::string> parts = Configure(corpus, checks);
      const std::string phrases = dir + "/phrases.txt";
      {
        std::ofstream p(phrases);
        for (const std::string& s : parts) p << s << "\n";
      }
      double ours = 1e9, grep = 1e9, setup = 1e9, raising = 1e9;
      uint32_t alerts = 0;
      for (int run = 0; run < kRuns; ++run) {
        double s = 0, o = OurSeconds(s, alerts), g = GrepSeconds(corpus.file, phrases, dir + "/grep.out");
        if (o < 0 || g < 0) ok = false;
        ours = std::min(ours, o);
        grep = std::min(grep, g);
        setup = std::min(setup, s);
        raising = std::min(raising, AlertSeconds(alerts, corpus.file));
      }
      const double matching = std::max(ours - raising, 1e-6);
      std::printf("  %3d checks: ours %6.2f M lines/s (%.3f s CPU; %u alerts, of which raising them about %.3f s); "
                  "grep %6.2f M lines/s (%.3f s CPU); ratio %.2f; reading and matching alone %.3f s, ratio %.2f\n",
                  checks, kLines / ours / 1e6, ours, alerts, raising, kLines / grep / 1e6, grep, grep / ours, matching,
                  grep / matching);
      std::printf("              preparing the checks' matcher (once per file): %.3f s CPU\n", setup);
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (!std::getenv("VLZT_BENCH_KEEP")) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
