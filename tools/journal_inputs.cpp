// tools/journal_inputs.cpp
// Both inputs read by position and keep only the part not yet given out, so an entry or a
// line is taken whole or waits for the rest.
#include "tools/journal_inputs.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "support/vlZTLog.h"

namespace vlzt::journal {
namespace {

// Strips the trailing CR and LF that system messages often end with, and falls back to "error"
// when no text is left; for example "No such file\n" with code 2 becomes "No such file (error 2)".
std::string CodeText(uint32_t code) {
  std::string text = platform::SystemErrorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return (text.empty() ? "error" : text) + " (error " + std::to_string(code) + ")";
}

// Accepts only plain decimal digits, with no sign or blanks, and leading zeros are allowed. The
// empty string and anything over 20 characters are refused.
bool ParseUnsigned(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // If a digit would carry the value past 64 bits, the wrapped result divided by 10 no longer
    // equals v, so the text is refused instead of giving a wrong number.
    if (next / 10 != v) return false;
    v = next;
  }
  *out = v;
  return true;
}

// `count` digits at `at` of `s` as a number, or -1.
int Digits(const std::string& s, size_t at, size_t count) {
  if (at + count > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The month is matched case-sensitively against these three-letter names, and its index is the
// tm_mon value.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mmm dd hh:mm:ss" at `at`: seconds since 1970, local time, in the year that puts it
// not more than a day ahead of `now`; -1 when it is not one.
int64_t TraditionalTime(const std::string& s, size_t at, std::time_t now) {
  // The separators are checked at fixed places, and the day may be space-padded: in "Mar  5
  // 10:00:00" the character at at+4 is a blank, so the single digit at at+5 is read.
  if (at + 15 > s.size() || s[at + 3] != ' ' || s[at + 6] != ' ' || s[at + 9] != ':' || s[at + 12] != ':') return -1;
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (s.compare(at, 3, kMonths[m]) == 0) month = m;
  int day = s[at + 4] == ' ' ? Digits(s, at + 5, 1) : Digits(s, at + 4, 2);
  int hour = Digits(s, at + 7, 2), minute = Digits(s, at + 10, 2), second = Digits(s, at + 13, 2);
  if (month < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60)
    return -1;
  std::tm today{};
  localtime_r(&now, &today);
  // Tries this year first, then last year. For example, a "Dec 31 23:59:59" line read on the first
  // of January would be most of a year ahead this year, so it is dated last year.
  for (int year = today.tm_year; year >= today.tm_year - 1; --year) {
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Setting tm_isdst to -1 leaves mktime to decide whether daylight saving time was in effect at
    // that local time.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    if (t != -1 && t <= now + 86400) return t;
  }
  return -1;
}

// "YYYY-MM-DDThh:mm:ss[.frac](Z|+hh:mm|-hh:mm)" at `at`: microseconds since 1970 and the
// length taken, or -1.
int64_t Rfc3339Time(const std::string& s, size_t at, size_t* length) {
  int year = Digits(s, at, 4), month = Digits(s, at + 5, 2), day = Digits(s, at + 8, 2);
  int hour = Digits(s, at + 11, 2), minute = Digits(s, at + 14, 2), second = Digits(s, at + 17, 2);
  // The ranges are tested before the separators. A successful seconds field proves that at+19
  // characters exist, so the separator indexing stays inside s.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || s[at + 4] != '-' || s[at + 7] != '-' ||
      (s[at + 10] != 'T' && s[at + 10] != ' ') || s[at + 13] != ':' || s[at + 16] != ':')
    return -1;
  size_t p = at + 19;
  int64_t micro = 0;
  if (p < s.size() && s[p] == '.') {
    int64_t scale = 100000;
    // After six digits the scale reaches 0, so further digits add nothing: ".5" gives 500000 and
    // ".123456789" gives 123456.
    for (++p; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
      micro += (s[p] - '0') * scale;
      scale /= 10;
    }
  }
  int64_t offset = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    // A zone is taken only as "+hh:mm" or "-hh:mm". Anything other than that or 'Z' makes the
    // whole time unusable.
    int oh = Digits(s, p + 1, 2), om = Digits(s, p + 4, 2);
    if (oh < 0 || om < 0 || p + 3 >= s.size() || s[p + 3] != ':') return -1;
    offset = (s[p] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    p += 6;
  } else {
    return -1;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, and subtracting the offset turns local to UTC. For example,
  // 12:00+02:00 has an offset of 7200 and lands on 10:00Z.
  int64_t t = static_cast<int64_t>(timegm(&tm)) - offset;
  *length = p - at;
  return t < 0 ? -1 : t * 1000000 + micro;
}

}  // namespace

// --- Export streams ---------------------------------------------------------------------

int ExportFileInput::OpenAt(uint64_t offset) {
  // Each open starts a new read with an empty buffer, and bufferAt_ makes every later file offset
  // absolute from `offset`.
  uint32_t code = 0;
  file_ = platform::ReadOnlyFile::Open(path_, &code);
  if (!file_) {
    error_ = path_ + ": " + CodeText(code);
    return 0;
  }
  buffer_.clear();
  used_ = 0;
  bufferAt_ = offset;
  atEnd_ = false;
  return 1;
}

JournalInput::Read ExportFileInput::Next(JournalEntry* entry, std::string* cursor) {
  if (!file_) {
    if (error_.empty()) error_ = path_ + " is not open";
    return Read::kFailed;
  }
  while (true) {
    std::string_view rest(buffer_.data() + used_, buffer_.size() - used_);
    size_t consumed = 0;
    std::string why;
    ExportParse r = ParseExportEntry(rest, atEnd_, entry, &consumed, &why);
    // Without a usable __CURSOR, the cursor is the absolute byte just after the entry, which
    // SeekAfter can reopen at directly.
    if (r == ExportParse::kEntry) {
      used_ += consumed;
      const std::string* c = entry->Find("__CURSOR");
      *cursor = c && IsUsableCursor(*c) ? *c : "offset:" + std::to_string(bufferAt_ + used_);
      // Position then reports the cursor last given out.
      position_ = *cursor;
      return Read::kEntry;
    }
    if (r == ExportParse::kMalformed) {
      // The byte is given as a file offset, not an offset into the buffer.
      error_ = "not a journal export stream at byte " + std::to_string(bufferAt_ + used_ + consumed) + ": " + why;
      return Read::kFailed;
    }
    used_ += consumed;
    // atEnd_ is cleared only by OpenAt, so once the end is reached every later call gives kNone.
    if (atEnd_) return Read::kNone;
    // The parsed prefix is dropped before reading more. Moving bufferAt_ along with it keeps
    // cursors and error offsets absolute.
    if (used_ > 0) {
      buffer_.erase(0, used_);
      bufferAt_ += used_;
      used_ = 0;
    }
    // Grows with an entry larger than a chunk, so that no entry is parsed more than a few
    // times over.
    size_t chunk = std::max<size_t>(1u << 20, buffer_.size());
    size_t had = buffer_.size();
    buffer_.resize(had + chunk);
    int64_t n = file_->ReadAt(bufferAt_ + had, buffer_.data() + had, chunk);
    // The buffer is cut back to what was actually read, even on failure. A read of 0 bytes sets
    // atEnd_, and the loop then parses once more so that a last entry without its blank line is
    // taken.
    buffer_.resize(had + static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n < 0) {
      error_ = path_ + ": " + CodeText(platform::ErrorFromErrno(errno));
      return Read::kFailed;
    }
    if (n == 0) atEnd_ = true;
  }
}

int ExportFileInput::SeekAfter(const std::string& cursor) {
  uint64_t offset = 0;
  // "offset:" cursors reopen at their byte without any scan. Any other cursor is searched for from
  // the start of the file, entry by entry.
  if (cursor.rfind("offset:", 0) == 0) {
    if (!ParseUnsigned(cursor.substr(7), &offset)) {
      error_ = "'" + cursor + "' is no position of an export file";
      return 0;
    }
    if (!OpenAt(offset)) return 0;
    position_ = cursor;
    return 1;
  }
  if (!OpenAt(0)) return 0;
  position_.clear();
  if (cursor.empty()) return 1;
  JournalEntry entry;
  std::string c;
  while (true) {
    Read r = Next(&entry, &c);
    if (r == Read::kFailed) return 0;
    if (r == Read::kNone) break;
    if (c == cursor) return 1;
  }
  // Not there: from the start.
  vlZTLog_Message(2, 0, nullptr, "vlzt-journal", "SeekAfter", "ssss", "The cursor ", cursor,
                  " is not in ", path_ + "; reading it from the start");
  position_.clear();
  return OpenAt(0);
}

// --- Syslog files -----------------------------------------------------------------------

JournalEntry ParseSyslogLine(const std::string& line, std::time_t now) {
  JournalEntry e;
  size_t at = 0;
  int pri = -1;
  // Up to three digits between '<' and '>' with a value of 0 to 191 are taken as the priority.
  // Anything else is left in place as part of the line.
  if (!line.empty() && line[0] == '<') {
    size_t close = line.find('>');
    if (close != std::string::npos && close >= 2 && close <= 4) {
      int v = Digits(line, 1, close - 1);
      if (v >= 0 && v <= 191) {
        pri = v;
        at = close + 1;
      }
    }
  }
  int64_t micro = -1;
  size_t timeLength = 0;
  int64_t t = TraditionalTime(line, at, now);
  if (t >= 0) {
    micro = t * 1000000;
    timeLength = 15;
  } else {
    micro = Rfc3339Time(line, at, &timeLength);
  }
  std::string identifier, pid, host;
  size_t messageAt = at;
  // Both the time and the host must end with a blank. Without a usable time the message starts
  // right after the priority. A time followed by no second blank keeps its timestamp but stays in
  // the message.
  if (micro >= 0 && at + timeLength < line.size() && line[at + timeLength] == ' ') {
    size_t hostAt = at + timeLength + 1;
    size_t hostEnd = line.find(' ', hostAt);
    if (hostEnd != std::string::npos && hostEnd > hostAt) {
      host = line.substr(hostAt, hostEnd - hostAt);
      messageAt = hostEnd + 1;
      // TAG[PID]: or TAG: ; anything else leaves the rest as the message.
      size_t tagEnd = messageAt;
      while (tagEnd < line.size() && line[tagEnd] != ':' && line[tagEnd] != '[' && line[tagEnd] != ' ') ++tagEnd;
      size_t after = tagEnd;
      std::string tagPid;
      if (after < line.size() && line[after] == '[') {
        size_t close = line.find(']', after);
        if (close != std::string::npos) {
          tagPid = line.substr(after + 1, close - after - 1);
          after = close + 1;
        }
      }
      // The tag is used only when a colon follows it, or follows its bracket. For "sshd[123]: hi"
      // this gives the identifier sshd, the pid 123 and the message "hi".
      if (tagEnd > messageAt && after < line.size() && line[after] == ':') {
        identifier = line.substr(messageAt, tagEnd - messageAt);
        pid = tagPid;
        messageAt = after + 1;
        if (messageAt < line.size() && line[messageAt] == ' ') ++messageAt;
      }
    }
  } else {
    micro = -1;
  }
  e.Add("MESSAGE", line.substr(std::min(messageAt, line.size())));
  if (!identifier.empty()) e.Add("SYSLOG_IDENTIFIER", identifier);
  uint64_t pidNumber = 0;
  // A bracket holding anything but digits is dropped rather than stored as _PID.
  if (!pid.empty() && ParseUnsigned(pid, &pidNumber)) e.Add("_PID", pid);
  if (!host.empty()) e.Add("_HOSTNAME", host);
  if (micro >= 0) e.Add("_SOURCE_REALTIME_TIMESTAMP", std::to_string(micro));
  if (pri >= 0) {
    // The priority splits into severity and facility: <34> gives PRIORITY 2 and SYSLOG_FACILITY 4.
    e.Add("PRIORITY", std::to_string(pri % 8));
    e.Add("SYSLOG_FACILITY", std::to_string(pri / 8));
  } else {
    e.Add("PRIORITY", "5");
    e.Add("SYSLOG_FACILITY", identifier == "kernel" ? "0" : "1");
  }
  return e;
}

int SyslogFileInput::Open(const std::string& path, uint64_t offset, bool atEnd) {
  // O_NOFOLLOW refuses the path when its last part is a symbolic link.
  fd_.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!fd_ || fstat(fd_.get(), &st) != 0) {
    uint32_t code = platform::ErrorFromErrno(errno);
    fd_.reset();
    error_ = path + ": " + CodeText(code);
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    fd_.reset();
    error_ = path + " is not a regular file";
    return 0;
  }
  // The device and inode are kept so that Next can tell a renamed file from the one at path_ now.
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // An offset beyond the file's size means the file was cut since, so reading restarts at 0.
  offset_ = atEnd ? size : (offset > size ? 0 : offset);
  pending_.clear();
  return 1;
}

// The cursor names the byte after the last line given out, not the bytes already read ahead into
// pending_.
std::string SyslogFileInput::Position() const {
  if (!fd_) return "";
  return "syslog:" + std::to_string(device_) + ":" + std::to_string(inode_) + ":" + std::to_string(offset_);
}

JournalInput::Read SyslogFileInput::Next(JournalEntry* entry, std::string* cursor) {
  if (!fd_) {
    // Not there when the bridge started, or between a rename and the new file.
    struct stat st;
    // A missing file is not a failure: kNone, and each later call looks again.
    if (stat(path_.c_str(), &st) != 0) return Read::kNone;
    if (!Open(path_, 0, false)) return Read::kFailed;
  }
  auto give = [&](size_t length, size_t taken) {
    *entry = ParseSyslogLine(pending_.substr(0, length), std::time(nullptr));
    pending_.erase(0, taken);
    offset_ += taken;
    *cursor = Position();
    return Read::kEntry;
  };
  while (true) {
    size_t nl = pending_.find('\n');
    // A line of up to kMaxLine bytes is given out with its line feed consumed. A longer line gives
    // a 65536-byte piece without any line feed, and the rest comes on later calls.
    if (nl != std::string::npos && nl <= kMaxLine) return give(nl, nl + 1);
    if (pending_.size() >= kMaxLine) return give(kMaxLine, kMaxLine);
    char buf[64 * 1024];
    // pread reads just past what pending_ holds and never moves a file position, so reads stay
    // consistent with offset_.
    ssize_t n = pread(fd_.get(), buf, sizeof buf, static_cast<off_t>(offset_ + pending_.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = path_ + ": " + CodeText(platform::ErrorFromErrno(errno));
      return Read::kFailed;
    }
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      continue;
    }
    // At the end of the file open: has it been rotated away or cut?
    struct stat st;
    // While path_ is briefly missing during a rotation, the old file stays open and the check is
    // repeated on the next call.
    if (stat(path_.c_str(), &st) != 0) return Read::kNone;
    if (static_cast<uint64_t>(st.st_dev) != device_ || static_cast<uint64_t>(st.st_ino) != inode_) {
      // Renamed: what is left of the old file is its last line, even without a line feed.
      if (!pending_.empty()) return give(pending_.size(), pending_.size());
      // Open clears pending_ and starts at byte 0 of the new file.
      if (!Open(path_, 0, false)) return Read::kFailed;
      continue;
    }
    // The file is now shorter than what was read from it, so it was cut in place. Any partial line
    // held in pending_ is dropped.
    if (static_cast<uint64_t>(st.st_size) < offset_ + pending_.size()) {
      // Cut in place: the new contents are read from the start.
      if (!Open(path_, 0, false)) return Read::kFailed;
      continue;
    }
    return Read::kNone;
  }
}

int SyslogFileInput::SeekAfter(const std::string& cursor) {
  if (cursor.empty()) {
    // A first run starts at the current end of the file. If the file does not exist, success is
    // still returned and Next opens it from the start once it appears.
    if (Open(path_, 0, true)) return 1;
    // A file not there yet is read from its start once it appears.
    fd_.reset();
    error_.clear();
    return 1;
  }
  uint64_t device = 0, inode = 0, offset = 0;
  std::vector<std::string> parts;
  // Splitting at every colon means a cursor with extra or empty parts fails the four-part check.
  for (size_t at = 0; at <= cursor.size();) {
    size_t colon = cursor.find(':', at);
    if (colon == std::string::npos) colon = cursor.size();
    parts.push_back(cursor.substr(at, colon - at));
    at = colon + 1;
  }
  if (parts.size() != 4 || parts[0] != "syslog" || !ParseUnsigned(parts[1], &device) ||
      !ParseUnsigned(parts[2], &inode) || !ParseUnsigned(parts[3], &offset)) {
    error_ = "'" + cursor + "' is no position of a syslog file";
    return 0;
  }
  // Opening PATH.1 lets Next read the rest of that file first. At its end the inode differs from
  // path_, so Next moves on to the new file.
  for (const std::string& path : {path_, path_ + ".1"}) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
        static_cast<uint64_t>(st.st_ino) == inode)
      return Open(path, offset, false);
  }
  vlZTLog_Message(2, 0, nullptr, "vlzt-journal", "SeekAfter", "sss", "The file last read was rotated away: ",
                  path_, " is read from its start, and lines written in between may be missing");
  if (Open(path_, 0, false)) return 1;
  fd_.reset();
  error_.clear();
  return 1;
}

int SyslogFileInput::WaitHandle() {
  if (!watch_) {
    size_t slash = path_.rfind('/');
    // The directory is watched rather than the file, so creations and renames of path_ are seen
    // too: "log" gives ".", and "/log" gives "/".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    platform::UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd || inotify_add_watch(fd.get(), dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                                           IN_ATTRIB | IN_CLOSE_WRITE) < 0)
      return -1;
    watch_ = std::move(fd);
  }
  return watch_.get();
}

void SyslogFileInput::Acknowledge() {
  if (!watch_) return;
  char buf[4096];
  // Reads and discards every queued event until the nonblocking read comes back empty, so the
  // descriptor stops reporting readable. The events themselves are not looked at.
  while (read(watch_.get(), buf, sizeof buf) > 0) {
  }
}

}  // namespace vlzt::journal
