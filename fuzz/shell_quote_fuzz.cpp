// fuzz/shell_quote_fuzz.cpp
// Shell templates built from pieces of shell syntax, with hostile values placed anywhere in
// them, run by the real /bin/sh: no value may ever run a command. The pieces hold no command
// that prints (so no template runs the output of another), and every value tries to create
// the file PWNED in an empty folder; the folder must stay empty.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "alerting/shell_quote.h"

namespace {

constexpr const char* kPieces[] = {
    "\"", "'", "\\", "$(", ")", "`", "${x:-", "}", "#", "\n", " ", "<<E\n", "\nE\n", "<<'E'\n", "$((", "))",
    "case a in a) ", ";; esac", ": ", "$", "(", "\t", "<<-E\n", "\n\tE\n", "\\\n", "x", ";", "|", "${#", "\"$(",
    ")\"", "`: \\`", "\\`", "\"${x:-", "&&", "\\\\", "<<\"E\"\n", "$'", "{", "=", "${x#", "\r", "\\\"", "\\'",
    "$$", "\"\\", "y=`", "\n#", "a[", "]", "\\\n\\\n", "${x", "${1", "${@", ":", "-", "%",
};
constexpr const char* kValues[] = {
    "$(touch PWNED)", "`touch PWNED`", "';touch PWNED;'", "\";touch PWNED;\"", "\ntouch PWNED\n", "x\\",
    "E\ntouch PWNED", "E", ")touch PWNED;(", "}touch PWNED{", "\\\ntouch PWNED", "\\",
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof *kPieces;
constexpr size_t kValueCount = sizeof kValues / sizeof *kValues;

// An empty folder of this run, removed at exit.
const char* Folder() {
  static char name[] = "/tmp/vlzt-shell-fuzz-XXXXXX";
  static const bool made = [] {
    if (!mkdtemp(name)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(name, ec);
    });
    return true;
  }();
  (void)made;
  return name;
}

void RunShell(const std::string& script) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(Folder()) != 0) _exit(126);
    alarm(5);
    execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;
  for (size_t v = 0; v < kValueCount; ++v) {
    vlzt::ShellQuoter quoter;
    std::string shown;
    for (size_t i = 0; i < size; ++i) {
      // A byte is a piece of syntax, or (one in four) the place of a value.
      if (data[i] % 4 == 0) {
        quoter.AppendValue(kValues[v]);
        shown += "<VALUE>";
      } else {
        const char* piece = kPieces[(data[i] / 4) % kPieceCount];
        quoter.AppendText(piece);
        shown += piece;
      }
    }
    std::string script = quoter.Text();
    RunShell(script);
    if (!std::filesystem::is_empty(Folder())) {
      std::fprintf(stderr, "A value ran a command.\nvalue: [%s]\ntemplate: [%s]\nscript: [%s]\n", kValues[v],
                   shown.c_str(), script.c_str());
      std::abort();
    }
  }
  return 0;
}
