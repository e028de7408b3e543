// platform/message_files.cpp
// Parsed files are shared through a small cache keyed by path and checked against the file's
// identity and times on every load, so an edited file is always read again.
#include "platform/message_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/environment.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace vlzt::platform {

namespace {

constexpr off_t kMaxFileSize = 16 * 1024 * 1024;
// When the cache is full it is emptied completely rather than losing one entry.
constexpr size_t kCacheEntries = 64;
// A file changed this recently may change again within the same timestamp tick, so it is
// not cached.
constexpr time_t kSettleSeconds = 2;

// A message for identifiers first through last, inclusive; each of its text lines ends in "\r\n".
struct Block {
  uint32_t first;
  uint32_t last;
  std::string text;
};

struct Parsed {
  std::vector<Block> blocks;                       // in file order
  std::unordered_map<uint32_t, size_t> single;     // first block of each single identifier
  std::vector<size_t> ranges;                      // blocks of more than one identifier

  // The earliest block in file order wins. best starts at blocks.size(), meaning none found.
  // ranges is in file order, so the scan stops at the first range not before best. For example,
  // with blocks 0 (1-10) and 1 (5), Find(5) gets 1 from single, then range 0 covers 5 and wins.
  const std::string* Find(uint32_t id) const {
    size_t best = blocks.size();
    auto it = single.find(id);
    if (it != single.end()) best = it->second;
    for (size_t i : ranges) {
      if (i >= best) break;
      if (blocks[i].first <= id && id <= blocks[i].last) {
        best = i;
        break;
      }
    }
    return best < blocks.size() ? &blocks[best].text : nullptr;
  }
};

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  int base = 10;
  size_t at = 0;
  // Decimal, or hex after "0x"; signs and blanks fail. "0x" alone is read as decimal and fails on
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after every digit, so value stays far inside uint64_t. "0xFFFFFFFF" passes;
    // "4294967296" fails.
    if (value > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// "MessageId=<a>[-<b>]"; false when the line is not one.
bool ParseMessageId(const std::string& line, uint32_t* first, uint32_t* last, bool* isHeader) {
  *isHeader = line.size() >= 9 && strncasecmp(line.c_str(), "MessageId", 9) == 0;
  // isHeader is set before any parsing, so Parse can tell a bad identifier from a line that is no
  // header. The prefix match ignores case, and "MessageIdX=1" counts as a bad header.
  if (!*isHeader) return false;
  std::string rest = Trim(line.substr(9));
  if (rest.empty() || rest[0] != '=') return false;
  rest = Trim(rest.substr(1));
  // The first dash splits a range, with blanks allowed around it: "0x10 - 0x1F" passes, "5-3"
  // fails.
  size_t dash = rest.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(rest, first)) return false;
    *last = *first;
    return true;
  }
  return ParseNumber(Trim(rest.substr(0, dash)), first) && ParseNumber(Trim(rest.substr(dash + 1)), last) &&
         *first <= *last;
}

// Outside a message only headers, blank lines and comments may appear. Inside one, lines are kept
// verbatim, and only a line that is exactly "." (after its carriage return is dropped) closes it.
long Parse(const std::string& content, Parsed* out, std::string* reason) {
  auto fail = [&](size_t line, const std::string& why) {
    if (reason) *reason = "line " + std::to_string(line) + ": " + why;
    return kMessageFileMalformed;
  };
  bool inBlock = false;
  size_t blockLine = 0;
  Block block{};
  size_t pos = 0, lineNo = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? content.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inBlock) {
      if (line == ".") {
        size_t index = out->blocks.size();
        // emplace keeps an existing entry, so for a repeated single identifier the earlier block
        // stays, matching Find's first-in-file rule.
        if (block.first == block.last) out->single.emplace(block.first, index);
        else out->ranges.push_back(index);
        out->blocks.push_back(std::move(block));
        block = Block{};
        inBlock = false;
      } else {
        block.text += line;
        // "Disk full" becomes "Disk full\r\n" whatever the file's own line ends were.
        block.text += "\r\n";
      }
      continue;
    }
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    bool isHeader;
    if (!ParseMessageId(trimmed, &block.first, &block.last, &isHeader))
      return fail(lineNo, isHeader ? "bad message identifier in \"" + trimmed + "\""
                                   : "expected MessageId=<number>, found \"" + trimmed + "\"");
    inBlock = true;
    blockLine = lineNo;
  }
  // Reports the line of the open header, not the end of the file.
  if (inBlock) return fail(blockLine, "the message has no closing line holding a single '.'");
  return kOk;
}

// The file's identity, size and both times; ctime also changes when only mtime is set back.
struct CacheEntry {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;
  std::shared_ptr<const Parsed> parsed;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Matches(const CacheEntry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && SameTime(e.mtime, st.st_mtim) &&
         SameTime(e.ctime, st.st_ctim);
}

// Guards g_cache only. Parsed values are immutable and shared through shared_ptr, so handles
// outlive a cleared cache.
std::mutex g_cacheMutex;
std::map<std::string, CacheEntry> g_cache;

long ErrorOf(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return 3;
    case EACCES: case EPERM: case EISDIR: return kErrorAccessDenied;
    default: return static_cast<long>(ErrorFromErrno(err));
  }
}

