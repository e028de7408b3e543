// platform/eventlog.cpp
// One folder per log: `head` (lock and position block) and segment files of whole records.
// The head is the only thing a writer changes in place; everything a reader may be reading
// below the written end it announced is never rewritten, so readers lock only to read it.
#include "platform/eventlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <unordered_map>

#include "platform/computer.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

namespace vlzt::platform {
namespace {


constexpr char kHeadMagic[8] = {'V', 'L', 'E', 'V', 'L', 'O', 'G', '1'};
constexpr char kSegmentMagic[8] = {'V', 'L', 'E', 'V', 'S', 'E', 'G', '1'};
// Smallest possible record: the fixed part, two empty names, padding and the trailing length.
constexpr uint32_t kMinRecordSize = 64;
constexpr uint64_t kMinSegmentLimit = 4096;
// A sixteenth of the largest MaxSize.
constexpr uint64_t kMaxSegmentLimit = 0xFFFFFFFFu / 16;
// More segments than any size limit keeps at once (about 17 each, a few hundred after many
// changes of MaxSize); a head naming more is damaged, and no loop over them runs long.
constexpr uint64_t kMaxSegments = 1u << 16;
// Segment numbers count up from 1 and never come near this.
constexpr uint64_t kMaxSegmentId = uint64_t{1} << 62;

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
constexpr uint64_t kSegmentHeaderSize = sizeof(SegmentHeader);

const char* const kStandardLogs[] = {"Application", "System", "Security"};

bool SameName(const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }

// `name` with its control characters shown as '?', for a diagnostic line.
std::string Printable(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

long LastError() { return static_cast<long>(ErrorFromErrno(errno)); }

// What the calling thread's latest call found damaged.
thread_local std::string t_damage;

// Notes that `file` is damaged and why; returns 13 for the caller to pass on.
long Damaged(const std::string& file, const char* why) {
  t_damage = file + ": " + why;
  return kErrorLogFileDamaged;
}

std::string LogsFolder() { return JoinPath(MachineRoot(), "eventlog"); }
// Only names that pass IsValidEventLogName reach here (callers check), so the folder is
// always one level below LogsFolder().
std::string LogFolder(const std::string& log) { return JoinPath(LogsFolder(), ToLowerAscii(log)); }
std::string LogKey(const std::string& log) { return std::string(kEventLogKey) + "\\" + log; }

std::string SegmentPath(const std::string& dir, uint64_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.seg", static_cast<unsigned long long>(id));
  return JoinPath(dir, name);
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }


// Whole-buffer pread/pwrite, retrying short transfers and interruptions.
bool ReadAt(int fd, void* buf, size_t n, uint64_t offset, size_t* got = nullptr) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return got ? true : done == n;
}

bool WriteAt(int fd, const void* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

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

// Reads and checks the head of the log in `dir` from `fd`: 0, 13 (noted) for a damaged one,
// or the error of reading. `h` holds what was read in any case.
long LoadHead(int fd, const std::string& dir, Head* h) {
  std::memset(h, 0, sizeof *h);
  size_t got = 0;
  if (!ReadAt(fd, h, sizeof *h, 0, &got)) return LastError();
  if (got < sizeof *h) return Damaged(JoinPath(dir, "head"), "it is shorter than a head");
  if (const char* fault = HeadFault(*h)) return Damaged(JoinPath(dir, "head"), fault);
  return kOk;
}

bool WriteHead(int fd, const Head& h) { return WriteAt(fd, &h, sizeof h, 0); }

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
  if (!WriteAt(fd, &sh, sizeof sh, 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadSegmentHeader(int fd, SegmentHeader* sh) {
  return ReadAt(fd, sh, sizeof *sh, 0) &&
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

// The highest segment number (below kMaxSegmentId) and generation of the segment files in
// `dir`; 0 for none.
struct SegmentScan {
  uint64_t id = 0;
  uint32_t generation = 0;
};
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

// Every live handle of each kind, so that a closed or made-up handle is refused instead of
// followed. The table's lock is held only to look a handle up: a call waits for its own
// object's lock outside it, so one stalled log never holds up calls on the others.
std::mutex g_handlesMutex;

template <typename T>
std::unordered_map<const T*, std::shared_ptr<T>>& LiveHandles() {
  static std::unordered_map<const T*, std::shared_ptr<T>> handles;
  return handles;
}

template <typename T>
void AddHandle(std::shared_ptr<T> h) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  const T* key = h.get();
  LiveHandles<T>().emplace(key, std::move(h));
}

// A live handle's object, locked for the length of one call.
template <typename T>
class LockedHandle {
 public:
  LockedHandle() = default;
  LockedHandle(std::shared_ptr<T> object, std::unique_lock<std::mutex> lock)
      : object_(std::move(object)), lock_(std::move(lock)) {}
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<T> object_;  // keeps the object while the call runs, even once it is closed
  std::unique_lock<std::mutex> lock_;
};

// The object of a live handle, locked; empty when the handle is not live.
template <typename T>
LockedHandle<T> LockHandle(T* h) {
  std::shared_ptr<T> object;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = LiveHandles<T>().find(h);
    if (it == LiveHandles<T>().end()) return {};
    object = it->second;
  }
  std::unique_lock<std::mutex> lock(object->mutex);
  if (object->retired) return {};  // closed while this call waited
  return {std::move(object), std::move(lock)};
}

// Removes a handle from the live set and waits until no call uses it; the object goes when
// the returned pointer and every waiting call let go of it. Null when the handle was not live.
template <typename T>
std::shared_ptr<T> RetireHandle(T* h) {
  std::shared_ptr<T> object;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = LiveHandles<T>().find(h);
    if (it == LiveHandles<T>().end()) return nullptr;
    object = std::move(it->second);
    LiveHandles<T>().erase(it);
  }
  std::lock_guard<std::mutex> wait(object->mutex);
  object->retired = true;
  return object;
}

// Change notification: one inotify descriptor and one thread per process set the events of
// the handles whose log head changed. Events are set under the watcher's lock, so once a
// registration is removed its event is never touched again.
class Watcher {
 public:
  static Watcher* Get() {
    static std::mutex mutex;
    static Watcher* instance = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // A child process inherits the watcher but not its thread: it starts its own. The old
    // one is left alone, as the parent's thread may own its lock.
    if (!instance || instance->pid_ != getpid()) instance = new Watcher;
    return instance;
  }

  long Add(const void* owner, const std::string& file, ManualResetEvent* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) return LastError();
      std::thread([this] { Run(); }).detach();
    }
    RemoveLocked(owner);
    int wd = inotify_add_watch(fd_, file.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (wd < 0) return LastError();
    ++watchUsers_[wd];
    registrations_[owner] = {wd, event};
    return kOk;
  }

  void Remove(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked(owner);
  }

 private:
  struct Registration {
    int wd;
    ManualResetEvent* event;
  };

  Watcher() : pid_(getpid()) {}

  void RemoveLocked(const void* owner) {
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

  void Run() {
    alignas(inotify_event) char buf[16384];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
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

  const pid_t pid_;
  std::mutex mutex_;
  int fd_ = -1;
  std::map<int, int> watchUsers_;
  std::map<const void*, Registration> registrations_;
};

// Builds a record with RecordNumber and TimeWritten left 0 for the writer to fill in; the time
// generated is `timeGenerated`, or now when it is 0.
std::string EncodeRecord(uint16_t type, uint16_t category, uint32_t eventId, const std::string& source,
                         const std::string& computer, const std::vector<std::string>& strings,
                         const std::string& data, uint32_t timeGenerated = 0) {
  // Each text up to its first zero byte, and a zero.
  std::string body;
  auto add = [&body](const std::string& s) {
    body.append(s.data(), std::min(s.find('\0'), s.size()));
    body += '\0';
  };
  add(source);
  add(computer);
  uint32_t stringOffset = static_cast<uint32_t>(sizeof(EVENTLOGRECORD) + body.size());
  for (const auto& s : strings) add(s);
  uint32_t dataOffset = static_cast<uint32_t>(sizeof(EVENTLOGRECORD) + body.size());
  body += data;
  size_t unpadded = sizeof(EVENTLOGRECORD) + body.size() + 4;
  size_t length = (unpadded + 3) & ~size_t{3};
  if (length > kEventLogMaxRecordSize) return "";
  body.append(length - unpadded, '\0');

  EVENTLOGRECORD r{};
  r.Length = static_cast<uint32_t>(length);
  r.Reserved = kEventLogSignature;
  r.TimeGenerated = timeGenerated ? timeGenerated : Now();
  r.EventID = eventId;
  r.EventType = type;
  r.NumStrings = static_cast<uint16_t>(strings.size());
  r.EventCategory = category;
  r.StringOffset = stringOffset;
  r.UserSidOffset = stringOffset;
  r.DataLength = static_cast<uint32_t>(data.size());
  r.DataOffset = dataOffset;
  std::string record(reinterpret_cast<const char*>(&r), sizeof r);
  record += body;
  record.append(reinterpret_cast<const char*>(&r.Length), 4);
  return record;
}

uint32_t LoadU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The length of the well-formed record at `p` of which `available` bytes are at hand:
// 0 when malformed, or the length when it runs past `available` (the caller checks).
uint32_t CheckedLength(const char* p, size_t available) {
  if (available < 8) return 0;
  uint32_t length = LoadU32(p);
  if (length < kMinRecordSize || length % 4 || length > kEventLogMaxRecordSize) return 0;
  if (LoadU32(p + 4) != kEventLogSignature) return 0;
  if (length <= available && LoadU32(p + length - 4) != length) return 0;
  return length;
}

}  // namespace

// --- Records --------------------------------------------------------------------------

uint32_t DecodeEventLogRecord(const void* record, size_t available, EventLogEntry* entry) {
  const char* p = static_cast<const char*>(record);
  if (!p || available < sizeof(EVENTLOGRECORD) + 4) return 0;
  EVENTLOGRECORD r;
  std::memcpy(&r, p, sizeof r);
  if (r.Length < sizeof r + 4 || r.Length > available || LoadU32(p + r.Length - 4) != r.Length) return 0;
  const uint32_t end = r.Length - 4;  // where the trailing length starts
  if (r.StringOffset < sizeof r || r.StringOffset > end) return 0;
  if (r.DataLength > 0 && (r.DataOffset < sizeof r || r.DataOffset > end || r.DataLength > end - r.DataOffset))
    return 0;
  if (!entry) return r.Length;

  // Text from `from` up to its zero or `limit`, whichever comes first; moves `from` past it.
  auto text = [p](uint32_t& from, uint32_t limit) {
    const char* s = p + from;
    const void* zero = std::memchr(s, '\0', limit - from);
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - s) : limit - from;
    from = static_cast<uint32_t>(from + n + (zero ? 1 : 0));
    return std::string(s, n);
  };
  *entry = EventLogEntry{};
  entry->recordNumber = r.RecordNumber;
  entry->timeGenerated = r.TimeGenerated;
  entry->timeWritten = r.TimeWritten;
  entry->eventId = r.EventID;
  entry->eventType = r.EventType;
  entry->category = r.EventCategory;
  uint32_t at = sizeof r;
  uint32_t namesEnd = r.StringOffset;
  entry->source = text(at, namesEnd);
  entry->computer = text(at, namesEnd);
  uint32_t stringsEnd = (r.DataOffset >= r.StringOffset && r.DataOffset <= end) ? r.DataOffset : end;
  at = r.StringOffset;
  for (uint32_t i = 0; i < r.NumStrings && at < stringsEnd; ++i) entry->strings.push_back(text(at, stringsEnd));
  if (r.DataLength > 0) entry->data.assign(p + r.DataOffset, r.DataLength);
  return r.Length;
}

// --- Reading --------------------------------------------------------------------------

struct EventLogObject {
  std::mutex mutex;
  bool retired = false;   // closed; calls still waiting for `mutex` give up
  std::string log;
  std::string dir;
  int headFd = -1;
  uint32_t generation = 0;
  bool changed = false;   // the log was cleared or deleted since the handle opened
  uint64_t segment = 0;   // segment being read
  int segmentFd = -1;     // open on `segment`, or -1
  uint64_t offset = 0;    // next byte of `segment`

