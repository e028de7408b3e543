// Child processes: command-line forms, redirection, waits, time-outs, reaping, descriptors.
#include "platform/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/system.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

using ProcessTest = testing::TestRoot;
using Args = std::vector<std::string>;

TEST_F(ProcessTest, CommandLineForms) {
  std::string script = path("s.vbs");
  // The #! line carries an argument, and "python3 -u" is expected to reach /usr/bin/env as one
  // argument.
  testing::WriteFile(script, "#!/usr/bin/env python3 -u\nprint(1)\n");
  struct Case {
    std::string line;
    Args want;
  } cases[] = {
      {"CMD /c \"echo a; echo b\"", {"/bin/sh", "-c", "echo a; echo b"}},
      {"cmd.exe /C echo plain", {"/bin/sh", "-c", "echo plain"}},
      {"CScript \"" + script + "\" one \"two words\"", {"/usr/bin/env", "python3 -u", script, "one", "two words"}},
      {"run.BAT x", {"/bin/sh", "run.BAT", "x"}},
      {"\"/opt/my tool/bin\" -v \"a \"\"q\"\" b\"", {"/opt/my tool/bin", "-v", "a \"q\" b"}},
      {"   ", {}},
      {"CMD /x nothing", {}},
      {"CMD /c \"\"", {}},
  };
  // CMD or cmd.exe with /c in any case runs the rest through /bin/sh -c, with the quotes around it
  // removed; a .bat file is passed to /bin/sh; inside quotes, a doubled quote is one literal
  // quote; a blank line, an unknown switch or an empty command gives no arguments.
  for (const Case& c : cases) EXPECT_EQ(Process::ArgumentsOf(c.line), c.want) << c.line;
}

TEST_F(ProcessTest, RunsRedirectsAndReportsTheExitCode) {
  std::string out = path("out.txt");
  ProcessOptions options;
  options.workingDirectory = scratch();
  // Both streams go to one file, so the expected text holds pwd's output, then the stderr line, in
  // the order the shell wrote them.
  options.stdoutFile = out;
  options.stderrFile = out;
  auto p = Process::Start("CMD /c \"pwd; echo to-err >&2; exit 7\"", options);
  ASSERT_NE(p, nullptr) << GetLastError();
  // Wait returns 0 once the child has ended, and ExitCode then gives the shell's exit status, 7.
  EXPECT_EQ(p->Wait(30000), 0);
  EXPECT_EQ(p->ExitCode(), 7u);
  EXPECT_EQ(testing::ReadFile(out), scratch() + "\nto-err\n");

  // A script without a #! line, not executable, runs through the shell; so does a .bat.
  testing::WriteFile(path("plain.vbs"), "echo script \"$1\"\n");
  testing::WriteFile(path("job.bat"), "echo batch $1\n");
  // Cleared so the next children start in the caller's directory instead of scratch().
  options.workingDirectory.clear();
  auto s = Process::Start("CScript \"" + path("plain.vbs") + "\" arg", options);
  ASSERT_NE(s, nullptr);
  s->Wait(30000);
  // The output file holds only this run's line, so a new Start empties the file given as
  // stdoutFile.
  EXPECT_EQ(testing::ReadFile(out), "script arg\n");
  auto b = Process::Start(path("job.bat") + " 42", options);
  ASSERT_NE(b, nullptr);
  b->Wait(30000);
  EXPECT_EQ(testing::ReadFile(out), "batch 42\n");

  // Variables given join the inherited environment; a name given replaces its inherited value.
  setenv("VLZT_PROCESS_TEST", "inherited", 1);
  options.environment = {{"VLZT_EXTRA", "two  words\nand 'quotes'"}, {"VLZT_PROCESS_TEST", "replaced"}};
  // VLZT_ROOT reaching the child as root() shows the inherited variables are kept next to the
  // given ones.
  auto e = Process::Start("CMD /c \"printf '%s|%s|%s' \"$VLZT_EXTRA\" \"$VLZT_PROCESS_TEST\" \"$VLZT_ROOT\"\"", options);
  ASSERT_NE(e, nullptr);
  e->Wait(30000);
  EXPECT_EQ(testing::ReadFile(out), "two  words\nand 'quotes'|replaced|" + root());
  unsetenv("VLZT_PROCESS_TEST");
}

