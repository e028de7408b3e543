// platform/scm_status.h
// The numbers of service control and the status a service reports, shared by the
// controller side and the program's dispatcher.
#pragma once
#include <cstdint>

namespace vlzt::platform {

enum : uint32_t {
  SERVICE_WIN32_OWN_PROCESS = 0x10,
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_DISABLED = 4,
  SERVICE_ERROR_NORMAL = 1,

  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,

  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_ACCEPT_STOP = 1,

  SC_MANAGER_CONNECT = 0x1,
  SC_MANAGER_CREATE_SERVICE = 0x2,
  SC_MANAGER_ENUMERATE_SERVICE = 0x4,
  SC_MANAGER_ALL_ACCESS = 0xF003F,

  SERVICE_QUERY_CONFIG = 0x1,
  SERVICE_CHANGE_CONFIG = 0x2,
  SERVICE_QUERY_STATUS = 0x4,
  SERVICE_START = 0x10,
  SERVICE_STOP = 0x20,
  SERVICE_INTERROGATE = 0x80,
  SERVICE_DELETE = 0x10000,
  SERVICE_ALL_ACCESS = 0xF01FF,
};

struct SERVICE_STATUS {
  uint32_t dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t dwCurrentState = SERVICE_STOPPED;
  uint32_t dwControlsAccepted = 0;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

// A status with the process id of the service program (0 when it has none).
struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
  uint32_t dwProcessId = 0;
};

}  // namespace vlzt::platform