// Names are separated by ';', CR or LF, trimmed, and empty ones dropped: "a.msg; ;b.msg" gives two
// names.
std::vector<std::string> SplitFileList(const std::string& list) {
  std::vector<std::string> files;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";\r\n", start);
    std::string name = Trim(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!name.empty()) files.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return files;
}

// The text of a string value of the source's key, or "" when it has none.
std::string SourceValue(const std::string& key, const std::string& name) {
  RegValue v;
  // A missing key or value, or a type that is not a string, gives "".
  if (RegGetValue(HKEY_LOCAL_MACHINE, key, name, &v) != kOk) return "";
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return "";
  return RegDataString(v.data);
}

// Replaces every "%%<n>" of `message` by message n of `file`; false when one is missing.
bool ReplaceFromParameterFile(HMESSAGEFILE file, std::string* message) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = message->find("%%", pos);
    if (at == std::string::npos) break;
    // "%%" followed by no digits, or by a number above 32 bits, is copied as written and the
    // search resumes after it.
    size_t digits = at + 2;
    while (digits < message->size() && (*message)[digits] >= '0' && (*message)[digits] <= '9') ++digits;
    uint32_t id;
    if (digits == at + 2 || !ParseNumber(message->substr(at + 2, digits - at - 2), &id)) {
      out.append(*message, pos, at + 2 - pos);
      pos = at + 2;
      continue;
    }
    std::string text;
    // Inserts are ignored, so a %1 in the parameter text stays as written. One missing identifier
    // fails the whole replacement, and the caller keeps its message.
    if (FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, file, id, {}, &text) != kOk)
      return false;
    // A parameter is a word or phrase inside a sentence, so its own line end goes.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    out.append(*message, pos, at - pos);
    out += text;
    // Scanning resumes in the original text, so replacement text is never searched for "%%" again.
    pos = digits;
  }
  out.append(*message, pos, std::string::npos);
  *message = out;
  return true;
}

}  // namespace

class MessageFile {
 public:
  // The handle shares the parsed data, so clearing the cache does not free it.
  explicit MessageFile(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}
  const Parsed& parsed() const { return *parsed_; }

 private:
  std::shared_ptr<const Parsed> parsed_;
};

long LoadMessageFile(const std::string& path, HMESSAGEFILE* out, std::string* reason) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  if (path.empty()) return kErrorFileNotFound;
  struct stat st;
  // stat comes first so a cache hit needs no open. The file is checked again with fstat after open
  // because the path may name another file by then.
  if (stat(path.c_str(), &st) != 0) return ErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end() && Matches(it->second, st)) {
      *out = new MessageFile(it->second.parsed);
      return kOk;
    }
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorOf(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  if (st.st_size > kMaxFileSize) {
    close(fd);
    if (reason) *reason = "the file is larger than 16 MiB";
    return kMessageFileMalformed;
  }
  std::string content(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // Short reads and EINTR are retried. A file that shrank ends at n == 0, and content is cut to
  // what was read.
  while (done < content.size()) {
    ssize_t n = read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return ErrorOf(err);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  content.resize(done);
  auto parsed = std::make_shared<Parsed>();
  long rc = Parse(content, parsed.get(), reason);
  if (rc != kOk) return rc;
  // st is the fstat of the opened file here. Only files untouched for kSettleSeconds and read in
  // full are cached; a file written one second ago is parsed on every load.
  if (std::time(nullptr) - st.st_mtim.tv_sec >= kSettleSeconds && done == static_cast<size_t>(st.st_size)) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (g_cache.size() >= kCacheEntries) g_cache.clear();
    // Later loads reuse the entry only while device, inode, size and both times all match the
    // path's stat.
    g_cache[path] = CacheEntry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, parsed};
  }
  *out = new MessageFile(std::move(parsed));
  return kOk;
}

void FreeMessageFile(HMESSAGEFILE file) { delete file; }

const std::string* FindMessageText(HMESSAGEFILE file, uint32_t id) {
  return file ? file->parsed().Find(id) : nullptr;
}

