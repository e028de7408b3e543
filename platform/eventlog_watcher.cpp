// platform/eventlog_watcher.cpp
#include "platform/eventlog_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/error.h"

namespace vlzt::platform {

// A single watcher is made per process on first use and is then shared by every caller.
EventLogWatcher* EventLogWatcher::Get() {
  static std::mutex mutex;
  static EventLogWatcher* instance = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // A forked child's copy is left alone: the parent's thread may have held its lock.
  if (!instance || instance->pid_ != getpid()) instance = new EventLogWatcher;
  return instance;
}

EventLogWatcher::EventLogWatcher() : pid_(getpid()) {}

long EventLogWatcher::Add(const void* owner, const std::string& file, ManualResetEvent* event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first Add opens the non-blocking inotify descriptor and starts the detached reader thread;
  // later calls reuse both.
  if (fd_ < 0) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return static_cast<long>(ErrorFromErrno(errno));
    std::thread([this] { Run(); }).detach();
  }
  // Any earlier registration of the same owner is dropped first, so each owner holds at most one
  // watch.
  RemoveLocked(owner);
  int wd = inotify_add_watch(fd_, file.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
  if (wd < 0) return static_cast<long>(ErrorFromErrno(errno));
  // inotify returns the same watch number for the same file, so owners are counted per number and
  // the watch is removed only when the last owner leaves.
  ++watchUsers_[wd];
  registrations_[owner] = {wd, event};
  return kOk;
}

void EventLogWatcher::Remove(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveLocked(owner);
}

void EventLogWatcher::RemoveLocked(const void* owner) {
  auto it = registrations_.find(owner);
  if (it == registrations_.end()) return;
  int wd = it->second.wd;
  registrations_.erase(it);
  auto users = watchUsers_.find(wd);
  if (users != watchUsers_.end() && --users->second == 0) {
    watchUsers_.erase(users);
    inotify_rm_watch(fd_, wd);
  }
}

void EventLogWatcher::Run() {
  alignas(inotify_event) char buf[16384];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    // The thread blocks until events arrive. EINTR is retried, and any other poll error ends the
    // thread.
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    ssize_t n = read(fd_, buf, sizeof buf);
    // A read on the non-blocking descriptor that finds nothing returns a negative count and simply
    // loops.
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Each event is its header followed by `len` name bytes; the loop stops when no whole header
    // remains.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      for (auto& [owner, r] : registrations_)
        if (r.wd == e->wd || (e->mask & IN_Q_OVERFLOW)) r.event->Set();
      if (e->mask & IN_IGNORED) {
        // The kernel dropped the watch (the file is gone); forget it so that a later
        // number it hands out again is not removed by mistake.
        watchUsers_.erase(e->wd);
        for (auto& [owner, r] : registrations_)
          if (r.wd == e->wd) r.wd = -1;
      }
    }
  }
}

}  // namespace vlzt::platform
