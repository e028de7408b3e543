// alertengine/script_file.cpp
#include "alertengine/script_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <new>

#include "platform/text.h"

namespace vlzt {
namespace {

// Server, sender, subject, agent and success and error texts are cut to this many characters;
// other fields have their own limits in ParseHTTPScript.
constexpr size_t kNameLimit = 259;

// One line of a script: a key line (the key's index in the caller's table and its value)
// or a text line.
using LineHandler = std::function<ScriptError(int key, std::string_view value, std::string_view text)>;

// Only bytes below 0x20 and DEL count; bytes of 0x80 and above pass through, so multi-byte UTF-8
// values are kept whole.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

ScriptError ForEachLine(std::string_view text, const std::initializer_list<const char*>& keys,
                        const LineHandler& handle) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    // A NUL ends the line, so anything after it on that line is ignored, but the next line is
    // still read.
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only spaces are stripped here, so a line indented with a tab neither becomes a comment nor
    // matches a key, and is handled as text.
    size_t start = line.find_first_not_of(' ');
    line = start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (!line.empty() && line.front() == '#') continue;
    int index = 0;
    int found = -1;
    // Keys are matched as prefixes in table order with the first match winning; since each key
    // includes its colon, "ZT-Portal:" does not match "ZT-Port:".
    for (const char* key : keys) {
      if (platform::StartsWithIgnoreCase(line, key)) {
        found = index;
        break;
      }
      ++index;
    }
    ScriptError error;
    if (found < 0) {
      // Blank lines arrive here too as empty text lines: they add nothing to a SysLog message, but
      // in an SMTP body they add one more CR LF.
      error = handle(-1, {}, line);
    } else {
      std::string_view value = line.substr(std::char_traits<char>::length(*(keys.begin() + found)));
      size_t first = value.find_first_not_of(' ');
      value = first == std::string_view::npos ? std::string_view() : value.substr(first);
      size_t cut = 0;
      while (cut < value.size() && !IsControl(value[cut])) ++cut;
      error = handle(found, value.substr(0, cut), {});
    }
    // The first error stops the read, and `out` keeps whatever the earlier lines set.
    if (error != ScriptError::kNone) return error;
  }
  return ScriptError::kNone;
}

std::string Cut(std::string_view value, size_t limit) { return std::string(value.substr(0, limit)); }

// The number at the start of `value` as the C library reads one: blanks, a sign, digits;
// 0 when there is none. Clamped to the 32-bit range.
int64_t LeadingNumber(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t n = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
    n = std::min<int64_t>(n * 10 + (value[i] - '0'), INT32_MAX);
  return negative ? -n : n;
}

// A port value: 1 to 65535.
bool ReadPort(std::string_view value, uint32_t& port) {
  // "8080x" gives 8080; an empty value, "0", "-1" and "70000" all fail, and the caller returns
  // kBadPort.
  int64_t n = LeadingNumber(value);
  if (n <= 0 || n > 65535) return false;
  port = static_cast<uint32_t>(n);
  return true;
}

template <typename Parse>
ScriptError Guarded(Parse parse) {
  try {
    // Any bad_alloc during the parse becomes kNoMemory, with `out` left partly filled.
    return parse();
  } catch (const std::bad_alloc&) {
    return ScriptError::kNoMemory;
  }
}

}  // namespace

ScriptError ParseSysLogScript(std::string_view text, SysLogScript& out) {
  return Guarded([&] {
    // Resetting first restores the defaults (port 514, facility 14, severity 1), so a key missing
    // from the file keeps its default.
    out = SysLogScript();
    return ForEachLine(text, {"ZT-Server:", "ZT-Port:", "ZT-SysLogFacility:", "ZT-SysLogSeverity:"},
                       [&](int key, std::string_view value, std::string_view line) {
                         switch (key) {
                           case 0: out.server = Cut(value, kNameLimit); break;
                           case 1:
                             if (!ReadPort(value, out.port)) return ScriptError::kBadPort;
                             break;
                           case 2: out.facility = static_cast<int32_t>(LeadingNumber(value)); break;
                           case 3: out.severity = static_cast<int32_t>(LeadingNumber(value)); break;
                           default: out.message.append(line); break;
                         }
                         return ScriptError::kNone;
                       });
  });
}

