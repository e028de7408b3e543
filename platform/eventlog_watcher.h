// platform/eventlog_watcher.h
// Change notification for event logs: one inotify descriptor and one thread per process set
// the events of the handles whose log head changed. Events are set under the watcher's
// lock, so once a registration is removed its event is never touched again.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>

#include "platform/sync.h"
#include "platform/thread_safety.h"

namespace vlzt::platform {

class EventLogWatcher {
 public:
  // The process's watcher. A child process inherits the watcher but not its thread: it
  // gets one of its own.
  static EventLogWatcher* Get();

  // Sets `event` on every change of `file` until Remove(owner); replaces an earlier
  // registration of `owner`. 0 or the error of setting the watch up.
  long Add(const void* owner, const std::string& file, ManualResetEvent* event) EXCLUDES(mutex_);
  void Remove(const void* owner) EXCLUDES(mutex_);

 private:
  struct Registration {
    int wd;
    ManualResetEvent* event;
  };

  EventLogWatcher();
  void RemoveLocked(const void* owner) REQUIRES(mutex_);
  // The thread: reads the events of inotify descriptor `fd`.
  void Run(int fd) EXCLUDES(mutex_);

  const pid_t pid_;
  Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  std::map<int, int> watchUsers_ GUARDED_BY(mutex_);
  std::map<const void*, Registration> registrations_ GUARDED_BY(mutex_);
};

}  // namespace vlzt::platform