  ~EventLogObject() {
    if (segmentFd >= 0) close(segmentFd);
    if (headFd >= 0) close(headFd);
  }
};

namespace {

// The current head under a shared lock; 1500 when the handle's log is gone or renewed, 13
// when the head is damaged.
long CurrentHead(EventLogObject* h, Head* head) {
  if (h->changed) return kErrorEventLogFileChanged;
  {
    FileLock shared(h->headFd, LOCK_SH);
    if (IsUnlinked(h->headFd)) {
      h->changed = true;
      return kErrorEventLogFileChanged;
    }
    long rc = LoadHead(h->headFd, h->dir, head);
    if (rc != kOk) return rc;
  }
  if (head->generation != h->generation) {
    h->changed = true;
    return kErrorEventLogFileChanged;
  }
  return kOk;
}

void MoveTo(EventLogObject* h, uint64_t segment) {
  if (h->segmentFd >= 0) close(h->segmentFd);
  h->segmentFd = -1;
  h->segment = segment;
  h->offset = kSegmentHeaderSize;
}

// Opens the segment the handle is to read next. Segments dropped for size since the
// reader last moved are skipped: it goes on with the oldest one kept. A segment the head
// still names that is missing or not what its name says makes the log damaged; every step
// reads the head again, so the loop ends as soon as writers stop dropping segments.
long OpenSegment(EventLogObject* h, Head* head) {
  if (h->segment < head->oldestSegment) MoveTo(h, head->oldestSegment);
  while (true) {
    const std::string path = SegmentPath(h->dir, h->segment);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd) {
      SegmentHeader sh;
      size_t got = 0;
      if (!ReadAt(fd.get(), &sh, sizeof sh, 0, &got)) return LastError();
      if (got < sizeof sh || std::memcmp(sh.magic, kSegmentMagic, sizeof kSegmentMagic) != 0)
        return Damaged(path, "it does not start with a segment header");
      if (sh.id != h->segment) return Damaged(path, "its header names another segment");
      if (sh.generation != h->generation) {
        // Made after a clear this handle has not seen yet, or damaged.
        long rc = CurrentHead(h, head);
        if (rc != kOk) return rc;
        return Damaged(path, "its header names another generation of the log");
      }
      h->segmentFd = fd.release();
      return kOk;
    }
    if (errno != ENOENT) return LastError();
    // Gone: the log was cleared or deleted meanwhile, or writers went on so far that it was
    // dropped for size.
    long rc = CurrentHead(h, head);
    if (rc != kOk) return rc;
    if (h->segment >= head->oldestSegment) return Damaged(path, "the head names it but it is missing");
    MoveTo(h, head->oldestSegment);
  }
}

}  // namespace

long OpenEventLog(const std::string& name, HEVENTLOG* out) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  std::string log;
  long rc = FindEventLog(name, &log);
  if (rc != kOk) return rc;
  auto h = std::make_shared<EventLogObject>();
  h->log = log;
  if ((rc = OpenLogFiles(log, &h->dir, &h->headFd)) != kOk) return rc;
  Head head;
  {
    FileLock shared(h->headFd, LOCK_SH);
    rc = LoadHead(h->headFd, h->dir, &head);
  }
  if (rc == kOk) {
    h->generation = head.generation;
    MoveTo(h.get(), head.oldestSegment);
  } else if (rc == kErrorLogFileDamaged) {
    // Opened all the same, so that it can be cleared; until then its reads give 13. The
    // generation is what the head holds, if anything: a clear always makes a new one.
    h->generation = std::memcmp(head.magic, kHeadMagic, sizeof kHeadMagic) == 0 ? head.generation : 0;
  } else {
    return rc;
  }
  *out = h.get();
  AddHandle(std::move(h));
  return kOk;
}

