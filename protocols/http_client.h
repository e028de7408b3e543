// protocols/http_client.h
// A minimal HTTP/1.x client for alert scripts that call web gateways: one GET or POST over a
// vlZTIP connection, and the first part of the reply. No TLS, redirects or reply decoding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vlzt {

// Method codes.
inline constexpr int kHTTPHead = 1;
inline constexpr int kHTTPGet = 2;
inline constexpr int kHTTPPost = 3;

// The most of a reply that is read: one receive of at most this many bytes.
inline constexpr size_t kHTTPReplyLimit = 999;
// Room for the error text, with its terminating zero.
inline constexpr size_t kHTTPErrorTextSize = 260;

// Connects `*connection` to `host` (a name, a dotted IPv4 or an IPv6 address, brackets
// allowed) at `port` (0 means 80). 1 when connected; else 0, logged, `*connection` 0.
// A connection the variable still held is closed first.
int vlHTTP_ConnectEx(uint32_t* connection, const std::string& host, uint32_t port);

// Closes `*connection` and sets it to 0. 1 on success; 0 (logged) when there was none or
// the close failed.
int vlHTTP_DisconnectEx(uint32_t* connection);

// Sends one request (method kHTTPHead, kHTTPGet or kHTTPPost) for `target` on the open
// connection and receives the first part of the reply within `timeoutSeconds` (negative
// means 120). Empty header values take their defaults: Content-type
// "application/x-www-form-urlencoded", Accept-Language "en-gb", Accept-Charset "utf-8",
// Accept-Encoding "gzip, deflate", Connection "Keep-Alive", User-Agent
// "Mozilla/4.0 (compatible; Velmora Tavish Monitor)", version "HTTP/1.1". A POST carries
// `parameters` (may be null) as its body with a matching Content-Length. Line ends in the
// values are sent as blanks, so no value can start another header.
// 1 with at most min(kHTTPReplyLimit, replySize - 1) bytes of the reply in `reply`; else 0
// with the reason (logged) in `errorText`, at most kHTTPErrorTextSize - 1 characters.
// `requestText`, when given, receives the request as sent (for the caller's log lines).
int vlHTTP_SendRequestWithTextReturn(uint32_t* connection, int method, const std::string& host,
                                     const std::string& target, const std::string& contentType,
                                     const std::string& acceptLanguage,
                                     const std::string& acceptCharset,
                                     const std::string& acceptEncoding,
                                     const std::string& connectionHeader,
                                     const std::string& userAgent, const std::string& version,
                                     const std::string* parameters, std::string& errorText,
                                     std::string& reply, size_t replySize,
                                     int32_t timeoutSeconds, std::string* requestText = nullptr);

// Reads the status line of `reply`: the code is the number after the first space, up to the
// next space (at most 20 characters of it), the reason the rest of that line. 1 with `*code`
// set when the code is not 0, else 0. `reason` (may be null) receives at most
// reasonSize - 1 characters.
int ParseHTTPStatusLine(const std::string& reply, int32_t* code, std::string* reason = nullptr,
                        size_t reasonSize = 260);

}  // namespace vlzt
