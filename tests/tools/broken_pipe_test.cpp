// The admin tools writing into a pipe whose reader has gone (`vlevent query ... | head -3`):
// the output is lost, the tool ends normally instead of being killed by SIGPIPE.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using BrokenPipeTest = testing::TestRoot;

// Runs `argv` with standard output into a pipe, reads `keep` bytes of it (0: none at all),
// closes the pipe and returns the wait status.
int RunIntoPipeClosedAfter(const std::vector<std::string>& argv, size_t keep) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    signal(SIGPIPE, SIG_DFL);  // as a shell gives it, whatever this test process does
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  while (got.size() < keep) {
    ssize_t n = read(fds[0], buf, std::min(sizeof buf, keep - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(BrokenPipeTest, ToolsOutliveAReaderThatWentAway) {
  // Enough output that the tools are still writing when the reader leaves.
  platform::HEVENTSOURCE source = nullptr;
  ASSERT_EQ(platform::RegisterEventSource("PipeTest", &source), 0);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(platform::ReportEvent(source, platform::EVENTLOG_INFORMATION_TYPE, 0, static_cast<uint32_t>(1000 + i),
                                    {"a record to print " + std::to_string(i)}),
              0);
  platform::DeregisterEventSource(source);
  struct Case {
    std::vector<std::string> argv;
    size_t keep;
  };
  const Case cases[] = {
      {{testing::BinPath("vlevent"), "query", "Application"}, 64},
      {{testing::BinPath("vlevent"), "--help"}, 0},
      {{testing::BinPath("vlreg"), "query", "HKLM\\SYSTEM", "/s"}, 64},
      {{testing::BinPath("vlreg"), "--help"}, 0},
      {{testing::BinPath("vlsc"), "--help"}, 0},
      {{testing::BinPath("vlmsg"), "--help"}, 0},
  };
  for (const Case& c : cases) {
    int status = RunIntoPipeClosedAfter(c.argv, c.keep);
    EXPECT_TRUE(WIFEXITED(status)) << c.argv[0] << " " << c.argv[1] << ": ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
}

}  // namespace
}  // namespace vlzt
