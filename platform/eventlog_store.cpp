// platform/eventlog_store.cpp
#include "platform/eventlog_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/error.h"
#include "platform/eventlog_names.h"
#include "platform/eventlog_record.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vlzt::platform::eventlog_store {
namespace {

thread_local std::string t_damage;

std::string LogsFolder() { return JoinPath(MachineRoot(), "eventlog"); }

// Why `h` cannot be the head of a sound log, or null. Every number a reader or writer steps
// through or seeks with is checked, so a damaged head cannot send them far.
const char* HeadFault(const Head& h) {
  if (std::memcmp(h.magic, kHeadMagic, sizeof kHeadMagic) != 0) return "it does not start with the head signature";
  if (h.segmentLimit < kMinSegmentLimit || h.segmentLimit > kMaxSegmentLimit)
    return "its segment size is out of range";
  if (h.oldestSegment == 0 || h.oldestSegment > h.currentSegment || h.currentSegment >= kMaxSegmentId)
    return "its segment numbers are out of order";
  if (h.currentSegment - h.oldestSegment >= kMaxSegments) return "it names more segments than a log keeps";
  if (h.writtenEnd < kSegmentHeaderSize || h.writtenEnd % 4 != 0 ||
      h.writtenEnd > kSegmentHeaderSize + h.segmentLimit + kEventLogMaxRecordSize)
    return "the written end of its current segment is out of range";
  return nullptr;
}

}  // namespace

long LastError() { return static_cast<long>(ErrorFromErrno(errno)); }

long Damaged(const std::string& file, const char* why) {
  t_damage = file + ": " + why;
  return kErrorLogFileDamaged;
}

const std::string& ThreadDamage() { return t_damage; }

std::string LogFolder(const std::string& log) { return JoinPath(LogsFolder(), ToLowerAscii(log)); }
std::string LogKey(const std::string& log) { return std::string(kEventLogKey) + "\\" + log; }

