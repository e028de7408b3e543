// platform/messenger.cpp
#include "platform/messenger.h"

#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vlzt::platform {
namespace {

constexpr const char* kSpoolFolder = "messenger";
constexpr const char* kSpoolFile = "spool";
constexpr std::string_view kTag = "MESSAGE";
// Header lines are short: two names of at most kMaxNetMessageName bytes, each byte at most
// three characters, and a few numbers.
constexpr size_t kMaxHeaderLine = 4096;
// How long a sender waits for another sender to finish its append.
constexpr auto kLockPatience = std::chrono::seconds(5);
// How long all terminals of one message may take together.
constexpr auto kTerminalPatience = std::chrono::seconds(1);
// A terminal shows at most this much of a message; the spool keeps all of it.
constexpr size_t kTerminalTextLimit = 64 * 1024;
// utmp is a few hundred bytes per session.
constexpr size_t kMaxUtmpBytes = 8 * 1024 * 1024;

// Error codes for the errno values of opening and writing the spool.
uint32_t SpoolError(int err) {
  switch (err) {
    case ELOOP:   // the spool is a symbolic link: never followed
    case EISDIR:
    case ENXIO:   // a FIFO or socket in its place
      return kErrorAccessDenied;
    case EFBIG:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return ErrorFromErrno(err);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A recipient name must stay a name: it may select a computer or an account, never a file.
bool IsPlainName(const std::string& name) {
  return name.size() <= kMaxNetMessageName && IsSafePathComponent(name) &&
         name.find("..") == std::string::npos;
}

std::string StripBackslashes(const std::string& name) {
  size_t at = name.find_first_not_of('\\');
  return at == std::string::npos ? "" : name.substr(at);
}

// Names in the header: anything that could end a field or the line is escaped.
std::string EncodeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c > '~' || c == '%' || c == '=') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool DecodeName(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]);
    int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool ParseNumber(std::string_view text, bool allowSign, int64_t* out) {
  bool negative = false;
  if (allowSign && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = negative ? -value : value;
  return true;
}

std::string Header(int64_t time, const std::string& from, const std::string& to, size_t length) {
  return std::string(kTag) + " time=" + std::to_string(time) + " from=" + EncodeName(from) +
         " to=" + EncodeName(to) + " length=" + std::to_string(length) + "\n";
}

// Parses a header line (without its line feed) into `m` (text left empty) and `length`.
bool ParseHeader(std::string_view line, NetMessage* m, uint64_t* length) {
  const char* keys[] = {"time=", "from=", "to=", "length="};
  if (line.substr(0, kTag.size() + 1) != std::string(kTag) + " ") return false;
  line.remove_prefix(kTag.size() + 1);
  std::string_view fields[4];
  for (int i = 0; i < 4; ++i) {
    size_t space = line.find(' ');
    std::string_view field = line.substr(0, space);
    std::string_view key = keys[i];
    if (field.substr(0, key.size()) != key) return false;
    fields[i] = field.substr(key.size());
    if (i < 3 && space == std::string_view::npos) return false;
    if (i == 3 && space != std::string_view::npos) return false;
    if (space != std::string_view::npos) line.remove_prefix(space + 1);
  }
  int64_t n = 0;
  if (!ParseNumber(fields[0], true, &m->time)) return false;
  if (!DecodeName(fields[1], &m->from) || !DecodeName(fields[2], &m->to)) return false;
  if (!ParseNumber(fields[3], false, &n) || static_cast<uint64_t>(n) > kMaxNetMessageBytes) return false;
  *length = static_cast<uint64_t>(n);
  return true;
}

// Waits for the spool's lock, a little at a time, so that a process that holds it forever
// cannot hold the sender up forever.
bool LockSpool(int fd) {
  const auto end = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= end) {
      errno = EBUSY;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

uint32_t AppendRecord(const std::string& root, const std::string& record) {
  const std::string folder = JoinPath(root, kSpoolFolder);
  if (!MakeDirectories(folder)) return SpoolError(errno == 0 ? EACCES : errno);
  const std::string spool = JoinPath(folder, kSpoolFile);
  UniqueFd fd(open(spool.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd) return SpoolError(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return SpoolError(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (!LockSpool(fd.get())) return errno == EBUSY ? kErrorBusy : SpoolError(errno);
  // The size under the lock is where this record starts; a failed append is cut off there,
  // so a full disk leaves no half record behind.
  if (fstat(fd.get(), &st) != 0) return SpoolError(errno);
  if (!WriteFull(fd.get(), record.data(), record.size())) {
    int err = errno;
    while (ftruncate(fd.get(), st.st_size) != 0 && errno == EINTR) {
    }
    return SpoolError(err);
  }
  return kOk;  // closing the descriptor releases the lock
}

// --- Terminals ---------------------------------------------------------------------------

// The uid of local account `name`; tries the name in lower case as well, as account names
// are given without regard to case elsewhere.
bool FindAccount(const std::string& name, uid_t* uid) {
  std::vector<char> buffer(16384);
  for (const std::string& candidate : {name, ToLowerAscii(name)}) {
    passwd pw{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwnam_r(candidate.c_str(), &pw, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
      buffer.resize(buffer.size() * 2);
    if (rc == 0 && found) {
      *uid = found->pw_uid;
      return true;
    }
  }
  return false;
}

std::string FixedField(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The terminals (paths below /dev) of the logged-on sessions of `user`. The session list is
// read from the file directly, as the library's reader is not safe for several threads.
std::vector<std::string> TerminalsOf(const std::string& user) {
  const char* custom = std::getenv("VLZT_TEST_UTMP");  // tests point this at a file of their own
  std::string sessions;
  if (ReadWholeFile(custom && *custom ? custom : _PATH_UTMPX, sessions, kMaxUtmpBytes) != kOk) return {};
  std::vector<std::string> lines;
  for (size_t at = 0; at + sizeof(utmpx) <= sessions.size(); at += sizeof(utmpx)) {
    utmpx u;
    std::memcpy(&u, sessions.data() + at, sizeof u);
    if (u.ut_type != USER_PROCESS) continue;
    std::string who = FixedField(u.ut_user, sizeof u.ut_user);
    if (who != user && who != ToLowerAscii(user)) continue;
    std::string line = FixedField(u.ut_line, sizeof u.ut_line);
    if (!IsSafeRelativePath(line)) continue;
    std::string path = "/dev/" + line;
    if (std::find(lines.begin(), lines.end(), path) == lines.end()) lines.push_back(path);
  }
  return lines;
}

// Opens `path` for a message to the account `uid`: only a terminal of that account that
// accepts messages, and never as this process's controlling terminal.
UniqueFd OpenTerminal(const std::string& path, uid_t uid) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fd;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_uid != uid || !(st.st_mode & S_IWGRP))
    fd.reset();
  return fd;
}

// Writes `bytes` to every terminal of `fds` at once, without ever blocking, and gives up
// on those not done when the patience is used up.
void WriteToTerminals(std::vector<UniqueFd>& fds, const std::string& bytes) {
  const auto end = std::chrono::steady_clock::now() + kTerminalPatience;
  std::vector<size_t> done(fds.size(), 0);
  std::vector<bool> finished(fds.size(), false);
  while (true) {
    std::vector<pollfd> waiting;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds.size(); ++i) {
      while (!finished[i]) {
        ssize_t n = write(fds[i].get(), bytes.data() + done[i], bytes.size() - done[i]);
        if (n > 0) {
          done[i] += static_cast<size_t>(n);
          finished[i] = done[i] == bytes.size();
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          waiting.push_back({fds[i].get(), POLLOUT, 0});
          which.push_back(i);
          break;
        } else {
          finished[i] = true;  // hung up or failed: nothing more to do there
        }
      }
    }
    if (waiting.empty()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return;
    for (size_t k = 0; k < waiting.size(); ++k)
      if (waiting[k].revents & (POLLERR | POLLHUP | POLLNVAL)) finished[which[k]] = true;
  }
}

std::string LocalTimeText(int64_t t) {
  std::tm tm = LocalTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// What a terminal shows: a bell and a line naming sender and time, then the text with line
// ends a terminal in raw mode shows right too.
std::string TerminalText(int64_t time, const std::string& from, const std::string& to, std::string_view text) {
  std::string shown = PrintableMessageText(text.substr(0, kTerminalTextLimit));
  std::string out = "\r\n\a" + PrintableMessageText("Message from " + from + " to " + to + " on " +
                                                    LocalTimeText(time) + " ...") +
                    "\r\n";
  for (char c : shown) {
    if (c == '\n') out += '\r';
    out += c;
  }
  if (text.size() > kTerminalTextLimit)
    out += "\r\n[" + std::to_string(text.size() - kTerminalTextLimit) + " more bytes: see vlmsg show]";
  out += "\r\n";
  return out;
}

void ShowOnTerminals(uid_t uid, const std::string& user, const std::string& bytes) {
  std::vector<UniqueFd> fds;
  for (const std::string& path : TerminalsOf(user)) {
    UniqueFd fd = OpenTerminal(path, uid);
    if (fd) fds.push_back(std::move(fd));
  }
  if (!fds.empty()) WriteToTerminals(fds, bytes);
}

// Length of the UTF-8 character at `s[i]` when it is complete, well formed and printable
// (no C1 control); 0 otherwise.
size_t PrintableUtf8(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return n;
}

}  // namespace

std::string MessengerSpoolPath(const std::string& root) {
  return JoinPath(JoinPath(root, kSpoolFolder), kSpoolFile);
}

uint32_t NetMessageBufferSend(const std::string& server, const std::string& recipient,
                              std::string_view text) {
  // The sending computer.
  const std::string local = ComputerName();
  std::string from = StripBackslashes(server);
  std::string fromRoot;
  if (from.empty() || from == "." || EqualsIgnoreCase(from, local)) {
    from = local;
    fromRoot = MachineRoot();
  } else {
    fromRoot = RootOfComputer(from);
    if (fromRoot.empty() || !IsDirectory(fromRoot)) return kErrorBadNetPath;
  }

  if (!IsPlainName(recipient)) return kErrorNameNotFound;
  if (text.size() > kMaxNetMessageBytes) return kErrorInvalidParameter;

  // A computer by name, else an account of this computer.
  std::string targetRoot = EqualsIgnoreCase(recipient, from) ? fromRoot : RootOfComputer(recipient);
  uid_t uid = 0;
  bool isUser = false;
  if (targetRoot.empty()) {
    if (!FindAccount(recipient, &uid)) return kErrorNameNotFound;
    isUser = true;
    targetRoot = fromRoot;
  } else if (!IsDirectory(targetRoot)) {
    return kErrorNameNotFound;  // a computer of the map that is not there
  }

  const int64_t now = CurrentTime();
  std::string record = Header(now, from, recipient, text.size());
  record.append(text);
  record += '\n';
  if (uint32_t rc = AppendRecord(targetRoot, record); rc != kOk) return rc;
  if (isUser) ShowOnTerminals(uid, recipient, TerminalText(now, from, recipient, text));
  return kOk;
}

uint32_t ReadNetMessages(const std::string& spool, uint64_t* offset,
                         const std::function<void(const NetMessage&)>& each, uint64_t* skipped) {
  uint32_t error = 0;
  std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::Open(spool, &error);
  if (!file) return error == kErrorFileNotFound || error == kErrorPathNotFound ? kOk : error;
  const int64_t size = file->Size();
  if (size < 0) return kErrorAccessDenied;
  const uint64_t end = static_cast<uint64_t>(size);
  if (*offset > end) *offset = 0;

  std::string chunk(kMaxHeaderLine, '\0');
  // Skips to the next header after `*offset`; false when there is none yet. A torn record
  // is followed directly by the next header, so headers are looked for anywhere.
  auto resync = [&]() {
    const std::string marker = std::string(kTag) + " time=";
    uint64_t at = *offset + 1;
    std::string window;
    while (at < end) {
      int64_t n = file->ReadAt(at, chunk.data(), chunk.size());
      if (n <= 0) return false;
      window.assign(chunk.data(), static_cast<size_t>(n));
      size_t hit = window.find(marker);
      if (hit != std::string::npos) {
        uint64_t next = at + hit;
        if (skipped) *skipped += next - *offset;
        *offset = next;
        return true;
      }
      // Keep the tail, so a marker across the chunk boundary is still found.
      uint64_t advance = static_cast<uint64_t>(n) > marker.size() ? static_cast<uint64_t>(n) - marker.size() : 1;
      at += advance;
    }
    return false;
  };

  while (*offset < end) {
    int64_t n = file->ReadAt(*offset, chunk.data(), static_cast<size_t>(std::min<uint64_t>(kMaxHeaderLine, end - *offset)));
    if (n < 0) return ErrorFromErrno(errno);
    std::string_view head(chunk.data(), static_cast<size_t>(n));
    size_t lineEnd = head.find('\n');
    NetMessage m;
    uint64_t length = 0;
    if (lineEnd == std::string_view::npos) {
      if (static_cast<size_t>(n) < kMaxHeaderLine) return kOk;  // the end: a header still being written
      if (!resync()) return kOk;
      continue;
    }
    if (!ParseHeader(head.substr(0, lineEnd), &m, &length)) {
      if (!resync()) return kOk;
      continue;
    }
    const uint64_t textAt = *offset + lineEnd + 1;
    if (textAt + length + 1 > end) return kOk;  // still being written
    m.text.resize(static_cast<size_t>(length));
    int64_t got = m.text.empty() ? 0 : file->ReadAt(textAt, m.text.data(), m.text.size());
    char last = 0;
    if (got != static_cast<int64_t>(length) || file->ReadAt(textAt + length, &last, 1) != 1 || last != '\n') {
      if (!resync()) return kOk;
      continue;
    }
    *offset = textAt + length + 1;
    each(m);
  }
  return kOk;
}

std::string PrintableMessageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += c == 0x7F ? '?' : static_cast<char>(c + '@');
      ++i;
    } else if (size_t n = PrintableUtf8(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

}  // namespace vlzt::platform
