// platform/eventlog.cpp
// One folder per log: `head` (lock and position block) and segment files of whole records.
// The head is the only thing a writer changes in place; everything a reader may be reading
// below the written end it announced is never rewritten, so readers lock only to read it.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/computer.h"
#include "platform/eventlog_store.h"
#include "platform/eventlog_watcher.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vlzt::platform {

using namespace eventlog_store;

namespace {

const char* const kStandardLogs[] = {"Application", "System", "Security"};

bool SameName(const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }

// `name` with its control characters shown as '?', for a diagnostic line.
std::string Printable(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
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

}  // namespace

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
      const int64_t n = ReadFullAt(fd.get(), &sh, sizeof sh, 0);
      if (n < 0) return LastError();
      const size_t got = static_cast<size_t>(n);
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
  EventLogWatcher::Get()->Remove(log);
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
      const int64_t n = ReadFullAt(log->segmentFd, probe, sizeof probe, log->offset);
      if (n < 0) {
        rc = LastError();
        break;
      }
      const size_t got = static_cast<size_t>(n);
      uint32_t length = got == sizeof probe ? EventLogRecordLength(probe, sizeof probe) : 0;
      if (!length || length > left) {
        rc = Damaged(SegmentPath(log->dir, log->segment), "it holds no whole record where the next one begins");
        break;
      }
      if (minNumberOfBytesNeeded) *minNumberOfBytesNeeded = length;
      rc = kErrorInsufficientBuffer;
      break;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(room, left));
    const int64_t n = ReadFullAt(log->segmentFd, out + filled, want, log->offset);
    if (n < 0) {
      rc = LastError();
      break;
    }
    const size_t got = static_cast<size_t>(n);
    size_t used = 0;
    uint32_t tooBig = 0;
    while (used + 8 <= got) {
      uint32_t length = EventLogRecordLength(out + filled + used, got - used);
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

std::string GetEventLogDamage() { return eventlog_store::ThreadDamage(); }

long NotifyChangeEventLog(HEVENTLOG log, ManualResetEvent* event) {
  auto lock = LockHandle(log);
  if (!lock) return kErrorInvalidHandle;
  if (!event) return kErrorInvalidParameter;
  return EventLogWatcher::Get()->Add(log, JoinPath(log->dir, "head"), event);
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
        if (!run.empty() && !WriteFullAt(source->segmentFd, run.data(), run.size(), runAt)) return LastError();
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
    if (!run.empty() && !WriteFullAt(source->segmentFd, run.data(), run.size(), runAt)) return LastError();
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
  records.push_back(
      EncodeEventLogRecord(type, category, eventId, source->source, source->computer, strings, data, Now()));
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
    records.push_back(EncodeEventLogRecord(e.type, e.category, e.eventId,
                                           e.source.empty() ? source->source : e.source, source->computer,
                                           e.strings, e.data, e.timeGenerated ? e.timeGenerated : Now()));
    if (records.back().empty()) return kErrorInvalidParameter;
  }
  return AppendRecords(source, records);
}

// --- Logs and sources -----------------------------------------------------------------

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
