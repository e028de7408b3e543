// tools/vlzt-journal.cpp
// vlzt-journal: the bridge from the systemd journal (or a syslog file where there is none)
// into the event logs of the machine root, run as a daemon by vlzt-journal.service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/machine_root.h"
#include "support/vlZTLog.h"
#include "tools/journal_bridge.h"
#include "tools/journal_inputs.h"
#include "tools/journal_mapping.h"
#include "tools/journal_systemd.h"

using namespace vlzt;
using namespace vlzt::journal;

namespace {

constexpr const char* kUsage = R"(Usage: vlzt-journal [OPTIONS]

Writes the entries of the systemd journal into the event logs of the machine root, and
follows it until stopped. Where no journal daemon runs, it follows a syslog file instead.

  --config FILE    rules for routing, leaving out and numbering entries
                   (default /etc/vlzt/journal.conf; without it, no rules)
  --journal        read the journal (the default where the journal daemon runs)
  --syslog [FILE]  read a syslog file (default: syslog-file of the rules, /var/log/syslog)
  --export FILE    read a saved journal export stream (journalctl -o export) to its end
  --once           write what is there now, then stop
  --batch N        at most N entries per event-log append (default 1000)
  --state FILE     where the place reached is kept (default <root>/journal/<input>.state)
  --help           this text

Entries of priority 0-3 become errors, 4 warnings, 5-7 information. The source is the
entry's SYSLOG_IDENTIFIER (or _COMM), the event identifier SYSLOG_FACILITY * 1000 + PRIORITY,
the message insertion string 1. auth and authpriv go to the Security log, the kernel and
the system manager's own units to System, the rest to Application.
The machine root is $VLZT_ROOT (default /var/lib/vlzt).
Exit status: 0 when stopped or done, 1 on a failure (written to the program log too).
)";

