// platform/eventlog_watcher.h
// Change notification for event logs: one inotify descriptor and one thread per process set
// the events of the handles whose log head changed. Events are set under the watcher's
// lock, so once a registration is removed its event is never touched again.
#pragma once
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/sync.h"

namespace vlzt::platform {

class EventLogWatcher {
 public:
  // The process's watcher. A child process inherits the watcher but not its thread: it
  // gets one of its own.
  static EventLogWatcher* Get();

  // Sets `event` on every change of `file` until Remove(owner); replaces an earlier
  // registration of `owner`. 0 or the error of setting the watch up.
  long Add(const void* owner, const std::string& file, ManualResetEvent* event);
  void Remove(const void* owner);

 private:
  struct Registration {
    int wd;
    ManualResetEvent* event;
  };

  EventLogWatcher();
  void RemoveLocked(const void* owner);
  void Run();

  const pid_t pid_;
  std::mutex mutex_;
  int fd_ = -1;
  std::map<int, int> watchUsers_;
  std::map<const void*, Registration> registrations_;
};

}  // namespace vlzt::platform