long CloseEventLog(HEVENTLOG log) {
  auto object = RetireHandle(log);
  if (!object) return kErrorInvalidHandle;
  Watcher::Get()->Remove(log);
  return kOk;
}

long ReadEventLog(HEVENTLOG log, uint32_t flags, uint32_t /*recordOffset*/, void* buffer, uint32_t size,
                  uint32_t* bytesRead, uint32_t* minNumberOfBytesNeeded) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  if (flags != (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ) || !bytesRead || (!buffer && size))
    return kErrorInvalidParameter;
  *bytesRead = 0;
  if (minNumberOfBytesNeeded) *minNumberOfBytesNeeded = 0;
  Head head;
  long rc = CurrentHead(log, &head);
  if (rc != kOk) return rc;

  char* out = static_cast<char*>(buffer);
  uint32_t filled = 0;
  while (true) {
    if (log->segmentFd < 0 && (rc = OpenSegment(log, &head)) != kOk) break;
    uint64_t end;
    if (log->segment == head.currentSegment) {
      end = head.writtenEnd;
    } else {
      // Segments before the current one are complete: cut to their written end when the
      // writer moved on.
      struct stat st;
      if (fstat(log->segmentFd, &st) != 0) {
        rc = LastError();
        break;
      }
      end = static_cast<uint64_t>(st.st_size);
    }
    if (log->offset >= end) {
      if (log->segment >= head.currentSegment) break;
      MoveTo(log, log->segment + 1);
      continue;
    }
    uint32_t room = size - filled;
    uint64_t left = end - log->offset;
    if (room < 8) {
      if (filled > 0) break;
      // Too small to hold even a length: look at the next record's length elsewhere.
      char probe[8];
      size_t got = 0;
      if (!ReadAt(log->segmentFd, probe, sizeof probe, log->offset, &got)) {
        rc = LastError();
        break;
      }
      uint32_t length = got == sizeof probe ? CheckedLength(probe, sizeof probe) : 0;
      if (!length || length > left) {
        rc = Damaged(SegmentPath(log->dir, log->segment), "it holds no whole record where the next one begins");
        break;
      }
      if (minNumberOfBytesNeeded) *minNumberOfBytesNeeded = length;
      rc = kErrorInsufficientBuffer;
      break;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(room, left));
    size_t got = 0;
    if (!ReadAt(log->segmentFd, out + filled, want, log->offset, &got)) {
      rc = LastError();
      break;
    }
    size_t used = 0;
    uint32_t tooBig = 0;
    while (used + 8 <= got) {
      uint32_t length = CheckedLength(out + filled + used, got - used);
      if (!length || length > left - used) {
        rc = Damaged(SegmentPath(log->dir, log->segment), "it holds no whole record where the next one begins");
        break;
      }
      if (used + length > got) {
        tooBig = length;
        break;
      }
      used += length;
    }
    // The file ends before the written end the head gives: the whole records before that
    // are returned, and the next read reports the damage.
    if (rc == kOk && got < want)
      rc = Damaged(SegmentPath(log->dir, log->segment), "it ends before the written end its head gives");
    filled += static_cast<uint32_t>(used);
    log->offset += used;
    if (rc != kOk) break;
    if (used == 0) {
      // The next record does not fit into what is left of the buffer.
      if (filled == 0) {
        if (minNumberOfBytesNeeded) *minNumberOfBytesNeeded = tooBig;
        rc = kErrorInsufficientBuffer;
      }
      break;
    }
    if (used < got || filled == size) break;
  }
  // Records already copied are returned; a fault behind them shows on the next read.
  if (filled > 0) {
    *bytesRead = filled;
    return kOk;
  }
  return rc != kOk ? rc : kErrorHandleEof;
}