// The signal handler writes a byte to the write end so that the poll in main wakes at once instead
// of waiting out its timeout. Both ends are -1 until pipe2 succeeds.
int g_stopPipe[2] = {-1, -1};
// Set by the handler and read at the top of each loop pass; volatile sig_atomic_t makes this
// access valid from a signal handler.
volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
  g_stop = 1;
  // errno is saved and restored because write may change it under the interrupted code. write is
  // async-signal-safe.
  int saved = errno;
  if (g_stopPipe[1] >= 0) {
    ssize_t ignored = write(g_stopPipe[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

// Reports to stderr and to the program log at level 1, and returns 1 so main can return it as its
// exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vlzt-journal: %s\n", message.c_str());
  vlZTLog_Message(1, 0, nullptr, "vlzt-journal", "main", "s", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath = "/etc/vlzt/journal.conf", exportPath, syslogPath, statePath;
  bool configGiven = false, once = false, useJournal = false, useSyslog = false;
  long batch = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument into out and moves i past it; returns false when the option is the
    // last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--config") {
      if (!value(&configPath)) return Fail("--config needs a file");
      configGiven = true;
    } else if (arg == "--journal") {
      useJournal = true;
    } else if (arg == "--syslog") {
      useSyslog = true;
      // The file is optional: the next argument is taken only when it does not begin with '-'. So
      // "--syslog --once" leaves syslogPath empty, and the syslog-file of the rules is used.
      if (i + 1 < argc && argv[i + 1][0] != '-') syslogPath = argv[++i];
    } else if (arg == "--export") {
      if (!value(&exportPath)) return Fail("--export needs a file");
    } else if (arg == "--once") {
      once = true;
    } else if (arg == "--batch") {
      std::string n;
      char* end = nullptr;
      // strtol must use the whole text and give 1 to kMaxBatch. "500" passes; "0", "10x" (end left
      // at 'x') and "" (value 0) fail. Short-circuiting keeps *end from being read when value()
      // failed.
      if (!value(&n) || (batch = std::strtol(n.c_str(), &end, 10)) < 1 ||
          batch > static_cast<long>(kMaxBatch) || *end)
        return Fail("--batch needs a number from 1 to 1000000");
    } else if (arg == "--state") {
      if (!value(&statePath)) return Fail("--state needs a file");
    } else {
      return Fail("unknown argument '" + arg + "'; see vlzt-journal --help");
    }
  }
  // The two bools and the export test each add 0 or 1, so any two of the three choices sum to 2
  // and fail.
  if (useJournal + useSyslog + !exportPath.empty() > 1) return Fail("give only one of --journal, --syslog and --export");

  BridgeConfig config;
  std::string why;
  // !configGiven tells the loader that the path is the default one, which the usage allows to be
  // absent.
  if (!LoadBridgeConfig(configPath, !configGiven, &config, &why)) return Fail("The rules cannot be used: " + why);

  std::unique_ptr<JournalInput> input;
  std::string kind;
  if (!exportPath.empty()) {
    // A saved stream does not grow: it is read to its end.
    input = std::make_unique<ExportFileInput>(exportPath);
    kind = "export";
    once = true;
  } else if (useJournal || (!useSyslog && JournalIsReachable())) {
    auto journal = SystemdJournalInput::Open(&why);
    if (!journal) return Fail("Cannot open the journal: " + why);
    input = std::move(journal);
    kind = "journal";
  } else {
    // A file named on the command line takes priority over the syslog-file of the rules.
    input = std::make_unique<SyslogFileInput>(syslogPath.empty() ? config.syslogFile : syslogPath);
    kind = "syslog";
  }
  if (statePath.empty()) {
    // Each kind of input gets its own state file, such as <root>/journal/syslog.state, so
    // switching inputs never reuses another source's place.
    std::string dir = platform::JoinPath(platform::MachineRoot(), "journal");
    if (!platform::MakeDirectories(dir)) return Fail("Cannot make the folder " + dir);
    statePath = platform::JoinPath(dir, kind + ".state");
  }

  // The pipe exists before the handlers are set, so any handled signal finds it open; O_CLOEXEC
  // keeps it out of child processes.
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  JournalBridge bridge(config, statePath, static_cast<size_t>(batch));
  // Tests stop the process at a chosen point inside a batch, as a crash would.
  if (const char* at = std::getenv("VLZT_TEST_JOURNAL_KILL_AT")) {
    // A value of 0, or text that is not a number, never matches, because passed is at least 1 when
    // compared. SIGKILL cannot be caught, so no shutdown code runs.
    long killAt = std::strtol(at, nullptr, 10);
    bridge.checkpoint = [killAt, passed = 0L](int) mutable {
      if (++passed == killAt) kill(getpid(), SIGKILL);
    };
  }
  // Watched before the first read, so that nothing written after that read goes unnoticed.
  if (!once) input->WaitHandle();
  if (!bridge.Start(input.get())) return Fail(bridge.error());
  vlZTLog_Message(3, 0, nullptr, "vlzt-journal", "main", "ssss", "Writing ", input->Name(), " into the event logs; place kept in ",
                  statePath);

  int status = 0;
  while (!g_stop) {
    // Step returns the number of entries taken: 0 when nothing is waiting, negative on a failure.
    long taken = bridge.Step(input.get());
    if (taken < 0) {
      status = Fail(bridge.error());
      break;
    }
    // After a non-empty batch the loop reads again at once, draining a backlog without polling. A
    // stop signal is still seen at the top of each pass.
    if (taken > 0) continue;
    if (once) break;
    pollfd fds[2] = {{input->WaitHandle(), POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    // Without a descriptor to wait on, look again every second.
    int ready = poll(fds, 2, fds[0].fd < 0 ? 1000 : 60000);
    // Acknowledge runs only when the input descriptor itself is readable, not after a wake from
    // the stop pipe or a timeout.
    if (ready > 0 && (fds[0].revents & POLLIN)) input->Acknowledge();
  }
  const BridgeCounters& c = bridge.counters();
  std::string summary = std::to_string(c.entries) + " entries read, " + std::to_string(c.written) +
                        " events written (" + std::to_string(c.recovered) + " of a batch cut short), " +
                        std::to_string(c.dropped) + " left out, in " + std::to_string(c.batches) + " batches";
  vlZTLog_Message(3, 0, nullptr, "vlzt-journal", "main", "s", "Stopped: " + summary);
  // The summary is always logged but printed only in one-pass runs, which include every export run
  // because export forces once.
  if (once) std::printf("vlzt-journal: %s\n", summary.c_str());
  return status;
}