std::string SegmentPath(const std::string& dir, uint64_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.seg", static_cast<unsigned long long>(id));
  return JoinPath(dir, name);
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Reads and checks the head of the log in `dir` from `fd`: 0, 13 (noted) for a damaged one,
// or the error of reading. `h` holds what was read in any case.
long LoadHead(int fd, const std::string& dir, Head* h) {
  std::memset(h, 0, sizeof *h);
  const int64_t n = ReadFullAt(fd, h, sizeof *h, 0);
  if (n < 0) return LastError();
  const size_t got = static_cast<size_t>(n);
  if (got < sizeof *h) return Damaged(JoinPath(dir, "head"), "it is shorter than a head");
  if (const char* fault = HeadFault(*h)) return Damaged(JoinPath(dir, "head"), fault);
  return kOk;
}

bool WriteHead(int fd, const Head& h) { return WriteFullAt(fd, &h, sizeof h, 0); }

bool IsUnlinked(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

uint32_t MaxSizeOf(const std::string& log) {
  RegValue v;
  if (RegGetValue(HKEY_LOCAL_MACHINE, LogKey(log), "MaxSize", &v) != kOk || v.type != REG_DWORD)
    return kEventLogDefaultMaxSize;
  return std::max(RegDataDword(v.data), kEventLogMinMaxSize);
}

uint64_t SegmentLimitFor(uint32_t maxSize) {
  return std::max<uint64_t>(kMinSegmentLimit, maxSize / 16);
}

// Creates segment `id` holding no records yet; returns its descriptor or -1.
int CreateSegment(const std::string& dir, uint64_t id, uint32_t generation, uint32_t firstRecord) {
  int fd = open(SegmentPath(dir, id).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  SegmentHeader sh{};
  std::memcpy(sh.magic, kSegmentMagic, sizeof kSegmentMagic);
  sh.generation = generation;
  sh.firstRecord = firstRecord;
  sh.id = id;
  if (!WriteFullAt(fd, &sh, sizeof sh, 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadSegmentHeader(int fd, SegmentHeader* sh) {
  return ReadFullAt(fd, sh, sizeof *sh, 0) == static_cast<int64_t>(sizeof *sh) &&
         std::memcmp(sh->magic, kSegmentMagic, sizeof kSegmentMagic) == 0;
}

// A fresh empty log state in generation `generation`, its first segment `segment` made.
long StartGeneration(int headFd, const std::string& dir, const std::string& log,
                     uint32_t generation, uint64_t segment, Head* h) {
  int seg = CreateSegment(dir, segment, generation, 1);
  if (seg < 0) return LastError();
  close(seg);
  Head fresh{};
  std::memcpy(fresh.magic, kHeadMagic, sizeof kHeadMagic);
  fresh.generation = generation;
  fresh.nextRecord = 1;
  fresh.oldestRecord = 1;
  fresh.segmentLimit = SegmentLimitFor(MaxSizeOf(log));
  fresh.oldestSegment = fresh.currentSegment = segment;
  fresh.writtenEnd = kSegmentHeaderSize;
  fresh.retained = kSegmentHeaderSize;
  if (!WriteHead(headFd, fresh)) return LastError();
  *h = fresh;
  return kOk;
}

// Removes the segment files of `dir` other than `keep`.
void RemoveSegments(const std::string& dir, uint64_t keep) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::string keepName = SegmentPath("", keep);
  std::vector<std::string> doomed;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".seg") == 0 && name != keepName)
      doomed.push_back(JoinPath(dir, name));
  }
  closedir(d);
  for (const auto& path : doomed) unlink(path.c_str());
}

SegmentScan ScanSegments(const std::string& dir) {
  SegmentScan scan;
  DIR* d = opendir(dir.c_str());
  if (!d) return scan;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != 20 || name.compare(16, 4, ".seg") != 0) continue;
    char* stop = nullptr;
    unsigned long long id = std::strtoull(name.c_str(), &stop, 16);
    if (stop != name.c_str() + 16 || id >= kMaxSegmentId) continue;
    scan.id = std::max<uint64_t>(scan.id, id);
    UniqueFd fd(open(JoinPath(dir, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    SegmentHeader sh;
    if (fd && ReadSegmentHeader(fd.get(), &sh)) scan.generation = std::max(scan.generation, sh.generation);
  }
  closedir(d);
  return scan;
}

// True when a segment file of `dir` holds more than its header.
bool HoldsRecords(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool holds = false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".seg") == 0 &&
        lstat(JoinPath(dir, name).c_str(), &st) == 0 && st.st_size > static_cast<off_t>(kSegmentHeaderSize))
      holds = true;
  }
  closedir(d);
  return holds;
}

// Opens (creating when needed) the files of registered log `log`; returns the head's
// descriptor in *headFd. A whole head is left as it is, sound or damaged: every call checks
// it as it reads it, so that a damaged log can still be opened, read to the damage and
// cleared.
long OpenLogFiles(const std::string& log, std::string* dir, int* headFd) {
  // The name becomes a folder: one that could step out of the logs' folder is refused.
  if (!IsValidEventLogName(log)) return kErrorInvalidParameter;
  *dir = LogFolder(log);
  if (!MakeDirectories(*dir)) return LastError();
  std::string headPath = JoinPath(*dir, "head");
  UniqueFd fd(open(headPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd && errno == EACCES) fd.reset(open(headPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return LastError();
  // A head shorter than itself is one whose creator died before writing it.
  auto whole = [&fd](long* rc) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0) *rc = LastError();
    return *rc == kOk && st.st_size >= static_cast<off_t>(sizeof(Head));
  };
  long rc = kOk;
  {
    FileLock shared(fd.get(), LOCK_SH);
    if (whole(&rc)) {
      *headFd = fd.release();
      return kOk;
    }
    if (rc != kOk) return rc;
  }
  FileLock exclusive(fd.get(), LOCK_EX);
  if (!whole(&rc)) {
    if (rc != kOk) return rc;
    // Made afresh only when no record would be lost: a short head beside records is
    // damage, left for a clear to mend.
    if (!HoldsRecords(*dir)) {
      Head h;
      if ((rc = StartGeneration(fd.get(), *dir, log, 1, 1, &h)) != kOk) return rc;
    }
  }
  exclusive.Release();
  *headFd = fd.release();
  return kOk;
}

}  // namespace vlzt::platform::eventlog_store