std::string GetEventLogDamage() { return t_damage; }

long NotifyChangeEventLog(HEVENTLOG log, ManualResetEvent* event) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  if (!event) return kErrorInvalidParameter;
  return Watcher::Get()->Add(log, JoinPath(log->dir, "head"), event);
}

long GetNumberOfEventLogRecords(HEVENTLOG log, uint32_t* count) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  if (!count) return kErrorInvalidParameter;
  Head head;
  FileLock shared(log->headFd, LOCK_SH);
  long rc = LoadHead(log->headFd, log->dir, &head);
  if (rc != kOk) return rc;
  *count = head.nextRecord - head.oldestRecord;
  return kOk;
}

long GetOldestEventLogRecord(HEVENTLOG log, uint32_t* oldest) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  if (!oldest) return kErrorInvalidParameter;
  Head head;
  FileLock shared(log->headFd, LOCK_SH);
  long rc = LoadHead(log->headFd, log->dir, &head);
  if (rc != kOk) return rc;
  *oldest = head.nextRecord == head.oldestRecord ? 0 : head.oldestRecord;
  return kOk;
}

long ClearEventLog(HEVENTLOG log) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  FileLock exclusive(log->headFd, LOCK_EX);
  if (!exclusive.held()) return LastError();
  if (IsUnlinked(log->headFd)) return kErrorEventLogFileChanged;
  Head head;
  long rc = LoadHead(log->headFd, log->dir, &head);
  uint32_t generation;
  uint64_t fresh;
  if (rc == kOk) {
    generation = head.generation + 1;
    fresh = head.currentSegment + 1;
  } else if (rc == kErrorLogFileDamaged) {
    // Clearing is how a damaged log is mended: a generation and a first segment that none
    // of its files has, so that every reader sees the change.
    SegmentScan scan = ScanSegments(log->dir);
    generation = std::max(scan.generation, log->generation);
    if (std::memcmp(head.magic, kHeadMagic, sizeof kHeadMagic) == 0) generation = std::max(generation, head.generation);
    ++generation;
    fresh = scan.id + 1;
  } else {
    return rc;
  }
  rc = StartGeneration(log->headFd, log->dir, log->log, generation, fresh, &head);
  if (rc != kOk) return rc;
  RemoveSegments(log->dir, fresh);
  log->generation = head.generation;
  log->changed = false;
  MoveTo(log, fresh);
  return kOk;
}

