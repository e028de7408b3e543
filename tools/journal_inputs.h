// tools/journal_inputs.h
// Inputs of the journal bridge that need no journal: a journal export stream saved in a
// file (journalctl -o export), and a syslog text file followed across its rotations.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/file.h"
#include "tools/journal_bridge.h"

namespace vlzt::journal {

// Reads the entries of an export stream in a file, oldest first, to its end. The cursor of
// an entry is its __CURSOR field, or "offset:N" (the byte after it) when it has none that
// can be used. A first run starts at the beginning of the file.
class ExportFileInput : public JournalInput {
 public:
  explicit ExportFileInput(std::string path) : path_(std::move(path)) {}
  Read Next(JournalEntry* entry, std::string* cursor) override;
  int SeekAfter(const std::string& cursor) override;
  std::string Position() const override { return position_; }
  std::string Name() const override { return "the export file " + path_; }

 private:
  int OpenAt(uint64_t offset);
  std::string path_;
  std::unique_ptr<platform::ReadOnlyFile> file_;
  std::string buffer_;
  size_t used_ = 0;            // bytes of buffer_ already parsed
  uint64_t bufferAt_ = 0;      // file offset of buffer_[0]
  bool atEnd_ = false;
  std::string position_;
};

// One line of a syslog file as journal fields: "[<PRI>]TIME HOST TAG[PID]: MESSAGE" with
// TIME as "Mmm dd hh:mm:ss" (local time, this year or the last) or RFC 3339. Gives
// MESSAGE, SYSLOG_IDENTIFIER, _PID, _HOSTNAME, _SOURCE_REALTIME_TIMESTAMP and, from <PRI>,
// PRIORITY and SYSLOG_FACILITY; without <PRI> a line is notice (5) of facility user, or
// of kern for the tag "kernel". A line it cannot take apart becomes the message as it is.
JournalEntry ParseSyslogLine(const std::string& line, std::time_t now);

// Follows a syslog file such as /var/log/syslog: whole lines only, across rotation by
// renaming (the rest of the old file is read first) and by truncation. The cursor of a line
// is "syslog:DEVICE:INODE:OFFSET", OFFSET the byte after it; a cursor whose file was
// renamed to PATH.1 is found there. A first run starts at the end of the file.
class SyslogFileInput : public JournalInput {
 public:
  explicit SyslogFileInput(std::string path) : path_(std::move(path)) {}
  Read Next(JournalEntry* entry, std::string* cursor) override;
  int SeekAfter(const std::string& cursor) override;
  std::string Position() const override;
  int WaitHandle() override;
  void Acknowledge() override;
  std::string Name() const override { return "the syslog file " + path_; }

  // Lines longer than this are cut into pieces of this size.
  static constexpr size_t kMaxLine = 64 * 1024;

 private:
  int Open(const std::string& path, uint64_t offset, bool atEnd);
  // Moves to the file now at path_ when the one open was rotated away or cut; true when
  // it moved.
  bool FollowRotation();
  std::string path_;
  platform::UniqueFd fd_;
  uint64_t device_ = 0, inode_ = 0;
  uint64_t offset_ = 0;        // the byte after the last line given out
  std::string pending_;        // bytes read after offset_, no whole line yet
  platform::UniqueFd watch_;
};

}  // namespace vlzt::journal
