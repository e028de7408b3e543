// platform/folder_watch.h
// Change notification for readers that follow files written by other processes (a spool,
// logs) without polling them: FolderWatch for the files of one folder, FileWatch for chosen
// files anywhere, each seen through itself and through its folder.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"

namespace vlzt::platform {

class FolderWatch {
 public:
  // Watches `folder` for files written, created, renamed in or out, or removed. Null with
  // `error` set (2 no such folder, 5 access denied, 8 out of watches) when it cannot.
  static std::unique_ptr<FolderWatch> Open(const std::string& folder, uint32_t* error = nullptr);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True when something in the folder changed since the last call (at once when it already
  // has), or when changes may have been missed; false when `milliseconds` passed without a
  // change (kInfinite from platform/sync.h: no limit).
  bool Wait(uint32_t milliseconds);

 private:
  explicit FolderWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Watches files named by path: writes to a file, and its folder's entry of that name being
// created, replaced, renamed or removed (so a log rotated by renaming, or deleted and made
// again, is seen at once). A thread of its own sets the caller's event within milliseconds
// of a change and notes which files changed.
class FileWatch {
 public:
  // Null with `error` set (8 out of watches or memory) when no watch can be made at all.
  // `changed` must outlive the watch.
  static std::unique_ptr<FileWatch> Open(ManualResetEvent* changed, uint32_t* error = nullptr);
  // Stops the thread; the event is never touched afterwards.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file `path` as number `id` (several ids may name one file). kOk when its
  // changes will be seen; otherwise they may not be, and the caller must look at the file
  // from time to time: 2 or 3 its folder does not exist, 5 access denied, 8 out of watches,
  // 53 the folder is on a network file system, whose changes made by other computers are
  // not reported. A file that does not exist yet is watched through its folder.
  uint32_t Add(int id, const std::string& path);
  // Stops watching file `id` (every path added under it).
  void Remove(int id);
  // Appends the ids of the files changed since the last call, each once, and forgets them.
  // Returns true when changes may have been missed (too many at once): then every file
  // should be looked at.
  bool TakeChanged(std::vector<int>& ids);

 private:
  FileWatch(UniqueFd inotify, UniqueFd wake, ManualResetEvent* changed);
  void Run();
  void Handle(const char* events, size_t bytes);
  void WatchFileLocked(int id, const std::string& path);
  void DropLocked(int id, int wd);

  struct Watched {
    bool isFolder = false;
    std::string path;                       // the folder's path (folders only)
    std::multimap<std::string, int> names;  // folder: entry name -> ids
    std::set<int> ids;                      // file: the ids naming it
  };
  UniqueFd inotify_;
  UniqueFd wake_;  // an event descriptor that ends the thread
  ManualResetEvent* changed_;
  std::mutex mutex_;
  std::map<int, Watched> watches_;  // by watch descriptor
  std::map<int, std::vector<std::string>> paths_;  // id -> paths added
  std::set<int> dirty_;
  bool overflow_ = false;
  std::thread thread_;
};

}  // namespace vlzt::platform
