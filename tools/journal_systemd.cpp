// tools/journal_systemd.cpp
// Only this file sees libsystemd.
#include "tools/journal_systemd.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vlzt::journal {
namespace {

// libsystemd returns negative errno values, so -rc is the errno to describe; for example, -2 is
// described as strerror(2).
std::string Why(const char* call, int rc) { return std::string(call) + ": " + std::strerror(-rc); }

}  // namespace

// Keeps the sd_journal handle out of the header, so only this file depends on libsystemd.
struct SystemdJournalInput::Reader {
  sd_journal* journal = nullptr;
};

// Only tests that the socket path exists, not that anything listens on it.
bool JournalIsReachable() { return access("/run/systemd/journal/socket", F_OK) == 0; }

std::unique_ptr<SystemdJournalInput> SystemdJournalInput::Open(std::string* error) {
  // The reader is owned by nothing until the input object is built, hence the explicit delete on
  // failure.
  auto* reader = new Reader;
  int rc = sd_journal_open(&reader->journal, SD_JOURNAL_LOCAL_ONLY);
  if (rc < 0) {
    delete reader;
    if (error) *error = Why("sd_journal_open", rc);
    return nullptr;
  }
  // Fields longer than 64 KiB are returned cut to that size by sd_journal_enumerate_data.
  sd_journal_set_data_threshold(reader->journal, 64 * 1024);
  return std::unique_ptr<SystemdJournalInput>(new SystemdJournalInput(reader));
}

SystemdJournalInput::~SystemdJournalInput() {
  sd_journal_close(reader_->journal);
  delete reader_;
}

// `skipCursor_` is cleared only once a step lands on an entry, so if nothing follows yet the skip
// still applies on a later call.
JournalInput::Read SystemdJournalInput::Next(JournalEntry* entry, std::string* cursor) {
  sd_journal* j = reader_->journal;
  int rc = sd_journal_next(j);
  if (rc > 0 && !skipCursor_.empty()) {
    // The first step after a seek lands on the entry of the cursor when it is still there.
    bool same = sd_journal_test_cursor(j, skipCursor_.c_str()) > 0;
    skipCursor_.clear();
    if (same) rc = sd_journal_next(j);
  }
  if (rc == 0) return Read::kNone;
  if (rc < 0) {
    error_ = Why("sd_journal_next", rc);
    return Read::kFailed;
  }
  entry->fields.clear();
  const void* data;
  size_t length;
  sd_journal_restart_data(j);
  // Each item is "NAME=value"; items without '=' are skipped, and the value is copied by length,
  // so zero bytes in it are kept.
  while ((rc = sd_journal_enumerate_data(j, &data, &length)) > 0) {
    const char* text = static_cast<const char*>(data);
    const void* eq = std::memchr(text, '=', length);
    if (!eq) continue;
    size_t nameLength = static_cast<size_t>(static_cast<const char*>(eq) - text);
    entry->Add(std::string(text, nameLength), std::string(text + nameLength + 1, length - nameLength - 1));
  }
  uint64_t usec = 0;
  // Added under the name MapJournalEntry falls back to when _SOURCE_REALTIME_TIMESTAMP is missing.
  if (sd_journal_get_realtime_usec(j, &usec) >= 0) entry->Add("__REALTIME_TIMESTAMP", std::to_string(usec));
  char* c = nullptr;
  // Failing here returns kFailed even though `entry` is already filled, and `position_` stays at
  // the previous entry.
  if ((rc = sd_journal_get_cursor(j, &c)) < 0) {
    error_ = Why("sd_journal_get_cursor", rc);
    return Read::kFailed;
  }
  *cursor = c;
  std::free(c);
  position_ = *cursor;
  return Read::kEntry;
}

// `position_` is cleared first, so a failed seek leaves no stale position.
int SystemdJournalInput::SeekAfter(const std::string& cursor) {
  sd_journal* j = reader_->journal;
  int rc;
  position_.clear();
  if (cursor.empty()) {
    // After the newest entry: step onto it so that the next step goes past it.
    if ((rc = sd_journal_seek_tail(j)) < 0) {
      error_ = Why("sd_journal_seek_tail", rc);
      return 0;
    }
    // On an empty journal nothing is stepped onto and the position stays empty.
    if (sd_journal_previous(j) > 0) {
      char* c = nullptr;
      if (sd_journal_get_cursor(j, &c) >= 0) {
        position_ = c;
        std::free(c);
      }
    }
    return 1;
  }
  if ((rc = sd_journal_seek_cursor(j, cursor.c_str())) < 0) {
    error_ = Why("sd_journal_seek_cursor", rc);
    return 0;
  }
  // seek_cursor places the reader so that the next step lands on that entry if it still exists;
  // Next skips it once.
  skipCursor_ = cursor;
  position_ = cursor;
  return 1;
}

int SystemdJournalInput::WaitHandle() {
  int fd = sd_journal_get_fd(reader_->journal);
  return fd < 0 ? -1 : fd;
}

// The return value of sd_journal_process is ignored here.
void SystemdJournalInput::Acknowledge() { sd_journal_process(reader_->journal); }

}  // namespace vlzt::journal
