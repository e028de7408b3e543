// utility/service_controller.cpp
#include "utility/service_controller.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <memory>

#include "platform/error.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"
#include "utility/wait_dlg.h"

namespace vlzt {
namespace {

using namespace platform;

// A stop gets at most 60 status reads. One pause follows the stop request and one follows each
// stop-pending read, so the wait is at most 61 poll intervals.
constexpr int kStopPolls = 60;
constexpr uint32_t kAlreadyRunning = 1056;
constexpr uint32_t kNotActive = 1062;

// The controller of the machine and the service, closed on every path.
struct ScHandles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~ScHandles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

// The flag is set for the whole operation. Declared before the Operation and the handles, it is
// cleared last, after the handles close and the wait window goes, on every return.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : m_Busy(busy) { m_Busy = true; }
  ~BusyScope() { m_Busy = false; }

 private:
  bool& m_Busy;
};

// One changing operation: its wait window, and its failure, which closes the window first.
class Operation {
 public:
  // The wait window exists from construction until Fail or the end of the operation's scope.
  Operation(const char* function, const char* caption, const char* waitText)
      : m_Function(function), m_Caption(caption), m_Wait(std::make_unique<CWaitDlg>(waitText)) {}

  // Logs `logLine` (when given) at level 1, shows `text` as an error without owner; 0.
  int Fail(const char* logLine, const char* text) {
    if (logLine) vlZTLog_Message(1, 0, nullptr, kUtilityModule, m_Function, "s", logLine);
    // After the reset the pointer is empty, so the end of the scope has no window left to close.
    m_Wait.reset();
    ShowMessage(nullptr, text, m_Caption, QMessageBox::Critical);
    return 0;
  }

 private:
  const char* m_Function;
  const char* m_Caption;
  std::unique_ptr<CWaitDlg> m_Wait;
};

// A service that is already running counts as started. The error is read only when StartService
// fails, and there is no waiting for the running state.
bool Started(SC_HANDLE service) { return StartService(service) || GetLastError() == kAlreadyRunning; }

}  // namespace

std::string CServiceController::ControllerMachine() const {
  // "" stays "" for this computer and "\\NAME" is kept, while "NAME" becomes "\\NAME", the form
  // the controller is opened with.
  if (m_MachineName.empty() || m_MachineName.rfind("\\\\", 0) == 0) return m_MachineName;
  return "\\\\" + m_MachineName;
}

