// web/web_responses.cpp
#include "web/web_responses.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/file.h"
#include "support/service_state.h"
#include "support/vlZTIP.h"
#include "support/vlZTLog.h"
#include "web/page_frame.h"
#include "web/web_settings.h"
#include "web/web_workers.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTWebSvr";
constexpr int32_t kNotNow = -4;
constexpr size_t kMaxPageFileBytes = 64u << 20;

std::string CommonLines(const std::string& date) {
  std::string lines = "Server: Velmora Tavish Monitor (" + ServiceState().ComputerName + ")\r\n";
  lines += "Date: " + date + "\r\n";
  lines += "Last-Modified: " + date + "\r\n";
  return lines;
}

std::string PageHeaderText(const std::string& statusLine, int64_t contentLength, const std::string& cookie) {
  std::string header = statusLine;
  header += "Content-type: text/html\r\n";
  header += CommonLines(FormatHTTPDate());
  if (contentLength > 0) header += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  if (!cookie.empty()) header += "Set-Cookie: " + cookie + "\r\n";
  header += "\r\n";
  return header;
}

// Characters that may not stand in a header line as they are, or that would change the
// meaning of the address: percent-encoded.
void AppendLocationText(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '%' || c == '+' || c == '#' || c == '"' || c == '<' || c == '>' ||
        c == '\\') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

// A page file's bytes as they go on the wire: lines end in CR LF (a CR LF in the file stays
// one line end); zero bytes, which a text send cannot carry, are left out.
std::string WireText(const std::string& file) {
  std::string out;
  out.reserve(file.size() + file.size() / 16 + 16);
  for (size_t i = 0; i < file.size(); ++i) {
    char c = file[i];
    if (c == '\0') continue;
    if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Sends `text` (any bytes but zero) in pieces a mode-0 send can take: a connection that has no
// room for the next piece is offered it again after the retry pause.
int32_t SendWebBytes(uint32_t* connection, std::string& text, int& retries) {
  constexpr size_t kPiece = 16 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    size_t end = std::min(text.size(), at + kPiece);
    char saved = '\0';
    if (end < text.size()) std::swap(saved, text[end]);
    int32_t rc = SendWebText(connection, text.c_str() + at, retries);
    if (end < text.size()) std::swap(saved, text[end]);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int32_t SendWebText(uint32_t* connection, const char* text, int& retries) {
  int32_t limit = 0;
  int32_t pause = 0;
  WebRetrySettings(limit, pause);
  for (;;) {
    int32_t rc = vlZTIP_SendText(connection, text, 0);
    if (rc != kNotNow) return rc;
    if (retries > limit) return rc;
    ++retries;
    if (WaitUnlessWebServerStops(static_cast<uint32_t>(pause)) && pause > 0) {
      // A stopping server still lets the page go out, but without waiting longer.
      pause = 0;
    }
  }
}

std::string FormatHTTPDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = static_cast<std::time_t>(platform::CurrentTime());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

int SendPageHeader(uint32_t* connection, const std::string& statusLine, int64_t contentLength,
                   const std::string& cookie) {
  std::string header = PageHeaderText(statusLine, contentLength, cookie);
  int retries = 0;
  return SendWebBytes(connection, header, retries) == 0 ? 1 : 0;
}

int SendRedirect(uint32_t* connection, const std::string& statusLine, const std::string& target,
                 const std::string& parameters, const std::string& page, const std::string& cookie) {
  std::string header = statusLine;
  if (!cookie.empty()) header += "Set-Cookie: " + cookie + "\r\n";
  header += "Location: ";
  AppendLocationText(header, target);
  if (!page.empty()) {
    header += '?';
    AppendLocationText(header, page);
  }
  if (!parameters.empty()) {
    if (!target.empty() || !page.empty()) header += '?';
    AppendLocationText(header, parameters);
  }
  header += "\r\n";
  header += "Content-type: text/html\r\n";
  header += CommonLines(FormatHTTPDate());
  header += "\r\n";
  int retries = 0;
  return SendWebBytes(connection, header, retries) == 0 ? 1 : 0;
}

void SendErrorPage(uint32_t* connection, int code, const std::string& reason, const std::string& detail) {
  std::string response = "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\n";
  response += CommonLines(FormatHTTPDate());
  response += "Content-type: text/html\r\n\r\n";
  response += ErrorPageBody(code, reason, detail);
  int retries = 0;
  SendWebBytes(connection, response, retries);
  vlZTIP_EndSend(connection);
}

int SendWebPageToClient(uint32_t* connection, const std::string& path, const std::string& cookie) {
  int32_t limit = 0;
  int32_t pause = 0;
  WebRetrySettings(limit, pause);
  std::string file;
  if (platform::ReadWholeFile(path, file, kMaxPageFileBytes) != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "SendWebPageToClient", "ss", "Unable to open the file ", path);
    return 0;
  }
  std::string body = WireText(file);
  // One text for header and body, so that a small page leaves in one piece.
  std::string response = PageHeaderText("HTTP/1.0 200 0K\r\n", static_cast<int64_t>(body.size()), cookie);
  response += body;
  int retries = 0;
  return SendWebBytes(connection, response, retries) == 0 ? 1 : 0;
}

}  // namespace vlzt