ScriptError ParseSMTPScript(std::string_view text, SMTPScript& out) {
  return Guarded([&] {
    out = SMTPScript();
    // `first` puts CR LF only between text lines, so the body neither starts nor ends with one.
    bool first = true;
    return ForEachLine(text, {"ZT-Server:", "ZT-Port:", "ZT-SendFrom:", "ZT-SendTo:", "ZT-Subject:"},
                       [&](int key, std::string_view value, std::string_view line) {
                         switch (key) {
                           case 0: out.server = Cut(value, kNameLimit); break;
                           case 1:
                             if (!ReadPort(value, out.port)) return ScriptError::kBadPort;
                             break;
                           case 2: out.sendFrom = Cut(value, kNameLimit); break;
                           // The recipient list is kept whole, with no length cut, unlike the
                           // other SMTP fields.
                           case 3: out.sendTo = std::string(value); break;
                           case 4: out.subject = Cut(value, kNameLimit); break;
                           default:
                             if (!first) out.body += "\r\n";
                             out.body.append(line);
                             first = false;
                             break;
                         }
                         return ScriptError::kNone;
                       });
  });
}

ScriptError ParseHTTPScript(std::string_view text, HTTPScript& out) {
  return Guarded([&] {
    out = HTTPScript();
    return ForEachLine(
        text,
        {"ZT-HTTPServer:", "ZT-Port:", "ZT-URL:", "ZT-Method:", "ZT-Param:", "ZT-HTTPResult:", "ZT-SuccessText:",
         "ZT-ErrorText:", "ZT-ContentType:", "ZT-AcceptLanguage:", "ZT-AcceptCharset:", "ZT-AcceptEncoding:",
         "ZT-Agent:", "ZT-HTTPVer:", "ZT-Connection:"},
        [&](int key, std::string_view value, std::string_view) {
          switch (key) {
            case 0:
              out.server = Cut(value, kNameLimit);
              if (platform::StartsWithIgnoreCase(out.server, "http://")) out.server.erase(0, 7);
              break;
            case 1:
              if (!ReadPort(value, out.port)) return ScriptError::kBadPort;
              break;
            case 2: out.url = EncodeURLText(value); break;
            case 3:
              // Matching is by prefix in any letter case, so "get", "GET /x" and "POSTED" are all
              // accepted.
              if (platform::StartsWithIgnoreCase(value, "GET")) out.method = kHTTPGet;
              else if (platform::StartsWithIgnoreCase(value, "POST")) out.method = kHTTPPost;
              else return ScriptError::kBadMethod;
              break;
            // Example: the params "a=1" and "b c" give "&a=1&b%20c"; each value is encoded on its
            // own, so an "&" inside a value cannot split it.
            case 4: out.parameters += "&" + EncodeURLText(value); break;
            case 5: {
              int64_t n = LeadingNumber(value);
              // A zero result is an error unless the value is written starting with "0": "abc"
              // fails, "0" gives 0 (no comparison), and "200" gives 200.
              if (n == 0 && (value.empty() || value.front() != '0')) return ScriptError::kBadResult;
              out.expectedResult = static_cast<int32_t>(n);
              break;
            }
            case 6: out.successText = Cut(value, kNameLimit); break;
            case 7: out.errorText = Cut(value, kNameLimit); break;
            case 8: out.contentType = Cut(value, 99); break;
            case 9: out.acceptLanguage = Cut(value, 149); break;
            case 10: out.acceptCharset = Cut(value, 149); break;
            case 11: out.acceptEncoding = Cut(value, 149); break;
            case 12: out.agent = Cut(value, kNameLimit); break;
            case 13: out.httpVersion = Cut(value, 99); break;
            case 14: out.connection = Cut(value, 99); break;
            default: break;  // text lines mean nothing here
          }
          return ScriptError::kNone;
        });
  });
}

std::string EncodeURLText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Examples: a blank becomes "%20", "&" becomes "%26" and "?" becomes "%3f"; every other byte,
    // "=" and non-ASCII included, is copied unchanged.
    if (c == ' ' || c == '%' || c == '&' || c == '+' || c == '?') {
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vlzt