bool CServiceController::IsServerRunning() {
  ScHandles h;
  h.manager = OpenSCManager(ControllerMachine(), SC_MANAGER_ALL_ACCESS);
  if (h.manager) h.service = OpenService(h.manager, kServiceName, SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS status;
  // A failure to open or query counts as not running.
  if (!h.service || !QueryServiceStatus(h.service, &status)) return false;
  // Every state but stopped and stop pending counts as running, start pending included.
  return status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING;
}

int CServiceController::StartServer() {
  BusyScope busy(m_Busy);
  Operation op("CServiceController::StartServer", "Cannot Start the Tavish Monitor",
               "Please wait while the Tavish Monitor is started ...");
  ScHandles h;
  h.manager = OpenSCManager(ControllerMachine(), SC_MANAGER_ALL_ACCESS);
  if (!h.manager)
    return op.Fail("Warning: Unable to attach to the SCM",
                   "The Configuration Utility was unable to start the Tavish Monitor service because a connection "
                   "could not be established ...");
  h.service = OpenService(h.manager, kServiceName, SERVICE_ALL_ACCESS);
  if (!h.service)
    return op.Fail("Warning: Unable to find the service",
                   "The Configuration Utility was unable to start the Tavish Monitor service because the service is "
                   "not registered with Windows ...");
  // StartServer returns once the start is requested or the service is found already running.
  if (!Started(h.service))
    return op.Fail("Warning: Unable to start the service",
                   "The Configuration Utility was unable to start the Tavish Monitor service ...");
  return 1;
}

int CServiceController::StopServer() {
  BusyScope busy(m_Busy);
  Operation op("CServiceController::StopServer", "Cannot Stop the Tavish Monitor",
               "Please wait while the Tavish Monitor is stopped ...");
  ScHandles h;
  h.manager = OpenSCManager(ControllerMachine(), SC_MANAGER_ALL_ACCESS);
  if (!h.manager)
    return op.Fail("Warning: Unable to attach to the SCM",
                   "The Configuration Utility was unable to stop the Tavish Monitor service because a connection "
                   "could not be established ...");
  h.service = OpenService(h.manager, kServiceName, SERVICE_ALL_ACCESS);
  if (!h.service)
    return op.Fail("Warning: Unable to find the service",
                   "The Configuration Utility was unable to stop the Tavish Monitor service because the service is "
                   "not registered with Windows ...");
  // Stopping a service that is not running succeeds.
  switch (SendStopAndWait(h.service)) {
    case StopResult::Stopped:
    case StopResult::NotRunning:
      return 1;
    case StopResult::Refused:
    case StopResult::TimedOut:
      break;
  }
  // A service that refused the stop (still starting, say) runs on: that is no success.
  return op.Fail("Warning: Unable to stop the service",
                 "The Configuration Utility was unable to stop the Tavish Monitor service ...");
}

int CServiceController::RestartServer() {
  static constexpr const char* kRestartFailed =
      "The Configuration Utility was unable to restart the Tavish Monitor service. Please restart this service "
      "manually in order to apply any configuration changes made ...";
  BusyScope busy(m_Busy);
  Operation op("CServiceController::RestartServer", "Cannot Restart Tavish Monitor",
               "Please wait while the Tavish Monitor is restarted ...");
  ScHandles h;
  h.manager = OpenSCManager(ControllerMachine(), SC_MANAGER_ALL_ACCESS);
  // A failure to reach the controller shows the restart message without a log line.
  if (!h.manager) return op.Fail(nullptr, kRestartFailed);
  h.service = OpenService(h.manager, kServiceName, SERVICE_ALL_ACCESS);
  if (!h.service) return op.Fail("Warning: Unable to find the service", kRestartFailed);
  // Every stop result but Stopped and NotRunning returns before the start.
  switch (SendStopAndWait(h.service)) {
    case StopResult::Stopped:
    case StopResult::NotRunning:
      break;
    case StopResult::Refused:
      // Starting again would find it running with the old settings: the changes would not apply.
      return op.Fail("Warning: Unable to stop the service", kRestartFailed);
    case StopResult::TimedOut:
      return op.Fail("Warning: Unable to stop the service",
                     "The Configuration Utility was unable to stop the Tavish Monitor service within the timeout "
                     "period. Please restart this service manually in order to apply any configuration changes "
                     "made ...");
  }
  // The start reuses the service handle that the stop used.
  if (!Started(h.service)) return op.Fail("Warning: Unable to start the service", kRestartFailed);
  return 1;
}

CServiceController::StopResult CServiceController::SendStopAndWait(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
    return GetLastError() == kNotActive ? StopResult::NotRunning : StopResult::Refused;
  // The first pause gives the service time to act before its state is read.
  Pause(m_PollInterval);
  for (int poll = 0; poll < kStopPolls; ++poll) {
    SERVICE_STATUS_PROCESS now;
    // A failed read uses up one of the polls and does not pause.
    if (!QueryServiceStatus(service, &now)) continue;
    if (now.dwCurrentState == SERVICE_STOPPED) return StopResult::Stopped;
    // Another state, such as running, is read again at once without a pause, so such polls end
    // quickly.
    if (now.dwCurrentState == SERVICE_STOP_PENDING) Pause(m_PollInterval);
  }
  return StopResult::TimedOut;
}

void CServiceController::Pause(int milliseconds) const {
  // The windows keep painting while the service works; what the user types waits till after.
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    // Without an application object the pause only sleeps.
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // Each round processes events for up to 10 ms, then sleeps 10 ms or what remains if that is
    // less, so the last sleep does not run past the deadline.
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(10, deadline.remainingTime())));
  }
}

}  // namespace vlzt
