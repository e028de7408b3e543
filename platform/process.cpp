// platform/process.cpp
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/system.h"

extern char** environ;

namespace vlzt::platform {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Splits at blanks outside double quotes; quotes are dropped, "" inside quotes is one quote.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) words.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) words.push_back(cur);
  return words;
}

// The text after the first word and its blanks.
std::string RestAfterFirstWord(const std::string& text, size_t wordStart) {
  // `wordStart` is the first non-blank character. The first word ends at the next blank even if
  // that blank is inside quotes, so for "cmd /c echo hi" this returns "/c echo hi".
  size_t end = text.find_first_of(" \t", wordStart);
  if (end == std::string::npos) return "";
  size_t rest = text.find_first_not_of(" \t", end);
  return rest == std::string::npos ? "" : text.substr(rest);
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  // Only the tail is lowered, so `tail` must be given in lower case. ".BAT" then matches ".bat".
  return s.size() >= n && Lower(s.substr(s.size() - n)) == tail;
}

// The interpreter line of a script: "#!/usr/bin/env python3" -> {"/usr/bin/env", "python3"}.
std::vector<std::string> Interpreter(const std::string& file) {
  // An unreadable file, or a first line without "#!", yields /bin/sh.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.rfind("#!", 0) != 0) return {"/bin/sh"};
  // Drops the '\r' of a CRLF first line so that it does not end up in the interpreter's path or
  // argument.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string rest = line.substr(2);
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) return {"/bin/sh"};
  rest = rest.substr(b);
  size_t sp = rest.find_first_of(" \t");
  if (sp == std::string::npos) return {rest};
  // Everything after the interpreter word becomes a single argument with trailing blanks trimmed:
  // "#!/usr/bin/env python3 -u" gives {"/usr/bin/env", "python3 -u"}.
  std::string arg = rest.substr(rest.find_first_not_of(" \t", sp));
  while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
  return {rest.substr(0, sp), arg};
}

struct Parsed {
  std::vector<std::string> argv;
  std::string script;  // the file a script host or the shell is to run, "" for none
};

Parsed Parse(const std::string& commandLine) {
  size_t start = commandLine.find_first_not_of(" \t");
  // An empty or all-blank line yields an empty argv, which Start reports as error 87.
  if (start == std::string::npos) return {};
  std::vector<std::string> words = SplitWords(commandLine);
  if (words.empty()) return {};
  std::string program = Lower(words[0]);
  // Only /c and /k are accepted. The rest of the line, with one pair of enclosing quotes removed,
  // runs under /bin/sh -c: `cmd /c "echo hi"` gives {"/bin/sh", "-c", "echo hi"}.
  if (program == "cmd" || program == "cmd.exe") {
    std::string rest = RestAfterFirstWord(commandLine, start);
    std::string sw = Lower(rest.substr(0, 2));
    if (sw != "/c" && sw != "/k") return {};
    std::string text = rest.substr(2);
    size_t b = text.find_first_not_of(" \t");
    text = b == std::string::npos ? "" : text.substr(b);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text.empty()) return {};
    return {{"/bin/sh", "-c", text}, ""};
  }
  // Leading "//" host options are dropped, and the first remaining word is the script, run by its
  // #! interpreter with the script and its arguments appended. `cscript //nologo a.vbs x` gives
  // the interpreter words followed by "a.vbs" and "x", with script "a.vbs".
  if (program == "cscript" || program == "cscript.exe" || program == "wscript" || program == "wscript.exe") {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    while (!rest.empty() && rest[0].rfind("//", 0) == 0) rest.erase(rest.begin());  // host options
    if (rest.empty()) return {};
    std::vector<std::string> argv = Interpreter(rest[0]);
    argv.insert(argv.end(), rest.begin(), rest.end());
    return {argv, rest[0]};
  }
  if (EndsWith(words[0], ".bat") || EndsWith(words[0], ".cmd")) {
    std::vector<std::string> argv = {"/bin/sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    return {argv, words[0]};
  }
  // Any other line runs as split; a bare argv[0] is looked up on PATH by execvpe in the child.
  return {words, ""};
}

}  // namespace

// Shared by the Process and its reaper thread, so it outlives a Process that is destroyed before
// the child ends.
struct Process::State {
  pid_t pid = -1;
  bool ownGroup = false;  // the child leads a process group of its own
  ManualResetEvent ended;
  // Stays STILL_ACTIVE until the reaper stores the real code.
  std::atomic<uint32_t> exitCode{STILL_ACTIVE};
};

Process::Process(std::shared_ptr<State> state) : state_(std::move(state)) {}

Process::~Process() = default;

std::vector<std::string> Process::ArgumentsOf(const std::string& commandLine) {
  return Parse(commandLine).argv;
}

