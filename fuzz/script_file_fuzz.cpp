// fuzz/script_file_fuzz.cpp
// Alert Engine script files of arbitrary bytes, read as SysLog, SMTP and HTTP files: nothing
// read may carry a line end into a key's value, values keep their limits, ports are ports,
// and URL-encoded texts hold none of the characters the encoding replaces.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alertengine/script_file.h"

namespace {

// Aborts on any broken expectation so the fuzzer keeps the input; no reason is printed.
void Check(bool condition) {
  if (!condition) std::abort();
}

// True for any byte below 0x20 (tab, CR, LF and NUL included) or DEL; bytes above 0x7f pass, since
// each char is read as unsigned.
bool HasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Refuses a space, '&', '+' or '?', and any '%' without two hex digits after it: "a%2F" passes,
// "a%2" fails because i + 2 reaches the size.
bool Encoded(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '&' || c == '+' || c == '?') return false;
    if (c == '%' && (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(s[i + 2]))))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  vlzt::SysLogScript syslog;
  // Fields are checked only when the parse reports no error.
  if (vlzt::ParseSysLogScript(text, syslog) == vlzt::ScriptError::kNone) {
    Check(syslog.server.size() <= 259 && !HasControl(syslog.server));
    Check(syslog.port >= 1 && syslog.port <= 65535);
    Check(syslog.message.find('\n') == std::string::npos && syslog.message.find('\0') == std::string::npos);
  }

  vlzt::SMTPScript smtp;
  if (vlzt::ParseSMTPScript(text, smtp) == vlzt::ScriptError::kNone) {
    // All four SMTP texts must be free of control bytes, but only three of them have a length
    // bound here; sendTo has none.
    for (const std::string* v : {&smtp.server, &smtp.sendFrom, &smtp.sendTo, &smtp.subject})
      Check(!HasControl(*v));
    Check(smtp.server.size() <= 259 && smtp.sendFrom.size() <= 259 && smtp.subject.size() <= 259);
    Check(smtp.port >= 1 && smtp.port <= 65535);
  }

  vlzt::HTTPScript http;
  if (vlzt::ParseHTTPScript(text, http) == vlzt::ScriptError::kNone) {
    for (const std::string* v : {&http.server, &http.url, &http.parameters, &http.successText, &http.errorText,
                                 &http.contentType, &http.acceptLanguage, &http.acceptCharset, &http.acceptEncoding,
                                 &http.agent, &http.httpVersion, &http.connection})
      Check(!HasControl(*v));
    Check(http.server.size() <= 259 && http.contentType.size() <= 99 && http.httpVersion.size() <= 99);
    Check(Encoded(http.url));
    Check(http.parameters.empty() || http.parameters[0] == '&');
    Check(http.method == vlzt::kHTTPGet || http.method == vlzt::kHTTPPost);
  }

  // Encoding any bytes may at most triple their size, one "%XX" per byte at worst, and must give
  // text that Encoded accepts.
  std::string encoded = vlzt::EncodeURLText(text);
  Check(encoded.size() <= 3 * size && Encoded(encoded));
  return 0;
}
