// vlmsg: sending, showing (newest last, by recipient), following new messages as they
// arrive, and the errors a user gets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::RunCommand;

class VlmsgTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    // Every message sent from this root is headed "Message from DESK1", which is the computer name
    // written here.
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                          "ComputerName", REG_SZ, "DESK1"),
              0);
    const std::string utmp = path("utmp");
    testing::WriteFile(utmp, "");
    // setenv changes this process's environment, so each vlmsg child inherits the variable;
    // TearDown removes it so it does not outlast the test.
    setenv("VLZT_TEST_UTMP", utmp.c_str(), 1);
    other_ = path("desk2-root");
    ASSERT_EQ(EnsureMachineRoot(other_), 0);
    // "send desk2" and "send /S DESK2" find the other root through this NAME=ROOT line, and "/S
    // NOWHERE" fails because no line names it.
    testing::WriteFile(JoinPath(root(), "computers"), "DESK2=" + other_ + "\n");
  }
  void TearDown() override {
    unsetenv("VLZT_TEST_UTMP");
    TestRoot::TearDown();
  }
  // Stdin comes from /dev/null, so the command never waits on a terminal; output goes to out when
  // given and is dropped otherwise.
  int Vlmsg(const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(testing::BinPath("vlmsg") + " " + args + " </dev/null", out ? out : &ignored);
  }
  std::string other_;
};

TEST_F(VlmsgTest, SendAndShowNewestLast) {
  std::string out;
  ASSERT_EQ(Vlmsg("send desk1 Backup finished", &out), 0) << out;
  EXPECT_EQ(out, "The message was successfully sent to desk1.\n");
  // The single quotes carry a real newline through the shell, so show prints the text over two
  // lines.
  ASSERT_EQ(Vlmsg("send DESK1 'two\nlines'"), 0);
  ASSERT_EQ(Vlmsg("send desk2 for the other desk"), 0);
  // Sent as from DESK2 but to desk1, so it is kept in this root and shown here with DESK2 as
  // sender.
  ASSERT_EQ(Vlmsg("send /S DESK2 desk1 from afar"), 0);

  ASSERT_EQ(Vlmsg("show", &out), 0) << out;
  // The recipient keeps the case it was written in, so desk1 and DESK1 give two different headers,
  // and their offsets must rise in sending order.
  size_t first = out.find("Message from DESK1 to desk1 on ");
  size_t second = out.find("Message from DESK1 to DESK1 on ");
  size_t third = out.find("Message from DESK2 to desk1 on ");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  ASSERT_NE(third, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(out.find("\nBackup finished\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\ntwo\nlines\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nfrom afar\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("for the other desk"), std::string::npos) << "kept by the other computer";

  // VLZT_ROOT points this one run at the other root, where the message to desk2 was stored.
  ASSERT_EQ(RunCommand("VLZT_ROOT='" + other_ + "' " + testing::BinPath("vlmsg") + " show DESK2", &out), 0);
  EXPECT_NE(out.find("Message from DESK1 to desk2 on "), std::string::npos) << out;
  EXPECT_NE(out.find("\nfor the other desk\n"), std::string::npos) << out;

  // By recipient, in any letter case; nothing for a name nobody wrote to.
  ASSERT_EQ(Vlmsg("show Desk1", &out), 0);
  EXPECT_NE(out.find("Backup finished"), std::string::npos);
  ASSERT_EQ(Vlmsg("show nobody", &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(VlmsgTest, ErrorsAndHelp) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"send nosuch-user-zq hello", "ERROR: Cannot send the message to 'nosuch-user-zq': no computer or user of that name. "
                                    "This message alias could not be found on the network. (error 2273)"},
      {"send ../desk1 hello", "ERROR: Cannot send the message to '../desk1': no computer or user of that name."},
      {"send $'a\\033[2Jb' hello", "ERROR: Cannot send the message to 'a^[[2Jb'"},
      {"send /S NOWHERE desk1 hello", "ERROR: Cannot send from 'NOWHERE': it is neither this computer nor a computer of "
                                      "the computer map. The network path was not found. (error 53)"},
      {"send desk1", "ERROR: Usage: vlmsg send [/S COMPUTER] NAME TEXT..."},
      {"send /S", "ERROR: Option /S needs the name of a computer."},
      {"show a b", "ERROR: Usage: vlmsg show [NAME]"},
      {"follow a b", "ERROR: Usage: vlmsg follow [NAME]"},
      {"frobnicate", "ERROR: Unknown command 'frobnicate'."},
      {"", "Usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // bash -c expands the $'...' quoting, so the third case sends a name holding an ESC byte,
    // which the error shows as ^[; every case must exit with 1.
    EXPECT_EQ(RunCommand("bash -c \"" + testing::BinPath("vlmsg") + " " + c.args + "\" </dev/null", &out), 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  std::string out;
  ASSERT_EQ(Vlmsg("--help", &out), 0);
  EXPECT_NE(out.find("vlmsg follow [NAME]"), std::string::npos);
  // A spool that cannot be read is an error, not an empty list.
  ASSERT_EQ(Vlmsg("send desk1 x"), 0);
  // rm without -r removes only the spool file left by the send above, and a directory at the same
  // path makes the spool unreadable.
  ASSERT_EQ(RunCommand("rm " + JoinPath(root(), "messenger/spool") + " && mkdir " + JoinPath(root(), "messenger/spool")), 0);
  EXPECT_EQ(Vlmsg("show", &out), 1);
  EXPECT_NE(out.find("ERROR: Cannot read the messages in "), std::string::npos) << out;
}

TEST_F(VlmsgTest, FollowPrintsNewMessagesAsTheyArrive) {
  ASSERT_EQ(Vlmsg("send desk1 from before"), 0);
  int pipefd[2];
  // O_CLOEXEC closes both original ends at exec, so the follower keeps only its dup2 copies and no
  // later command inherits the pipe.
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  const std::string program = testing::BinPath("vlmsg");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    execl(program.c_str(), "vlmsg", "follow", "DESK1", static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the test framework's exit handlers inside the
    // forked child.
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child is gone, which ends
  // readUntil.
  close(pipefd[1]);
  std::string seen;
  // Output accumulates in seen across calls; each call polls in 200 ms steps until the text
  // appears, 60 seconds pass, or read hits end of file or an error.
  auto readUntil = [&](const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{pipefd[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(pipefd[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return seen.find(text) != std::string::npos;
  };
  // Waiting for the banner first means follow is running before new messages are sent; "from
  // before" predates it and must not appear.
  EXPECT_TRUE(readUntil("Waiting for messages to DESK1 ...")) << seen;
  ASSERT_EQ(Vlmsg("send desk2 not for this desk"), 0);
  ASSERT_EQ(Vlmsg("send /S DESK2 desk1 first new"), 0);
  EXPECT_TRUE(readUntil("\nfirst new\n")) << seen;
  ASSERT_EQ(Vlmsg("send DESK1 second new"), 0);
  EXPECT_TRUE(readUntil("\nsecond new\n")) << seen;
  // SIGTERM ends follow, and waitpid reaps it before the read end is closed.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipefd[0]);
  EXPECT_NE(seen.find("Message from DESK2 to desk1 on "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("from before"), std::string::npos) << "only new messages are followed";
  EXPECT_EQ(seen.find("not for this desk"), std::string::npos);
}

}  // namespace
}  // namespace vlzt
