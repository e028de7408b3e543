// platform/folder_watch.cpp
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/error.h"
#include "platform/sync.h"

namespace vlzt::platform {

std::unique_ptr<FolderWatch> FolderWatch::Open(const std::string& folder, uint32_t* error) {
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  uint32_t code = kOk;
  if (!fd) {
    code = ErrorFromErrno(errno);
  } else if (inotify_add_watch(fd.get(), folder.c_str(),
                               IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                   IN_DELETE | IN_ATTRIB | IN_ONLYDIR) < 0) {
    code = errno == ENOSPC ? kErrorNotEnoughMemory : ErrorFromErrno(errno);
    fd.reset();
  }
  if (error) *error = code;
  if (!fd) return nullptr;
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(fd)));
}

bool FolderWatch::Wait(uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == kInfinite;
  const auto end = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  while (true) {
    int timeout = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // cannot tell: let the caller look
    if (ready == 0) return false;
    // Drain what is queued: one look at the folder answers all of it.
    alignas(inotify_event) char buffer[4096];
    while (read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    return true;
  }
}

}  // namespace vlzt::platform
