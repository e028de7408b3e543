// tests/e2e/e2e_fixture.h
// Fixture of the end-to-end tests: the real service program in a machine root of its own,
// stopped after the test (and killed when it does not stop within the wait).
#pragma once
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/machine_root.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"

namespace vlzt::testing {

class ServiceEndToEnd : public TestRoot {
 protected:
  void TearDown() override {
    StopService();
    TestRoot::TearDown();
  }

  // Stops the service through vlsc, waits up to `waitMs` for it and kills what is left.
  void StopService(int waitMs = 30000) {
    using namespace platform;
    RunCommand(BinPath("vlsc") + " stop vlZTEventLog");
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = m ? OpenService(m, "vlZTEventLog", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS st;
    for (int i = 0; s && i < waitMs / 50 && QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s && QueryServiceStatus(s, &st) && st.dwProcessId) kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
  }

  // The program log of the machine root.
  std::string Log() const { return ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG")); }

  // Asks the service, before it starts, to log at detail level, where the log file monitor
  // says where it starts reading each file.
  static void LogDetail() { ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "LogLevel", 5), 0); }

  // Waits (up to a minute) until the log file monitor has taken its starting place in `file`:
  // lines appended later are read. Needs LogDetail before the start.
  bool WaitForLogFileStart(const std::string& file) const {
    const std::string line = "Monitoring the log file " + file;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find(line) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Log().find(line) != std::string::npos;
  }
};

}  // namespace vlzt::testing
