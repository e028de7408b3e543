// protocols/http_client.cpp
#include "protocols/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/vlZTIP.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlHTTP";
constexpr int32_t kConnectAttempts = 9;
constexpr size_t kCodeTextLimit = 20;

// A value placed into the request: cut at a NUL (the request goes out as one zero-terminated
// text) and line ends made blanks (a line end would start another header), then cut to
// `limit` characters.
std::string RequestValue(const std::string& value, size_t limit = std::string::npos) {
  std::string out = value.substr(0, value.find('\0'));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string ValueOrDefault(const std::string& value, const char* def, size_t limit) {
  std::string out = RequestValue(value, limit);
  return out.empty() ? std::string(def) : out;
}

// The Host header names an IPv6 address in brackets.
std::string HostHeader(const std::string& host) {
  std::string h = RequestValue(host);
  if (h.find(':') != std::string::npos && h.front() != '[') return "[" + h + "]";
  return h;
}

// True when `reply` holds a whole response: its header and, when the header says so, the
// body to its announced length or the last chunk. A response whose body runs until the
// connection closes is never whole before that.
bool WholeResponse(const std::string& reply, int method) {
  size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  if (method == kHTTPHead) return true;
  std::string head = reply.substr(0, end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int32_t code = 0;
  if (ParseHTTPStatusLine(reply, &code) && ((code >= 100 && code < 200) || code == 204 || code == 304)) return true;
  size_t bodyStart = end + 4;
  size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    return reply.size() - bodyStart >= length;
  }
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::string_view body(reply.data() + bodyStart, reply.size() - bodyStart);
    return body == "0\r\n\r\n" || (body.size() >= 7 && body.substr(body.size() - 7) == "\r\n0\r\n\r\n");
  }
  return false;
}

const char* MethodName(int method) {
  switch (method) {
    case kHTTPHead: return "HEAD";
    case kHTTPGet: return "GET";
    default: return "POST";
  }
}

int Fail(const char* function, const std::string& text, std::string& errorText) {
  errorText = text.substr(0, kHTTPErrorTextSize - 1);
  vlZTLog_Message(1, 0, nullptr, kModule, function, "s", text);
  return 0;
}

}  // namespace

int vlHTTP_ConnectEx(uint32_t* connection, const std::string& host, uint32_t port) {
  if (*connection != 0) vlZTIP_Close(connection);
  int32_t rc = vlZTIP_Connect(connection, RequestValue(host).c_str(), port == 0 ? 80 : port, kConnectAttempts, "", 0);
  if (rc != 0) {
    *connection = 0;
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHTTP_ConnectEx", "sssl",
                    "Unable to connect to the HTTP server as a connection to the target server ", host,
                    " could not be established. Error ", rc);
    return 0;
  }
  return 1;
}

int vlHTTP_DisconnectEx(uint32_t* connection) {
  if (connection == nullptr || *connection == 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHTTP_DisconnectEx", "s",
                    "Unable to disconnect. No HTTP connection specified");
    return 0;
  }
  int32_t rc = vlZTIP_Close(connection);
  *connection = 0;
  if (rc != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHTTP_DisconnectEx", "sl",
                    "An error occurred whilst disconnecting from the HTTP server. Error ", rc);
    return 0;
  }
  return 1;
}

