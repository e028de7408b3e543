// web/http_request.cpp
#include "web/http_request.h"

#include "platform/text.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

using platform::AsciiLower;
using platform::StartsWithIgnoreCase;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Position of `needle` in `text` at or after `from`, letters compared without regard to case.
size_t FindIgnoreCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < needle.size()) return std::string_view::npos;
  const char first = AsciiLower(needle[0]);
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (AsciiLower(text[i]) != first) continue;
    if (StartsWithIgnoreCase(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The method word at the start of `text`, when it is `word` (any case) followed by a
// blank or the end.
bool MethodIs(std::string_view text, std::string_view word) {
  if (!StartsWithIgnoreCase(text, word)) return false;
  return text.size() == word.size() || IsBlank(text[word.size()]);
}

// The decimal number at the start of `text` after blanks. Nothing when there are no digits
// or something other than blanks, CR or LF follows them; a value too large for 63 bits reads
// as the largest one (it is above every bound anyway).
std::optional<uint64_t> ParseLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t start = i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX >> 1) / 10) value = UINT64_MAX >> 1;
    else value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == start) return std::nullopt;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] != '\r' && text[i] != '\n') return std::nullopt;
  return value;
}

// The value of header `name` (with its colon) in the header lines `headers`: the rest of
// its line, blanks before it skipped. Nothing when no line starts with the name.
std::optional<std::string_view> HeaderValue(std::string_view headers, std::string_view name) {
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find('\n', line);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view text = headers.substr(line, end - line);
    if (!text.empty() && (text.back() == '\r' || text.back() == '\0')) text.remove_suffix(1);
    if (StartsWithIgnoreCase(text, name)) {
      text.remove_prefix(name.size());
      while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
      return text;
    }
    line = end + 1;
  }
  return std::nullopt;
}

// The end of the header lines of a decoded request: the position of the empty line's CR LF
// CR LF (a zero byte may stand for either CR), or npos.
size_t FindDecodedHeaderEnd(std::string_view text) {
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if ((text[i] == '\r' || text[i] == '\0') && text[i + 1] == '\n' &&
        (text[i + 2] == '\r' || text[i + 2] == '\0') && text[i + 3] == '\n')
      return i;
  }
  return std::string_view::npos;
}

// Where field `name` followed by "=" first begins in `text`: at the start, or after one of
// the characters that separate fields.
size_t FindField(std::string_view text, std::string_view name) {
  if (name.empty()) return std::string_view::npos;
  for (size_t at = FindIgnoreCase(text, name); at != std::string_view::npos;
       at = FindIgnoreCase(text, name, at + 1)) {
    const size_t after = at + name.size();
    if (after >= text.size() || text[after] != '=') continue;
    if (at == 0) return at;
    const char before = text[at - 1];
    if (before == '&' || before == '?' || before == ';' || before == ' ') return at;
  }
  return std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsConsoleMessage(std::string_view text) { return StartsWithIgnoreCase(text, "CSL"); }

RequestCompleteness CheckCompleteWebRequest(std::string_view text, size_t limit) {
  if (text.size() > limit) return RequestCompleteness::kRefused;
  if (MethodIs(text, "GET") || MethodIs(text, "HEAD")) {
    return text.size() >= kHeaderEnd.size() && text.substr(text.size() - kHeaderEnd.size()) == kHeaderEnd
               ? RequestCompleteness::kComplete
               : RequestCompleteness::kIncomplete;
  }
  if (!MethodIs(text, "POST")) return RequestCompleteness::kIncomplete;
  const size_t headerEnd = text.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) return RequestCompleteness::kIncomplete;
  const size_t bodyStart = headerEnd + kHeaderEnd.size();
  uint64_t length = 0;
  if (auto value = HeaderValue(text.substr(0, headerEnd + 2), "Content-Length:")) {
    auto number = ParseLength(*value);
    if (!number) return RequestCompleteness::kRefused;
    length = *number;
  }
  if (length > limit || bodyStart + length > limit) return RequestCompleteness::kRefused;
  return text.size() - bodyStart >= length ? RequestCompleteness::kComplete : RequestCompleteness::kIncomplete;
}

