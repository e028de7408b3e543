// platform/error.h
// The host platform's numeric error codes, named once, and the calling thread's last error.
// Callers log and test these numbers, so they keep the values the design gives them.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt::platform {

inline constexpr int kOk = 0;
inline constexpr int kErrorGeneric = 1;             // incorrect function
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorInvalidData = 13;        // also "the log file is damaged"
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorHandleEof = 38;
inline constexpr int kErrorBadNetPath = 53;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorBrokenPipe = 109;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorInsufficientBuffer = 122;
inline constexpr int kErrorBusy = 170;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorBadExeFormat = 193;
inline constexpr int kErrorWaitTimeout = 258;
inline constexpr int kErrorMessageNotFound = 317;
inline constexpr int kErrorBadDatabase = 1009;      // registry database corrupt
inline constexpr int kErrorRegistryIo = 1016;
inline constexpr int kErrorKeyDeleted = 1018;
inline constexpr int kErrorInvalidServiceControl = 1052;
inline constexpr int kErrorServiceRequestTimeout = 1053;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceDisabled = 1058;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptControl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorServiceControllerConnect = 1063;
inline constexpr int kErrorProcessAborted = 1067;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorEventLogFileChanged = 1500;
inline constexpr int kErrorNameNotFound = 2273;     // messenger: no such alias

// The calling thread's last error, as the platform calls set it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The platform error code for an errno value (2 file not found, 5 access denied, ...).
uint32_t ErrorFromErrno(int err);

// The text of a platform error code, ending in a line break as the host platform's
// message table does ("The system cannot find the file specified.\r\n"); "" when unknown.
std::string SystemErrorText(uint32_t code);

}  // namespace vlzt::platform