TEST_F(ProcessTest, ProgramsThatCannotStart) {
  testing::WriteFile(path("noexec"), "#!/bin/sh\n");
  chmod(path("noexec").c_str(), 0644);
  struct Case {
    std::string line;
    std::string dir;
    uint32_t error;
  } cases[] = {
      {path("missing-program"), "", 2},
      {path("noexec"), "", 5},
      {"CScript \"" + path("missing.vbs") + "\"", "", 2},
      {"", "", 87},
      {"CMD /c \"true\"", path("no-such-dir"), 267},
      {"no-such-program-anywhere-xyz", "", 2},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.workingDirectory = c.dir;
    // A failed start returns null and leaves its reason in GetLastError.
    EXPECT_EQ(Process::Start(c.line, options), nullptr) << c.line;
    EXPECT_EQ(GetLastError(), c.error) << c.line;
  }
}

TEST_F(ProcessTest, TimeOutStopEventAndReapingOfAbandonedChildren) {
  ManualResetEvent stop;
  auto p = Process::Start("CMD /c \"sleep 30\"", {});
  ASSERT_NE(p, nullptr);
  // After 50 ms without an exit the wait times out, and ExitCode reports STILL_ACTIVE while the
  // child runs.
  EXPECT_EQ(p->Wait(50, &stop), kWaitTimeout);
  EXPECT_EQ(p->ExitCode(), STILL_ACTIVE);
  // The event stays set once set, so the wait below returns 1 whether the thread sets it before or
  // during the wait.
  std::thread setter([&] { stop.Set(); });
  EXPECT_EQ(p->Wait(30000, &stop), 1);
  setter.join();
  EXPECT_TRUE(p->Terminate());
  EXPECT_EQ(p->Wait(30000), 0);
  // The killed child's exit code is 128 plus 9, as a shell reports a process ended by signal 9.
  EXPECT_EQ(p->ExitCode(), 128u + 9);

  // Left running after a time-out and given up: still reaped when it ends.
  auto q = Process::Start("CMD /c \"sleep 0.2\"", {});
  ASSERT_NE(q, nullptr);
  int pid = q->Id();
  EXPECT_EQ(q->Wait(1), kWaitTimeout);
  q.reset();
  // A zombie still has its /proc entry, so the entry going away shows that something reaped the
  // child after its handle was dropped.
  std::string proc = "/proc/" + std::to_string(pid);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(proc.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(access(proc.c_str(), F_OK), 0) << "no zombie is left";
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsAreInherited) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  ProcessOptions options;
  options.stdoutFile = path("fds.txt");
  // $$ is the shell's own pid, so the listing shows the shell's descriptors, not those ls opens to
  // read the folder.
  auto p = Process::Start("CMD /c \"ls /proc/$$/fd\"", options);
  ASSERT_NE(p, nullptr);
  p->Wait(30000);
  close(leaked);
  EXPECT_EQ(testing::ReadFile(path("fds.txt")), "0\n1\n2\n");
}

// The account of the user nobody, as a logon would give it.
ProcessAccount Nobody() {
  ProcessAccount a;
  struct passwd* pw = getpwnam("nobody");
  // With no user nobody, the empty account is returned, and the test below refuses to go on.
  if (!pw) return a;
  a.name = pw->pw_name;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  a.groups = {pw->pw_gid};
  a.home = pw->pw_dir;
  a.shell = "/bin/sh";
  return a;
}

