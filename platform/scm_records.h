// platform/scm_records.h
// What the controller side and the service program share about an installed service: its
// registry entries, the status file its program publishes in services/<name>/, and the
// control channel, a local socket there. Private to platform/scm.
#pragma once
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/scm_status.h"

namespace vlzt::platform::scm_records {

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// Set for a program started as a service: the service's name, and its folder.
inline constexpr const char* kLaunchVariable = "VLZT_SCM_SERVICE";
inline constexpr const char* kFolderVariable = "VLZT_SCM_DIR";

// Sets the calling thread's last error to `code`; returns false for the caller to return.
bool Fail(uint32_t code);

// `text` for a log line: control characters and bytes of other texts' quotes shown as \xNN.
std::string Printable(const std::string& text);

// A service name is also the name of its folder below services/, so a name that could leave
// that folder or hide in it is refused, with a line saying so. Registry keys may hold any
// such name; they are only never used as a service.
bool ValidName(const std::string& name);

struct Published {
  SERVICE_STATUS status;
  uint32_t pid = 0;         // the service program, once its dispatcher reported
  uint32_t watcher = 0;     // the shell that waits for the program
  uint64_t pidStart = 0;    // start times guard against reused process ids
  uint64_t watcherStart = 0;
  bool dispatcher = false;  // the control channel is open
};

// When process `pid` started (clock ticks since boot); 0 when it is gone or a zombie.
uint64_t ProcessStartTime(uint32_t pid);

// True while process `pid` runs and is the one that started at `start` (any, for 0).
bool Alive(uint32_t pid, uint64_t start);

// The folder of service `name` in machine root `root`: its status, exit codes and channel.
std::string ServiceDir(const std::string& root, const std::string& name);

// The status file of `dir`; false when there is none (or it names no state).
bool ReadPublished(const std::string& dir, Published* p);

// Replaces the status file of `dir` as a whole.
bool WritePublished(const std::string& dir, const Published& p);

// The exit code that watcher `watcher` recorded, or -1. Each watcher writes its own file,
// so a watcher still finishing an earlier run cannot answer for a new one.
long RecordedExit(const std::string& dir, uint32_t watcher);

// Each run of a service program has a channel of its own, so a program still ending cannot
// take away the channel of the next run.
std::string ControlSocketPath(const std::string& dir, uint32_t pid);

// Registry access to a service's entry.
std::string ServiceKey(const std::string& name);

bool ReadText(HKEY root, const std::string& path, const std::string& value, std::string* out);

bool ReadDword(HKEY root, const std::string& path, const std::string& value, uint32_t* out);

// The stored name of service `name` (any letter case), or "" when it is not installed.
std::string StoredName(HKEY root, const std::string& name);

// Removes the service's registry entry and its folder.
void RemoveService(HKEY root, const std::string& machineRoot, const std::string& name);

// The status as it stands: a published state whose process has ended reads as stopped.
Published CurrentStatus(const std::string& root, const std::string& name);

// Deletes a service marked for deletion once it has stopped; true when it was deleted.
bool FinishPendingDelete(HKEY root, const std::string& machineRoot, const std::string& name);

// The control channel: whole messages, a receive bounded by `timeoutMs`.
bool SendAll(int fd, const void* data, size_t size);

bool ReceiveAll(int fd, void* data, size_t size, int timeoutMs);

bool SocketAddress(const std::string& path, sockaddr_un* addr);

}  // namespace vlzt::platform::scm_records
