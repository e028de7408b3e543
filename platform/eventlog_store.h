// platform/eventlog_store.h
// The files of an event log, shared by its reader, writer and administration: the `head`
// block and the segment files, their checks, locks and paths. Private to platform/eventlog.
#pragma once
#include <sys/file.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace vlzt::platform::eventlog_store {

inline constexpr char kHeadMagic[8] = {'V', 'L', 'E', 'V', 'L', 'O', 'G', '1'};
inline constexpr char kSegmentMagic[8] = {'V', 'L', 'E', 'V', 'S', 'E', 'G', '1'};
inline constexpr uint64_t kMinSegmentLimit = 4096;
// A sixteenth of the largest MaxSize.
inline constexpr uint64_t kMaxSegmentLimit = 0xFFFFFFFFu / 16;
// More segments than any size limit keeps at once (about 17 each, a few hundred after many
// changes of MaxSize); a head naming more is damaged, and no loop over them runs long.
inline constexpr uint64_t kMaxSegments = 1u << 16;
// Segment numbers count up from 1 and never come near this.
inline constexpr uint64_t kMaxSegmentId = uint64_t{1} << 62;

// The `head` file. `oldestRecord` is the first record of the oldest segment, equal to
// `nextRecord` when the log is empty; `retained` counts the bytes of all segments.
struct Head {
  char magic[8];
  uint32_t generation;
  uint32_t nextRecord;
  uint32_t oldestRecord;
  uint32_t reserved1;
  uint64_t segmentLimit;
  uint64_t oldestSegment;
  uint64_t currentSegment;
  uint64_t writtenEnd;
  uint64_t retained;
};
static_assert(sizeof(Head) == 64);

struct SegmentHeader {
  char magic[8];
  uint32_t generation;
  uint32_t firstRecord;
  uint64_t id;
  uint64_t reserved;
};
static_assert(sizeof(SegmentHeader) == 32);
inline constexpr uint64_t kSegmentHeaderSize = sizeof(SegmentHeader);

// flock for the length of a scope.
class FileLock {
 public:
  FileLock(int fd, int how) : fd_(fd) {
    while (flock(fd_, how) != 0) {
      if (errno != EINTR) {
        fd_ = -1;
        break;
      }
    }
  }
  ~FileLock() { Release(); }
  // Unlocks early; needed before the descriptor is closed.
  void Release() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
    fd_ = -1;
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

long LastError();

// Notes that `file` is damaged and why; returns 13 for the caller to pass on.
long Damaged(const std::string& file, const char* why);
// What the calling thread's latest call found damaged.
const std::string& ThreadDamage();

// Only names that pass IsValidEventLogName reach these (callers check), so the folder is
// always one level below the logs' folder.
std::string LogFolder(const std::string& log);
std::string LogKey(const std::string& log);
std::string SegmentPath(const std::string& dir, uint64_t id);
uint32_t Now();

// Reads and checks the head of the log in `dir` from `fd`: 0, 13 (noted) for a damaged one,
// or the error of reading. `h` holds what was read in any case.
long LoadHead(int fd, const std::string& dir, Head* h);

bool WriteHead(int fd, const Head& h);

// True when the file of `fd` was removed (or cannot be looked at).
bool IsUnlinked(int fd);

uint32_t MaxSizeOf(const std::string& log);

uint64_t SegmentLimitFor(uint32_t maxSize);

// Creates segment `id` holding no records yet; returns its descriptor or -1.
int CreateSegment(const std::string& dir, uint64_t id, uint32_t generation, uint32_t firstRecord);

bool ReadSegmentHeader(int fd, SegmentHeader* sh);

// A fresh empty log state in generation `generation`, its first segment `segment` made.
long StartGeneration(int headFd, const std::string& dir, const std::string& log,
                     uint32_t generation, uint64_t segment, Head* h);

// Removes the segment files of `dir` other than `keep`.
void RemoveSegments(const std::string& dir, uint64_t keep);

// The highest segment number (below kMaxSegmentId) and generation of the segment files in
// `dir`; 0 for none.
struct SegmentScan {
  uint64_t id = 0;
  uint32_t generation = 0;
};

SegmentScan ScanSegments(const std::string& dir);

// True when a segment file of `dir` holds more than its header.
bool HoldsRecords(const std::string& dir);

// Opens (creating when needed) the files of registered log `log`; returns the head's
// descriptor in *headFd. A whole head is left as it is, sound or damaged: every call checks
// it as it reads it, so that a damaged log can still be opened, read to the damage and
// cleared.
long OpenLogFiles(const std::string& log, std::string* dir, int* headFd);

}  // namespace vlzt::platform::eventlog_store