// A script in a folder only root may enter runs as another account, read through the
// descriptor handed to it; the output goes to files that account could not open itself.
TEST_F(ProcessTest, RunsAsAnAccountWithACleanEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  ProcessAccount nobody = Nobody();
  ASSERT_FALSE(nobody.name.empty()) << "no user nobody";
  const std::string folder = path("private");
  // Mode 0700 keeps nobody out of the folder, so the script can only be read through descriptor 3,
  // which this process opens and hands over.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string script = folder + "/job.bat";
  testing::WriteFile(script,
                     "id -u; id -g; id -G; pwd\n"
                     "echo \"$HOME|$USER|$LOGNAME|$PATH|${VLZT_ROOT:-none}|${VLZT_EXTRA}\"\n"
                     "cat " + script + " >/dev/null 2>&1 || echo script-path-refused\n"
                     "echo to-errors >/dev/stderr\n");
  chmod(script.c_str(), 0600);
  ProcessOptions options;
  options.account = nobody;
  options.descriptor3File = script;
  options.stdoutFile = folder + "/out";
  options.stderrFile = folder + "/err";
  options.environment = {{"VLZT_EXTRA", "given"}};
  auto p = Process::Start("/bin/sh /dev/fd/3", options);
  ASSERT_NE(p, nullptr) << GetLastError();
  ASSERT_EQ(p->Wait(30000), 0);
  EXPECT_EQ(p->ExitCode(), 0u);
  const std::string id = std::to_string(nobody.uid), gid = std::to_string(nobody.gid);
  // nobody's home does not exist: the command starts at the root folder.
  const std::string start = access(nobody.home.c_str(), F_OK) == 0 ? nobody.home : "/";
  // All three ids are nobody's, and id -G prints one group because groups holds only the primary
  // one. HOME, USER and LOGNAME come from the account, and PATH is a fixed list. VLZT_ROOT is
  // missing although this process has it, while the given VLZT_EXTRA arrives. cat of the script
  // path fails.
  EXPECT_EQ(testing::ReadFile(folder + "/out"), id + "\n" + gid + "\n" + gid + "\n" + start + "\n" + nobody.home + "|nobody|nobody|/usr/local/bin:/usr/bin:/bin|none|given\nscript-path-refused\n");
  EXPECT_EQ(testing::ReadFile(folder + "/err"), "to-errors\n");
}

// Ending a shell's process group ends the commands it started, which would otherwise run on.
TEST_F(ProcessTest, TerminateGroupEndsTheCommandsOfAShell) {
  ProcessOptions options;
  options.stdoutFile = path("pid");
  // The shell starts sleep in the background, writes its pid, then waits, so ending only the shell
  // would leave the sleep running.
  auto p = Process::Start("CMD /c \"sleep 60 & echo $!; wait\"", options);
  ASSERT_NE(p, nullptr);
  std::string pid;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until the pid line is complete, since the file may be read before the echo has run.
  while ((pid = testing::ReadFile(path("pid"))).find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid.pop_back();
  const std::string stat = "/proc/" + pid + "/stat";
  ASSERT_EQ(access(stat.c_str(), F_OK), 0);
  EXPECT_TRUE(p->TerminateGroup());
  EXPECT_EQ(p->Wait(30000), 0);
  EXPECT_EQ(p->ExitCode(), 128u + 9);
  // The sleep is gone (or a zombie waiting for its new parent).
  bool gone = false;
  for (end = std::chrono::steady_clock::now() + std::chrono::seconds(30); !gone && std::chrono::steady_clock::now() < end;) {
    std::string text = testing::ReadFile(stat);
    size_t close = text.rfind(')');
    // The state field follows the last ")" and a space; rfind is used because the command name in
    // parentheses may itself hold ")". "Z" marks a zombie.
    gone = text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the shell's sleep still runs";
  EXPECT_FALSE(p->TerminateGroup()) << "an ended process is not ended again";
}

}  // namespace
}  // namespace vlzt::platform
