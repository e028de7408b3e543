// The whole service with a console attached: vlconsole registers on the web server's port and
// asks for activity lines; a line appended to a watched log file reaches it as an event, after
// the activity lines of its road, and the console's own port receives the stop notice.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlZTIP.h"
#include "support/vlZTREG.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

// Passed to posix_spawn so that vlconsole gets the test's own environment.
extern char** environ;

namespace vlzt {
namespace {

using namespace platform;

// Runs the real service and one vlconsole child, whose pid is kept in console_ so that TearDown
// can end it.
class ConsoleEndToEnd : public testing::ServiceEndToEnd {
 protected:
  // The console is killed and reaped before the service's teardown, so it never outlives the test.
  void TearDown() override {
    if (console_ > 0) {
      ::kill(console_, SIGKILL);
      ::waitpid(console_, nullptr, 0);
    }
    ServiceEndToEnd::TearDown();
  }
  // done() is checked once more after the deadline, so a condition that becomes true at the last
  // moment still passes.
  static bool Until(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }
  // The ASSERT returns only from this helper on failure, so the test goes on and its later waits
  // for the console's output fail.
  void StartConsole(const std::vector<std::string>& args) {
    std::string program = testing::BinPath("vlconsole");
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, path("console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, path("console.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&console_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  std::string ConsoleOut() { return testing::ReadFile(path("console.out")); }
  std::string ConsoleErr() { return testing::ReadFile(path("console.err")); }
  // Interrupts the console and waits up to 30 seconds for it to exit. The result is its exit
  // status, or -1 on a time-out or an end caused by a signal.
  int StopConsole() {
    ::kill(console_, SIGINT);
    int status = -1;
    bool ended = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ended = ::waitpid(console_, &status, WNOHANG) == console_) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // console_ is cleared only once the child has been reaped, so a time-out leaves it for
    // TearDown to kill.
    if (ended) console_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t console_ = -1;
};

TEST_F(ConsoleEndToEnd, AlertAndItsRoadReachTheConsole) {
  const std::string kConfig = kProductKey;
  std::string watched = path("app.log");
  // This line matches the check but is there before the start. Later checks show it never reaches
  // the console.
  testing::WriteFile(watched, "disk error from before the start\n");
  for (const char* dir : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
    ASSERT_EQ(vlZTREG_WriteString(kConfig, dir, path(std::string("home/") + dir)), 0);
  // Web reports are enabled so that the web server, and with it the console link, runs in the
  // service.
  ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "EnableWebReports", 1), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "WebSessionLogon", 3), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "LogFilePollInterval", 1), 0);
  std::string check = kConfig + "\\LOGS\\Log1";
  ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(check, "Enabled", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "File", watched), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Disk errors"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(check, "AlertLevel", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "disk [AND] error"), 0);
  uint32_t listener = 0, port = 0;
  // Port 0 lets the system choose a free port. It is read back and the listener closed, so the web
  // server can take that port through the ini file.
  ASSERT_EQ(vlZTIP_OpenListener(&listener, 0, 1, "", 0), 0);
  vlZTIP_GetLocalPort(&listener, &port);
  vlZTIP_Close(&listener);
  MakeDirectories(path("home/Home"));
  ASSERT_TRUE(WritePrivateProfileString("TavishLog", "Port", std::to_string(port).c_str(),
                                        path("home/Home/vlZTWebServer.ini")));

  std::string out;
  LogDetail();
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  // The console can only register once the web server is listening.
  ASSERT_TRUE(Until([&] { return Log().find("The web server is now listening") != std::string::npos; })) << Log();

  StartConsole({"--activity", "--json", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(Until([&] { return ConsoleErr().find("run-time activity lines on") != std::string::npos; }))
      << ConsoleErr() << Log();
  // The banner's status line shows that activity lines are flowing before the alert is triggered.
  ASSERT_TRUE(Until([&] { return ConsoleOut().find("Monitor Status : Enabled") != std::string::npos; }))
      << ConsoleOut();
  ASSERT_TRUE(WaitForLogFileStart(watched)) << Log();
  {
    std::ofstream append(watched, std::ios::app);
    append << "kernel: disk sda reports I/O error at sector 42\n";
  }
  ASSERT_TRUE(Until([&] { return ConsoleOut().find("\"kind\":\"event\"") != std::string::npos; }))
      << ConsoleOut() << Log();

  // Read back with Python's JSON parser: the event, and the lines of its road in order.
  testing::WriteFile(path("read.py"),
                     "import json, sys\n"
                     "for line in open(sys.argv[1], encoding='utf-8'):\n"
                     "    o = json.loads(line)\n"
                     "    if o['kind'] == 'event': print('EVENT|' + o['title'] + '|' + o['text'])\n"
                     "    elif o['kind'] == 'activity': print('LINE|' + o['origin'] + '|' + o['text'])\n");
  ASSERT_EQ(testing::RunCommand("/usr/bin/python3 " + path("read.py") + " " + path("console.out"), &out), 0)
      << out << ConsoleOut();
  // These three positions in Python's output must rise in order: the log file monitor's line, then
  // the Alert/Notify line, then the event.
  const size_t found = out.find("LINE|Log File Monitor|Entry found in log file " + watched + "\n");
  const size_t recorded = out.find("LINE|Alert/Notify|Recording alert information for check Disk errors\n");
  const size_t event = out.find("EVENT|Disk errors|kernel: disk sda reports I/O error at sector 42");
  ASSERT_NE(found, std::string::npos) << out;
  ASSERT_NE(recorded, std::string::npos) << out;
  ASSERT_NE(event, std::string::npos) << out;
  EXPECT_LT(found, recorded);
  EXPECT_LT(recorded, event);
  // Only lines added after the monitor started lead to alerts.
  EXPECT_EQ(out.find("disk error from before the start"), std::string::npos) << "the line from before the start";

  // SIGINT must turn activity lines off and end the console with status 0.
  EXPECT_EQ(StopConsole(), 0) << ConsoleErr();
  EXPECT_NE(ConsoleErr().find("run-time activity lines off"), std::string::npos) << ConsoleErr();
}

}  // namespace
}  // namespace vlzt
