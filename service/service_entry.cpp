// service/service_entry.cpp
#include "service/service_entry.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/console.h"
#include "platform/scm.h"
#include "platform/system.h"
#include "service/event_messages.h"
#include "service/service_main.h"
#include "service/service_status.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

using namespace platform;

// Limit on the program path length: a path of 260 characters or more is refused.
constexpr size_t kMaxPath = 260;

// Set by the first Ctrl-C or Ctrl-Break, so only that one starts the stop. Later ones are just
// reported as handled.
std::atomic<bool> g_consoleStop{false};

// ASCII-only upper-casing, so switches match in any case: "/register" becomes "/REGISTER".
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Flushed after every line so progress appears at once even when stdout is a pipe.
void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void PrintBanner() {
  std::string stars(70, '*');
  std::printf("\n%s \n\n%s\n\n", stars.c_str(), kServiceDisplayName);
  std::printf("The monitor has been started in trace mode. To stop,\n");
  std::printf("hit CTRL-C, CTRL-BRK, or close this window\n\n%s\n\n", stars.c_str());
  std::fflush(stdout);
}

// Sets the trace flag before installing the console handler and running ServiceMain on this thread
// with no arguments. It returns 0 once ServiceMain returns.
int RunTraceMode() {
  ServiceState().TraceMode = 1;
  SetConsoleCtrlHandler(ConsoleControlHandler);
  SetConsoleTitle("Velmora/Tavish Monitor - Trace");
  PrintBanner();
  ServiceMain({});
  return 0;
}

int Register() {
  Say("Please wait, registering the Tavish Monitor service ...");
  std::string path = ProgramPath();
  // An empty or too-long path fails before the Service Control Manager is contacted.
  if (path.empty() || path.size() >= kMaxPath) {
    Say("Error. Unable to determine the current (running) directory ...");
    return 1;
  }
  SC_HANDLE manager = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    Say("Error. Unable to contact the Service Control Manager ...");
    return 1;
  }
  ServiceConfig config;
  config.displayName = kServiceDisplayName;
  config.serviceType = SERVICE_WIN32_OWN_PROCESS;
  config.startType = SERVICE_AUTO_START;
  config.errorControl = SERVICE_ERROR_NORMAL;
  config.binaryPath = path;
  // Creates an auto-start, own-process service. On failure the manager handle is closed before
  // returning. A failure to set the description afterwards is ignored.
  SC_HANDLE service = CreateService(manager, kServiceName, config, SERVICE_ALL_ACCESS);
  if (!service) {
    Say("Error. Unable to create the Tavish Monitor service entry ...");
    CloseServiceHandle(manager);
    return 1;
  }
  ChangeServiceDescription(service, kServiceDescription);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  Say("The Tavish Monitor service has been registered ...");
  return 0;
}

int Unregister() {
  Say("Please wait, unregistering the Tavish Monitor service ...");
  SC_HANDLE manager = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    Say("Error. Unable to contact the Service Control Manager ...");
    return 1;
  }
  SC_HANDLE service = OpenService(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (!service) {
    Say("Error. Unable to create the Tavish Monitor service entry ...");
    CloseServiceHandle(manager);
    return 1;
  }
  // Releases both handles on every exit after this point.
  auto close = [&](int result) {
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
  };
  Say("Verifying/stopping the Tavish Monitor service ...");
  SERVICE_STATUS status;
  // If the stop request itself fails, for example because the service is not running, removal is
  // tried straight away.
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    bool stopped = false;
    // Up to 30 polls. A poll sleeps one second only while the stop is pending; a failed query or
    // any other state moves to the next poll at once.
    for (int poll = 0; poll < 30 && !stopped; ++poll) {
      SERVICE_STATUS_PROCESS now;
      if (!QueryServiceStatus(service, &now)) continue;
      if (now.dwCurrentState == SERVICE_STOP_PENDING) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      } else if (now.dwCurrentState == SERVICE_STOPPED) {
        Say("The Tavish Monitor service is stopped ...");
        stopped = true;
      }
    }
    if (!stopped) {
      Say("Error. Unable to stop the Tavish Monitor service ...");
      return close(1);
    }
  }
  Say("Removing the Tavish Monitor service ...");
  if (DeleteService(service)) {
    Say("The Tavish Monitor service has been removed ...");
    return close(0);
  }
  std::printf("The Tavish Monitor service could not be removed due to error %s ...\n",
              FormatLastError(260).c_str());
  return close(1);
}

}  // namespace

