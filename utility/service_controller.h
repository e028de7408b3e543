// utility/service_controller.h
// CServiceController: starts, stops, restarts and queries the monitor service of the
// configured server through the service controller of that computer.
#pragma once
#include <string>

#include "platform/scm.h"

namespace vlzt {

class CServiceController {
 public:
  // The server as the user gave it: "" this computer, "NAME" or "\\NAME".
  void SetMachineName(const std::string& name) { m_MachineName = name; }
  const std::string& MachineName() const { return m_MachineName; }

  // The controller's name for the machine: "" for this computer, else "\\NAME".
  std::string ControllerMachine() const;

  // True when the service is neither stopped nor stopping; false also when the controller or
  // the service cannot be opened.
  bool IsServerRunning();

  // The changing operations show a wait window while they work and tell the user why they
  // failed (an error message without owner, and a log line).
  // 1 when the service started or already ran (its running state is not awaited).
  int StartServer();
  // 1 when the service stopped or was not running.
  int StopServer();
  // 1 when the service was stopped (or was not running) and started again.
  int RestartServer();

  // True while one of the changing operations runs (the status timer leaves it alone).
  bool IsBusy() const { return m_Busy; }

  // The pause after the stop request and between "stopping" polls (1000 ms); tests shorten it.
  void SetPollInterval(int milliseconds) { m_PollInterval = milliseconds; }

 private:
  enum class StopResult { Stopped, NotRunning, Refused, TimedOut };
  StopResult SendStopAndWait(platform::SC_HANDLE service);
  void Pause(int milliseconds) const;

  std::string m_MachineName;
  int m_PollInterval = 1000;
  bool m_Busy = false;
};

}  // namespace vlzt