std::unique_ptr<Process> Process::Start(const std::string& commandLine, const ProcessOptions& options) {
  Parsed parsed = Parse(commandLine);
  std::vector<std::string>& argv = parsed.argv;
  if (argv.empty()) {
    SetLastError(87);
    return nullptr;
  }
  // The program, or the script it is to run, must exist: say so before starting anything.
  const std::string& program = argv[0];
  // Only names holding '/' are checked here. A bare name's lookup failure comes back from execvpe
  // through the status pipe.
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), F_OK) != 0) {
      SetLastError(2);
      return nullptr;
    }
    if (access(program.c_str(), X_OK) != 0) {
      SetLastError(5);
      return nullptr;
    }
  }
  if (!parsed.script.empty() && access(parsed.script.c_str(), R_OK) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  if (!options.workingDirectory.empty()) {
    struct stat st;
    if (stat(options.workingDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // 267 covers both a missing working directory and a path that is not a directory.
      SetLastError(267);
      return nullptr;
    }
  }

  // These pointers point into `parsed.argv`, which lives until Start returns, so they stay valid
  // through fork and exec.
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  // The child's environment, built before fork (nothing may allocate after it).
  std::vector<std::string> envText;
  // With an account, the child gets a fresh environment of these five variables, except those that
  // options.environment overrides; values are cut at their first NUL. Without one, the parent's
  // environment is copied, minus the overridden names.
  if (options.account) {
    const ProcessAccount& a = *options.account;
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", a.home}, {"USER", a.name}, {"LOGNAME", a.name}, {"SHELL", a.shell},
             {"PATH", "/usr/local/bin:/usr/bin:/bin"}}) {
      bool replaced = false;
      for (const auto& [name, value] : options.environment) replaced |= name == n;
      if (!replaced) envText.push_back(n + "=" + v.substr(0, v.find('\0')));
    }
  } else {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [n, v] : options.environment) replaced |= name == n;
      if (!replaced) envText.emplace_back(entry);
    }
  }
  // The caller's variables come last. Names that are empty or hold '=' or NUL are skipped.
  for (const auto& [n, v] : options.environment) {
    if (n.empty() || n.find('=') != std::string::npos || n.find('\0') != std::string::npos) continue;
    envText.push_back(n + "=" + v.substr(0, v.find('\0')));
  }
  std::vector<char*> cenv;
  for (auto& e : envText) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const char* out = options.stdoutFile.empty() ? nullptr : options.stdoutFile.c_str();
  const char* err = options.stderrFile.empty() ? nullptr : options.stderrFile.c_str();
  // The same path for both streams is opened once so they share one file offset instead of
  // overwriting each other.
  bool sameFile = out && err && options.stdoutFile == options.stderrFile;
  const char* cwd = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  bool hidden = !options.shown;
  const char* script = options.descriptor3File.empty() ? nullptr : options.descriptor3File.c_str();
  const bool switchUser = options.account.has_value();
  const uid_t uid = switchUser ? static_cast<uid_t>(options.account->uid) : 0;
  const gid_t gid = switchUser ? static_cast<gid_t>(options.account->gid) : 0;
  std::vector<gid_t> groups;
  if (switchUser) groups.assign(options.account->groups.begin(), options.account->groups.end());
  const std::string home = switchUser ? options.account->home : std::string();
  if (switchUser && home.find('\0') != std::string::npos) {
    SetLastError(87);
    return nullptr;
  }

  // Both ends are close-on-exec: a successful exec closes the write end and the parent reads
  // end-of-file, while a failure writes errno there before _exit(127).
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  pid_t pid = fork();
  if (pid < 0) {
    SetLastError(ErrorFromErrno(errno));
    close(status[0]);
    close(status[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    int statusFd = status[1];
    auto fail = [&](int e) {
      (void)!write(statusFd, &e, sizeof e);
      _exit(127);
    };
    // With an account, the directory change waits until after the identity switch, so the
    // account's own permissions decide it.
    if (cwd && !switchUser && chdir(cwd) != 0) fail(errno);
    // Stdin and any stream not redirected go to /dev/null. setsid makes the child lead a new
    // session and group, which ownGroup records for TerminateGroup.
    if (hidden) {
      int null = open("/dev/null", O_RDWR);
      if (null < 0) fail(errno);
      dup2(null, 0);
      if (!out) dup2(null, 1);
      if (!err) dup2(null, 2);
      if (null > 2) close(null);
      setsid();  // no controlling terminal, and Ctrl-C at the console does not reach it
    }
    // With an account, its output files become its own, so that it may also open them
    // again (as /dev/stdout and /dev/stderr) where it could not reach their paths.
    if (out) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) fail(errno);
      if (switchUser && fchown(fd, uid, gid) != 0) fail(errno);
      dup2(fd, 1);
      if (sameFile) dup2(fd, 2);
      if (fd > 2) close(fd);
    }
    if (err && !sameFile) {
      int fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) fail(errno);
      if (switchUser && fchown(fd, uid, gid) != 0) fail(errno);
      dup2(fd, 2);
      if (fd > 2) close(fd);
    }
    // The status pipe moves out of the way of descriptor 3.
    statusFd = fcntl(status[1], F_DUPFD_CLOEXEC, 10);
    if (statusFd < 0) {
      statusFd = status[1];
      fail(errno);
    }
    if (script) {
      int fd = open(script, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) fail(errno);
      if (switchUser && fchown(fd, uid, gid) != 0) fail(errno);
      if (fd != 3) {
        if (dup2(fd, 3) < 0) fail(errno);
        close(fd);
      } else {
        // open returned 3 itself, so only its O_CLOEXEC has to be cleared for it to survive exec.
        fcntl(3, F_SETFD, 0);
      }
    }
    // Nothing but 0-2 (and 3) goes to the child (the status pipe closes itself on exec).
    const unsigned firstClosed = script ? 4u : 3u;
    // Closes the range from 3 (or 4) up to just below statusFd, then everything above it.
    close_range(firstClosed, static_cast<unsigned>(statusFd) - 1, 0);
    close_range(static_cast<unsigned>(statusFd) + 1, ~0u, 0);
    if (switchUser) {
      // Groups first: once the uid is gone, they can no longer be changed.
      if (setgroups(groups.size(), groups.data()) != 0) fail(errno);
      if (setgid(gid) != 0) fail(errno);
      if (setuid(uid) != 0) fail(errno);
      // For a non-root uid, regaining root must fail; if it succeeds, the child reports EPERM.
      if (uid != 0 && setuid(0) == 0) fail(EPERM);  // the switch must not be undoable
      const char* start = cwd ? cwd : home.c_str();
      // An explicit directory that cannot be entered is an error, while an empty or unreachable
      // home falls back to "/".
      if (start[0] == '\0' || chdir(start) != 0) {
        if (cwd) fail(errno);
        if (chdir("/") != 0) fail(errno);
      }
    }
    // The signal mask and ignored signals survive exec, so they are reset to defaults for the new
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvpe(cargs[0], cargs.data(), cenv.data());
    fail(errno);
  }
  close(status[1]);
  int childErrno = 0;
  ssize_t n;
  // Reads sizeof(int) bytes when exec failed, or 0 at end-of-file when it succeeded; reads
  // interrupted by signals are retried.
  while ((n = read(status[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  close(status[0]);

  auto state = std::make_shared<State>();
  state->pid = pid;
  // Only hidden children called setsid, so only they lead a group of their own.
  state->ownGroup = hidden;
  // The reaper: waits for the child whether or not anybody still holds the Process.
  std::thread([state] {
    int st = 0;
    while (waitpid(state->pid, &st, 0) < 0 && errno == EINTR) {
    }
    uint32_t code = WIFEXITED(st) ? static_cast<uint32_t>(WEXITSTATUS(st))
                                  : 128u + static_cast<uint32_t>(WTERMSIG(st));
    state->exitCode = code;
    state->ended.Set();
  }).detach();
  if (n == sizeof childErrno) {
    // The child is exiting with 127. Waiting for the reaper means it has been collected before the
    // exec error is reported.
    state->ended.Wait(kInfinite);
    SetLastError(ErrorFromErrno(childErrno));
    return nullptr;
  }
  SetLastError(0);
  return std::unique_ptr<Process>(new Process(state));
}

// Returns WaitForAny's result for the list of the end event, followed by `stop` when given.
int Process::Wait(uint32_t milliseconds, const ManualResetEvent* stop) const {
  std::vector<const ManualResetEvent*> events = {&state_->ended};
  if (stop) events.push_back(stop);
  int r = WaitForAny(events, milliseconds);
  return r == kWaitTimeout ? kWaitTimeout : r;
}

uint32_t Process::ExitCode() const { return state_->exitCode.load(); }

bool Process::Terminate() {
  // After the child has been reaped its id may be reused, so no signal is sent once it has ended.
  if (state_->ended.IsSet()) return false;
  return kill(state_->pid, SIGKILL) == 0;
}

bool Process::TerminateGroup() {
  // Once the leader has been reaped its id may pass to another process: nothing is ended.
  if (state_->ended.IsSet()) return false;
  // A negative pid signals the child's whole group. This falls back to the child alone when it has
  // no group of its own or the group signal fails.
  if (state_->ownGroup && kill(-state_->pid, SIGKILL) == 0) return true;
  return Terminate();
}

// The id stays readable after the child has ended.
int Process::Id() const { return state_->pid; }

}  // namespace vlzt::platform
