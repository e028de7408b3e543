// tools/journal_bridge.cpp
// Batches are grouped by log so that each log gets one append per batch; the state file is
// replaced atomically before and after the appends.
#include "tools/journal_bridge.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/message_files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/vlZTLog.h"

namespace vlzt::journal {
namespace {

constexpr const char* kModule = "vlzt-journal";
// The name of the handles' own source; every record names its entry's source instead.
constexpr const char* kBridgeSource = "vlzt-journal";

std::string ErrorText(long code) {
  std::string text = platform::SystemErrorText(static_cast<uint32_t>(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (code == platform::kErrorLogFileDamaged && !platform::GetEventLogDamage().empty())
    text = "the log file is damaged: " + platform::GetEventLogDamage();
  return (text.empty() ? "error" : text) + " (error " + std::to_string(code) + ")";
}

}  // namespace

bool IsUsableCursor(const std::string& cursor) {
  if (cursor.empty() || cursor.size() > 1024) return false;
  for (char c : cursor)
    if (c <= ' ' || c > '~') return false;
  return true;
}

JournalBridge::JournalBridge(BridgeConfig config, std::string statePath, size_t maxBatch, size_t maxSources)
    : config_(std::move(config)), statePath_(std::move(statePath)), maxBatch_(std::max<size_t>(maxBatch, 1)),
      maxSources_(maxSources), ownPid_(platform::ProcessId()) {}

JournalBridge::~JournalBridge() {
  for (auto& [log, handle] : handles_) platform::DeregisterEventSource(handle);
}

int JournalBridge::Fail(const char* function, const std::string& why) {
  error_ = why;
  vlZTLog_Message(1, 0, nullptr, kModule, function, "s", why);
  return 0;
}

// The state file: "committed=CURSOR", and while a batch is being written also
// "pending=CURSOR" and one "log=NAME" per log it writes to.
int JournalBridge::LoadState(std::string* committed, std::string* pending, std::vector<std::string>* logs) {
  std::string text;
  uint32_t rc = platform::ReadWholeFile(statePath_, text, 1u << 20);
  if (rc == platform::kErrorFileNotFound) return 1;
  if (rc != platform::kOk) return Fail("LoadState", "Cannot read the state file " + statePath_ + ": " + ErrorText(rc));
  size_t at = 0;
  for (int line = 1; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool ok = false;
    if (eq == std::string::npos) {
    } else if (key == "committed") {
      ok = value.empty() || IsUsableCursor(value);
      *committed = value;
    } else if (key == "pending") {
      ok = IsUsableCursor(value);
      *pending = value;
    } else if (key == "log") {
      ok = platform::IsValidEventLogName(value);
      logs->push_back(value);
    }
    if (!ok)
      return Fail("LoadState", "The state file " + statePath_ + " is damaged at line " + std::to_string(line) +
                                   "; remove it to start from the newest entries");
  }
  return 1;
}

int JournalBridge::SaveState(const std::string& committed, const std::string& pending,
                             const std::vector<std::string>& logs) {
  std::string text = "committed=" + committed + "\n";
  if (!pending.empty()) {
    text += "pending=" + pending + "\n";
    for (const auto& log : logs) text += "log=" + log + "\n";
  }
  uint32_t rc = platform::WriteFileAtomically(statePath_, text, platform::Durability::kProcessCrash, 0644);
  if (rc != platform::kOk) return Fail("SaveState", "Cannot write the state file " + statePath_ + ": " + ErrorText(rc));
  return 1;
}

int JournalBridge::Start(JournalInput* input) {
  long rc = 0;
  std::string generic;
  if ((rc = platform::EnsureGenericMessageFile(&generic)) != platform::kOk)
    return Fail("Start", "Cannot write the generic message file: " + ErrorText(rc));
  genericFile_ = generic;
  std::string pending;
  std::vector<std::string> pendingLogs;
  if (!LoadState(&committed_, &pending, &pendingLogs)) return 0;
  if (!input->SeekAfter(committed_))
    return Fail("Start", "Cannot find the place to go on from in " + input->Name() + ": " + input->error());
  if (committed_.empty()) {
    // A first run starts where the input says (the newest entry of a journal): that place
    // is kept at once, so that entries arriving before the first batch are not skipped
    // by a restart.
    std::string position = input->Position();
    if (!position.empty() && IsUsableCursor(position)) {
      if (!SaveState(position, "", {})) return 0;
      committed_ = position;
    }
  }
  if (pending.empty()) return 1;

  // A batch was cut short: read it again and write what no log holds yet.
  std::vector<Prepared> batch;
  std::set<std::string> wanted;
  std::string last;
  JournalEntry entry;
  std::string cursor;
  // The batch may have been taken with a larger batch size (at most kMaxBatch); its end
  // bounds it anyway.
  for (size_t n = 0; last != pending && n < std::max(maxBatch_, kMaxBatch); ++n) {
    JournalInput::Read r = input->Next(&entry, &cursor);
    if (r == JournalInput::Read::kFailed) return Fail("Start", input->Name() + ": " + input->error());
    if (r == JournalInput::Read::kNone) break;
    last = cursor;
    ++counters_.entries;
    Prepared p;
    if (Prepare(entry, cursor, &p)) {
      wanted.insert(cursor);
      batch.push_back(std::move(p));
    }
  }
  std::set<std::string> found;
  for (const auto& log : pendingLogs)
    if (!FindWritten(log, wanted, &found)) return 0;
  std::vector<Prepared> missing;
  for (auto& p : batch)
    if (!found.count(p.cursor)) missing.push_back(std::move(p));
  vlZTLog_Message(2, 0, nullptr, kModule, "Start", "slslsls", "The previous run stopped in a batch: ",
                  static_cast<int32_t>(batch.size()), " of its entries are events, ",
                  static_cast<int32_t>(batch.size() - missing.size()), " were written, ",
                  static_cast<int32_t>(missing.size()), " are written now");
  if (last.empty()) {
    // Nothing to read again (the input lost those entries): only the position moves on.
    return SaveState(committed_, "", {});
  }
  size_t before = counters_.written;
  // The logs already holding part of the batch stay named, or a further stop would make
  // the next run miss what they hold.
  if (!WriteBatch(missing, last, pendingLogs)) return 0;
  counters_.recovered += counters_.written - before;
  return 1;
}

bool JournalBridge::Prepare(const JournalEntry& entry, const std::string& cursor, Prepared* out) {
  // The bridge's own complaints reach the journal too; writing them back could loop.
  const std::string* identifier = entry.Find("SYSLOG_IDENTIFIER");
  const std::string* pid = entry.Find("_PID");
  if (identifier && pid && *identifier == kModule && *pid == std::to_string(ownPid_)) {
    ++counters_.dropped;
    return false;
  }
  if (!MapJournalEntry(entry, config_, &out->event)) {
    ++counters_.dropped;
    return false;
  }
  out->cursor = cursor;
  return true;
}

long JournalBridge::Step(JournalInput* input) {
  std::vector<Prepared> batch;
  batch.reserve(std::min<size_t>(maxBatch_, 4096));
  std::string last;
  size_t taken = 0;
  JournalEntry entry;
  std::string cursor;
  Prepared p;
  bool inputFailed = false;
  while (taken < maxBatch_) {
    JournalInput::Read r = input->Next(&entry, &cursor);
    if (r == JournalInput::Read::kNone) break;
    if (r == JournalInput::Read::kFailed) {
      Fail("Step", input->Name() + ": " + input->error());
      // What was taken before the failure is still written.
      inputFailed = true;
      break;
    }
    ++taken;
    last = cursor;
    if (Prepare(entry, cursor, &p)) batch.push_back(std::move(p));
  }
  counters_.entries += taken;
  if (taken > 0 && !WriteBatch(batch, last, {})) return -1;
  return inputFailed ? -1 : static_cast<long>(taken);
}

int JournalBridge::WriteBatch(std::vector<Prepared>& batch, const std::string& endCursor,
                              const std::vector<std::string>& writtenLogs) {
  // One list of records per log, in the order the entries came.
  std::vector<std::pair<std::string, std::vector<platform::EventReportItem>>> parts;
  for (Prepared& p : batch) {
    std::string log;
    if (!EnsureLog(p.event.log, &log)) return 0;
    EnsureSource(log, p.event.source);
    auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& x) { return x.first == log; });
    if (part == parts.end()) part = parts.insert(parts.end(), {log, {}});
    platform::EventReportItem item;
    item.source = std::move(p.event.source);
    item.type = p.event.type;
    item.eventId = p.event.eventId;
    item.timeGenerated = p.event.timeGenerated;
    item.strings.push_back(std::move(p.event.message));
    item.data = p.cursor;
    part->second.push_back(std::move(item));
  }
  if (!parts.empty()) {
    std::vector<std::string> logs = writtenLogs;
    for (const auto& part : parts)
      if (std::none_of(logs.begin(), logs.end(), [&](const std::string& l) { return l == part.first; }))
        logs.push_back(part.first);
    if (!SaveState(committed_, endCursor, logs)) return 0;
    if (checkpoint) checkpoint(0);
    int point = 0;
    for (auto& [log, items] : parts) {
      platform::HEVENTSOURCE handle = HandleFor(log);
      if (!handle) return 0;
      long rc = platform::ReportEvents(handle, items);
      if (rc != platform::kOk)
        return Fail("WriteBatch", "Cannot write " + std::to_string(items.size()) + " events to the " + log +
                                      " log: " + ErrorText(rc));
      counters_.written += items.size();
      if (checkpoint) checkpoint(++point);
    }
  }
  if (!SaveState(endCursor, "", {})) return 0;
  committed_ = endCursor;
  ++counters_.batches;
  return 1;
}

int JournalBridge::EnsureLog(const std::string& log, std::string* registered) {
  auto known = logs_.find(log);
  if (known != logs_.end()) {
    *registered = known->second;
    return 1;
  }
  long rc = platform::FindEventLog(log, registered);
  if (rc == platform::kErrorFileNotFound) {
    // Only a routed log can be missing: the standard ones are always there.
    rc = platform::CreateEventLog(log);
    if (rc == platform::kOk || rc == platform::kErrorAlreadyExists) {
      vlZTLog_Message(3, 0, nullptr, kModule, "EnsureLog", "ss", "Created the event log ", log);
      rc = platform::FindEventLog(log, registered);
    }
  }
  if (rc != platform::kOk) return Fail("EnsureLog", "Cannot use the event log " + log + ": " + ErrorText(rc));
  logs_[log] = *registered;
  return 1;
}

// Registers `source` under `log` with the generic message file, so that readers show the
// message. A source registered under another log with that same file is moved (once per
// run, so that rules sending one source to two logs do not move it back and forth); one
// registered with a message file of its own is left alone.
void JournalBridge::EnsureSource(const std::string& log, const std::string& source) {
  std::set<std::string>& checked = sourcesChecked_[log];
  if (checked.count(source)) return;
  checked.insert(source);
  std::string current;
  long rc = platform::FindEventSourceLog(source, &current);
  if (rc == platform::kOk && platform::EqualsIgnoreCase(current, log)) return;
  if (rc == platform::kOk) {
    platform::RegValue v;
    bool generic = platform::RegGetValue(platform::HKEY_LOCAL_MACHINE,
                                         std::string(platform::kEventLogKey) + "\\" + current + "\\" + source,
                                         "EventMessageFile", &v) == platform::kOk &&
                   platform::RegDataString(v.data) == genericFile_;
    if (!generic || sourcesMoved_.count(source)) {
      vlZTLog_Message(2, 0, nullptr, kModule, "EnsureSource", "sssssss", "The source ", source,
                      " is registered under the log ", current, "; its events in the log ", log,
                      " are shown without their message file");
      return;
    }
    sourcesMoved_.insert(source);
    if ((rc = platform::DeleteEventSource(current, source)) != platform::kOk) {
      vlZTLog_Message(2, 0, nullptr, kModule, "EnsureSource", "ssss", "Cannot move the source ", source, ": ",
                      ErrorText(rc));
      return;
    }
  } else if (rc != platform::kErrorFileNotFound) {
    vlZTLog_Message(2, 0, nullptr, kModule, "EnsureSource", "ssss", "Cannot look up the source ", source, ": ",
                    ErrorText(rc));
    return;
  }
  // Identifiers come from every program on the computer: the registrations the bridge makes
  // are bounded, so that a flood of made-up names cannot fill the registry. Events of
  // sources past the bound are still written.
  auto count = sourceCounts_.find(log);
  if (count == sourceCounts_.end()) {
    platform::HKEY key = nullptr;
    std::vector<std::string> names;
    if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, std::string(platform::kEventLogKey) + "\\" + log,
                             platform::KEY_READ, &key) == platform::kOk) {
      platform::RegEnumKeys(key, &names);
      platform::RegCloseKey(key);
    }
    count = sourceCounts_.emplace(log, names.size()).first;
  }
  if (count->second >= maxSources_) {
    if (count->second++ == maxSources_)
      vlZTLog_Message(2, 0, nullptr, kModule, "EnsureSource", "ssss", "The log ", log,
                      " holds " + std::to_string(maxSources_), " sources; further sources are not registered");
    return;
  }
  ++count->second;
  if ((rc = platform::AddEventSource(log, source, genericFile_, "")) != platform::kOk)
    vlZTLog_Message(2, 0, nullptr, kModule, "EnsureSource", "ssssss", "Cannot register the source ", source,
                    " under the log ", log, ": ", ErrorText(rc));
}

