// console/web_requests.cpp
#include "console/web_requests.h"

#include <mutex>

namespace vlzt {
namespace {

std::mutex g_mutex;
// Guarded by g_mutex; null while no handler is installed.
std::shared_ptr<const ConsoleRequestHandler> g_handler;

}  // namespace

void SetConsoleRequestHandler(ConsoleRequestHandler handler) {
  std::shared_ptr<const ConsoleRequestHandler> installed;
  // A handler with all four functions empty installs null, which removes the current one.
  if (handler.isComplete || handler.serve || handler.webServerStarted || handler.webServerStopping)
    installed = std::make_shared<const ConsoleRequestHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = std::move(installed);
}

std::shared_ptr<const ConsoleRequestHandler> CurrentConsoleRequestHandler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A copy of the shared pointer keeps the handler alive for the caller even if it is replaced
  // meanwhile.
  return g_handler;
}

}  // namespace vlzt
