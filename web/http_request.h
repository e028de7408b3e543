// web/http_request.h
// Reading a browser's request: when the received bytes make a whole request, decoding the
// request line, the cookie and the form fields, and the field operations the pages use.
// Every routine reads only within the text it is given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlzt {

// Request types of DecodeRequestType.
inline constexpr int kRequestUndecodable = 0;
inline constexpr int kRequestHead = 1;
inline constexpr int kRequestGet = 2;
inline constexpr int kRequestPost = 3;

// The largest request the web server takes (request line, headers and body together).
inline constexpr size_t kMaxWebRequestBytes = 1u << 20;

// The session cookie's name.
inline constexpr const char* kSessionCookieName = "ckVelmoraLogSession";

enum class RequestCompleteness {
  kIncomplete,  // receive more
  kComplete,    // the whole request has arrived
  kRefused,     // larger than `limit`, or a Content-Length that is not a number: no reply
};

// Whether the browser request in `text` (not a console message) has arrived whole, comparing
// the method without regard to case: GET and HEAD end with an empty line; POST once the body
// after the first empty line holds Content-Length bytes; any other method never completes.
// A request longer than `limit`, or announcing a body that would make it so, is refused.
RequestCompleteness CheckCompleteWebRequest(std::string_view text, size_t limit = kMaxWebRequestBytes);

// True when `text` begins with "CSL" (any case): a console message, not a browser request.
bool IsConsoleMessage(std::string_view text);

// Turns every "+" into a space and every "%" with two hexadecimal digits into the byte they
// give; a "%" without two digits after it stays as it is.
void DecodeURLText(std::string& text);

// Decodes a browser request (already URL-decoded): returns its type (0 when the method is not
// GET, HEAD or POST, logged) and fills `page` (the path without its query), `cookie` (the
// session cookie part of the Cookie header, or the whole header value when it holds none) and
// `parameters` (the query, with a POST body appended).
int DecodeRequestType(std::string_view request, std::string& page, std::string& cookie,
                      std::string& parameters);

// The value of field `name` in `text` ("name=value" pairs joined by "&"; the name compared
// without regard to case, and only where a field begins), up to the next "&" or the end, with
// one "?" at its end dropped. Nothing when the field is absent.
std::optional<std::string> GetFormField(std::string_view text, std::string_view name);

// A copy of `text` without its first field `name` (where a field begins, any case); the "&"
// that separated it from the field before stays, so its neighbours stay apart.
std::string RemoveHTTPHeader(std::string_view text, std::string_view name);

}  // namespace vlzt
