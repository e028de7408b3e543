// platform/eventlog.h
// Event logs: named logs of event records that any process may write, read sequentially in
// whole records, be told about changes, and clear.
//
// A log exists when the registry holds SYSTEM\CurrentControlSet\Services\EventLog\<log>
// (every machine root starts with Application, System and Security); its records live in
// <root>/eventlog/<log in lower case>/, made on first use. The folder holds `head`, a small
// fixed block naming the log's generation, the next record number, the oldest and current
// segment and how far the current one is written, and the segments `<id>.seg` (16 hex
// digits), each a header followed by records in the layout below.
//
// Writers take an exclusive lock on `head`, append the record to the current segment and
// only then advance `head`, so several writer processes never interleave or tear a record
// and a writer that dies mid-write leaves nothing a reader sees. Readers take a shared lock
// just to read `head` and then read the segment files up to the written end it names.
// A log's size is bounded by the value MaxSize (REG_DWORD, bytes, 64 KiB to 4 GiB - 1,
// default 20 MiB) under its key: segments are about a sixteenth of it, and once the log
// is over its size the oldest segments are removed whole, so records go oldest first and
// whole, and record numbers continue. Clearing removes every segment, starts a new
// generation and numbers records from 1 again. Files are not synced to disk per record.
//
// Records are laid out as platform/eventlog_record.h describes.
//
// Every call returns 0 or the platform's error code:
//   2 unknown log or source, 5 access denied, 6 invalid handle, 13 damaged log file,
//   38 end of log, 87 invalid argument, 112 disk full, 122 buffer too small,
//   183 already exists, 1500 the log changed (cleared or deleted) since the handle opened.
//
// Every number read from `head` and from segment headers is checked before it is used to
// seek or to step through segments, and every record length before a record is taken, so a
// damaged file gives 13 at once (GetEventLogDamage says which file and why) instead of a
// wild read or a long search. A damaged log can still be opened; clearing it mends it.
//
// Log and source names become folder names and registry key names: names that fail
// IsValidEventLogName are refused, and a log key of such a name found in the registry
// (imported, say) is never used as a log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/eventlog_names.h"
#include "platform/eventlog_record.h"
#include "platform/sync.h"

