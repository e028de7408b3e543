// Automatic responses with real child processes, the service controller and the reboot guard.
#include "alerting/automatic_responses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "alerting/stored_messages.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "support/service_state.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Each test gets its own root with separate home and data directories, so stored messages, scripts
// and output files from one test never reach another.
class ResponsesTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    ServiceStateRecord& s = ServiceState();
    s.Home = path("home");
    s.DataDirectory = path("data");
    s.ComputerName = "TESTHOST";
    // A stop left set by an earlier test would end every command wait at once, so the stop event
    // is cleared before each test.
    s.StopServerEvent.Reset();
    platform::MakeDirectories(s.Home);
    platform::MakeDirectories(s.DataDirectory);
    SetRebootPause(0);
    // The registered reboot command appends a line to the file "reboots" under the test root, so a
    // reboot response leaves a countable trace instead of restarting the machine.
    ASSERT_EQ(platform::RegPutValue(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "RebootCommand",
                                    platform::REG_SZ, platform::RegStringData("echo reboot >> '" + path("reboots") + "'")),
              0);
  }
  // Wraps RunSpecifiedActions with fixed leading arguments and "info one" as the first additional
  // info; the sixth argument is 1 only for action 2, the action the reboot tests use.
  int Run(int32_t action, const std::string& name, const std::string& message, const std::string& command,
          std::string* result) {
    return RunSpecifiedActions(4, 2, action, name, message, action == 2 ? 1 : 0, command, "info one", nullptr,
                               nullptr, result);
  }
  // The titles and messages of the stored messages written so far, oldest first.
  std::vector<std::pair<std::string, std::string>> Notices() {
    std::vector<std::pair<std::string, std::string>> out;
    // Stored messages are read by number from 1 up and the scan stops at the first missing file,
    // so a gap would hide every later notice; at most 50 are read.
    for (int n = 1; n <= 50; ++n) {
      std::string file = StoredMessagePath(static_cast<uint32_t>(n));
      if (access(file.c_str(), F_OK) != 0) break;
      out.push_back({platform::GetProfileValue("Default", "ErrorTitle", "", file),
                     platform::GetProfileValue("Default", "Message", "", file)});
    }
    return out;
  }
};

// The <$$TEST> marker becomes the check name and the command runs in the home directory, so
// out.txt holds "Disk check ran in <home>". The result quotes the command as configured, with the
// marker still unexpanded.
TEST_F(ResponsesTest, CommandRunsWithMarkersAndTheResultQuotesItAsConfigured) {
  std::string result = "unchanged";
  const std::string command = "echo <$$TEST> ran in $(pwd) > '" + path("out.txt") + "'";
  EXPECT_EQ(Run(3, "Disk check", "disk failed", command, &result), kResponseRan);
  EXPECT_EQ(ReadFile(path("out.txt")), "Disk check ran in " + path("home") + "\n");
  EXPECT_EQ(result, "The Velmora/Tavish Monitor automatically initiated the command " + command +
                        " in response to the error");
  // Actions 0 and 1 with a command still run it; without a command nothing applies.
  EXPECT_EQ(Run(0, "c", "m", "true", &result), kResponseRan);
  result = "unchanged";
  // Action 1 with an empty command has nothing to do: it returns kNoResponse and leaves the result
  // string untouched.
  EXPECT_EQ(Run(1, "c", "m", "", &result), kNoResponse);
  EXPECT_EQ(result, "unchanged");
  EXPECT_TRUE(Notices().empty());
}

