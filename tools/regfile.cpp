// tools/regfile.cpp
#include "tools/regfile.h"

#include <cstdio>

#include "support/vlZTREG.h"

namespace vlzt::tools {
namespace {

using namespace platform;

// Which header a file has decides whether hex(n) string data is read as UTF-16 (version 5) or kept
// as bytes.
constexpr const char* kVersion5 = "Windows Registry Editor Version 5.00";
constexpr const char* kVersion4 = "REGEDIT4";

bool IsStringType(uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// This platform's text is UTF-8; registry files of the host platform hold UTF-16. Bytes that
// are not UTF-8 (texts stored by older programs) travel through UTF-16 as the unpaired
// surrogates U+DC80..U+DCFF and come back as the same bytes, so an export imports unchanged.

void AppendUtf8(std::string& out, uint32_t cp) {
  // Standard UTF-8 by range. For example, U+00E9 gives C3 A9 and U+20AC gives E2 82 AC; raw-byte
  // surrogates never reach here from Utf16ToUtf8.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes one UTF-16 unit low byte first (little-endian); callers pass values up to 0xFFFF.
void AppendUnit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// UTF-16 bytes (little-endian unless `bigEndian`) as UTF-8; a last odd byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
  auto unitAt = [&](size_t i) -> uint32_t {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8) | b : a | (b << 8);
  };
  std::string out;
  // `i + 1 < size` stops before a lone last byte, which is how an odd byte gets dropped.
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    // A high surrogate followed by a low one forms one code point; for example, D83D DE00 gives
    // 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // For example, unit DCE9 gives back byte 0xE9; other unpaired surrogates, DC00..DC7F included,
    // become U+FFFD.
    if (unit >= 0xDC80 && unit <= 0xDCFF) out += static_cast<char>(unit & 0xFF);  // a raw byte
    else if (unit >= 0xD800 && unit <= 0xDFFF) AppendUtf8(out, 0xFFFD);
    else AppendUtf8(out, unit);
  }
  return out;
}

// UTF-8 as UTF-16LE bytes; bytes that are not UTF-8 become U+DC80..U+DCFF.
std::string Utf8ToUtf16(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte; C0, C1, F5..FF and stray continuation bytes
    // get length 0 and are treated as raw bytes.
    size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // A sequence cut off by the end of the text is invalid.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    // Only the lead byte is consumed, so the following bytes are tried again on their own; since
    // ASCII is always valid, c is at least 0x80 and the unit lies in DC80..DCFF.
    if (!valid) {
      AppendUnit(out, 0xDC00 | c);
      ++i;
      continue;
    }
    // For example, 0x1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600
    // & 0x3FF is 0x200, giving DE00.
    if (cp >= 0x10000) {
      AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      AppendUnit(out, cp);
    }
    i += length;
  }
  return out;
}

// The text of a registry file as UTF-8. UTF-16 in either byte order is told by its mark,
// or, without one, by the zero byte of its first character (always ASCII in a registry file).
std::string DecodeFile(const std::string& raw) {
  // Byte-order marks come first; otherwise a zero byte beside a non-zero one shows UTF-16 without
  // a mark, as in "W\0" (little-endian) or "\0W" (big-endian).
  if (raw.size() >= 2) {
    unsigned char a = static_cast<unsigned char>(raw[0]), b = static_cast<unsigned char>(raw[1]);
    if (a == 0xFF && b == 0xFE) return Utf16ToUtf8(raw, 2, false);
    if (a == 0xFE && b == 0xFF) return Utf16ToUtf8(raw, 2, true);
    if (a != 0 && b == 0) return Utf16ToUtf8(raw, 0, false);
    if (a == 0 && b != 0) return Utf16ToUtf8(raw, 0, true);
  }
  // A UTF-8 mark is removed; any other text is taken as UTF-8 unchanged.
  if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  return raw;
}

// True when the first name of `path` is HKEY_LOCAL_MACHINE (or HKLM).
bool HasLocalRoot(const std::string& path) {
  // Only the part before the first backslash is compared, without regard to case.
  std::string first = path.substr(0, path.find('\\'));
  for (char& c : first) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return first == "HKEY_LOCAL_MACHINE" || first == "HKLM";
}

