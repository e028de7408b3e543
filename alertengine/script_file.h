// alertengine/script_file.h
// The SysLog, SMTP and HTTP script files of the Alert Engine: key lines ("ZT-Server: ...")
// that name a server and its options, comments, and free text lines, read into one record
// per kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/http_client.h"

namespace vlzt {

// The largest compiled script file read; a larger one is refused as too large for memory.
inline constexpr size_t kScriptFileLimit = 16u << 20;

// What reading a script's text found wrong, in the order met in the file.
enum class ScriptError {
  kNone,
  kBadPort,    // ZT-Port: 0, not a number, or not a port
  kBadResult,  // ZT-HTTPResult: not a number (other than one written as 0...)
  kBadMethod,  // ZT-Method: neither GET nor POST
  kNoMemory,
};

struct SysLogScript {
  std::string server;  // ZT-Server:, up to 259 characters
  uint32_t port = 514;
  int32_t facility = 14;
  int32_t severity = 1;
  std::string message;  // the text lines joined with nothing between them
};

struct SMTPScript {
  std::string server;  // ZT-Server:, up to 259 characters
  uint32_t port = 25;
  std::string sendFrom;  // up to 259
  std::string sendTo;    // recipients separated by ","
  std::string subject;   // up to 259
  std::string body;      // the text lines joined by CR LF
};

struct HTTPScript {
  std::string server;  // ZT-HTTPServer:, up to 259, a leading "http://" removed
  uint32_t port = 80;
  std::string url;              // ZT-URL:, encoded with EncodeURLText
  int method = kHTTPPost;       // kHTTPGet or kHTTPPost
  std::string parameters;       // each ZT-Param: value encoded and preceded by "&"
  int32_t expectedResult = 0;   // 0: the status is not compared
  std::string successText;      // up to 259
  std::string errorText;        // up to 259
  // Empty: the HTTP client's default.
  std::string contentType, acceptLanguage, acceptCharset, acceptEncoding, agent, httpVersion, connection;
};

// Reads the text of a script file. Lines end at LF (a CR before it is dropped too) and may be
// of any length; the last needs no line end, and a line ends at a NUL as a text does. Leading
// blanks of a line are ignored; "#" then makes it a comment. A key (any letter case, colon
// included) makes it a key line whose value is the rest, leading blanks skipped, up to the
// first control character; a repeated key keeps its last value, but ZT-Param: values add
// up. Every other line is a text line. Returns kNone, or the first error met.
ScriptError ParseSysLogScript(std::string_view text, SysLogScript& out);
ScriptError ParseSMTPScript(std::string_view text, SMTPScript& out);
ScriptError ParseHTTPScript(std::string_view text, HTTPScript& out);

// `text` with each blank, "%", "&", "+" and "?" written as "%" and two lower-case hex digits.
std::string EncodeURLText(std::string_view text);

}  // namespace vlzt