platform::HEVENTSOURCE JournalBridge::HandleFor(const std::string& log) {
  auto it = handles_.find(log);
  if (it != handles_.end()) return it->second;
  platform::HEVENTSOURCE handle = nullptr;
  long rc = platform::RegisterEventSourceInLog(log, kBridgeSource, &handle);
  if (rc != platform::kOk) {
    Fail("HandleFor", "Cannot open the event log " + log + " for writing: " + ErrorText(rc));
    return nullptr;
  }
  handles_[log] = handle;
  return handle;
}

int JournalBridge::FindWritten(const std::string& log, const std::set<std::string>& wanted,
                               std::set<std::string>* found) {
  platform::HEVENTLOG h = nullptr;
  long rc = platform::OpenEventLog(log, &h);
  if (rc == platform::kErrorFileNotFound) return 1;  // deleted since: none of it is there
  if (rc != platform::kOk) return Fail("FindWritten", "Cannot open the event log " + log + ": " + ErrorText(rc));
  std::vector<char> buffer(256 * 1024);
  platform::EventLogEntry e;
  while (true) {
    uint32_t got = 0, needed = 0;
    rc = platform::ReadEventLog(h, platform::EVENTLOG_SEQUENTIAL_READ | platform::EVENTLOG_FORWARDS_READ, 0,
                                buffer.data(), static_cast<uint32_t>(buffer.size()), &got, &needed);
    if (rc == platform::kErrorInsufficientBuffer) {
      buffer.resize(needed);
      continue;
    }
    if (rc != platform::kOk) break;
    for (uint32_t at = 0; at < got;) {
      uint32_t length = platform::DecodeEventLogRecord(buffer.data() + at, got - at, &e);
      if (!length) {
        rc = platform::kErrorLogFileDamaged;
        break;
      }
      at += length;
      if (!e.data.empty() && wanted.count(e.data)) found->insert(e.data);
    }
    if (rc != platform::kOk) break;
  }
  platform::CloseEventLog(h);
  if (rc != platform::kErrorHandleEof)
    return Fail("FindWritten", "Cannot read the event log " + log + ": " + ErrorText(rc));
  return 1;
}

}  // namespace vlzt::journal