TEST_F(ResponsesTest, RecordTextsReachTheCommandAsDataOnly) {
  // Each text serves as both check name and message, and each one would start a shell command or
  // expand a pattern if the command line were built by plain text pasting.
  const char* hostile[] = {
      "$(touch PWNED)", "`touch PWNED`", "x; touch PWNED", "x | touch PWNED", "it's \"quoted\" \\ && touch PWNED",
      "a\ntouch PWNED", "'; touch PWNED; echo '", "\"; touch PWNED; echo \"", "x\r\ntouch PWNED", "*",
  };
  // The marker bare, in the administrator's double quotes (the natural way to keep a text one
  // argument) and in single quotes.
  const std::string out = path("echo.txt");
  // printf must echo both texts byte for byte whichever quoting surrounds the markers.
  const std::string templates[] = {
      "printf '%s|%s' <$$ERROR> <$$TEST> > '" + out + "'",
      "printf '%s|%s' \"<$$ERROR>\" \"<$$TEST>\" > '" + out + "'",
      "printf '%s|%s' '<$$ERROR>' '<$$TEST>' > '" + out + "'",
  };
  for (const char* text : hostile) {
    for (const std::string& command : templates) {
      std::string result;
      ASSERT_EQ(Run(3, text, text, command, &result), kResponseRan) << text;
      EXPECT_EQ(ReadFile(out), std::string(text) + "|" + text) << text << "\n" << command;
      // The commands run in the home directory, so any injected touch would leave PWNED there.
      EXPECT_NE(access(path("home/PWNED").c_str(), F_OK), 0) << text << "\n" << command;
    }
  }
  // A script gets the value inside its one argument.
  std::string script = path("show.vbs");
  WriteFile(script, "printf '%s' \"$1\" > \"$(dirname \"$0\")/arg.txt\"\n");
  std::string result;
  // The configured script line is the script path, a quote-separated gap, then the marker, which
  // passes the check name to the script as its first argument.
  ASSERT_EQ(RunSpecifiedActions(4, 2, 4, "s", "m", 0, script + "\" \"<$$TEST>", nullptr, nullptr, nullptr, &result),
            kResponseRan);
  // A check name containing quote, space, quote must still arrive as one intact argument, so
  // arg.txt holds exactly x" "y and not two split words.
  ASSERT_EQ(RunSpecifiedActions(4, 2, 4, "x\" \"y", "m", 0, script + "\" \"<$$TEST>", nullptr, nullptr, nullptr,
                                &result),
            kResponseRan);
  EXPECT_EQ(ReadFile(path("arg.txt")), "x\" \"y");
}

TEST_F(ResponsesTest, TheAlertsValuesAreInTheEnvironmentOfCommandsAndScripts) {
  const std::string message = "disk 'full' $(touch PWNED)\nsecond line";
  const std::string show =
      "printf '%s|' \"$VLZT_MESSAGE\" \"$VLZT_TITLE\" \"$VLZT_SERVER\" \"$VLZT_LEVEL\" \"$VLZT_SOURCE\" \"$VLZT_INFO1\" "
      "\"$VLZT_INFO2\" \"$VLZT_INFO3\" > '";
  // The expected output follows the printf order: level 2, source equal to the check name, and
  // empty info 2 and 3 because Run passes null for them.
  const std::string expected = message + "|Disk check|TESTHOST|2|Disk check|info one|||";
  std::string result;
  ASSERT_EQ(Run(3, "Disk check", message, show + path("command.txt") + "'", &result), kResponseRan);
  EXPECT_EQ(ReadFile(path("command.txt")), expected);
  WriteFile(path("env.vbs"), "#!/bin/sh\n" + show + path("script.txt") + "'\n");
  ASSERT_EQ(Run(4, "Disk check", message, path("env.vbs"), &result), kResponseRan);
  EXPECT_EQ(ReadFile(path("script.txt")), expected);
  // The time logged, as the markers give it.
  ASSERT_EQ(Run(3, "t", "m", "printf '%s' \"$VLZT_TIME\" > '" + path("time.txt") + "'", &result), kResponseRan);
  // Only the length of the logged time is checked, since the fixture does not fix the clock here.
  EXPECT_EQ(ReadFile(path("time.txt")).size(), 19u);
  EXPECT_NE(access(path("home/PWNED").c_str(), F_OK), 0);
}

TEST_F(ResponsesTest, FailuresAndTimeOutsRaiseTheirNotices) {
  std::string result;
  WriteFile(path("slow.vbs"), "sleep 5\n");
  // With a one-second action timeout, the five-second sleep in slow.vbs times out.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "ActionTimeout", 1), 0);
  // Each of the three failures returns kResponseHandled and stores one notice, so they are
  // numbered 1 to 3 in call order.
  EXPECT_EQ(Run(4, "Slow", "m", path("slow.vbs"), &result), kResponseHandled);
  EXPECT_EQ(Run(4, "Missing", "m", path("nothing.vbs"), &result), kResponseHandled);
  EXPECT_EQ(Run(5, "Svc", "m", "NoSuchService", &result), kResponseHandled);
  auto notices = Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].first, "Monitor/Configuration Error");
  EXPECT_EQ(notices[0].second,
            "Tavish Configuration Error. The Velmora/Tavish Monitor was unable to take automatic action for the check "
            "Slow because the command " + path("slow.vbs") + " timed out");
  EXPECT_EQ(notices[1].second,
            "Tavish Configuration Error. The Velmora/Tavish Monitor was unable to take automatic action for the check "
            "Missing because the command or script " + path("nothing.vbs") + " could not be run. The return code was 2");
  EXPECT_EQ(notices[2].first, "Service Restart");
  EXPECT_EQ(notices[2].second,
            "The Velmora/Tavish Monitor was unable to restart the service in response to the failure of check Svc. "
            "The return code was 1060");
  // The additional infos carry the reason in machine form: "Timed Out" for the timeout, and the
  // check name with the return code for the failed service start.
  EXPECT_EQ(platform::GetProfileValue("Default", "AdditionalInfo2", "", StoredMessagePath(1)), "Timed Out");
  EXPECT_EQ(platform::GetProfileValue("Default", "AdditionalInfo1", "", StoredMessagePath(3)), "Svc");
  EXPECT_EQ(platform::GetProfileValue("Default", "AdditionalInfo2", "", StoredMessagePath(3)), "1060");
}

