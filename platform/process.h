// platform/process.h
// Child processes started from command lines in the host platform's form, waited for with
// a time-out and a stop event, and reaped when they end even if nobody waits any more.
//
// Command lines:
//   CMD /c "text"        runs text with /bin/sh -c (one pair of enclosing quotes dropped)
//   CScript "file" args  runs the script by its #! line (/bin/sh when it has none)
//   prog.bat args        a .bat or .cmd program runs through /bin/sh
//   "prog" args          any other program, found on PATH when it has no '/'
// Arguments are split at blanks; double quotes group, as the host platform's parser does.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sync.h"

namespace vlzt::platform {

inline constexpr uint32_t STILL_ACTIVE = 259;

// A local account a child runs as.
struct ProcessAccount {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups, the primary one included
  std::string home;
  std::string shell;
};

struct ProcessOptions {
  std::string workingDirectory;  // "" keeps this process's
  bool shown = false;            // true: the child shares the console; false: no console
  std::string stdoutFile;        // when set, standard output is written (truncated) here
  std::string stderrFile;        // when set, standard error is written here (may equal stdoutFile)
  // Variables set in the child's environment besides this process's own (a name given
  // here replaces the inherited value).
  std::vector<std::pair<std::string, std::string>> environment;
  // When set, the child takes this account's groups, gid and uid before it runs, starts in
  // its home folder ("/" when that cannot be entered) and gets a clean environment (HOME,
  // USER, LOGNAME, SHELL, PATH and `environment`) instead of this process's. The output files
  // are opened before the switch, so they need not be reachable by the account.
  std::optional<ProcessAccount> account;
  // When set, this file is opened for reading (never through a link) before any switch and
  // given to the child as descriptor 3; with `account`, it is handed to that account first,
  // so that the child can read it again through /dev/fd/3 where it could not reach its path.
  std::string descriptor3File;
};

class Process {
 public:
  // Starts `commandLine`; null with GetLastError() set (2 program not found, 5 not
  // executable, 87 empty or malformed command line, 267 bad working folder).
  static std::unique_ptr<Process> Start(const std::string& commandLine, const ProcessOptions& options);
  // The program and arguments a command line runs (for logs and tests); empty when malformed.
  static std::vector<std::string> ArgumentsOf(const std::string& commandLine);

  ~Process();  // the child goes on running if it has not ended; it is still reaped
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // 0 when the process ended, 1 when `stop` was set first, kWaitTimeout after `milliseconds`.
  int Wait(uint32_t milliseconds, const ManualResetEvent* stop = nullptr) const;
  // The exit code, STILL_ACTIVE while it runs; 128 + n when signal n ended it.
  uint32_t ExitCode() const;
  bool Terminate();
  // Ends the process and, when it leads a process group of its own (a child started without
  // console does), everything else in that group: the commands a shell started go with it.
  bool TerminateGroup();
  int Id() const;

 private:
  struct State;
  explicit Process(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vlzt::platform
