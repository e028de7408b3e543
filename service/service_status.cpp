// service/service_status.cpp
#include "service/service_status.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "platform/error.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

using namespace platform;

// Starts at 1 and grows by one with each pending report, so the controller sees start-up or
// shutdown progress; running and stopped reports send 0 and use up no number.
std::atomic<uint32_t> g_checkPoint{1};
std::atomic<uint32_t> g_currentState{SERVICE_STOPPED};
std::atomic<SERVICE_STATUS_HANDLE> g_statusHandle{nullptr};

}  // namespace

void SetServiceStatusHandle(SERVICE_STATUS_HANDLE handle) { g_statusHandle = handle; }

uint32_t CurrentServiceState() { return g_currentState; }

int ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  // No status handle is registered in trace mode, so the call reports nothing and returns 1, which
  // keeps callers from treating it as a lost controller.
  if (ServiceState().TraceMode) return 1;
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Nothing is accepted while start is pending, so a stop request cannot arrive before start-up is
  // done; every other state accepts stop.
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0u : static_cast<uint32_t>(SERVICE_ACCEPT_STOP);
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0u : g_checkPoint.fetch_add(1);
  status.dwWaitHint = waitHint;
  // Set before SetServiceStatus, so CurrentServiceState returns this state even when the call
  // below fails.
  g_currentState = state;
  if (!SetServiceStatus(g_statusHandle, status)) {
    vlZTLog_Message(1, 0, nullptr, "vlZTSvc", "ServiceStart", "sl", "Call to SetServiceStatus failed. Error: ",
                    GetLastError());
    return 0;
  }
  return 1;
}

void TracePrint(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::printf("%02d:%02d.%02d - %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, text.c_str());
  std::fflush(stdout);
}

std::string FormatLastError(size_t size) {
  uint32_t code = GetLastError();
  std::string text = SystemErrorText(code);
  // Needs at least two characters, which are cut off, and `size` of at least the text's length
  // plus 14: a 30-character text needs `size` 44 or more.
  if (text.size() < 2 || size < text.size() + 14) return "";
  text.resize(text.size() - 2);
  char number[16];
  std::snprintf(number, sizeof number, "0x%x", code);
  return text + " (" + number + ")";
}

}  // namespace vlzt