// With inserts {"disk", "5"}, "%1 is %2!d! full%n" gives "disk is 5 full\r\n".
std::string FormatMessageText(const std::string& text, const std::vector<std::string>* inserts) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      out += '%';
      break;
    }
    char d = text[i + 1];
    if (d >= '1' && d <= '9') {
      size_t j = i + 2;
      size_t number = static_cast<size_t>(d - '0');
      // At most two digits: "%123" is insert 12 followed by "3".
      if (j < n && text[j] >= '0' && text[j] <= '9') number = number * 10 + static_cast<size_t>(text[j++] - '0');
      if (j < n && text[j] == '!') {
        // A printf-style tail such as "!s!" or "!08lx!"; anything else leaves the '!'.
        size_t k = j + 1;
        while (k < n && k - j <= 12 && (std::isalnum(static_cast<unsigned char>(text[k])) ||
                                         std::strchr("-+#.*", text[k])))
          ++k;
        // The tail needs a closing '!' and at least one character between, so "%1!!" keeps "!!"
        // after the insert.
        if (k < n && text[k] == '!' && k > j + 1) j = k + 1;
      }
      // Without inserts, or with too few, the placeholder and its tail are kept: "%3" with two
      // inserts stays "%3".
      if (inserts && number <= inserts->size()) out += (*inserts)[number - 1];
      else out.append(text, i, j - i);
      i = j;
      continue;
    }
    switch (d) {
      case '0': return out;
      case 'n': out += "\r\n"; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      // These give the character itself, so "%%" gives "%" and "%." a dot; any other character
      // keeps both.
      case '%': case '.': case '!': case ' ': out += d; break;
      default: out += '%'; out += d; break;
    }
    i += 2;
  }
  return out;
}

long FormatMessage(uint32_t flags, HMESSAGEFILE file, uint32_t id, const std::vector<std::string>& inserts,
                   std::string* out) {
  if (!out || !(flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))) return kErrorInvalidParameter;
  const std::string* text = nullptr;
  std::string system;
  if (flags & FORMAT_MESSAGE_FROM_HMODULE) text = FindMessageText(file, id);
  // Module text comes first, and the system text for the id is the fallback. It is held in a local
  // so text stays valid.
  if (!text && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    system = SystemErrorText(id);
    if (!system.empty()) text = &system;
  }
  if (!text) return kErrorMessageNotFound;
  *out = FormatMessageText(*text, (flags & FORMAT_MESSAGE_IGNORE_INSERTS) ? nullptr : &inserts);
  return kOk;
}

long FormatEventMessage(const std::string& log, const std::string& source, uint32_t eventId,
                        const std::vector<std::string>& strings, std::string* message, std::string* lastFile) {
  if (!message) return kErrorInvalidParameter;
  if (lastFile) lastFile->clear();
  std::string registered;
  long rc = FindEventLog(log, &registered);
  if (rc != kOk) return rc;
  if (!IsValidEventLogName(source)) return kErrorFileNotFound;
  const std::string key = std::string(kEventLogKey) + "\\" + registered + "\\" + source;
  std::vector<std::string> files = SplitFileList(SourceValue(key, "EventMessageFile"));
  if (files.empty()) return kErrorFileNotFound;
  bool found = false;
  for (const auto& name : files) {
    std::string path = ExpandEnvironmentStrings(name);
    // lastFile ends as the last path tried, so on failure it names the file where the search
    // stopped.
    if (lastFile) *lastFile = path;
    HMESSAGEFILE file;
    if (LoadMessageFile(path, &file) != kOk) continue;
    // FROM_SYSTEM is set too, so the first file that loads ends the search whenever
    // SystemErrorText has a text for the id, even if that file lacks it.
    found = FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, file, eventId, strings,
                          message) == kOk;
    FreeMessageFile(file);
    if (found) break;
  }
  if (!found) return kErrorMessageNotFound;
  // Parameter files are read only when "%%" remains after formatting.
  if (message->find("%%") == std::string::npos) return kOk;
  for (const auto& name : SplitFileList(SourceValue(key, "ParameterMessageFile"))) {
    HMESSAGEFILE file;
    if (LoadMessageFile(ExpandEnvironmentStrings(name), &file) != kOk) continue;
    std::string replaced = *message;
    bool done = ReplaceFromParameterFile(file, &replaced);
    FreeMessageFile(file);
    // The first parameter file that resolves every "%%" wins. If none does, the message keeps its
    // markers and kOk is still returned.
    if (done) {
      *message = replaced;
      break;
    }
  }
  return kOk;
}

long EnsureGenericMessageFile(std::string* path) {
  // Log folders are named in lower case, so this name never meets one.
  std::string dir = JoinPath(MachineRoot(), "eventlog");
  std::string file = JoinPath(dir, "Generic.msg");
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (path) *path = file;
    return kOk;
  }
  if (!MakeDirectories(dir)) return ErrorOf(errno);
  // One block covers every identifier and its text is "%1"; FormatMessageText turns it into the
  // event's first string plus "\r\n".
  if (uint32_t rc = WriteFileAtomically(file,
                                        "; Messages of event sources registered without a message file of their own:\n"
                                        "; the description given with the event is its message.\n"
                                        "MessageId=0-0xFFFFFFFF\n"
                                        "%1\n"
                                        ".\n");
      rc != 0)
    return static_cast<long>(rc);
  if (path) *path = file;
  return kOk;
}

}  // namespace vlzt::platform
