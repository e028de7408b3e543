// platform/file.h
// Descriptors that close themselves, reads and writes that survive signals, whole files
// replaced atomically, bounded whole-file reads, and files read by position (a reader never
// disturbs a writer, and sizes beyond 4 GiB work).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vlzt::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads until `size` bytes arrived or the end: the count read, -1 on an error (errno set).
// Interrupted calls are repeated.
int64_t ReadFull(int fd, void* buffer, size_t size);
// Writes all `size` bytes; false on an error (errno set). Interrupted calls are repeated.
bool WriteFull(int fd, const void* data, size_t size);
// The same at a file offset, leaving the descriptor's own position alone.
int64_t ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset);
bool WriteFullAt(int fd, const void* data, size_t size, uint64_t offset);

// What tells one version of a file from another: a replaced file has another inode, one
// changed in place another size or change time. All zero when the file cannot be looked at.
struct FileVersion {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t changedNs = 0, modifiedNs = 0;
  bool operator==(const FileVersion&) const = default;
};
FileVersion VersionOfFile(const std::string& path);

// How far an atomic write must be safe: against a killed process (the rename is atomic),
// or also against a power cut (the file and its folder are flushed to the disk first).
enum class Durability { kProcessCrash, kPowerLoss };

// Replaces `path` with `bytes` so that a reader sees either the old or the new whole file:
// a temporary file with an unpredictable name in the same folder (".<name>.XXXXXX.tmp",
// created exclusively, never through a link) is written and renamed over `path`. `mode` is the new file's
// permission bits; -1 keeps those of the file replaced (0644 for a new one). Returns 0, or
// the platform error code (errno kept) when nothing was replaced.
uint32_t WriteFileAtomically(const std::string& path, std::string_view bytes,
                             Durability durability = Durability::kProcessCrash, int mode = -1);

// Creates the file `path` for writing with permission bits `mode` (umask applied): refused
// when anything, a symbolic link included, already has that name, so no other user can have
// planted it and no link is followed. Invalid (errno set) when it cannot be created.
UniqueFd CreateNewFile(const std::string& path, int mode = 0600);

// Makes `dir` a folder only this process's user may enter (mode 0700): created when missing,
// its mode taken back when it exists. Returns 0, or the platform error code (5 when `dir` is a
// link, not a folder, or belongs to another user, who could then reach what it holds).
uint32_t MakePrivateDirectory(const std::string& dir);

// Appends `bytes` to `path` (created with `mode` when missing) in one write, never through a
// link; with kPowerLoss the data is on the disk when it returns. Returns 0 or the platform
// error code (errno kept).
uint32_t AppendToFile(const std::string& path, std::string_view bytes,
                      Durability durability = Durability::kProcessCrash, int mode = 0644);

// Reads the whole regular file `path` into `out`, refusing files larger than `limit` bytes
// (122, the data area is too small). Returns 0 or the platform error code (2 not found,
// 5 access denied or not a regular file).
uint32_t ReadWholeFile(const std::string& path, std::string& out, size_t limit);

// True when `name` may be used as one component of a path inside a folder: not empty, no
// '/', '\\' or NUL, no control character, and not starting with '.' (so neither "." nor
// ".." nor a hidden name). Registry names and request fields pass this before they are
// joined to a folder.
bool IsSafePathComponent(std::string_view name);

// True when the relative path `path` stays inside the folder it is joined to: not absolute,
// and no component is empty, ".", ".." or holds a '\\' or NUL.
bool IsSafeRelativePath(std::string_view path);

class ReadOnlyFile {
 public:
  // Opens `path` for reading; null with `error` set (2 not found, 3 bad path, 5 access
  // denied or not a regular file).
  static std::unique_ptr<ReadOnlyFile> Open(const std::string& path, uint32_t* error = nullptr);
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size now, or -1 when it cannot be read.
  int64_t Size() const;
  // Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on an error.
  int64_t ReadAt(uint64_t offset, char* buffer, size_t size) const;

 private:
  explicit ReadOnlyFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vlzt::platform