namespace vlzt::platform {

// Event types.
enum : uint16_t {
  EVENTLOG_SUCCESS = 0x0000,
  EVENTLOG_ERROR_TYPE = 0x0001,
  EVENTLOG_WARNING_TYPE = 0x0002,
  EVENTLOG_INFORMATION_TYPE = 0x0004,
  EVENTLOG_AUDIT_SUCCESS = 0x0008,
  EVENTLOG_AUDIT_FAILURE = 0x0010,
};

// Read flags; only EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ is served.
enum : uint32_t {
  EVENTLOG_SEQUENTIAL_READ = 0x0001,
  EVENTLOG_SEEK_READ = 0x0002,
  EVENTLOG_FORWARDS_READ = 0x0004,
  EVENTLOG_BACKWARDS_READ = 0x0008,
};

struct EventLogObject;
using HEVENTLOG = EventLogObject*;
struct EventSourceObject;
using HEVENTSOURCE = EventSourceObject*;

// --- Reading --------------------------------------------------------------------------

// Opens log `name` (any letter case) positioned before its oldest record; 2 when no such log.
// A log whose head is damaged opens all the same: its reads give 13 until it is cleared.
long OpenEventLog(const std::string& name, HEVENTLOG* out);
// Closes the handle; after it returns the handle's notification event is never set again.
long CloseEventLog(HEVENTLOG log);

// Reads the next records, as many whole ones as fit into `buffer` (`size` bytes), and moves
// past them. `flags` must be EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ (87 else;
// `recordOffset` is then unused). Returns 0 with *bytesRead set; 38 when no record follows;
// 122 with *minNumberOfBytesNeeded the size of the next record when it does not fit (the
// position stays); 1500 once the log was cleared or deleted since the handle was opened, on
// every read until it is closed; 13 for a damaged log file.
long ReadEventLog(HEVENTLOG log, uint32_t flags, uint32_t recordOffset, void* buffer, uint32_t size,
                  uint32_t* bytesRead, uint32_t* minNumberOfBytesNeeded);

// Sets `event` (which must outlive the handle or a later call) within a few milliseconds
// of every write to, or clear of, the log by any process, until the handle is closed.
// A second call replaces the first event.
long NotifyChangeEventLog(HEVENTLOG log, ManualResetEvent* event);

// Number of records now in the log, and the number of its oldest record (0 when empty).
long GetNumberOfEventLogRecords(HEVENTLOG log, uint32_t* count);
long GetOldestEventLogRecord(HEVENTLOG log, uint32_t* oldest);

// Removes every record. Other open handles read 1500 next; this one reads on from the start
// of the emptied log. A damaged log is mended this way: it starts again, empty.
long ClearEventLog(HEVENTLOG log);

// The file found damaged and what is wrong with it ("<path>: <reason>"), by the calling
// thread's latest event-log call that returned 13; "" before any did.
std::string GetEventLogDamage();

// --- Writing --------------------------------------------------------------------------

// A handle for writing events of `source` into the log under which it is registered (the
// Application log when no log has it).
long RegisterEventSource(const std::string& source, HEVENTSOURCE* out);
// The same, writing into log `log` (any letter case; 2 when there is no such log) wherever
// `source` is registered: for a writer whose batches name many sources of one log.
long RegisterEventSourceInLog(const std::string& log, const std::string& source, HEVENTSOURCE* out);
long DeregisterEventSource(HEVENTSOURCE source);

// Appends one record; the time generated and written are now, the computer is this one.
// Strings end at their first zero byte. 87 for an unknown type, more than 65535 strings or
// a record over kEventLogMaxRecordSize; 2 when the log was deleted.
long ReportEvent(HEVENTSOURCE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const std::vector<std::string>& strings, const std::string& data = "");

// One event of a batch.
struct EventReportItem {
  std::string source;          // the source the record names; the handle's when empty
  uint16_t type = EVENTLOG_INFORMATION_TYPE;
  uint16_t category = 0;
  uint32_t eventId = 0;
  uint32_t timeGenerated = 0;  // seconds since 1970; 0 means now
  std::vector<std::string> strings;
  std::string data;
};

// Appends `events` in order to the log of `source`, under one lock and one update of the
// log's head: a reader sees all of them or none, also when the writer dies halfway. Each
// record names its item's source, whether or not that source is registered under this log
// (the caller registers the sources it wants formatted there). The same limits as
// ReportEvent apply to every item; 87 when one breaks them, and then nothing is written.
// An empty batch writes nothing and returns 0.
long ReportEvents(HEVENTSOURCE source, const std::vector<EventReportItem>& events);

// --- Logs and sources -----------------------------------------------------------------

// The registered spelling of log `name`; 2 when there is no such log.
long FindEventLog(const std::string& name, std::string* registered);
// Creates log `name` (its key and folder); 183 when it exists, 87 for a bad name.
long CreateEventLog(const std::string& name);
// Deletes log `name` with its sources and records; open handles read 1500 next. 5 for the
// standard logs Application, System and Security.
long DeleteEventLog(const std::string& name);

// The log under which `source` is registered (its registered spelling); 2 when none. Log
// keys whose names are no valid log name are passed over, with a line on standard error.
long FindEventSourceLog(const std::string& source, std::string* log);
// Registers `source` under `log` with its message files (REG_EXPAND_SZ; an empty
// `parameterMessageFile` removes that value). 2 unknown log, 183 when the source is
// registered under another log, 87 bad name. Re-registering under the same log updates it.
long AddEventSource(const std::string& log, const std::string& source,
                    const std::string& eventMessageFile, const std::string& parameterMessageFile);
// Removes `source` from `log`; 2 when it is not registered there.
long DeleteEventSource(const std::string& log, const std::string& source);

}  // namespace vlzt::platform
