// The service program through the real controller, control channel and trace mode.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "service/service_main.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::BinPath;
using testing::ReadFile;
using testing::RunCommand;

// Each test drives the real program (vlZTEventLog) and the controller tool (vlsc) as child
// processes. It then checks their exit codes, the controller's state numbers and the log under the
// test root.
class ServiceTest : public testing::TestRoot {
 protected:
  // A test that failed half-way may leave a service running: end it with its root.
  void TearDown() override {
    // A service whose status reports a process id of 0 has no process, so only live ones receive
    // SIGKILL. If the manager cannot be opened, every step is skipped.
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
    for (const char* name : {"vlZTEventLog", "quitter", "ghost"}) {
      SC_HANDLE s = m ? OpenService(m, name, SERVICE_QUERY_STATUS) : nullptr;
      SERVICE_STATUS_PROCESS st;
      if (s && QueryServiceStatus(s, &st) && st.dwProcessId) kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
      if (s) CloseServiceHandle(s);
    }
    if (m) CloseServiceHandle(m);
    TestRoot::TearDown();
  }
  // Passing false leaves Home unset while still writing the three directories under it.
  void Configure(bool withHome = true) {
    if (withHome) {
      ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", path("home")), 0);
    }
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, "DataDirectory", path("home/data")), 0);
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, "HTMLTargetDirectory", path("home/html")), 0);
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, "ImagesDirectory", path("home/images")), 0);
  }
  // env is put in front of the program on the shell line, so a "NAME=value" word there sets that
  // variable for this one vlsc run only.
  int Vlsc(const std::string& args, std::string* out = nullptr, const std::string& env = "") {
    return RunCommand(env + " " + BinPath("vlsc") + " " + args, out);
  }
  // The state number of the service, 0 when it cannot be queried.
  uint32_t State(const std::string& name = "vlZTEventLog") {
    // Connect access is enough to open the service for a status query.
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_CONNECT);
    SC_HANDLE s = m ? OpenService(m, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS st;
    uint32_t state = s && QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
    return state;
  }
  // Polls every 20 ms until the deadline. It returns false on timeout so the caller's ASSERT can
  // print the log.
  bool WaitForState(uint32_t state, int seconds = 30, const std::string& name = "vlZTEventLog") {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (State(name) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Log() { return ReadFile(JoinPath(root(), "log/VLMZT.LOG")); }
};

TEST_F(ServiceTest, RegisterStartStopAndUnregister) {
  Configure();
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /REGISTER", &out), 0) << out;
  EXPECT_NE(out.find("The Tavish Monitor service has been registered ..."), std::string::npos) << out;
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << Log();
  // The lower-case name still finds the service, so names are matched without regard to case.
  ASSERT_EQ(Vlsc("query vlzteventlog", &out), 0);
  EXPECT_NE(out.find("STATE              : 4  RUNNING"), std::string::npos) << out;
  // Starting a service that is already running is refused with exit 1 and error 1056.
  EXPECT_EQ(Vlsc("start vlZTEventLog", &out), 1);
  EXPECT_NE(out.find("FAILED 1056"), std::string::npos) << out;

  ASSERT_EQ(Vlsc("stop vlZTEventLog", &out), 0) << out;
  // The stop control returns once the service has begun its shutdown, or finished it.
  EXPECT_TRUE(out.find("STOP_PENDING") != std::string::npos || out.find("1  STOPPED") != std::string::npos) << out;
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  std::string log = Log();
  // Both the startup and the shutdown lines must be in the log, which shows the stop went through
  // the service's own shutdown path.
  for (const char* line : {"is starting ----------------", "Tavish Monitor Startup Complete",
                           "The Velmora/Tavish Log Monitor is being shut down", "Tavish Monitor Shutdown Complete"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Stopping a service that is already stopped is refused with error 1062.
  EXPECT_EQ(Vlsc("stop vlZTEventLog", &out), 1);
  EXPECT_NE(out.find("FAILED 1062"), std::string::npos) << out;

  // Unregistering a stopped service skips the stop wait; a running one is stopped first.
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /unregister", &out), 0) << out;
  EXPECT_EQ(out.find("The Tavish Monitor service is stopped ..."), std::string::npos) << out;
  EXPECT_NE(out.find("The Tavish Monitor service has been removed ..."), std::string::npos) << out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /unregister", &out), 0) << out;
  EXPECT_NE(out.find("The Tavish Monitor service is stopped ..."), std::string::npos) << out;
  // Once the service is removed, a query fails with error 1060.
  EXPECT_EQ(Vlsc("query vlZTEventLog", &out), 1);
  EXPECT_NE(out.find("FAILED 1060"), std::string::npos) << out;
}

// An unknown switch or word exits with 1 and is logged with its text.
TEST_F(ServiceTest, BadCommandLinesAndALaunchOutsideTheController) {
  std::string out;
  EXPECT_EQ(RunCommand(BinPath("vlZTEventLog") + " /registerNOW", &out), 1);
  EXPECT_EQ(RunCommand(BinPath("vlZTEventLog") + " bogus", &out), 1);
  // With no argument, the program tries to connect as a service. Since no controller started it,
  // the dispatcher call fails with error 1063, which is logged.
  EXPECT_EQ(RunCommand(BinPath("vlZTEventLog") + " </dev/null", &out), 1);
  std::string log = Log();
  EXPECT_NE(log.find("EVENT-ERROR pid="), std::string::npos) << log;
  EXPECT_NE(log.find("vlZTSvc main: The Tavish Monitor was started with an unrecognised parameter - /registerNOW"),
            std::string::npos) << log;
  EXPECT_NE(log.find("unrecognised parameter - bogus"), std::string::npos);
  EXPECT_NE(log.find("Call to StartServiceCtrlDispatcher failed. Error: 1063"), std::string::npos) << log;
}

// With Home unset, the service stops on its own and names the missing setting. It creates no
// directories, as the access check on home/data confirms.
TEST_F(ServiceTest, MissingSettingStopsCleanly) {
  Configure(false);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_NE(Log().find("ERROR  pid="), std::string::npos);
  EXPECT_NE(Log().find("The Velmora/Tavish Log Monitor cannot be started because the required local configuration "
                       "settings (home) are not defined. Please contact the System Administrator"),
            std::string::npos) << Log();
  EXPECT_NE(access(path("home/data").c_str(), F_OK), 0) << "nothing is created";
}

// A plain file at the Home path makes creating home/data fail, so startup logs the directory and
// stops.
TEST_F(ServiceTest, DirectoryInTheWayStopsCleanly) {
  Configure();
  testing::WriteFile(path("home"), "a file where the home folder should be");
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_NE(Log().find("vlZTShared CreateRequiredDirectories: An error occurred whilst creating the Tavish Monitor "
                       "data directory (" + path("home/data") + ")"),
            std::string::npos) << Log();
  EXPECT_NE(Log().find("required local directories do not exist and could not be created"), std::string::npos);
}

TEST_F(ServiceTest, StopIsRefusedDuringStartUpAndTheWarmUpWaits) {
  Configure();
  // The warm-up wait is the configured delay minus the uptime. A delay of 600 s with a test uptime
  // of 100000 ms (100 s) gives 600 - 100 = 500 s.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "InitialStartupDelay", 600), 0);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out, "VLZT_TEST_UPTIME_MS=100000"), 0) << out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 s for the warm-up line to appear before checking its exact text.
  while (Log().find("Waiting for server warm-up time (") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(Log().find("ServiceMain: Waiting for server warm-up time (500 secs.)"), std::string::npos) << Log();
  // During the wait the service stays START_PENDING, and a stop request is refused with error
  // 1061.
  EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_START_PENDING));
  EXPECT_EQ(Vlsc("stop vlZTEventLog", &out), 1);
  EXPECT_NE(out.find("FAILED 1061"), std::string::npos) << out;

  // Killed outright: the controller shows it stopped and it starts again.
  SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenService(m, "vlZTEventLog", SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS st;
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  ASSERT_GT(st.dwProcessId, 0u);
  ASSERT_EQ(kill(static_cast<pid_t>(st.dwProcessId), SIGKILL), 0);
  // The controller sees the killed process end, marks it STOPPED and records a non-zero exit code.
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_NE(st.dwWin32ExitCode, 0u);

  // An uptime of 700 s already exceeds the 600 s delay, so the service reaches RUNNING without the
  // long wait.
  ASSERT_EQ(Vlsc("start vlZTEventLog", &out, "VLZT_TEST_UPTIME_MS=700000"), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  EXPECT_NE(Log().find("Server warm-up completed. Startup continues ..."), std::string::npos);
  ASSERT_EQ(Vlsc("stop vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

// The clamp is 4294967 s, the most whole seconds whose milliseconds (4294967000) fit in 32 bits.
// After the 100 s test uptime that leaves 4294967 - 100 = 4294867 s. Both delays exceed the clamp,
// so both give the same numbers.
TEST_F(ServiceTest, AWarmUpTooLongForTheClockIsClampedAndStillWaits) {
  Configure();
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  // 536870912 s is 2^29 s: in milliseconds a multiple of 2^32, so an unclamped wait of it
  // would end at once. -1 is the DWORD 4294967295.
  for (int32_t delay : {536870912 + 100, -1}) {
    SCOPED_TRACE(delay);
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "InitialStartupDelay", delay), 0);
    // The log's length before this start lets each round search only the lines its own run wrote.
    size_t logStart = Log().size();
    ASSERT_EQ(Vlsc("start vlZTEventLog", &out, "VLZT_TEST_UPTIME_MS=100000"), 0) << out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Log().find("Waiting for server warm-up time (", logStart) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string log = Log().substr(logStart);
    EXPECT_NE(log.find("seconds is longer than the longest possible wait; 4294967 seconds are used"),
              std::string::npos) << log;
    EXPECT_NE(log.find("ServiceMain: Waiting for server warm-up time (4294867 secs.)"), std::string::npos) << log;
    // No "completed" line means the clamped wait really is in progress rather than ending at once.
    EXPECT_EQ(log.find("Server warm-up completed"), std::string::npos) << log;
    EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_START_PENDING));
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenService(m, "vlZTEventLog", SERVICE_ALL_ACCESS);
    SERVICE_STATUS_PROCESS st;
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    // The waiting service is killed so the next round can start it again.
    kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
    CloseServiceHandle(s);
    CloseServiceHandle(m);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  }
}

TEST_F(ServiceTest, ShutdownBudgetIsMeasuredByTheClock) {
  // Thirteen threads end one after another, each during a poll; the hung one in the last
  // slot still gets the whole budget of 30 polls.
  const uint32_t pollMs = 100;
  // Polls are 100 ms, so the hung thread's full budget is 30 * 100 = 3000 ms. The whole cleanup
  // must take at least that long.
  SetShutdownTiming({pollMs, 0});
  ServiceStateRecord& s = ServiceState();
  s.TraceMode = 1;
  std::vector<std::unique_ptr<ManualResetEvent>> ended;
  // Each thread waits for the previous slot's event, sleeps 5 ms, then sets its own. This way they
  // end one by one during the cleanup.
  for (size_t slot = 0; slot < 13; ++slot) ended.push_back(std::make_unique<ManualResetEvent>());
  for (size_t slot = 0; slot < 13; ++slot) {
    // Slot 0 has no predecessor, so the chain starts at once.
    ManualResetEvent* previous = slot == 0 ? nullptr : ended[slot - 1].get();
    ManualResetEvent* mine = ended[slot].get();
    s.WorkerThreads[slot] = std::make_shared<Thread>();
    ASSERT_TRUE(s.WorkerThreads[slot]->Start([previous, mine] {
      if (previous) previous->Wait(kInfinite);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      mine->Set();
    }));
  }
  static ManualResetEvent release;  // outlives the abandoned thread
  s.WorkerThreads[13] = std::make_shared<Thread>();
  ASSERT_TRUE(s.WorkerThreads[13]->Start([] { release.Wait(kInfinite); }));
  auto start = std::chrono::steady_clock::now();
  CleanupMonitor();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(30 * pollMs));
  EXPECT_NE(Log().find("Timed out waiting for thread: 13 to terminate. Forcing it to close"), std::string::npos);
  // Slot 12 ends in time, so only slot 13 may be reported as timed out.
  EXPECT_EQ(Log().find("Timed out waiting for thread: 12"), std::string::npos);
  // Releasing the hung thread lets it finish before the static event is destroyed.
  release.Set();
}

// Running a path that does not exist fails with error 2 and leaves the service STOPPED.
TEST_F(ServiceTest, ProgramsThatCannotRunOrEndWithoutReporting) {
  std::string out;
  ASSERT_EQ(Vlsc("create ghost binPath= " + path("no-such-program"), &out), 0) << out;
  EXPECT_EQ(Vlsc("start ghost", &out), 1);
  EXPECT_NE(out.find("FAILED 2:"), std::string::npos) << out;
  EXPECT_EQ(State("ghost"), static_cast<uint32_t>(SERVICE_STOPPED));

  testing::WriteFile(path("quitter.sh"), "#!/bin/sh\nexit 3\n");
  // The script is made executable so that the failure comes from its exit code, not from a failed
  // launch.
  chmod(path("quitter.sh").c_str(), 0755);
  ASSERT_EQ(Vlsc("create quitter binPath= " + path("quitter.sh") + " start= auto DisplayName= Quitter", &out), 0);
  // A process that exits before reporting fails the start with error 1067. The query still
  // succeeds (1 - 1 is 0) and shows the script's exit code 3.
  EXPECT_EQ(Vlsc("start quitter", &out), 1);
  EXPECT_NE(out.find("FAILED 1067"), std::string::npos) << out;
  ASSERT_EQ(Vlsc("query quitter", &out), 1 - 1) << out;
  EXPECT_NE(out.find("WIN32_EXIT_CODE    : 3  (0x3)"), std::string::npos) << out;
  EXPECT_EQ(Vlsc("boot", &out), 1) << "a failing automatic service fails the boot";
  EXPECT_EQ(Vlsc("description quitter 'Ends at once'", &out), 0) << out;
  EXPECT_EQ(Vlsc("delete quitter", &out), 0) << out;
  // An empty binPath, an unknown command and --help check the tool's own argument handling.
  EXPECT_EQ(Vlsc("create bad binPath=", &out), 1);
  EXPECT_EQ(Vlsc("frob x", &out), 1);
  EXPECT_EQ(Vlsc("--help", &out), 0);
}

// The child's stdout goes into the pipe. The argument "x/TraceFull" is expected to start trace
// mode, as the banner checked below shows.
TEST_F(ServiceTest, TraceModeRunsUntilCtrlC) {
  Configure();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    execl(BinPath("vlZTEventLog").c_str(), "vlZTEventLog", "x/TraceFull", nullptr);
    _exit(127);
  }
  // The parent must close its write end, or the read loop below would never see end of file after
  // the child exits.
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reads until the running line appears or the pipe closes, so a child that dies early does not
  // hang the test.
  while (out.find("is now running") == std::string::npos && (n = read(pipeFds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  ASSERT_NE(out.find("is now running"), std::string::npos) << out;
  // SIGINT stands in for Ctrl-C.
  kill(child, SIGINT);
  kill(child, SIGINT);  // a second Ctrl-C while stopping is swallowed
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeFds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\n" + std::string(70, '*') + " \n\nVelmora/Tavish (Log) Monitor Server\n\n"
                     "The monitor has been started in trace mode. To stop,\n"
                     "hit CTRL-C, CTRL-BRK, or close this window\n\n" + std::string(70, '*') + "\n\n"),
            std::string::npos) << out;
  for (const char* line : {" - The Velmora/Tavish Log Monitor is starting - please wait\n",
                           " - Stopping the Service. Please wait ...\n",
                           " - The Velmora/Tavish Log Monitor is shutting down\n",
                           " - The Velmora/Tavish Log Monitor has now shut down\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // A single "Stopping the Service" line shows that the second SIGINT did not start a second stop.
  size_t first = out.find("Stopping the Service");
  EXPECT_EQ(out.find("Stopping the Service", first + 1), std::string::npos) << "printed once";
}

TEST_F(ServiceTest, TraceOutputToAReaderThatWentAwayIsLostAndTheServiceGoesOn) {
  // As `vlZTEventLog /TRACE | head -3`: the reader leaves after the first lines.
  Configure();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  // After dup2, both pipe ends are closed, so the child's stdout is the pipe's only write end.
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    signal(SIGPIPE, SIG_DFL);  // as a shell gives it
    execl(BinPath("vlZTEventLog").c_str(), "vlZTEventLog", "/TRACE", nullptr);
    _exit(127);
  }
  // Once the parent closes its write end and later its read end, the pipe has no reader. The
  // child's further writes then hit a broken pipe.
  close(pipeFds[1]);
  char buf[64];
  ASSERT_GT(read(pipeFds[0], buf, sizeof buf), 0);
  close(pipeFds[0]);
  int status = 0;
  bool ended = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The assignment inside the condition records whether the child has already been reaped, so it
  // is not waited for a second time.
  while (Log().find("Tavish Monitor Startup Complete") == std::string::npos && std::chrono::steady_clock::now() < end &&
         !(ended = waitpid(child, &status, WNOHANG) == child))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!ended) {
    EXPECT_NE(Log().find("Tavish Monitor Startup Complete"), std::string::npos) << Log();
    // The stop prints trace lines into the broken pipe.
    kill(child, SIGINT);
    waitpid(child, &status, 0);
  }
  // The child must exit with 0. A death by signal, such as SIGPIPE, is reported by number.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_NE(Log().find("Tavish Monitor Shutdown Complete"), std::string::npos) << Log();
}

TEST_F(ServiceTest, ShutdownBudgetIsSharedByTheThreads) {
  // With 5 ms polls, the two hung threads share one small budget. Both must still be reported, in
  // slot order, while slot 7, which ends at once, is never mentioned.
  SetShutdownTiming({5, 0});
  static ManualResetEvent release;  // outlives the abandoned threads
  auto hang = [] { release.Wait(kInfinite); };
  ServiceStateRecord& s = ServiceState();
  s.TraceMode = 1;
  for (size_t slot : {0u, 1u}) {
    s.WorkerThreads[slot] = std::make_shared<Thread>();
    ASSERT_TRUE(s.WorkerThreads[slot]->Start(hang));
  }
  s.WorkerThreads[7] = std::make_shared<Thread>();
  ASSERT_TRUE(s.WorkerThreads[7]->Start([] {}));
  CleanupMonitor();
  CleanupMonitor();  // once per process
  // Every slot must be empty after cleanup, including ones that were never filled.
  for (auto& slot : s.WorkerThreads) EXPECT_EQ(slot, nullptr);
  std::string log = Log();
  size_t first = log.find("Timed out waiting for thread: 0 to terminate. Forcing it to close");
  size_t second = log.find("Timed out waiting for thread: 1 to terminate. Forcing it to close");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(log.find("thread: 7"), std::string::npos);
  release.Set();  // let the abandoned threads end before the process does
}

}  // namespace
}  // namespace vlzt
