// vlconsole against the console link of a real web server: usage and errors, events, notices
// and activity lines as text and as JSON (read back by Python's parser), control characters
// kept off the terminal, Ctrl-C turning activity lines off, a restart of the service, and files
// fetched with --get.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "console/console_link.h"
#include "console/console_registry.h"
#include "platform/profile.h"
#include "support/names.h"
#include "tests/console/console_fixture.h"
#include "tests/console/console_web_fixture.h"
#include "tests/web/web_fixture.h"

extern char** environ;

namespace vlzt {
namespace {

using testing::ReadFile;
using testing::RunCommand;
using testing::WriteFile;

// vlconsole running in the background, its output going to two files.
class Child {
 public:
  // Builds vlconsole's argv, then starts it with standard input from /dev/null and standard output
  // and error truncated into `out` and `err`. If posix_spawn fails, pid_ is set to -1, so Stop
  // returns -1, the destructor does nothing, and WaitFor simply runs to its time-out.
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err) : out_(out), err_(err) {
    std::vector<char*> argv;
    std::string program = testing::BinPath("vlconsole");
    argv.push_back(program.data());
    // argv needs non-const char*, so the arguments are copied into `copies`; those strings and
    // `program` must stay alive until posix_spawn has returned, which they do as locals of the
    // constructor.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input on /dev/null, the child never reads from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn reports failure through its return value, not through errno, so only a nonzero
    // result marks the child as not started.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A test that fails before calling Stop still kills and reaps the child here, so no process
  // outlives the test.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Each call rereads the whole file, so the result always includes output written since the last
  // call.
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }
  // Waits until `text` appears in the output (`error`: standard error).
  bool WaitFor(const std::string& text, bool error = false, int seconds = 30) {
    // Polls every 20 ms over the whole file. The text counts wherever it appears, including output
    // that was already there before the call.
    auto end = testing::Clock::now() + std::chrono::seconds(seconds);
    while (testing::Clock::now() < end) {
      if ((error ? Err() : Out()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Sends `signal` and waits for the exit; the exit status, or -1.
  int Stop(int signal = SIGINT, int seconds = 30) {
    // A child that never started or was already reaped gives -1 without any signal being sent.
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    auto end = testing::Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (testing::Clock::now() < end) {
      // WNOHANG lets the loop give up after `seconds`. On a time-out pid_ is kept, so the
      // destructor still kills the child.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // An end caused by a signal gives -1, the same as a time-out. An expected 0 therefore
        // means vlconsole caught the signal and exited normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

class VlconsoleTest : public testing::ConsoleWebServerTest {
 protected:
  // The HOST:PORT form that vlconsole takes, pointing at the fixture's web server.
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  int Vlconsole(const std::string& args, std::string* out) {
    // The arguments are spliced into a command line, so a shell redirection inside `args` takes
    // effect, as the --get test relies on.
    return RunCommand(testing::BinPath("vlconsole") + " " + args + " </dev/null", out);
  }
};

TEST_F(VlconsoleTest, HelpAndClearErrors) {
  std::string out;
  EXPECT_EQ(Vlconsole("--help", &out), 0);
  EXPECT_NE(out.find("vlconsole [--activity] [--json]"), std::string::npos) << out;
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // A port with no listener. Connecting to it is refused, which vlconsole reports with status 1,
  // while the usage errors above it give status 2.
  const uint32_t closed = testing::ClosedPort();
  const Case cases[] = {
      {"", 2, "no HOST given"},
      {"--listen abc localhost", 2, "--listen needs a port number"},
      {"localhost:99999", 2, "is not HOST or HOST:PORT"},
      {"[::1", 2, "is not HOST or HOST:PORT"},
      {"--output x localhost", 2, "--output goes with --get"},
      {"--get a --json localhost", 2, "--get cannot be combined"},
      {"--frobnicate localhost", 2, "unknown option '--frobnicate'"},
      {"one two", 2, "more than one HOST"},
      {"127.0.0.1:" + std::to_string(closed), 1, "connection was refused"},
      {"--get x 127.0.0.1:" + std::to_string(closed), 1, "connection was refused"},
  };
  // Each case checks both the exit status and a fragment of the message, and prints the arguments
  // and the whole output on failure.
  for (const Case& c : cases) {
    EXPECT_EQ(Vlconsole(c.args, &out), c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
}

TEST_F(VlconsoleTest, PrintsEventsAndActivityAndTurnsThemOffAtCtrlC) {
  Start();
  // Runs in the background because, with --activity, vlconsole keeps running until it is
  // signalled.
  Child child({"--activity", Target()}, path("out"), path("err"));
  // The notice on standard error comes after registration, so the console list can be checked
  // right after it.
  ASSERT_TRUE(child.WaitFor("run-time activity lines on", true)) << child.Err();
  ASSERT_EQ(ConsoleClients().size(), 1u);
  EXPECT_EQ(ConsoleActivityCount(), 1);
  // The banner that the server sends when a console turns activity lines on.
  ASSERT_TRUE(child.WaitFor("Velmora Tavish Monitor Integrated Web Server & Console Display")) << child.Out();

  // An alert whose texts try to drive the terminal and to break the line.
  ManageConsoleClient(kConsolePushEvent, "", 0, "05/03/2007 10:11:12", "Disk\x1b[31m errors", "first\nsecond\tthird");
  // ESC is printed as ^[, newline as ^J and tab as ^I. The text goes on its own indented line
  // after the time, the server name and the title.
  ASSERT_TRUE(child.WaitFor("05/03/2007 10:11:12  WEBTEST  Disk^[[31m errors\n    first^Jsecond^Ithird\n"))
      << child.Out();
  // Expected 1 here, with one console registered that has activity lines turned on.
  EXPECT_EQ(ReportRuntimeActivity(kOriginAlertNotify, "s", "an alert line"), 1);
  ASSERT_TRUE(child.WaitFor("]   an alert line\n")) << child.Out();
  EXPECT_NE(child.Out().find("WEBTEST  "), std::string::npos);
  // No raw escape byte anywhere in the output, whether from the event or from activity lines.
  EXPECT_EQ(child.Out().find('\x1b'), std::string::npos);

  // On SIGINT, vlconsole turns activity lines off before exiting with 0, which brings the server's
  // activity count back to 0.
  EXPECT_EQ(child.Stop(SIGINT), 0) << child.Err();
  EXPECT_NE(child.Err().find("run-time activity lines off"), std::string::npos) << child.Err();
  EXPECT_EQ(ConsoleActivityCount(), 0);
  // The service forgets the console at its next message.
  ManageConsoleClient(kConsolePushEvent, "", 0, "t", "after", "the end");
  // The push to the console that has gone is what removes it from the list.
  EXPECT_TRUE(ConsoleClients().empty());
}

TEST_F(VlconsoleTest, JsonForScripts) {
  Start();
  Child child({"--json", "--activity", Target()}, path("out"), path("err"));
  ASSERT_TRUE(child.WaitFor("run-time activity lines on", true)) << child.Err();
  ASSERT_TRUE(child.WaitFor("Monitor Status : Enabled")) << child.Out();
  // The title holds a quote, a backslash and the control byte 0x01. The text mixes a lone Latin-1
  // byte \xe9 with valid UTF-8, and the expected Python output shows both read back as é.
  ManageConsoleClient(kConsolePushEvent, "", 0, "05/03/2007 10:11:12", "Quote \" and \\ and \x01",
                      std::string("caf\xe9 ") + "\xc3\xa9t\xc3\xa9");
  ASSERT_TRUE(child.WaitFor("\"kind\":\"event\"")) << child.Out();
  // The "ss" format passes two strings, which appear joined in the line's text.
  ReportRuntimeActivity(kOriginLogFileMonitor, "ss", "Entry found in log file ", "/var/log/app.log");
  ASSERT_TRUE(child.WaitFor("Entry found in log file")) << child.Out();
  // SIGTERM must also end the child with status 0.
  EXPECT_EQ(child.Stop(SIGTERM), 0);

  // Every line is one JSON object; Python reads them back.
  WriteFile(path("read.py"),
            "import json, sys\n"
            "for line in open(sys.argv[1], encoding='utf-8'):\n"
            "    o = json.loads(line)\n"
            "    if o['kind'] == 'event': print('EVENT', o['server'], o['time'], repr(o['title']), repr(o['text']))\n"
            "    elif o['kind'] == 'activity' and 'log file' in o['text']: print('LINE', o['origin'], o['text'])\n");
  std::string out;
  // json.loads is called on every line, so any line that is not a JSON object makes the script
  // fail with a nonzero status.
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + path("read.py") + " " + path("out"), &out), 0) << out << child.Out();
  // Python's repr doubles the backslash and shows 0x01 as \x01, proving that the JSON escapes
  // decode back to the original bytes.
  EXPECT_EQ(out,
            "EVENT WEBTEST 05/03/2007 10:11:12 'Quote \" and \\\\ and \\x01' 'café été'\n"
            "LINE Log File Monitor Entry found in log file /var/log/app.log\n");
}

TEST_F(VlconsoleTest, ActivityComesBackAfterTheServiceRestarts) {
  Start();
  // The service comes back on the same port.
  const uint32_t first = port_;
  // Writing the first run's port into the ini file, together with anyPort = false, makes the
  // restarted server listen on that same port, where the child's target points.
  ASSERT_TRUE(platform::WritePrivateProfileString("TavishLog", "Port", std::to_string(first).c_str(),
                                                  ServiceState().Home + "/vlZTWebServer.ini"));
  Options([](WebServerOptions& o) { o.anyPort = false; });
  // Used as a free port for the console's own listener, which the server uses to reach it across
  // the restart.
  const uint32_t listen = testing::ClosedPort();
  Child child({"--activity", "--listen", std::to_string(listen), Target()}, path("out"), path("err"));
  ASSERT_TRUE(child.WaitFor("run-time activity lines on", true)) << child.Err();
  EXPECT_NE(child.Err().find("listening on port " + std::to_string(listen)), std::string::npos) << child.Err();
  Stop();
  // The stop notice reaches the child's listener, and the server has no console with activity
  // lines left.
  ASSERT_TRUE(child.WaitFor("Monitor stopping")) << child.Out();
  EXPECT_EQ(ConsoleActivityCount(), 0);
  Start();
  // If the port differed, the child's target and registration would point nowhere.
  ASSERT_EQ(port_, first);
  ASSERT_TRUE(child.WaitFor("Monitor started")) << child.Out();
  auto end = testing::Clock::now() + std::chrono::seconds(20);
  // After the restart, turning activity lines back on happens asynchronously, so the test polls
  // for up to 20 seconds instead of checking once.
  while (ConsoleActivityCount() != 1 && testing::Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ConsoleActivityCount(), 1);
  EXPECT_EQ(child.Stop(SIGINT), 0) << child.Err();
}

TEST_F(VlconsoleTest, GetFetchesFilesOfTheHomeFolder) {
  Start();
  // A subfolder shows that --get accepts a path within the home folder, not only a bare name.
  platform::MakeDirectories(ServiceState().Home + "/logs");
  // The length argument keeps the embedded NUL. The 200000 bytes of 'q' make the file large.
  std::string bytes("a\0b\r\nc", 6);
  bytes += std::string(200000, 'q');
  WriteFile(ServiceState().Home + "/logs/app.log", bytes);
  WriteFile(path("secret"), "outside");
  std::string out;
  ASSERT_EQ(Vlconsole("--get logs/app.log --output " + path("copy.log") + " " + Target(), &out), 0) << out;
  // EXPECT_TRUE with == avoids printing 200 KB of data on a failure.
  EXPECT_TRUE(ReadFile(path("copy.log")) == bytes);
  // Without --output the bytes go to standard output, which the shell redirects into the file.
  ASSERT_EQ(Vlconsole("--get logs/app.log " + Target() + " > " + path("stdout.log"), &out), 0) << out;
  EXPECT_TRUE(ReadFile(path("stdout.log")) == bytes);
  // A missing file gives status 1 and creates no output file.
  EXPECT_EQ(Vlconsole("--get nothing.log --output " + path("none") + " " + Target(), &out), 1);
  EXPECT_NE(out.find("the file nothing.log was not found"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(path("none")));
  // A name that leaves the home folder is answered as not found, and the outside file's contents
  // never reach the output.
  EXPECT_EQ(Vlconsole("--get ../secret " + Target(), &out), 1);
  EXPECT_NE(out.find("was not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("outside"), std::string::npos);
}

}  // namespace
}  // namespace vlzt
