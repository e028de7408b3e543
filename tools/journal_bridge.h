// tools/journal_bridge.h
// The journal bridge: takes entries from an input (the systemd journal, a syslog file, an
// export stream) and writes them as events, many per event-log append, keeping its place
// in a state file so that a restart neither loses nor repeats an entry.
//
// Every record the bridge writes carries the cursor of its entry as its data. Before a
// batch is written the state file names the batch (the cursor it ends at and the logs it
// writes to); after, it names only the last cursor done. A run that finds a batch named
// reads that batch's entries again and writes those whose cursor none of its logs holds:
// each log's part of a batch is appended whole or not at all, so nothing is lost or doubled
// wherever a run was stopped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "tools/journal_export.h"
#include "tools/journal_mapping.h"

namespace vlzt::journal {

// Where entries come from.
class JournalInput {
 public:
  virtual ~JournalInput() = default;
  enum class Read { kEntry, kNone, kFailed };
  // The next entry and its cursor (printable ASCII without blanks, at most 1024 bytes);
  // kNone when no more are there now; kFailed with error() set.
  virtual Read Next(JournalEntry* entry, std::string* cursor) = 0;
  // Moves just after the entry of `cursor`, or with "" to where a first run starts. A
  // cursor no longer found moves to the oldest entry there is. Returns 1, or 0 with
  // error() set.
  virtual int SeekAfter(const std::string& cursor) = 0;
  // The cursor of the entry just before the place the input is at; "" when that is the
  // very start.
  virtual std::string Position() const = 0;
  // A descriptor that becomes readable when entries may have come; -1 when the caller
  // must look again after a while.
  virtual int WaitHandle() { return -1; }
  // Called once the descriptor was readable, before Next.
  virtual void Acknowledge() {}
  // What the input reads, for messages.
  virtual std::string Name() const = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// True for a cursor the state file and the records can carry.
bool IsUsableCursor(const std::string& cursor);

struct BridgeCounters {
  uint64_t entries = 0;    // taken from the input
  uint64_t written = 0;    // written as events
  uint64_t dropped = 0;    // left out by rules (or the bridge's own messages)
  uint64_t batches = 0;
  uint64_t recovered = 0;  // written again by Start for a batch cut short
};

// The largest batch, and the most sources the bridge registers under one log.
inline constexpr size_t kMaxBatch = 1000000;
inline constexpr size_t kMaxSourcesPerLog = 4096;

class JournalBridge {
 public:
  // `statePath`: the state file; `maxBatch`: the most entries one batch takes;
  // `maxSources`: the most sources it registers under one log.
  JournalBridge(BridgeConfig config, std::string statePath, size_t maxBatch,
                size_t maxSources = kMaxSourcesPerLog);
  ~JournalBridge();
  JournalBridge(const JournalBridge&) = delete;
  JournalBridge& operator=(const JournalBridge&) = delete;

  // Reads the state file, completes a batch an earlier run left cut short and places
  // `input` after the last entry done. Returns 1, or 0 with the reason logged and in
  // error().
  int Start(JournalInput* input);

  // Takes the entries waiting now (up to the batch size) and writes them. Returns how many
  // were taken, 0 when none was waiting, or -1 when they could not all be written or the
  // input failed (logged, and in error()): the state file still names the batch, and
  // the next Start completes it.
  long Step(JournalInput* input);

  const BridgeCounters& counters() const { return counters_; }
  const std::string& error() const { return error_; }

  // Called at each point where a batch is half done: after the state file names it
  // (point 0) and after each log's part is written (points 1, 2, ...). Tests stop the
  // process there.
  std::function<void(int point)> checkpoint;

 private:
  struct Prepared {
    std::string cursor;
    BridgeEvent event;
  };
  int Fail(const char* function, const std::string& why);
  int LoadState(std::string* committed, std::string* pending, std::vector<std::string>* logs);
  int SaveState(const std::string& committed, const std::string& pending, const std::vector<std::string>& logs);
  bool Prepare(const JournalEntry& entry, const std::string& cursor, Prepared* out);
  // Writes `batch` (all taken from the input, in order) and commits `endCursor`; the state
  // file names `writtenLogs` too while the batch is written.
  int WriteBatch(std::vector<Prepared>& batch, const std::string& endCursor,
                 const std::vector<std::string>& writtenLogs);
  int EnsureLog(const std::string& log, std::string* registered);
  void EnsureSource(const std::string& log, const std::string& source);
  platform::HEVENTSOURCE HandleFor(const std::string& log);
  // Of `wanted` cursors, those that a record of `log` carries.
  int FindWritten(const std::string& log, const std::set<std::string>& wanted, std::set<std::string>* found);

  BridgeConfig config_;
  std::string statePath_;
  size_t maxBatch_;
  size_t maxSources_;
  std::string committed_;
  std::string genericFile_;
  std::map<std::string, std::string> logs_;       // log as routed -> registered spelling
  std::map<std::string, std::set<std::string>> sourcesChecked_;  // per log, sources looked at
  std::set<std::string> sourcesMoved_;
  std::map<std::string, size_t> sourceCounts_;    // sources registered under each log
  std::map<std::string, platform::HEVENTSOURCE> handles_;
  BridgeCounters counters_;
  std::string error_;
  long ownPid_;
};

}  // namespace vlzt::journal