std::string Trim(const std::string& s) {
  // Trims spaces, tabs and CR only.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads a quoted text starting at s[pos] == '"'; `pos` ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& pos, std::string* out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out->clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < s.size()) c = s[++pos];
    *out += c;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes are separated by commas with optional blanks, and a lone digit is a byte of that value.
// For example, "0a, 1,ff" gives 0A 01 FF, "123" fails, and a trailing comma fails.
bool ParseHexBytes(const std::string& text, std::string* bytes) {
  bytes->clear();
  std::string t = Trim(text);
  if (t.empty()) return true;
  size_t pos = 0;
  while (true) {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    if (pos >= t.size()) return false;
    int hi = HexDigit(t[pos]);
    int lo = pos + 1 < t.size() ? HexDigit(t[pos + 1]) : -1;
    if (hi < 0) return false;
    if (lo < 0) {  // a single digit byte
      *bytes += static_cast<char>(hi);
      pos += 1;
    } else {
      *bytes += static_cast<char>(hi * 16 + lo);
      pos += 2;
    }
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    if (pos == t.size()) return true;
    if (t[pos] != ',') return false;
    ++pos;
  }
}

// The data part of a value line (after '='), into `value`.
bool ParseData(const std::string& data, bool version5, RegValue* value, bool* remove,
               std::string* why) {
  *remove = false;
  // A lone "-" asks for the value to be deleted.
  std::string d = Trim(data);
  if (d == "-") {
    *remove = true;
    return true;
  }
  if (!d.empty() && d[0] == '"') {
    size_t pos = 0;
    std::string text;
    // Anything other than blanks after the closing quote makes the string malformed.
    if (!ParseQuoted(d, pos, &text) || !Trim(d.substr(pos)).empty()) {
      *why = "malformed string data";
      return false;
    }
    value->type = REG_SZ;
    value->data = RegStringData(text);
    return true;
  }
  std::string lower = d;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The prefix is matched case-insensitively, but the digits come from the original text; for
  // example, "dword:ff" gives 255.
  if (lower.rfind("dword:", 0) == 0) {
    std::string digits = Trim(d.substr(6));
    if (digits.empty() || digits.size() > 8) {
      *why = "a dword needs 1 to 8 hexadecimal digits";
      return false;
    }
    uint32_t n = 0;
    for (char c : digits) {
      int h = HexDigit(c);
      if (h < 0) {
        *why = "a dword needs 1 to 8 hexadecimal digits";
        return false;
      }
      n = n * 16 + static_cast<uint32_t>(h);
    }
    value->type = REG_DWORD;
    value->data = RegDwordData(n);
    return true;
  }
  uint32_t type = REG_BINARY;
  size_t colon;
  if (lower.rfind("hex:", 0) == 0) {
    colon = 3;
  } else if (lower.rfind("hex(", 0) == 0) {
    size_t close = lower.find(')');
    // Empty parentheses (close == 4) and a missing ':' right after ')' are refused; for example,
    // "hex(7):" gives type 7 with the colon at index 6.
    if (close == std::string::npos || close == 4 || close + 1 >= lower.size() ||
        lower[close + 1] != ':') {
      *why = "malformed hex(type) data";
      return false;
    }
    type = 0;
    for (size_t i = 4; i < close; ++i) {
      int h = HexDigit(lower[i]);
      // Indexes 4 to 11 allow at most 8 hex digits, so the type fits in 32 bits.
      if (h < 0 || i > 11) {
        *why = "malformed hex(type) data";
        return false;
      }
      type = type * 16 + static_cast<uint32_t>(h);
    }
    colon = close + 1;
  } else {
    *why = "unknown data form (expected \"text\", dword:, hex: or hex(n):)";
    return false;
  }
  std::string bytes;
  if (!ParseHexBytes(d.substr(colon + 1), &bytes)) {
    *why = "malformed hex bytes";
    return false;
  }
  // Version 5 files hold string data as UTF-16LE, which is turned into UTF-8 here; REGEDIT4 and
  // non-string types keep their bytes as given.
  if (version5 && IsStringType(type)) bytes = Utf16ToUtf8(bytes, 0, false);
  value->type = type;
  value->data = bytes;
  return true;
}

// Escapes exactly the two characters ParseQuoted unescapes, so a quoted name or text reads back
// unchanged.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// hex bytes in lines of at most 80 characters, continued with a backslash.
std::string HexList(const std::string& prefix, const std::string& bytes) {
  // `width` counts the characters on the current output line; breaking after a comma once it
  // reaches 76 keeps each line, backslash included, under 80 characters, and continuation lines
  // start with two spaces.
  std::string out = prefix;
  size_t width = prefix.size();
  char cell[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(bytes[i]));
    out += cell;
    width += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++width;
      if (width >= 76) {
        out += "\\\n  ";
        width = 2;
      }
    }
  }
  return out;
}

