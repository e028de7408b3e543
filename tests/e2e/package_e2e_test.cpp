// The Debian package: built with CPack from this build tree, unpacked into a folder of its
// own with dpkg -x, and the monitor run from there in trace mode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using testing::BinPath;
using testing::ReadFile;
using testing::RunCommand;

// Only the test root's scratch paths are used; no service is registered.
class PackageTest : public testing::TestRoot {};

TEST_F(PackageTest, PackageInstallsIntoAFolderAndTheMonitorRunsFromThere) {
  std::string out;
  // The parent of the binaries directory, where CPack's configuration file is expected.
  const std::string build = BinPath("..");
  ASSERT_EQ(RunCommand("cpack --config " + build + "/CPackConfig.cmake -B " + path("pkg"), &out), 0) << out;
  std::string deb;
  // The shell glob is expected to match one package file; its trailing newline is stripped next so
  // `deb` works as a path.
  ASSERT_EQ(RunCommand("ls " + path("pkg") + "/vlzt_*.deb", &deb), 0) << deb;
  deb.erase(deb.find_last_not_of('\n') + 1);

  // What it declares and holds.
  ASSERT_EQ(RunCommand("dpkg-deb -f " + deb + " Package Depends", &out), 0) << out;
  // Each name is searched for as a substring of the Package and Depends fields printed above.
  for (const char* needed : {"Package: vlzt", "libpam-runtime", "libsystemd0", "libsqlite3-0", "libodbc2",
                             "libqt6widgets6"})
    EXPECT_NE(out.find(needed), std::string::npos) << needed << " in " << out;
  // tar -xO writes the conffiles list of the control archive to standard output instead of to
  // disk.
  ASSERT_EQ(RunCommand("dpkg-deb --ctrl-tarfile " + deb + " | tar -xO ./conffiles", &out), 0) << out;
  EXPECT_EQ(out, "/etc/pam.d/vlzt\n/etc/vlzt/journal.conf\n");
  const std::string tree = path("tree");
  ASSERT_EQ(RunCommand("dpkg -x " + deb + " " + tree, &out), 0) << out;
  for (const char* file : {"/usr/bin/vlZTEventLog", "/usr/bin/vlzt-journal", "/usr/bin/vlreg", "/usr/bin/vlsc",
                           "/usr/bin/vlevent", "/usr/bin/vlmsg", "/usr/bin/vlconsole",
                           "/usr/share/man/man8/vlzt-journal.8", "/usr/share/man/man8/vlZTEventLog.8",
                           "/usr/share/man/man1/vlmsg.1", "/usr/share/man/man1/vlconsole.1",
                           "/lib/systemd/system/vlzt-monitor.service", "/lib/systemd/system/vlzt-journal.service",
                           "/lib/systemd/system/vlzt-boot.service", "/etc/pam.d/vlzt", "/etc/vlzt/journal.conf",
                           "/usr/bin/vlZTLogCfg", "/usr/share/vlzt/Help/Velmora Tavish Log Monitor.htm"})
    EXPECT_EQ(access((tree + file).c_str(), F_OK), 0) << file;
  // README.md is expected not to be shipped, so access must fail.
  EXPECT_NE(access((tree + "/usr/share/vlzt/README.md").c_str(), F_OK), 0);
  std::string unit = ReadFile(tree + "/lib/systemd/system/vlzt-monitor.service");
  EXPECT_NE(unit.find("ExecStart=/usr/bin/vlsc start vlZTEventLog\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << unit;
  // Any '@' left in the unit would be a placeholder not filled in at build time.
  EXPECT_EQ(unit.find('@'), std::string::npos) << "every placeholder filled in: " << unit;
  EXPECT_NE(ReadFile(tree + "/etc/pam.d/vlzt").find("@include common-auth\n@include common-account\n"),
            std::string::npos);

  // The unpacked programs configure a machine root of their own and run the monitor.
  const std::string key = "'HKLM\\Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion'";
  // Uses the vlreg from the unpacked tree; the key is single-quoted because it holds spaces and
  // backslashes.
  for (const char* name : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
    ASSERT_EQ(RunCommand(tree + "/usr/bin/vlreg add " + key + " /v " + name + " /d " + path(std::string("home-") + name) +
                             " /f",
                         &out),
              0)
        << out;
  // One pipe receives both standard output and standard error of the child.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    setenv("VLZT_TEST_UPTIME_MS", "700000", 1);  // past the warm-up a fresh machine waits for
    const std::string program = tree + "/usr/bin/vlZTEventLog";
    // /TRACE runs the monitor in trace mode, so its messages go to the pipe.
    execl(program.c_str(), "vlZTEventLog", "/TRACE", nullptr);
    // Reached only if execl fails; _exit keeps the forked copy from running the test process's
    // exit handlers.
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child has exited and closed its
  // copy.
  close(pipeFds[1]);
  std::string output;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls with a one-second timeout so the deadline is checked even while the child prints
  // nothing; a read of 0 or less ends the loop.
  while (output.find("is now running") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  // SIGINT asks for a shutdown; the remaining output is then read until end of file, which comes
  // when the child exits.
  kill(child, SIGINT);
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(output.find("is now running"), std::string::npos) << output;
  EXPECT_NE(output.find("The Velmora/Tavish Log Monitor has now shut down"), std::string::npos) << output;
  // A normal exit with status 0 after SIGINT is expected, together with the shutdown message
  // checked above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

}  // namespace
}  // namespace vlzt