// --- Writing --------------------------------------------------------------------------

struct EventSourceObject {
  std::mutex mutex;
  bool retired = false;
  std::string source;
  std::string log;
  std::string dir;
  std::string computer;
  uint32_t maxSize = kEventLogDefaultMaxSize;
  int headFd = -1;
  int segmentFd = -1;  // open on segment `segmentId` of generation `segmentGeneration`
  uint64_t segmentId = 0;
  uint32_t segmentGeneration = 0;

  void CloseFiles() {
    if (segmentFd >= 0) close(segmentFd);
    if (headFd >= 0) close(headFd);
    segmentFd = headFd = -1;
  }
  ~EventSourceObject() { CloseFiles(); }
};

namespace {

// The descriptor of the current segment named by `head`, opened when needed. A current
// segment that went missing is made again, empty.
long CurrentSegment(EventSourceObject* s, Head* head) {
  if (s->segmentFd >= 0 && s->segmentId == head->currentSegment && s->segmentGeneration == head->generation)
    return kOk;
  if (s->segmentFd >= 0) close(s->segmentFd);
  s->segmentFd = open(SegmentPath(s->dir, head->currentSegment).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (s->segmentFd < 0 && errno == ENOENT) {
    s->segmentFd = CreateSegment(s->dir, head->currentSegment, head->generation, head->nextRecord);
    head->writtenEnd = kSegmentHeaderSize;
    if (head->oldestSegment == head->currentSegment) head->oldestRecord = head->nextRecord;
  }
  if (s->segmentFd < 0) return LastError();
  s->segmentId = head->currentSegment;
  s->segmentGeneration = head->generation;
  // A record appended past a gap would be unreadable: the log is damaged instead.
  struct stat st;
  if (fstat(s->segmentFd, &st) != 0) return LastError();
  if (static_cast<uint64_t>(st.st_size) < head->writtenEnd) {
    close(s->segmentFd);
    s->segmentFd = -1;
    return Damaged(SegmentPath(s->dir, head->currentSegment), "it ends before the written end its head gives");
  }
  return kOk;
}

// Closes the current segment at its written end and starts the next one.
long StartNextSegment(EventSourceObject* s, Head* head) {
  if (ftruncate(s->segmentFd, static_cast<off_t>(head->writtenEnd)) != 0) return LastError();
  uint64_t next = head->currentSegment + 1;
  int fd = CreateSegment(s->dir, next, head->generation, head->nextRecord);
  if (fd < 0) return LastError();
  close(s->segmentFd);
  s->segmentFd = fd;
  s->segmentId = next;
  head->currentSegment = next;
  head->writtenEnd = kSegmentHeaderSize;
  head->retained += kSegmentHeaderSize;
  // The size limit is read again once per segment, so a changed MaxSize takes effect.
  s->maxSize = MaxSizeOf(s->log);
  head->segmentLimit = SegmentLimitFor(s->maxSize);
  return kOk;
}

// Takes the oldest segments off the head while the log is over its size; returns those to
// remove once the head no longer names them.
std::vector<uint64_t> DropOldest(EventSourceObject* s, Head* head) {
  std::vector<uint64_t> dropped;
  while (head->retained > s->maxSize && head->oldestSegment < head->currentSegment) {
    struct stat st;
    uint64_t bytes = stat(SegmentPath(s->dir, head->oldestSegment).c_str(), &st) == 0
                         ? static_cast<uint64_t>(st.st_size) : 0;
    head->retained -= std::min(bytes, head->retained);
    dropped.push_back(head->oldestSegment++);
  }
  if (!dropped.empty()) {
    head->oldestRecord = head->nextRecord;
    if (head->oldestSegment != head->currentSegment || head->writtenEnd > kSegmentHeaderSize) {
      int fd = open(SegmentPath(s->dir, head->oldestSegment).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      SegmentHeader sh;
      if (fd >= 0 && ReadSegmentHeader(fd, &sh)) head->oldestRecord = sh.firstRecord;
      if (fd >= 0) close(fd);
    }
  }
  return dropped;
}

long ReopenLog(EventSourceObject* s) {
  s->CloseFiles();
  std::string log;
  long rc = FindEventLog(s->log, &log);
  if (rc != kOk) return rc;
  return OpenLogFiles(log, &s->dir, &s->headFd);
}

}  // namespace

namespace {

// A writing handle for `source` into log `log`, or, when `log` is empty, into the log the
// source is registered under (Application when none).
long OpenEventSource(const std::string& log, const std::string& source, HEVENTSOURCE* out) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  if (!IsValidEventLogName(source)) return kErrorInvalidParameter;
  auto s = std::make_shared<EventSourceObject>();
  s->source = source;
  long rc = log.empty() ? FindEventSourceLog(source, &s->log) : FindEventLog(log, &s->log);
  if (rc == kErrorFileNotFound && log.empty()) rc = FindEventLog("Application", &s->log);
  if (rc != kOk) return rc;
  if ((rc = OpenLogFiles(s->log, &s->dir, &s->headFd)) != kOk) return rc;
  s->computer = ComputerName();
  s->maxSize = MaxSizeOf(s->log);
  *out = s.get();
  AddHandle(std::move(s));
  return kOk;
}

}  // namespace

long RegisterEventSource(const std::string& source, HEVENTSOURCE* out) { return OpenEventSource("", source, out); }

long RegisterEventSourceInLog(const std::string& log, const std::string& source, HEVENTSOURCE* out) {
  if (log.empty()) return kErrorFileNotFound;
  return OpenEventSource(log, source, out);
}

long DeregisterEventSource(HEVENTSOURCE source) {
  return RetireHandle(source) ? kOk : kErrorInvalidHandle;
}

namespace {

bool IsEventType(uint16_t type) {
  switch (type) {
    case EVENTLOG_SUCCESS: case EVENTLOG_ERROR_TYPE: case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE: case EVENTLOG_AUDIT_SUCCESS: case EVENTLOG_AUDIT_FAILURE: return true;
    default: return false;
  }
}

// Appends the encoded `records` (numbers and times written still 0) to the log of `source`
// with one head update at the end, so that none of them is seen before all are written.
// The caller holds the handle's lock.
long AppendRecords(EventSourceObject* source, std::vector<std::string>& records) {
  if (records.empty()) return kOk;
  for (int attempt = 0;; ++attempt) {
    if (source->headFd < 0) {
      long rc = ReopenLog(source);
      if (rc != kOk) return rc;
    }
    FileLock exclusive(source->headFd, LOCK_EX);
    if (!exclusive.held()) return LastError();
    if (IsUnlinked(source->headFd)) {
      // The log was deleted (and maybe made again) since this handle opened it.
      if (attempt > 0) return kErrorFileNotFound;
      exclusive.Release();
      source->CloseFiles();
      continue;
    }
    Head head;
    long rc = LoadHead(source->headFd, source->dir, &head);
    if (rc != kOk) return rc;
    rc = CurrentSegment(source, &head);
    if (rc != kOk) return rc;
    // The smaller of the limits the log was given and this writer read, so that a log made
    // smaller takes effect at once.
    uint64_t limit = std::min(head.segmentLimit, SegmentLimitFor(source->maxSize));
    const uint32_t written = Now();
    // Records go out in runs: as many as fit into the current segment in one write.
    std::string run;
    uint64_t runAt = head.writtenEnd;
    for (std::string& record : records) {
      if (head.writtenEnd > kSegmentHeaderSize && head.writtenEnd + record.size() > limit) {
        if (!run.empty() && !WriteAt(source->segmentFd, run.data(), run.size(), runAt)) return LastError();
        run.clear();
        if ((rc = StartNextSegment(source, &head)) != kOk) return rc;
        limit = std::min(head.segmentLimit, SegmentLimitFor(source->maxSize));
        runAt = head.writtenEnd;
      }
      uint32_t number = head.nextRecord;
      std::memcpy(record.data() + offsetof(EVENTLOGRECORD, RecordNumber), &number, 4);
      std::memcpy(record.data() + offsetof(EVENTLOGRECORD, TimeWritten), &written, 4);
      run += record;
      head.writtenEnd += record.size();
      head.retained += record.size();
      ++head.nextRecord;
    }
    if (!run.empty() && !WriteAt(source->segmentFd, run.data(), run.size(), runAt)) return LastError();
    std::vector<uint64_t> dropped = DropOldest(source, &head);
    if (!WriteHead(source->headFd, head)) return LastError();
    for (uint64_t id : dropped) unlink(SegmentPath(source->dir, id).c_str());
    return kOk;
  }
}

}  // namespace

long ReportEvent(HEVENTSOURCE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const std::vector<std::string>& strings, const std::string& data) {
  auto lock = LockHandle(source);
  if (!lock) return kErrorInvalidHandle;
  if (!IsEventType(type) || strings.size() > 0xFFFF) return kErrorInvalidParameter;
  std::vector<std::string> records;
  records.push_back(EncodeRecord(type, category, eventId, source->source, source->computer, strings, data));
  if (records.back().empty()) return kErrorInvalidParameter;
  return AppendRecords(source, records);
}

long ReportEvents(HEVENTSOURCE source, const std::vector<EventReportItem>& events) {
  auto lock = LockHandle(source);
  if (!lock) return kErrorInvalidHandle;
  std::vector<std::string> records;
  records.reserve(events.size());
  for (const EventReportItem& e : events) {
    // A record's source is looked up as a registry key by readers: the same names as for
    // a handle.
    if (!IsEventType(e.type) || e.strings.size() > 0xFFFF ||
        (!e.source.empty() && !IsValidEventLogName(e.source)))
      return kErrorInvalidParameter;
    records.push_back(EncodeRecord(e.type, e.category, e.eventId, e.source.empty() ? source->source : e.source,
                                   source->computer, e.strings, e.data, e.timeGenerated));
    if (records.back().empty()) return kErrorInvalidParameter;
  }
  return AppendRecords(source, records);
}

// --- Logs and sources -----------------------------------------------------------------

bool IsValidEventLogName(const std::string& name) { return name.size() <= 255 && IsSafePathComponent(name); }

long FindEventLog(const std::string& name, std::string* registered) {
  if (!IsValidEventLogName(name)) return kErrorFileNotFound;
  ScopedKey logs;
  long rc = RegOpenKey(HKEY_LOCAL_MACHINE, kEventLogKey, KEY_READ, logs.out());
  if (rc != kOk) return rc;
  std::vector<std::string> names;
  if ((rc = RegEnumKeys(logs.get(), &names)) != kOk) return rc;
  for (const auto& n : names) {
    if (SameName(n, name)) {
      if (registered) *registered = n;
      return kOk;
    }
  }
  return kErrorFileNotFound;
}

long CreateEventLog(const std::string& name) {
  if (!IsValidEventLogName(name)) return kErrorInvalidParameter;
  long rc = FindEventLog(name, nullptr);
  if (rc == kOk) return kErrorAlreadyExists;
  if (rc != kErrorFileNotFound) return rc;
  HKEY key;
  if ((rc = RegCreateKey(HKEY_LOCAL_MACHINE, LogKey(name), KEY_ALL_ACCESS, &key)) != kOk) return rc;
  RegCloseKey(key);
  std::string dir;
  int fd;
  if ((rc = OpenLogFiles(name, &dir, &fd)) != kOk) return rc;
  close(fd);
  return kOk;
}

long DeleteEventLog(const std::string& name) {
  std::string log;
  long rc = FindEventLog(name, &log);
  if (rc != kOk) return rc;
  for (const char* standard : kStandardLogs)
    if (SameName(log, standard)) return kErrorAccessDenied;
  ScopedKey logs;
  if ((rc = RegOpenKey(HKEY_LOCAL_MACHINE, kEventLogKey, KEY_ALL_ACCESS, logs.out())) != kOk) return rc;
  if ((rc = RegDeleteTree(logs.get(), log)) != kOk) return rc;
  std::string dir = LogFolder(log);
  std::string headPath = JoinPath(dir, "head");
  int fd = open(headPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    // Under the writers' lock, so that no record lands in a file being removed.
    FileLock exclusive(fd, LOCK_EX);
    RemoveSegments(dir, UINT64_MAX);
    unlink(headPath.c_str());
  }
  if (fd >= 0) close(fd);
  rmdir(dir.c_str());
  return kOk;
}

long FindEventSourceLog(const std::string& source, std::string* log) {
  if (!IsValidEventLogName(source)) return kErrorFileNotFound;
  ScopedKey logs;
  long rc = RegOpenKey(HKEY_LOCAL_MACHINE, kEventLogKey, KEY_READ, logs.out());
  if (rc != kOk) return rc;
  std::vector<std::string> names;
  if ((rc = RegEnumKeys(logs.get(), &names)) != kOk) return rc;
  for (const auto& n : names) {
    ScopedKey key;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, LogKey(n) + "\\" + source, KEY_READ, key.out()) != kOk) continue;
    // A key imported under a name that cannot be a folder (such as "../x") is no log, and
    // nothing is written under it: the source counts as not registered there.
    if (!IsValidEventLogName(n)) {
      std::fprintf(stderr,
                   "eventlog: the source %s is registered under the log key '%s', which is no usable log "
                   "name; the registration is ignored\n",
                   Printable(source).c_str(), Printable(n).c_str());
      continue;
    }
    if (log) *log = n;
    return kOk;
  }
  return kErrorFileNotFound;
}