TEST_F(ResponsesTest, StopOfTheServiceEndsTheWaitAtOnce) {
  std::string result;
  // Sets the stop event 100 ms after the call begins, while "sleep 20" is still running.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ServiceState().StopServerEvent.Set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(3, "Long", "m", "sleep 20", &result), kResponseHandled);
  stopper.join();
  // Coming back well before the 20-second sleep ends shows the stop cut the wait short; no notice
  // is stored for the interrupted command.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(Notices().empty());
  ServiceState().StopServerEvent.Reset();
}

// The stored name differs from "Boot check" only in case, and still counts as the same check.
TEST_F(ResponsesTest, RepeatRebootForTheSameCheckIsRefused) {
  // As after a restart: the value survived, the pending flag did not.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "LastRebootedFor", "boot CHECK"), 0);
  std::string result;
  EXPECT_EQ(Run(2, "Boot check", "m", "", &result), kResponseHandled);
  // No line in the reboots file means the reboot command never ran.
  EXPECT_NE(access(path("reboots").c_str(), F_OK), 0) << "no reboot";
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].first, "Server is Rebooting");
  EXPECT_EQ(Notices()[0].second,
            "Warning: The Velmora/Tavish Monitor was due to restart the local server in response to the test Boot "
            "check which failed. However, because a previous reboot did not resolve the problem, the action was "
            "cancelled. Further investigation is now required ...");
}

TEST_F(ResponsesTest, RebootGuardAndPendingFlag) {
  std::string result;
  EXPECT_EQ(Run(2, "Boot check", "m", "", &result), kResponseHandled);
  EXPECT_EQ(ReadFile(path("reboots")), "reboot\n");
  std::string last;
  ASSERT_EQ(vlZTREG_ReadString(kProductKey, "LastRebootedFor", last, 260), 0);
  EXPECT_EQ(last, "Boot check");
  // The reboot is still pending in this process: a second response does nothing at all.
  EXPECT_EQ(Run(2, "Other check", "m", "", &result), kResponseHandled);
  EXPECT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].second,
            "Warning: The Velmora/Tavish Monitor is restarting the local server. This is in response to the test "
            "Boot check which failed...");
  // The repeat check ignores case, so "BOOT CHECK" matches the stored "Boot check".
  EXPECT_EQ(IsRepeatReboot("BOOT CHECK"), 1);
  EXPECT_EQ(IsRepeatReboot("Other check"), 0);
}

TEST_F(ResponsesTest, StartsARegisteredServiceThroughTheController) {
  // A service whose program connects and then stops on its own.
  using namespace platform;
  // Registers a real service so action 5 can start it through the controller; the test then asks
  // for it in different case, which must still resolve.
  SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  ServiceConfig config;
  config.binaryPath = testing::BinPath("vlZTEventLog");
  SC_HANDLE s = CreateService(m, "vlZTEventLog", config, SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr);
  std::string result;
  EXPECT_EQ(Run(5, "Restart", "m", "vlztEVENTLOG", &result), kResponseRan);
  EXPECT_EQ(result, "The Velmora/Tavish Monitor automatically initiated a service restart");
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

TEST_F(ResponsesTest, AFailingRebootCommandIsLoggedAndTheServiceGoesOn) {
  // Replacing the reboot command with one that exits 3 makes RestartWindows fail; it must log the
  // exit code to log/VLMZT.LOG under the root and return normally.
  ASSERT_EQ(platform::RegPutValue(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "RebootCommand", platform::REG_SZ,
                                  platform::RegStringData("exit 3")),
            0);
  RestartWindows();
  EXPECT_NE(ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG"))
                .find("vlZTShared RestartWindows: Unable to restart the Windows installation due to the following "
                      "error performing the restart: 3"),
            std::string::npos);
}

}  // namespace
}  // namespace vlzt