int vlHTTP_SendRequestWithTextReturn(uint32_t* connection, int method, const std::string& host,
                                     const std::string& target, const std::string& contentType,
                                     const std::string& acceptLanguage,
                                     const std::string& acceptCharset,
                                     const std::string& acceptEncoding,
                                     const std::string& connectionHeader,
                                     const std::string& userAgent, const std::string& version,
                                     const std::string* parameters, std::string& errorText,
                                     std::string& reply, size_t replySize,
                                     int32_t timeoutSeconds, std::string* requestText) {
  constexpr const char* kFunction = "vlHTTP_SendRequestWithTextReturn";
  errorText.clear();
  reply.clear();
  if (target.empty()) return Fail(kFunction, "Unable to retrieve HTML Page. No URL was specified", errorText);

  std::string request;
  request += MethodName(method);
  request += " " + RequestValue(target) + " " + ValueOrDefault(version, "HTTP/1.1", 99) + "\r\n";
  request += "Accept: */*\r\n";
  request += "Accept-Language: " + ValueOrDefault(acceptLanguage, "en-gb", 149) + "\r\n";
  request += "Accept-Encoding: " + ValueOrDefault(acceptEncoding, "gzip, deflate", 149) + "\r\n";
  request += "Accept-charset: " + ValueOrDefault(acceptCharset, "utf-8", 149) + "\r\n";
  request += "User-Agent: " + ValueOrDefault(userAgent, "Mozilla/4.0 (compatible; Velmora Tavish Monitor)", 259) +
             "\r\n";
  request += "Host: " + HostHeader(host) + "\r\n";
  request += "Content-type: " + ValueOrDefault(contentType, "application/x-www-form-urlencoded", 99) + "\r\n";
  // The body goes out as part of one zero-terminated text, so it ends at a NUL; the length
  // announced is that of what is sent.
  std::string body;
  if (method == kHTTPPost) {
    if (parameters) body = parameters->substr(0, parameters->find('\0'));
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: " + ValueOrDefault(connectionHeader, "Keep-Alive", 149) + "\r\n";
  request += "\r\n";
  request += body;
  if (requestText) *requestText = request;

  int32_t rc = vlZTIP_SendText(connection, request.c_str(), 1);
  if (rc != 0) return Fail(kFunction, "Unable to retrieve HTML Page due to error " + std::to_string(rc), errorText);

  std::vector<char> buffer(kHTTPReplyLimit + 1, '\0');
  rc = vlZTIP_ReceiveReply(connection, buffer.data(), static_cast<int32_t>(kHTTPReplyLimit),
                           timeoutSeconds < 0 ? 120 : timeoutSeconds, 0);
  if (rc != 0)
    return Fail(kFunction, "Unable to retrieve HTTP response due to error " + std::to_string(rc), errorText);
  // A server may write its header and its body separately; what follows the first piece is
  // collected too (within the time-out and the limit), so the text judged holds the body.
  size_t used = std::strlen(buffer.data());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 120 : timeoutSeconds);
  while (used < kHTTPReplyLimit && !WholeResponse(std::string(buffer.data(), used), method)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int32_t count = 0;
    int32_t wait = static_cast<int32_t>((left.count() + 999) / 1000);
    if (vlZTIP_Receive(connection, buffer.data() + used, static_cast<int32_t>(kHTTPReplyLimit - used), &count, wait,
                       0) != 0)
      break;
    // A NUL ends the text the caller gets, as it would end the first piece.
    size_t added = strnlen(buffer.data() + used, static_cast<size_t>(count));
    used += added;
    if (added < static_cast<size_t>(count)) break;
  }
  buffer[used] = '\0';
  reply.assign(buffer.data());
  if (replySize == 0) reply.clear();
  else if (reply.size() > replySize - 1) reply.resize(replySize - 1);
  return 1;
}

int ParseHTTPStatusLine(const std::string& reply, int32_t* code, std::string* reason, size_t reasonSize) {
  size_t space = reply.find(' ');
  if (space == std::string::npos) return 0;
  size_t start = space + 1;
  size_t next = reply.find(' ', start);
  if (next == std::string::npos) return 0;
  std::string codeText = reply.substr(start, std::min(next - start, kCodeTextLimit));
  // The decimal value as the C library reads it: blanks, a sign, then digits.
  size_t i = 0;
  while (i < codeText.size() && std::isspace(static_cast<unsigned char>(codeText[i]))) ++i;
  bool negative = false;
  if (i < codeText.size() && (codeText[i] == '+' || codeText[i] == '-')) negative = codeText[i++] == '-';
  int64_t value = 0;
  for (; i < codeText.size() && std::isdigit(static_cast<unsigned char>(codeText[i])); ++i)
    value = std::min<int64_t>(value * 10 + (codeText[i] - '0'), INT32_MAX);
  int32_t result = static_cast<int32_t>(negative ? -value : value);
  if (reason) {
    size_t end = reply.find("\r\n", next + 1);
    std::string text = reply.substr(next + 1, end == std::string::npos ? std::string::npos : end - next - 1);
    *reason = reasonSize == 0 ? std::string() : text.substr(0, reasonSize - 1);
  }
  if (result == 0) return 0;
  if (code) *code = result;
  return 1;
}

}  // namespace vlzt
