// support/names.h
// Names both programs share: the configuration's registry keys, the program log's levels,
// the origins of run-time activity lines, the service's worker slots, error types and
// automatic-response values.
#pragma once
#include <cstdint>

namespace vlzt {

// The monitor's name with the service controller: the service registers under it and the
// configuration utility starts, stops and queries it by it.
inline constexpr const char* kServiceName = "vlZTEventLog";

// Registry keys below HKEY_LOCAL_MACHINE.
inline constexpr const char* kProductKey = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";
inline constexpr const char* kLogsKey = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\LOGS";
inline constexpr const char* kContactsKey =
    "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\Contacts";
inline constexpr const char* kAlertEngineKey =
    "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\AlertEngine";
inline constexpr const char* kAlertLoggingKey =
    "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\AlertLogging";
inline constexpr const char* kWebAccessKey =
    "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\WebAccess";

// Levels of the program log.
inline constexpr int kLogError = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogInfo = 3;
inline constexpr int kLogDetail = 5;

// Origins of run-time activity lines (the numbers consoles show by name).
enum ActivityOrigin : int {
  kOriginAlertEngine = 1,
  kOriginEventLogMonitor = 2,
  kOriginLogFileMonitor = 3,
  kOriginAlertNotify = 12,
  kOriginWebServer = 13,
  kOriginSummary = 14,
  kOriginDelayedAlertNotify = 19,
  kOriginMainServer = 21,
  kOriginConsoleHandler = 22,
};

// Slots of ServiceState().WorkerThreads.
enum WorkerSlot : int {
  kSlotEventLogMonitor = 0,
  kSlotLogFileMonitor = 1,
  kSlotAlertNotification = 7,
  kSlotDailySummary = 10,
  kSlotDelayedAlertNotification = 14,
};

// Error types of stored messages.
inline constexpr int32_t kErrorTypeAlert = 4;       // an alert of a check, or a response notice
inline constexpr int32_t kErrorTypeTestAlert = 15;  // the configuration check page's test alert
inline constexpr int32_t kErrorTypeInternal = 16;   // an internal or configuration error

// Values of a check's ActionToTake.
enum AlertAction : int32_t {
  kActionAlertOnly = 0,
  kActionLogOnly = 1,
  kActionReboot = 2,
  kActionRunCommand = 3,
  kActionRunScript = 4,
  kActionStartService = 5,
};

// Every alert level (bits 0 to 9).
inline constexpr uint32_t kAllAlertLevels = 1023;

}  // namespace vlzt