int ServiceProgramMain(int argc, char** argv) {
  // Trace lines to a reader that has gone are lost; the service goes on.
  IgnoreBrokenPipe();
  // Milestones and failures are recorded in the Application event log as well.
  InstallEventLogSink();
  // With no argument, the program runs under the service dispatcher with a one-entry table.
  if (argc < 2) {
    std::vector<ServiceTableEntry> table = {{kServiceName, ServiceStart}};
    // A stop by signal (from systemd or an administrator) runs the orderly stop as well.
    SetConsoleCtrlHandler([](ConsoleEvent) {
      ServiceControlHandler(SERVICE_CONTROL_STOP);
      return true;
    });
    // The dispatcher returns when the service ends. If it cannot start, that is recorded as an
    // event and the exit code is 1.
    if (!StartServiceCtrlDispatcher(table)) {
      vlZTLog_Event(1, "vlZTSvc", "main", "sl", "Call to StartServiceCtrlDispatcher failed. Error: ",
                    GetLastError());
      return 1;
    }
    return 0;
  }
  std::string arg = argv[1];
  std::string upper = Upper(arg);
  // Register and unregister need an exact match. The trace switch matches anywhere in the
  // argument, so "X/TRACE" counts too.
  if (upper == "/REGISTER") return Register();
  if (upper == "/UNREGISTER") return Unregister();
  // "/TRACE" also finds "/TRACEFULL" and "/TRACENOMSG", which mean the same.
  if (upper.find("/TRACE") != std::string::npos) return RunTraceMode();
  vlZTLog_Event(1, "vlZTSvc", "main", "ss", "The Tavish Monitor was started with an unrecognised parameter - ",
                arg);
  return 1;
}

void ServiceStart(const std::vector<std::string>& arguments) {
  // The handle is stored even when null, before the check, so later status reports use whatever
  // was obtained.
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandler(kServiceName, ServiceControlHandler);
  SetServiceStatusHandle(handle);
  if (!handle) {
    vlZTLog_Message(1, 0, nullptr, "vlZTSvc", "ServiceStart", "sl",
                    "Call to RegisterServiceCtrlHandler failed. Error: ", GetLastError());
    return;
  }
  // Reports start-pending with a 30-second wait hint. If the report fails, ServiceMain never runs.
  if (!ReportServiceStatus(SERVICE_START_PENDING, 0, 30000)) {
    vlZTLog_Message(1, 0, nullptr, "vlZTSvc", "ServiceStart", "s", "Couldn't report the status to the SCM");
    return;
  }
  // ServiceMain blocks until the service stops; only then is SERVICE_STOPPED reported.
  ServiceMain(arguments);
  ReportServiceStatus(SERVICE_STOPPED, 0, 0);
}

// A stop control reports stop-pending and then calls ServiceStop. Every control, stop included,
// ends by reporting the current state.
void ServiceControlHandler(uint32_t control) {
  if (control == SERVICE_CONTROL_STOP) {
    ReportServiceStatus(SERVICE_STOP_PENDING, 0, 0);
    ServiceStop();
  }
  ReportServiceStatus(CurrentServiceState(), 0, 0);
}

bool ConsoleControlHandler(int event) {
  // Only Ctrl-C and Ctrl-Break are handled here. Returning false leaves other console events to
  // the default handling.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return false;
  if (!g_consoleStop.exchange(true)) {
    TracePrint("Stopping the Service. Please wait ...");
    ServiceStop();
  }
  return true;
}

}  // namespace vlzt
