// platform/folder_watch.cpp
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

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
    // ENOSPC from inotify_add_watch means the user's watch limit is reached; with IN_ONLYDIR a
    // path that is not a folder fails with ENOTDIR.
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
  // The end is fixed once, so a poll interrupted and retried does not stretch the total wait.
  const auto end = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  while (true) {
    int timeout = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // The rest is truncated to whole milliseconds; once it reaches 0, poll only checks without
      // waiting.
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // cannot tell: let the caller look
    if (ready == 0) return false;
    // Drain what is queued: one look at the folder answers all of it.
    alignas(inotify_event) char buffer[4096];
    // The descriptor is non-blocking, so the read returns -1 (EAGAIN) once the queue is empty and
    // ends the drain.
    while (read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    return true;
  }
}

// --- FileWatch -------------------------------------------------------------------------

namespace {

// The folder's own removal or rename is watched too, so the files named inside it can be marked
// changed when it goes.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file is watched for writes and attribute changes and for its own rename or removal; its
// creation is seen through its folder.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

// File systems whose files other computers write without telling this one.
bool IsNetworkFileSystem(const std::string& folder) {
  struct statfs st {};
  if (statfs(folder.c_str(), &st) != 0) return false;
  switch (static_cast<uint32_t>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x00C36400:  // Ceph
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

// ENOSPC from inotify means the per-user watch limit, reported as out of memory like a failed
// allocation.
uint32_t WatchError(int error) {
  return error == ENOSPC ? static_cast<uint32_t>(kErrorNotEnoughMemory) : ErrorFromErrno(error);
}

}  // namespace

FileWatch::FileWatch(UniqueFd inotify, UniqueFd wake, ManualResetEvent* changed)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), changed_(changed) {}

std::unique_ptr<FileWatch> FileWatch::Open(ManualResetEvent* changed, uint32_t* error) {
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // The eventfd is made only when inotify succeeded, so errno below belongs to whichever of the
  // two failed.
  UniqueFd wake(inotify ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1);
  if (!inotify || !wake) {
    if (error) *error = WatchError(errno);
    return nullptr;
  }
  std::unique_ptr<FileWatch> watch(new FileWatch(std::move(inotify), std::move(wake), changed));
  try {
    // The thread holds a raw pointer; this is safe only because the destructor joins it before any
    // member is destroyed.
    watch->thread_ = std::thread([w = watch.get()] { w->Run(); });
  } catch (const std::system_error&) {
    if (error) *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  if (error) *error = kOk;
  return watch;
}

FileWatch::~FileWatch() {
  uint64_t one = 1;
  // Writing to the eventfd makes its poll entry readable, which Run checks first and returns on;
  // joining then guarantees Handle never runs, and `changed_` is never set, after destruction.
  while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
}

void FileWatch::WatchFileLocked(int id, const std::string& path) {
  // A folder of that name is no log file; watching it would also change its folder mask.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  // inotify returns the existing watch descriptor when the inode is already watched, so several
  // ids naming one file share one entry.
  int wd = inotify_add_watch(inotify_.get(), path.c_str(), kFileEvents);
  if (wd < 0) return;  // gone again, or out of watches: the folder still tells of changes
  Watched& w = watches_[wd];
  // A descriptor already recorded as a folder keeps that role; ids are added only to file entries.
  if (w.isFolder) return;
  w.ids.insert(id);
}

uint32_t FileWatch::Add(int id, const std::string& path) {
  size_t slash = path.rfind('/');
  // Same split as a path's folder: "log" watches ".", "/log" watches "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return kErrorInvalidParameter;
  if (IsNetworkFileSystem(folder)) return kErrorBadNetPath;
  std::lock_guard<std::mutex> lock(mutex_);
  // A folder already watched gives back its existing descriptor, so all files added in one folder
  // share one Watched entry and its names map.
  int wd = inotify_add_watch(inotify_.get(), folder.c_str(), kFolderEvents);
  if (wd < 0) return WatchError(errno);
  Watched& w = watches_[wd];
  w.isFolder = true;
  w.path = folder;
  bool known = false;
  // The pair (name, id) is added only once, even when the same path is added again.
  for (auto [it, end] = w.names.equal_range(name); it != end; ++it) known = known || it->second == id;
  if (!known) w.names.emplace(name, id);
  std::vector<std::string>& paths = paths_[id];
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  WatchFileLocked(id, path);
  return kOk;
}

void FileWatch::DropLocked(int id, int wd) {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return;
  Watched& w = it->second;
  // Only the pairs of this id go; other ids watching the same name or file stay.
  for (auto n = w.names.begin(); n != w.names.end();) n = n->second == id ? w.names.erase(n) : std::next(n);
  w.ids.erase(id);
  // The kernel watch is removed only when no id is left on it, either as a folder entry name or as
  // a watched file.
  if (w.names.empty() && w.ids.empty()) {
    inotify_rm_watch(inotify_.get(), wd);
    watches_.erase(it);
  }
}

void FileWatch::Remove(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The descriptors are copied first, because DropLocked may erase from watches_ while it is being
  // walked.
  std::vector<int> wds;
  for (const auto& [wd, w] : watches_) wds.push_back(wd);
  for (int wd : wds) DropLocked(id, wd);
  paths_.erase(id);
  dirty_.erase(id);
}

bool FileWatch::TakeChanged(std::vector<int>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  // dirty_ is a set, so an id changed many times is appended only once per call.
  ids.insert(ids.end(), dirty_.begin(), dirty_.end());
  dirty_.clear();
  bool missed = overflow_;
  overflow_ = false;
  return missed;
}

void FileWatch::Handle(const char* events, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t at = 0; at + sizeof(inotify_event) <= bytes;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    // Each record is the header followed by `len` bytes of name, so the next record begins after
    // both.
    at += sizeof(inotify_event) + e->len;
    // An overflow record names no watch; it only tells that events were dropped.
    if (e->mask & IN_Q_OVERFLOW) {
      overflow_ = true;
      continue;
    }
    auto it = watches_.find(e->wd);
    if (it == watches_.end()) continue;
    Watched& w = it->second;
    if (w.isFolder) {
      // IN_IGNORED comes after the kernel has dropped the watch itself; a folder moved away is
      // still watched by the kernel, so that watch is removed explicitly.
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder itself went: its files are looked at, and watched again once the
        // caller adds them again.
        for (const auto& [name, id] : w.names) dirty_.insert(id);
        if (e->mask & IN_MOVE_SELF) inotify_rm_watch(inotify_.get(), e->wd);
        watches_.erase(it);
        continue;
      }
      // An event about the folder itself carries no name and matches no entry.
      if (e->len == 0) continue;
      // The name is padded with NULs up to `len`, so strnlen finds its real end.
      const std::string name(e->name, strnlen(e->name, e->len));
      const std::string path = w.path == "/" ? "/" + name : w.path + "/" + name;
      std::vector<int> ids;
      for (auto [n, end] = w.names.equal_range(name); n != end; ++n) ids.push_back(n->second);
      for (int id : ids) {
        dirty_.insert(id);
        // A file made (or renamed) into the name: watch the new file itself too.
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) WatchFileLocked(id, path);
      }
    } else {
      for (int id : w.ids) dirty_.insert(id);
      if (e->mask & IN_IGNORED) {
        // IN_IGNORED means the kernel has already removed the watch, so only the entry is erased.
        watches_.erase(it);  // the file is gone
      } else if (e->mask & IN_MOVE_SELF) {
        // Renamed away (rotated): what is written to it now belongs to another name.
        inotify_rm_watch(inotify_.get(), e->wd);
        watches_.erase(it);
      }
    }
  }
  // The event is set under the lock, so after Remove or destruction it is not set on the caller's
  // behalf.
  if (!dirty_.empty() || overflow_) changed_->Set();
}

void FileWatch::Run() {
  alignas(inotify_event) char buffer[16384];
  while (true) {
    pollfd p[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = poll(p, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake request is handled before any inotify events, so the thread stops promptly even while
    // changes keep coming.
    if (p[1].revents) return;
    while (true) {
      // Reads until the non-blocking descriptor is empty (EAGAIN), so one wake-up handles every
      // queued event.
      ssize_t n = read(inotify_.get(), buffer, sizeof buffer);
      if (n > 0) {
        Handle(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
}

}  // namespace vlzt::platform
