// platform/eventlog_names.h
// The names and limits of event logs, shared by the API and the log's files.
#pragma once
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace vlzt::platform {

// Error codes the readers act on.
inline constexpr int kErrorLogFileDamaged = kErrorInvalidData;

inline constexpr uint32_t kEventLogDefaultMaxSize = 20u * 1024 * 1024;
inline constexpr uint32_t kEventLogMinMaxSize = 64u * 1024;
// Registry key holding one subkey per log, and below it one per event source.
inline constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

// True for a usable log or source name: 1 to 255 characters, and a safe path component
// (IsSafePathComponent: no '\', '/' or control character, not starting with '.').
inline bool IsValidEventLogName(const std::string& name) {
  return name.size() <= 255 && IsSafePathComponent(name);
}

}  // namespace vlzt::platform
