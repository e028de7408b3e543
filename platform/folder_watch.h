// platform/folder_watch.h
// Change notification for the files of one folder, for readers that follow files written by
// other processes (a spool, a log) without polling them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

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

}  // namespace vlzt::platform
