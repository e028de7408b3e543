// platform/profile.cpp
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file.h"

namespace vlzt::platform {
namespace {

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Drops spaces, tabs and carriage returns at both ends; a line holding only these gives "", which
// is how the writers tell blank lines apart. Example: " a=1\r" becomes "a=1".
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// One line of the file, classified; `text` is the line as stored, without its line end.
struct Line {
  // kOther covers blank lines, ';' comments, '[' lines without ']' and lines without '=' or
  // starting with '='; they are kept in `text` and written back but never read.
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string text;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed and unquoted
};

// `text` keeps the raw line, so Render writes every unchanged line back byte for byte. Example: "
// Name = 'x y' " gives kKey, name "Name" and value "x y".
Line Classify(const std::string& text) {
  Line line;
  line.text = text;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string::npos) return line;
    line.kind = Line::kSection;
    // Anything after the first ']' is ignored: "[ Main ] ;c" names the section "Main".
    line.name = Trim(t.substr(1, close - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos || eq == 0) return line;
  line.kind = Line::kKey;
  line.name = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  // Only a matching pair is stripped: 'a" keeps both quotes, and a value of one quote character is
  // kept as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  line.value = v;
  return line;
}

struct Parsed {
  std::vector<Line> lines;
  // Set from the first line alone; Render then uses that line end for every line.
  bool crlf = false;
  bool finalNewline = true;
};

bool ReadWhole(const std::string& file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

// Splits at '\n' and drops one '\r' per line. Example: "a\r\nb" gives lines "a" and "b", crlf true
// and finalNewline false. Empty text gives no lines, and a final '\n' adds no empty line because
// the loop stops at the text's end.
Parsed Parse(const std::string& text) {
  Parsed p;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string raw = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
      if (first) p.crlf = true;
    }
    first = false;
    p.lines.push_back(Classify(raw));
    if (nl == std::string::npos) {
      p.finalNewline = false;
      break;
    }
    start = nl + 1;
  }
  return p;
}

// A missing or unreadable file loads as no lines, so every lookup falls back to its default.
Parsed Load(const std::string& file) {
  std::string text;
  if (!ReadWhole(file, &text)) return Parsed{};
  return Parse(text);
}

// Index of the first header of `section`, or -1.
long FindSection(const Parsed& p, const char* section) {
  // Only the first header with the name counts; keys under a later header with the same name are
  // never found.
  for (size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].kind == Line::kSection && SameName(p.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// One past the last line of the section that starts at `header`.
size_t SectionEnd(const Parsed& p, size_t header) {
  // Comments and blank lines up to the next header belong to the section.
  size_t i = header + 1;
  while (i < p.lines.size() && p.lines[i].kind != Line::kSection) ++i;
  return i;
}

const Line* FindKey(const Parsed& p, const char* section, const char* key) {
  long s = FindSection(p, section);
  if (s < 0) return nullptr;
  // The first matching key in the section wins; later duplicates are ignored.
  for (size_t i = static_cast<size_t>(s) + 1, end = SectionEnd(p, s); i < end; ++i)
    if (p.lines[i].kind == Line::kKey && SameName(p.lines[i].name, key)) return &p.lines[i];
  return nullptr;
}

std::vector<std::string> SectionNames(const Parsed& p) {
  std::vector<std::string> names;
  for (const Line& l : p.lines)
    if (l.kind == Line::kSection) names.push_back(l.name);
  return names;
}

std::vector<std::string> KeyNames(const Parsed& p, const char* section) {
  std::vector<std::string> names;
  long s = FindSection(p, section);
  if (s >= 0)
    for (size_t i = static_cast<size_t>(s) + 1, end = SectionEnd(p, s); i < end; ++i)
      if (p.lines[i].kind == Line::kKey) names.push_back(p.lines[i].name);
  return names;
}

// Copies at most size - 1 characters and always terminates, so `size` must be at least 1. Example:
// "hello" with size 4 gives "hel" and returns 3.
uint32_t CopyText(const std::string& text, char* buffer, uint32_t size) {
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Each name is followed by a zero, and one more zero closes the list. Example: "a" and "bc" with
// size 10 give "a\0bc\0\0", and the result is 4.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  uint32_t used = 0;
  for (const std::string& name : names) {
    // The 2 reserves the name's zero and the closing zero. Example: "abc" with size 4 copies "ab",
    // sets the last two bytes to zero and returns 2.
    if (used + name.size() + 2 > size) {
      // Cut the last name so the list still ends in two zeros.
      if (used < size - 2) std::memcpy(buffer + used, name.data(), size - 2 - used);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + used, name.data(), name.size());
    used += static_cast<uint32_t>(name.size());
    buffer[used++] = '\0';
  }
  buffer[used] = '\0';
  // An empty list still gives two zeros, so a reader of the list stops at once.
  if (used == 0 && size > 1) buffer[1] = '\0';
  return used;
}

// Line ends inside a name or value would split it into other lines of the file.
std::string OneLine(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// Holds the lock of a file's folder, which serialises the writers of every process.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file) {
    size_t slash = file.find_last_of('/');
    // Examples: "a.ini" locks ".", "/a.ini" locks "/", and "/etc/x/a.ini" locks "/etc/x".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      // flock blocks until other holders let go; the loop retries only when a signal interrupts
      // the wait.
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the flock.
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Every line, the last one included, gets a line end, so a rewritten file always ends in one.
std::string Render(const Parsed& p) {
  std::string out;
  const char* eol = p.crlf ? "\r\n" : "\n";
  for (const Line& line : p.lines) {
    out += line.text;
    out += eol;
  }
  return out;
}

// A value as a number: leading blanks (already trimmed), an optional sign and decimal
// digits, capped at the largest int32_t; 0 when it does not start with a number.
int32_t ProfileNumber(const std::string& value) {
  const char* s = value.c_str();
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  int64_t n = 0;
  while (*s >= '0' && *s <= '9' && n <= INT32_MAX) n = n * 10 + (*s++ - '0');
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buffer, uint32_t size, const std::string& file) {
  if (!buffer || size == 0) return 0;
  Parsed p = Load(file);
  // A null section lists the section names whatever `key` holds.
  if (!section) return CopyList(SectionNames(p), buffer, size);
  if (!key) return CopyList(KeyNames(p, section), buffer, size);
  if (const Line* line = FindKey(p, section, key)) return CopyText(line->value, buffer, size);
  std::string d = def ? def : "";
  // Only trailing spaces are dropped, not tabs; an all-space default becomes "" because npos + 1
  // wraps to 0.
  d.erase(d.find_last_not_of(' ') + 1);
  return CopyText(d, buffer, size);
}

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t def,
                             const std::string& file) {
  Parsed p = Load(file);
  // A null section or key reads as `def`.
  const Line* line = section && key ? FindKey(p, section, key) : nullptr;
  return line ? ProfileNumber(line->value) : def;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file) {
  if (!section) {
    errno = EINVAL;
    return false;
  }
  // The lock is taken before the read, so another writer cannot change the file between this read
  // and this write.
  FolderLock lock(file);
  if (!lock.ok()) return false;
  std::string text;
  // `exists` tells a missing file from an empty one when deciding whether a blank line goes before
  // a new section.
  bool exists = ReadWhole(file, &text);
  Parsed p = Parse(text);
  long s = FindSection(p, section);
  if (!key) {
    // Deleting a section that is not there succeeds without writing.
    if (s < 0) return true;
    // Removes the header and every line up to the next header, comments included.
    p.lines.erase(p.lines.begin() + s, p.lines.begin() + static_cast<long>(SectionEnd(p, s)));
    return WriteFileAtomically(file, Render(p)) == 0;
  }
  std::string keyText = OneLine(key);
  if (s < 0) {
    if (!value) return true;
    // A blank line separates the new section only when the file already ends in a non-blank line.
    if (exists && !p.lines.empty() && !Trim(p.lines.back().text).empty())
      p.lines.push_back(Classify(""));
    p.lines.push_back(Classify(std::string("[").append(OneLine(section)).append("]")));
    p.lines.push_back(Classify(keyText + "=" + OneLine(value)));
    return WriteFileAtomically(file, Render(p)) == 0;
  }
  size_t end = SectionEnd(p, s);
  for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i) {
    if (p.lines[i].kind != Line::kKey || !SameName(p.lines[i].name, key)) continue;
    // Only the first matching key is changed or erased, and it keeps the name as spelled in the
    // file.
    if (!value) p.lines.erase(p.lines.begin() + static_cast<long>(i));
    else p.lines[i] = Classify(p.lines[i].name + "=" + OneLine(value));
    return WriteFileAtomically(file, Render(p)) == 0;
  }
  // Deleting a key that is not there succeeds without writing.
  if (!value) return true;
  // New keys go after the section's last non-blank line.
  size_t at = end;
  while (at > static_cast<size_t>(s) + 1 && Trim(p.lines[at - 1].text).empty()) --at;
  // Example: lines "[s]", "a=1", "", "[t]" give end 3; `at` backs up to 2, so the new key follows
  // "a=1" and the blank line stays before "[t]".
  p.lines.insert(p.lines.begin() + static_cast<long>(at), Classify(keyText + "=" + OneLine(value)));
  return WriteFileAtomically(file, Render(p)) == 0;
}

bool WritePrivateProfileSection(const std::string& section,
                                const std::vector<std::pair<std::string, std::string>>& pairs,
                                const std::string& file) {
  FolderLock lock(file);
  if (!lock.ok()) return false;
  std::string text;
  bool exists = ReadWhole(file, &text);
  Parsed p = Parse(text);
  std::vector<Line> keys;
  // Duplicate keys in `pairs` are written as given, one line each.
  for (const auto& [key, value] : pairs) keys.push_back(Classify(OneLine(key.c_str()) + "=" + OneLine(value.c_str())));
  long s = FindSection(p, section.c_str());
  if (s < 0) {
    if (exists && !p.lines.empty() && !Trim(p.lines.back().text).empty()) p.lines.push_back(Classify(""));
    p.lines.push_back(Classify(std::string("[").append(OneLine(section.c_str())).append("]")));
    p.lines.insert(p.lines.end(), keys.begin(), keys.end());
    return WriteFileAtomically(file, Render(p)) == 0;
  }
  size_t end = SectionEnd(p, s);
  std::vector<Line> kept;
  for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
    if (p.lines[i].kind != Line::kKey) kept.push_back(p.lines[i]);
  // The new keys come first, then whatever else the section held (comments, blank lines).
  keys.insert(keys.end(), kept.begin(), kept.end());
  // The header at `s` stays; only the lines after it are replaced, and only in the first section
  // of that name.
  p.lines.erase(p.lines.begin() + s + 1, p.lines.begin() + static_cast<long>(end));
  p.lines.insert(p.lines.begin() + s + 1, keys.begin(), keys.end());
  return WriteFileAtomically(file, Render(p)) == 0;
}

std::string ProfileSectionText(const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Built with the same Classify and Render as the writers, so the text uses '\n' line ends and
  // ends in one.
  Parsed p;
  p.lines.push_back(Classify(std::string("[").append(OneLine(section.c_str())).append("]")));
  for (const auto& [key, value] : pairs) p.lines.push_back(Classify(OneLine(key.c_str()) + "=" + OneLine(value.c_str())));
  return Render(p);
}

bool WritePrivateProfileInt(const char* section, const char* key, int32_t value,
                            const std::string& file) {
  return WritePrivateProfileString(section, key, std::to_string(value).c_str(), file);
}

// Keys are copied once, so later lookups do not read the file again.
ProfileSection ProfileSection::Read(const std::string& file, const std::string& section) {
  ProfileSection out;
  Parsed p = Load(file);
  long s = FindSection(p, section.c_str());
  if (s < 0) return out;
  for (size_t i = static_cast<size_t>(s) + 1, end = SectionEnd(p, s); i < end; ++i)
    if (p.lines[i].kind == Line::kKey) out.keys_.emplace_back(p.lines[i].name, p.lines[i].value);
  return out;
}

// Case-insensitive, and the first match wins, as in FindKey.
const std::string* ProfileSection::Find(const std::string& key) const {
  for (const auto& [name, value] : keys_)
    if (SameName(name, key.c_str())) return &value;
  return nullptr;
}

std::string ProfileSection::Value(const std::string& key, const std::string& def) const {
  const std::string* value = Find(key);
  return value ? *value : def;
}

int32_t ProfileSection::Int(const std::string& key, int32_t def) const {
  const std::string* value = Find(key);
  return value ? ProfileNumber(*value) : def;
}

std::string GetProfileValue(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file) {
  Parsed p = Load(file);
  const Line* line = FindKey(p, section.c_str(), key.c_str());
  return line ? line->value : def;
}

std::vector<std::string> GetProfileSections(const std::string& file) {
  return SectionNames(Load(file));
}

std::vector<std::string> GetProfileKeys(const std::string& section, const std::string& file) {
  return KeyNames(Load(file), section.c_str());
}

}  // namespace vlzt::platform
