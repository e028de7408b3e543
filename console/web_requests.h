// console/web_requests.h
// Console messages arrive on the web server's port: the web server recognises them by their
// "CSL" prefix and hands them over here, and tells the console link when it starts and stops.
// The console link installs the handler; without one, console messages are refused.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vlzt {

struct ConsoleRequestHandler {
  // 1 when `received` holds a whole console message.
  std::function<int(std::string_view received)> isComplete;
  // Serves one whole `message` from `peer` on `connection`, replies included. `permitted` is 0
  // when the web access list refuses the peer (the web server has logged it); the handler then
  // sends the access-denied reply. The web server closes the connection afterwards.
  std::function<void(uint32_t* connection, const std::string& message, const std::string& peer, int permitted)>
      serve;
  // The web server listens now: read the console cache and tell the consoles.
  std::function<void()> webServerStarted;
  // The web server is stopping: tell the consoles and end the console link.
  std::function<void()> webServerStopping;
};

// Installs the handler (an empty one removes it).
void SetConsoleRequestHandler(ConsoleRequestHandler handler);

// The handler installed now, or null; safe from any thread.
std::shared_ptr<const ConsoleRequestHandler> CurrentConsoleRequestHandler();

}  // namespace vlzt