// True when REG_SZ data can be written as a quoted text and read back unchanged.
bool PlainText(const RegValue& v) {
  // Needs exactly one trailing zero terminator and no embedded zero, CR or LF; anything else is
  // written as hex(1) so it still round-trips.
  if (v.data.empty() || v.data.back() != '\0') return false;
  std::string text = v.data.substr(0, v.data.size() - 1);
  for (char c : text)
    if (c == '\0' || c == '\r' || c == '\n') return false;
  return true;
}

std::string ValueLine(const RegValue& v) {
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  if (v.type == REG_SZ && PlainText(v)) return line + Quote(v.data.substr(0, v.data.size() - 1));
  // A DWORD of any size other than 4 bytes falls through to hex(4).
  if (v.type == REG_DWORD && v.data.size() == 4) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "dword:%08x", RegDataDword(v.data));
    return line + hex;
  }
  if (v.type == REG_BINARY) return HexList(line + "hex:", v.data);
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  // String types are re-encoded as UTF-16LE, matching how ParseData reads version 5 files; the
  // trailing zero becomes 00,00.
  return HexList(line + prefix, IsStringType(v.type) ? Utf8ToUtf16(v.data) : v.data);
}

// Writes the key header, its values and a blank line, then each subkey depth first; `path` is
// relative to HKEY_LOCAL_MACHINE, and the first error stops the export.
bool ExportKey(HKEY key, const std::string& path, std::string* text, std::string* error) {
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  long rc = RegEnumValues(key, &values);
  if (rc == 0) rc = RegEnumKeys(key, &subkeys);
  if (rc != 0) {
    *error = "cannot read " + FullKeyName(path) + " (error " + std::to_string(rc) + ")";
    return false;
  }
  text->append("[").append(FullKeyName(path)).append("]\n");
  for (const RegValue& v : values) *text += ValueLine(v) + "\n";
  *text += "\n";
  for (const std::string& name : subkeys) {
    ScopedKey sub;
    if ((rc = RegOpenKey(key, name, KEY_READ, sub.out())) != 0) {
      *error = "cannot open " + FullKeyName(path + "\\" + name) + " (error " +
               std::to_string(rc) + ")";
      return false;
    }
    if (!ExportKey(sub.get(), path.empty() ? name : path + "\\" + name, text, error)) return false;
  }
  return true;
}

}  // namespace

std::string FullKeyName(const std::string& path) {
  return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path;
}

