// web/web_responses.h
// The responses every page uses: page header, redirect, error page and page file, sent so
// that a client which does not read cannot hold a worker longer than the retry limit.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt {

// Writes a page header: `statusLine` (ending in CR LF), the content type, server, date and
// last-modified lines, Content-Length when `contentLength` is above 0, Set-Cookie when
// `cookie` is not empty, and the empty line. 1 when sent.
int SendPageHeader(uint32_t* connection, const std::string& statusLine, int64_t contentLength,
                   const std::string& cookie);

// Writes a redirect to `target`, then "?" and `page` when given, then "?" and `parameters`
// when given (bytes that would break the header line are percent-encoded). 1 when sent.
int SendRedirect(uint32_t* connection, const std::string& statusLine, const std::string& target,
                 const std::string& parameters, const std::string& page, const std::string& cookie);

// Writes a whole error response with `code`, `reason` and the server's own HTML `detail`,
// then ends the sending side.
void SendErrorPage(uint32_t* connection, int code, const std::string& reason, const std::string& detail);

// Sends the page file at `path` with a 200 header whose Content-Length is the number of body
// bytes sent (lines end in CR LF on the wire). 1 on success; 0 when the file cannot be read
// (nothing sent, logged) or the connection would not take the page within the retry limit.
int SendWebPageToClient(uint32_t* connection, const std::string& path, const std::string& cookie);

// The current time in UTC as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate();

// Sends `text` on the connection in mode 0, waiting WebSvrIPRetryTime and trying again when
// the connection cannot take it now, at most WebSvrIPRetryLimit + 1 times for the whole
// response (`retries` counts them). 0, or the code of the last try.
int32_t SendWebText(uint32_t* connection, const char* text, int& retries);

}  // namespace vlzt
