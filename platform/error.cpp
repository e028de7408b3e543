// platform/error.cpp
#include "platform/error.h"

#include <cerrno>

namespace vlzt::platform {
namespace {

// Each thread has its own last error, starting at 0, so SetLastError on one thread never changes
// another thread's GetLastError.
thread_local uint32_t t_lastError = 0;

struct ErrorText {
  uint32_t code;
  const char* text;
};

// Searched linearly by SystemErrorText; every code that ErrorFromErrno returns has an entry here.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {53, "The network path was not found."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The file is not a valid application."},
    {258, "The wait operation timed out."},
    {1009, "The configuration registry database is corrupt."},
    {1016, "An I/O operation initiated by the registry failed unrecoverably."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1067, "The process terminated unexpectedly."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1500, "The event log file has changed between read operations."},
    {2273, "This message alias could not be found on the network."},
};

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

// Several errno values collapse into one code: EACCES, EPERM and EROFS all give 5 ("Access is
// denied."). Any errno not listed gives 1, "Incorrect function."
uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY: return 170;
    case EEXIST: return 183;
    case ENOEXEC: return 193;
    case ENOSPC: return 112;
    case EPIPE: return 109;
    case EINVAL: return 87;
    case ETIMEDOUT: return 258;
    default: return 1;
  }
}

std::string SystemErrorText(uint32_t code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return std::string(e.text) + "\r\n";
  return "";
}

}  // namespace vlzt::platform
