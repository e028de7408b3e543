// console/console_requests.h
// Requests that consoles send to the service's web server port: registration, activity
// lines on and off, and files of the home folder. The web server hands each whole message
// over and closes the connection afterwards.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt {

// Answers one whole inbound `message` from the console at `address`: `request` receives its
// request number, `reply` the whole message to send back and `replyType` its type (2 when
// nothing was built); for a file that is to follow, `filePath` receives its path. Returns 1
// when a reply was built, 0 (logged) when the message is not valid and gets no reply.
int ProcessConsoleMessage(const std::string& message, const std::string& address, std::string& reply,
                          int32_t& replyType, std::string& filePath, int32_t& request);

// Serves one whole console `message` that came from `peer` on `connection`: the access-denied
// reply when `permitted` is 0, otherwise the reply of ProcessConsoleMessage, the banner for a
// console that turned activity lines on, and the bytes of a requested file. The caller closes
// the connection.
void ServeConsoleMessage(uint32_t* connection, const std::string& message, const std::string& peer, int permitted);

// Writes the console display banner as activity lines of the web server.
void WriteConsoleDisplayBanner();

// The operating system as consoles are told it: the family and, in brackets, the release.
std::string ConsoleOSDescription();

}  // namespace vlzt
