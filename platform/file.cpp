// platform/file.cpp
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/error.h"

namespace vlzt::platform {
namespace {

// Examples: "a/b" gives "a", "/b" gives "/" (a slash at index 0 keeps the root), and "b" gives "."
// so a bare name resolves in the working folder.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Everything after the last slash: "a/b" gives "b", "b" gives "b", and a path ending in '/' gives
// an empty name.
std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushing the folder itself is what makes a rename inside it survive a power cut; false with
// errno set when the folder cannot be opened or flushed.
bool SyncFolder(const std::string& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  return fsync(dir.get()) == 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // the descriptor is gone even when close reports EINTR
  fd_ = fd;
}

// A read of 0 means the end of the file and ends the loop early, so the count returned may be less
// than `size`; a caller tells the end from a full read by comparing the count with `size`.
int64_t ReadFull(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool WriteFull(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes would loop forever; it is reported as EIO instead, so errno is
    // set whenever false is returned.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

FileVersion VersionOfFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  FileVersion v;
  v.device = static_cast<uint64_t>(st.st_dev);
  v.inode = static_cast<uint64_t>(st.st_ino);
  v.size = static_cast<uint64_t>(st.st_size);
  // Times become nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  v.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  v.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return v;
}

int64_t ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    // Each call resumes at offset + done: asked for 10 bytes at 100 with 4 read, the next call
    // asks for 6 at 104.
    ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool WriteFullAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // Same resumption as ReadFullAt: a partial write continues at offset + done with the rest of
    // the data.
    ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t WriteFileAtomically(const std::string& path, std::string_view bytes,
                             Durability durability, int mode) {
  std::string folder = FolderOf(path);
  // A dot name is skipped by the folders' listings (stored messages, event logs); the
  // ".tmp" ending lets start-up clean-ups find what a killed writer left behind.
  std::string temp = folder + "/." + BaseOf(path) + ".XXXXXX.tmp";
  // The 4 tells mkostemps that the last four characters, ".tmp", come after the six X's it fills
  // in.
  UniqueFd fd(mkostemps(temp.data(), 4, O_CLOEXEC));  // O_EXCL, mode 0600, no link followed
  if (!fd) return ErrorFromErrno(errno);
  // Any failure after the temporary file exists removes it, and keeps the errno from before the
  // unlink so the reported error is the original one.
  auto fail = [&temp]() {
    int err = errno;
    unlink(temp.c_str());
    errno = err;
    return ErrorFromErrno(err);
  };
  // An explicit `mode` wins, else the replaced file's permission bits, else 0644; the fchmod is
  // needed because mkostemps creates the file with 0600.
  mode_t bits = 0644;
  struct stat st;
  if (mode >= 0) bits = static_cast<mode_t>(mode);
  else if (stat(path.c_str(), &st) == 0) bits = st.st_mode & 07777;
  if (fchmod(fd.get(), bits) != 0) return fail();
  if (!WriteFull(fd.get(), bytes.data(), bytes.size())) return fail();
  if (durability == Durability::kPowerLoss && fdatasync(fd.get()) != 0) return fail();
  // release() hands the descriptor to close, so a close error fails the write and the UniqueFd
  // does not close it a second time.
  if (::close(fd.release()) != 0) return fail();
  if (rename(temp.c_str(), path.c_str()) != 0) return fail();
  // After the rename the file is already replaced; a failed folder flush is reported without
  // unlinking, since the temporary name no longer exists.
  if (durability == Durability::kPowerLoss && !SyncFolder(folder)) return ErrorFromErrno(errno);
  return kOk;
}

UniqueFd CreateNewFile(const std::string& path, int mode) {
  return UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
}

uint32_t MakePrivateDirectory(const std::string& dir) {
  // An existing entry is accepted here; the open below, with O_NOFOLLOW and O_DIRECTORY, then
  // refuses a link (ELOOP) or a non-folder (ENOTDIR) in its place.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP || errno == ENOTDIR ? kErrorAccessDenied : ErrorFromErrno(errno);
  struct stat st;
  // Owner and mode are read from the opened descriptor, so they belong to the folder actually
  // opened, not to whatever the name points at later.
  if (fstat(fd.get(), &st) != 0) return ErrorFromErrno(errno);
  if (st.st_uid != geteuid()) return kErrorAccessDenied;
  // Only the permission bits are compared: 0755 is taken back to 0700, while a folder already at
  // 0700 needs no call.
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint32_t AppendToFile(const std::string& path, std::string_view bytes, Durability durability, int mode) {
  // O_APPEND puts each write at the current end of the file, even when other writers append at the
  // same time.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return ErrorFromErrno(errno);
  if (!WriteFull(fd.get(), bytes.data(), bytes.size())) return ErrorFromErrno(errno);
  if (durability == Durability::kPowerLoss && fdatasync(fd.get()) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint32_t ReadWholeFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO; the regular-file check below then refuses
  // it.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return ErrorFromErrno(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (static_cast<uint64_t>(st.st_size) > limit) return kErrorInsufficientBuffer;
  // The file may grow meanwhile: read to its end, within the limit.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  while (true) {
    int64_t n = ReadFull(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      uint32_t code = ErrorFromErrno(errno);
      out.clear();
      return code;
    }
    done += static_cast<size_t>(n);
    if (done < out.size()) break;
    if (out.size() > limit) {
      out.clear();
      return kErrorInsufficientBuffer;
    }
    // A full buffer means the file grew, so the room doubles, capped at limit + 1 so that filling
    // it proves the file exceeds `limit`: with limit 100 and size 10 the room goes 11, 22, 44, 88,
    // 101, and 101 bytes read fails at the check above.
    out.resize(std::min(limit + 1, out.size() * 2));
  }
  out.resize(done);
  return kOk;
}

bool IsSafePathComponent(std::string_view name) {
  // Values below 0x20 include NUL, so the loop also refuses an embedded NUL.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // Splits at each '/': "a/b" yields "a" and "b", then start becomes 4 and ends the loop; because
  // of `<=`, "a/" yields a last empty part and fails like "a//b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (c == '\\' || c == '\0') return false;
    start = end + 1;
  }
  return true;
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, uint32_t* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  uint32_t code = 0;
  struct stat st;
  if (!fd) {
    code = ErrorFromErrno(errno);
  } else if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    code = kErrorAccessDenied;  // a directory, a device or a pipe is not a log file
    fd.reset();
  }
  // `error` is set to 0 on success as well, so a caller may read it without first checking the
  // pointer returned.
  if (error) *error = code;
  if (!fd) return nullptr;
  return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(fd)));
}

int64_t ReadOnlyFile::Size() const {
  struct stat st;
  // fstat on the open descriptor, so the size is that of the file opened, even after its name was
  // renamed or removed.
  return fstat(fd_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  while (true) {
    // One pread per call, retried only when interrupted: unlike ReadFullAt, a short count is
    // returned as it is.
    ssize_t n = pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace vlzt::platform
