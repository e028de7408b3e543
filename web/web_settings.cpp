// web/web_settings.cpp
#include "web/web_settings.h"

#include <mutex>
#include <string>

#include "platform/machine_root.h"
#include "platform/profile.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Guards both g_settings and g_options, so a caller copying either never sees a half-written
// struct.
std::mutex g_settingsMutex;
WebSettings g_settings;
WebServerOptions g_options;

std::mutex g_retryMutex;
// -1 means not read yet in this run of the web server; any value read is clamped to 0 or more.
int32_t g_retryLimit = -1;
int32_t g_retryPause = -1;

// `value` starts at `def`, so `def` is returned even if the read leaves it untouched.
int32_t ReadSetting(const char* name, int32_t def) {
  int32_t value = def;
  vlZTREG_ReadNumber(kProductKey, name, &value, def);
  return value;
}

}  // namespace

WebSettings CurrentWebSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_settings;
}

void StoreWebSettings(const WebSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_settings = settings;
}

uint32_t WebServerPortSetting() {
  const std::string ini = platform::JoinPath(ServiceState().Home, "vlZTWebServer.ini");
  int32_t port = platform::GetPrivateProfileInt("TavishLog", "Port", 0, ini);
  // Both a missing entry and an explicit 0 give the default port 80.
  return port == 0 ? 80u : static_cast<uint32_t>(port);
}

void SetWebServerOptions(const WebServerOptions& options) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_options = options;
}

WebServerOptions CurrentWebServerOptions() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_options;
}

void WebRetrySettings(int32_t& limit, int32_t& pauseMs) {
  std::lock_guard<std::mutex> lock(g_retryMutex);
  if (g_retryLimit < 0) {
    g_retryLimit = ReadSetting("WebSvrIPRetryLimit", 10);
    g_retryPause = ReadSetting("WebSvrIPRetryTime", 500);
    // Clamping keeps a negative registry value from matching the -1 sentinel, which would make
    // every call read the registry again.
    if (g_retryLimit < 0) g_retryLimit = 0;
    if (g_retryPause < 0) g_retryPause = 0;
  }
  limit = g_retryLimit;
  pauseMs = g_retryPause;
}

void ForgetWebRetrySettings() {
  std::lock_guard<std::mutex> lock(g_retryMutex);
  // Restores the sentinel, so the next WebRetrySettings call reads both values again.
  g_retryLimit = -1;
  g_retryPause = -1;
}

}  // namespace vlzt
