// web/web_settings.h
// What the web server reads when it starts (registry values of the product key and
// vlZTWebServer.ini), the waits tests shorten, and the retry settings of page sends.
#pragma once
#include <cstdint>

namespace vlzt {

struct WebSettings {
  uint32_t port = 80;             // "Port" of section "TavishLog"; 0 or missing: 80
  int32_t maxWorkers = 50;        // MaxWebServerThreads, 1 to 255
  int32_t sessionTimeout = 5;     // WebSessionTimeout, minutes
  int32_t enableRExec = 0;        // EnableRExecSessions
  int32_t rexecTimeout = 5;       // RExecSessionTimeout, minutes
  int32_t logonMode = 1;          // WebSessionLogon: 1 every page, 3 none, else the virtual session
  int32_t shutdownTimeout = 2;    // WebSessionIPShutdownTimeout, seconds
};

// The settings in force (the defaults before the web server has started).
WebSettings CurrentWebSettings();
// Puts `settings` in force (the web server, once it has read them).
void StoreWebSettings(const WebSettings& settings);

// The port set in vlZTWebServer.ini of the home directory ("Port" of section "TavishLog");
// 80 when it is missing or 0.
uint32_t WebServerPortSetting();

// Waits and limits, shortened by tests. Each wait that a stop should end is ended by it.
struct WebServerOptions {
  int32_t receiveSeconds = 10;         // one receive of a request
  int32_t requestSeconds = 30;         // the whole request, however it trickles in
  uint32_t refusalPauseMs = 3000;      // after the "forbidden" and "not implemented" pages
  uint32_t reinitPauseMs = 5000;       // before a failed listener is opened again
  uint32_t workerWaitSeconds = 61;     // at stop, for the workers to end
  uint32_t logonDelayUnitMs = 1000;    // per recent failed logon from the same address
  uint32_t logonFailureWindowSeconds = 900;  // how long a failed logon counts as recent
  bool anyPort = false;                // listen on a free port instead of the configured one
};
void SetWebServerOptions(const WebServerOptions& options);
WebServerOptions CurrentWebServerOptions();

// The configured retry settings of page sends: limit and pause in milliseconds (read once
// per run of the web server).
void WebRetrySettings(int32_t& limit, int32_t& pauseMs);
// Makes the next WebRetrySettings read the registry again (a new run of the web server).
void ForgetWebRetrySettings();

}  // namespace vlzt
