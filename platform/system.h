// platform/system.h
// Facts about this computer that the host platform answers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace vlzt::platform {

// Milliseconds since the operating system started, in 32 bits (wraps after 49.7 days).
// VLZT_TEST_UPTIME_MS, when set, is taken as the uptime at the first call (tests use it).
uint32_t GetTickCount();
// Seconds since the operating system started (same source, without the wrap).
uint64_t UptimeSeconds();

// The operating system's family ("Linux"), its name (PRETTY_NAME of /etc/os-release) and
// the text that stands where the host platform shows its service pack (the kernel release).
std::string OsFamily();
std::string OsSystemName();
std::string OsServicePack();

// Ids of this process and of the calling thread, for the names of temporary files.
long ProcessId();
long ThreadId();

}  // namespace vlzt::platform