bool ParseRegFile(const std::string& raw, std::vector<RegFileOp>* ops, std::string* error) {
  std::string text = DecodeFile(raw);
  ops->clear();
  std::vector<std::string> lines;
  size_t start = 0;
  // A text ending in '\n' yields a last empty line, which is skipped like any blank line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  // Blank lines may precede the header, but the first non-blank line must be one of the two
  // headers.
  if (i == lines.size() || (Trim(lines[i]) != kVersion5 && Trim(lines[i]) != kVersion4)) {
    *error = std::to_string(i < lines.size() ? i + 1 : 1) + ": not a registry file (the first line must be \"" +
             kVersion5 + "\" or \"" + kVersion4 + "\")";
    return false;
  }
  bool version5 = Trim(lines[i]) == kVersion5;
  std::string key;
  bool haveKey = false;
  for (++i; i < lines.size(); ++i) {
    int lineNo = static_cast<int>(i + 1);
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    auto fail = [&](const std::string& why) {
      *error = std::to_string(lineNo) + ": " + why;
      return false;
    };
    // "[-KEY]" deletes a key, so the name drops the brackets and the '-'; "[]" and "[-]" leave an
    // empty name, which fails the root check.
    if (line[0] == '[') {
      if (line.back() != ']') return fail("a key line must end with ']'");
      bool remove = line.size() > 1 && line[1] == '-';
      std::string name = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      std::string path;
      if (!HasLocalRoot(name) || !vlZTREG_LocalPath(name, path))
        return fail("only keys below HKEY_LOCAL_MACHINE can be imported");
      if (!path.empty()) {
        std::string problem = KeyPathProblem(path, !remove);
        if (!problem.empty()) return fail("malformed key path: " + problem);
      }
      // After a deletion no key is current, so values must wait for a new key line.
      if (remove) {
        if (path.empty()) return fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
        ops->push_back({RegFileOp::kDeleteKey, path, {}, lineNo});
        haveKey = false;
      } else {
        ops->push_back({RegFileOp::kCreateKey, path, {}, lineNo});
        key = path;
        haveKey = true;
      }
      continue;
    }
    RegValue value;
    size_t pos = 0;
    // '@' names the default value, whose name stays empty.
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, &value.name)) {
      return fail("expected a key in brackets, \"name\"=data or @=data");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return fail("expected '=' after the value name");
    std::string data = line.substr(pos + 1);
    // Hex data may go on over lines that end in a backslash.
    while (!data.empty() && Trim(data).back() == '\\' && Trim(data).find('"') != 0) {
      data = Trim(data);
      data.pop_back();
      if (++i >= lines.size()) return fail("the file ends inside continued data");
      data += Trim(lines[i]);
    }
    // Checked after the continuation lines are joined; errors still report the line where the
    // value starts.
    if (!haveKey) return fail("a value must follow a key line");
    if (!IsWritableRegistryName(value.name)) return fail("a value name holds a line break (CR or LF)");
    bool remove;
    std::string why;
    if (!ParseData(data, version5, &value, &remove, &why)) return fail(why);
    // Delete and set operations both carry the current key and the value name.
    ops->push_back({remove ? RegFileOp::kDeleteValue : RegFileOp::kSetValue, key, value, lineNo});
  }
  return true;
}

bool ApplyRegFile(HKEY root, const std::vector<RegFileOp>& ops, std::string* error) {
  // The first non-zero result ends the loop and is returned from the callback, so the operations
  // up to that point run inside one RegTransaction.
  long rc = RegTransaction(root, [&]() -> long {
    for (const RegFileOp& op : ops) {
      long r = 0;
      ScopedKey key;
      switch (op.kind) {
        case RegFileOp::kCreateKey:
          // An empty key is the root itself, which already exists.
          if (op.key.empty()) break;
          r = RegCreateKey(root, op.key, KEY_READ, key.out());
          break;
        case RegFileOp::kDeleteKey:
          r = RegDeleteTree(root, op.key);
          if (r == 2) r = 0;  // already gone
          break;
        case RegFileOp::kSetValue:
          r = RegPutValue(root, op.key, op.value.name, op.value.type, op.value.data);
          break;
        case RegFileOp::kDeleteValue:
          // If the key cannot be opened, r stays 0, so deleting a value under a missing key is not
          // an error.
          if (RegOpenKey(root, op.key, KEY_ALL_ACCESS, key.out()) == 0) r = RegDeleteValue(key.get(), op.value.name);
          if (r == 2) r = 0;
          break;
      }
      if (r != 0) {
        *error = std::to_string(op.line) + ": the change failed (error " + std::to_string(r) + ")";
        return r;
      }
    }
    return 0;
  });
  // A failure reported by RegTransaction itself leaves `error` unset by the callback, so a general
  // message is given.
  if (rc != 0 && error->empty()) *error = "the registry could not be written (error " + std::to_string(rc) + ")";
  return rc == 0;
}

// LF becomes CRLF, then the text is encoded as UTF-16LE behind an FF FE mark, which DecodeFile
// reads back.
std::string EncodeUtf16RegFile(const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return "\xFF\xFE" + Utf8ToUtf16(lines);
}

bool ExportRegFile(HKEY root, const std::string& path, std::string* text, std::string* error) {
  ScopedKey key;
  // Error 2 gets the fixed not-found message, and other errors give the key and code.
  long rc = RegOpenKey(root, path, KEY_READ, key.out());
  if (rc != 0) {
    *error = rc == 2 ? "The system was unable to find the specified registry key or value."
                     : "cannot open " + FullKeyName(path) + " (error " + std::to_string(rc) + ")";
    return false;
  }
  *text = std::string(kVersion5) + "\n\n";
  return ExportKey(key.get(), path, text, error);
}

}  // namespace vlzt::tools
