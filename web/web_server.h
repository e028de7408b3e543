// web/web_server.h
// The embedded web server: the listener thread, the admission of each connection to a worker
// thread within the worker limit, the client address access list, and the response
// primitives every page uses (page header, redirect, error page, page file).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vlzt {

// Settings the web server reads when it starts (registry values of the product key and
// vlZTWebServer.ini); workers read them afterwards.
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

// Thread body of the web server: starts when the service releases its threads, serves until
// AbortWebServer, waits for its workers and ends. Returns early, logged, when it cannot start.
void EmbeddedWebServer();

// Makes the web server end: aborts its pending accept, or makes a server still starting end
// as soon as it has opened its listener. Safe from any thread, also when no server runs.
void AbortWebServer();

// The port the web server listens on, waiting up to `milliseconds` for it to start
// listening; 0 when it does not.
uint32_t WaitForWebServerPort(uint32_t milliseconds);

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

// Mode 0: 1 when `peer` may use the web server (it begins with an entry of the WebAccess
// list, or the list is empty), else 0. Mode 1: forgets the list (read again on the next
// check) and returns 0.
int CheckWebAccessFromClient(int mode, const std::string& peer);

// The current time in UTC as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate();

// Creates `directory` and its "RemoteExec" folder and deletes the *.bat, *.out and *.err files
// left in that folder. 1 when the folder exists afterwards.
int PrepareRemoteExecDirectory(const std::string& directory);

// --- For the worker threads ----------------------------------------------------------------

// Takes a worker's place back (the worker's last action).
void WebWorkerEnded();
// True once the web server is stopping; workers then end without waiting for more data.
bool WebServerStopping();
// Waits `milliseconds` unless the web server stops first; true when it is stopping.
bool WaitUnlessWebServerStops(uint32_t milliseconds);
// While a worker reads its request, a stop closes its connection so that it ends at once.
// Register returns false when the server is already stopping.
bool RegisterReadingConnection(uint32_t connection);
void UnregisterReadingConnection(uint32_t connection);
// Sends `text` on the connection in mode 0, waiting WebSvrIPRetryTime and trying again when
// the connection cannot take it now, at most WebSvrIPRetryLimit + 1 times for the whole
// response (`retries` counts them). 0, or the code of the last try.
int32_t SendWebText(uint32_t* connection, const char* text, int& retries);
// The configured retry settings: limit and pause in milliseconds (read once).
void WebRetrySettings(int32_t& limit, int32_t& pauseMs);

}  // namespace vlzt