void DecodeURLText(std::string& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    text[out++] = c;
  }
  text.resize(out);
}

int DecodeRequestType(std::string_view request, std::string& page, std::string& cookie,
                      std::string& parameters) {
  page.clear();
  cookie.clear();
  parameters.clear();
  std::string_view text = request;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);

  int type = kRequestUndecodable;
  size_t methodLength = 0;
  if (MethodIs(text, "GET")) type = kRequestGet, methodLength = 3;
  else if (MethodIs(text, "HEAD")) type = kRequestHead, methodLength = 4;
  else if (MethodIs(text, "POST")) type = kRequestPost, methodLength = 4;
  if (type == kRequestUndecodable) {
    vlZTLog_Message(1, 0, nullptr, "vlZTSharedHTML", "DecodeRequestType", "s",
                    "The inbound HTTP request type is not supported by this version of the Web Server");
    return kRequestUndecodable;
  }
  text.remove_prefix(methodLength);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);

  // The target runs to " HTTP/" or the end of the request line; its first "?" starts the query.
  size_t targetEnd = FindIgnoreCase(text, " HTTP/");
  size_t lineEnd = text.find_first_of("\r\n");
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  if (targetEnd == std::string_view::npos || targetEnd > lineEnd) targetEnd = lineEnd;
  std::string_view target = text.substr(0, targetEnd);
  std::string_view query;
  if (size_t mark = target.find('?'); mark != std::string_view::npos) {
    query = target.substr(mark + 1);
    target = target.substr(0, mark);
  }
  // An absolute address keeps its path: from "/images" when it holds that, else its last "/".
  if (StartsWithIgnoreCase(target, "http://") || StartsWithIgnoreCase(target, "//")) {
    size_t images = FindIgnoreCase(target, "/images");
    if (images == std::string_view::npos) images = target.rfind('/');
    target = target.substr(images);
  }
  page.assign(target);
  parameters.assign(query);

  // Header lines, up to the empty line.
  std::string_view rest = text.substr(lineEnd);
  const size_t headerEnd = FindDecodedHeaderEnd(rest);
  std::string_view headers = rest.substr(0, headerEnd == std::string_view::npos ? rest.size() : headerEnd + 2);
  uint64_t contentLength = 0;
  if (auto value = HeaderValue(headers, "Cookie:")) cookie.assign(*value);
  if (auto value = HeaderValue(headers, "Content-Length:")) {
    if (auto number = ParseLength(*value)) contentLength = *number;
  }

  if (type == kRequestPost && contentLength > 0 && headerEnd != std::string_view::npos &&
      headerEnd + 4 < rest.size()) {
    std::string_view body = rest.substr(headerEnd + 4);
    if (body.size() > contentLength) body = body.substr(0, static_cast<size_t>(contentLength));
    if (parameters.empty()) {
      parameters.assign(body);
    } else {
      parameters += parameters.find('?') == std::string::npos ? "?&" : "&";
      parameters.append(body);
    }
  }

  if (size_t at = FindIgnoreCase(cookie, kSessionCookieName); at != std::string::npos) {
    size_t end = cookie.find(';', at);
    cookie = cookie.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return type;
}

std::optional<std::string> GetFormField(std::string_view text, std::string_view name) {
  size_t at = FindField(text, name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + name.size() + 1);
  value = value.substr(0, value.find('&'));
  if (!value.empty() && value.back() == '?') value.remove_suffix(1);
  return std::string(value);
}

std::string RemoveHTTPHeader(std::string_view text, std::string_view name) {
  size_t at = FindField(text, name);
  if (at == std::string_view::npos) return std::string(text);
  std::string copy(text.substr(0, at));
  size_t next = text.find('&', at);
  if (next != std::string_view::npos) copy.append(text.substr(next + 1));
  return copy;
}

}  // namespace vlzt