long AddEventSource(const std::string& log, const std::string& source,
                    const std::string& eventMessageFile, const std::string& parameterMessageFile) {
  if (!IsValidEventLogName(source)) return kErrorInvalidParameter;
  std::string registered, current;
  long rc = FindEventLog(log, &registered);
  if (rc != kOk) return rc;
  rc = FindEventSourceLog(source, &current);
  if (rc == kOk && !SameName(current, registered)) return kErrorAlreadyExists;
  if (rc != kOk && rc != kErrorFileNotFound) return rc;
  const std::string key = LogKey(registered) + "\\" + source;
  return RegTransaction(HKEY_LOCAL_MACHINE, [&]() -> long {
    long r = RegPutValue(HKEY_LOCAL_MACHINE, key, "EventMessageFile", REG_EXPAND_SZ,
                         RegStringData(eventMessageFile));
    if (r != kOk) return r;
    r = RegPutValue(HKEY_LOCAL_MACHINE, key, "TypesSupported", REG_DWORD, RegDwordData(0x1F));
    if (r != kOk) return r;
    if (!parameterMessageFile.empty())
      return RegPutValue(HKEY_LOCAL_MACHINE, key, "ParameterMessageFile", REG_EXPAND_SZ,
                         RegStringData(parameterMessageFile));
    // A failed call inside a transaction undoes it, so only a value that is there is removed.
    ScopedKey k;
    if ((r = RegOpenKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, k.out())) != kOk) return r;
    if (RegQueryValue(k.get(), "ParameterMessageFile", nullptr) != kOk) return kOk;
    return RegDeleteValue(k.get(), "ParameterMessageFile");
  });
}

long DeleteEventSource(const std::string& log, const std::string& source) {
  std::string registered;
  long rc = FindEventLog(log, &registered);
  if (rc != kOk) return rc;
  if (!IsValidEventLogName(source)) return kErrorFileNotFound;
  ScopedKey key;
  if ((rc = RegOpenKey(HKEY_LOCAL_MACHINE, LogKey(registered), KEY_ALL_ACCESS, key.out())) != kOk) return rc;
  return RegDeleteTree(key.get(), source);
}

}  // namespace vlzt::platform
