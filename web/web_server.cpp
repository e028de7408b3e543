// web/web_server.cpp
#include "web/web_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "console/web_requests.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTIP.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "web/builtin_pages.h"
#include "web/page_builders.h"
#include "web/web_client.h"
#include "web/web_sessions.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTWebSvr";
constexpr int32_t kAborted = -1;
constexpr int32_t kNotNow = -4;
constexpr int32_t kInvalidInbound = -25;
constexpr size_t kMaxPageFileBytes = 64u << 20;
constexpr uint32_t kErrorPauseMs = 100;

void Log(int level, const char* function, const std::string& message) {
  vlZTLog_Message(level, 0, nullptr, kModule, function, "s", message);
}

// --- Settings --------------------------------------------------------------------------------

std::mutex g_settingsMutex;
WebSettings g_settings;
WebServerOptions g_options;

// --- Workers ---------------------------------------------------------------------------------

// The running workers: their count (the admission limit) and their threads, joined by the
// listener once they have ended so that none outlives the web server unseen.
struct Workers {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t count = 0;
  std::unordered_map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended;
  std::set<uint32_t> reading;  // connections of workers still reading their request
};
Workers& TheWorkers() {
  static Workers* workers = new Workers();  // workers abandoned at stop may still use it
  return *workers;
}

// Joins the workers that have ended.
void ReapEndedWorkers() {
  Workers& w = TheWorkers();
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const auto& id : w.ended) {
      auto it = w.threads.find(id);
      if (it == w.threads.end()) continue;
      done.push_back(std::move(it->second));
      w.threads.erase(it);
    }
    w.ended.clear();
  }
  for (std::thread& t : done) t.join();
}

// --- Stop ------------------------------------------------------------------------------------

std::mutex g_listenerMutex;
bool g_abortRequested = false;
platform::ManualResetEvent g_abortEvent;  // AbortWebServer was called
platform::ManualResetEvent g_stopping;    // the accept loop has ended
platform::ManualResetEvent g_listening;   // the listener is accepting
std::atomic<uint32_t> g_port{0};

// Under g_listenerMutex: publishes the open listener, or aborts it at once when a stop came
// while the server was starting.
void PublishListener(uint32_t listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  ServiceState().WebListener.store(listener);
  if (g_abortRequested && listener != 0) vlZTIP_AbortListener(listener);
}

// Closes the connections of workers still reading, so they end without a reply.
void CloseReadingConnections() {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (uint32_t handle : w.reading) {
    uint32_t copy = handle;
    vlZTIP_Close(&copy);
  }
  w.reading.clear();
}

// --- Retry settings and one-off warning ------------------------------------------------------

std::mutex g_retryMutex;
int32_t g_retryLimit = -1;
int32_t g_retryPause = -1;
bool g_warned = false;

void RaiseOneOffWarning(const std::string& text) {
  if (g_warned || ServiceState().SendOneOffWarnings != 1) return;
  g_warned = true;
  NotifyInternalError(1, "Web Server Configuration Error", "Tavish Monitor Internal Error", text);
}

// --- Access list -----------------------------------------------------------------------------

std::mutex g_accessMutex;
bool g_accessLoaded = false;
std::string g_accessList;

// --- Responses -------------------------------------------------------------------------------

std::string CommonLines(const std::string& date) {
  std::string lines = "Server: Velmora Tavish Monitor (" + ServiceState().ComputerName + ")\r\n";
  lines += "Date: " + date + "\r\n";
  lines += "Last-Modified: " + date + "\r\n";
  return lines;
}

std::string PageHeaderText(const std::string& statusLine, int64_t contentLength, const std::string& cookie) {
  std::string header = statusLine;
  header += "Content-type: text/html\r\n";
  header += CommonLines(FormatHTTPDate());
  if (contentLength > 0) header += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  if (!cookie.empty()) header += "Set-Cookie: " + cookie + "\r\n";
  header += "\r\n";
  return header;
}

// Characters that may not stand in a header line as they are, or that would change the
// meaning of the address: percent-encoded.
void AppendLocationText(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '%' || c == '+' || c == '#' || c == '"' || c == '<' || c == '>' ||
        c == '\\') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

// A page file's bytes as they go on the wire: lines end in CR LF (a CR LF in the file stays
// one line end); zero bytes, which a text send cannot carry, are left out.
std::string WireText(const std::string& file) {
  std::string out;
  out.reserve(file.size() + file.size() / 16 + 16);
  for (size_t i = 0; i < file.size(); ++i) {
    char c = file[i];
    if (c == '\0') continue;
    if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Sends `text` (any bytes but zero) in pieces a mode-0 send can take: a connection that has no
// room for the next piece is offered it again after the retry pause.
int32_t SendWebBytes(uint32_t* connection, std::string& text, int& retries) {
  constexpr size_t kPiece = 16 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    size_t end = std::min(text.size(), at + kPiece);
    char saved = '\0';
    if (end < text.size()) std::swap(saved, text[end]);
    int32_t rc = SendWebText(connection, text.c_str() + at, retries);
    if (end < text.size()) std::swap(saved, text[end]);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t ReadSetting(const char* name, int32_t def) {
  int32_t value = def;
  vlZTREG_ReadNumber(kProductKey, name, &value, def);
  return value;
}

// Reads the settings of start steps 2 and 4.
WebSettings ReadSettings(const WebServerOptions& options) {
  WebSettings s;
  s.port = WebServerPortSetting();
  if (options.anyPort) s.port = 0;
  int32_t maxWorkers = ReadSetting("MaxWebServerThreads", 50);
  s.maxWorkers = maxWorkers < 1 ? 50 : std::min(maxWorkers, 255);
  s.sessionTimeout = ReadSetting("WebSessionTimeout", 5);
  s.enableRExec = ReadSetting("EnableRExecSessions", 0);
  s.rexecTimeout = ReadSetting("RExecSessionTimeout", 5);
  s.logonMode = ReadSetting("WebSessionLogon", 1);
  return s;
}

void StoreSettings(const WebSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_settings = settings;
}

// Start of the run: nothing of an earlier run in this process may remain.
void ResetRunState() {
  g_stopping.Reset();
  g_listening.Reset();
  g_port.store(0);
  {
    std::lock_guard<std::mutex> lock(g_retryMutex);
    g_retryLimit = -1;
    g_retryPause = -1;
  }
  g_warned = false;
  CheckWebAccessFromClient(1, "");
  ResetWebLogonState();
}

// Admits an accepted connection or refuses it (admission steps 1 to 4).
void Admit(uint32_t connection, const std::string& peer, int32_t maxWorkers) {
  Workers& w = TheWorkers();
  const char* busyDetail =
      "The request cannot be processed at this time. The amount of traffic exceeds the Web server's maximum "
      "capacity at the current time. Please retry the request again.<BR>If it continues to fail, please "
      "contact your System Administrator";
  std::unique_lock<std::mutex> lock(w.mutex);
  if (w.count > maxWorkers) {
    lock.unlock();
    ReportRuntimeActivity(kOriginWebServer, "sss", "Inbound client connection received from ", peer,
                          " could not be supported. No web server resources available to respond");
    vlZTLog_Message(2, 0, nullptr, kModule, "EmbeddedWebServer", "sss",
                    "Maximum inbound threads are currently processing. The request from ", peer, " will be rejected");
    SendErrorPage(&connection, 500, "Server too busy", busyDetail);
    vlZTIP_Close(&connection);
    return;
  }
  ++w.count;
  auto refuse = [&](const char* log, const char* detail) {
    if (lock.owns_lock()) lock.unlock();
    ReportRuntimeActivity(kOriginWebServer, "sss", "Inbound client connection received from ", peer,
                          ". could not be supported. No web server resources available to respond");
    Log(1, "EmbeddedWebServer", log);
    SendErrorPage(&connection, 500, "Internal Server Error", detail);
    vlZTIP_Close(&connection);
    WebWorkerEnded();
  };
  std::unique_ptr<WebWorkerStart> start;
  try {
    start = std::make_unique<WebWorkerStart>();
    start->peer = peer;
    start->connection = connection;
  } catch (const std::bad_alloc&) {
    refuse("Unable to respond to client query. Insufficient memory",
           "The request cannot be processed at this time due to insufficient server memory. Please retry the "
           "request again.<BR>If it continues to fail, please contact your System Administrator");
    return;
  }
  try {
    // Made under the lock, so the thread is listed before it can report its end.
    std::thread thread([record = std::move(start)]() mutable { ProcessWebClientMessage(std::move(record)); });
    std::thread::id id = thread.get_id();
    w.threads.emplace(id, std::move(thread));
  } catch (const std::exception&) {
    refuse("Unable to respond to client query. Worker thread could not be created",
           "The request cannot be processed at this time due to insufficient server resources. Please retry the "
           "request again.<BR>If it continues to fail, please contact your System Administrator");
  }
}

// Opens the listener and starts listening (start steps 7 and 8); 0, or the error code with
// `listening` telling which step failed.
int32_t OpenAndListen(uint32_t& listener, uint32_t port, bool& listening) {
  listening = false;
  int32_t rc = vlZTIP_OpenListener(&listener, port, 1, "", 0);
  if (rc != 0) return rc;
  listening = true;
  rc = vlZTIP_Listen(&listener);
  if (rc != 0) vlZTIP_Close(&listener);
  return rc;
}

}  // namespace

uint32_t WebServerPortSetting() {
  const std::string ini = platform::JoinPath(ServiceState().Home, "vlZTWebServer.ini");
  int32_t port = platform::GetPrivateProfileInt("TavishLog", "Port", 0, ini);
  return port == 0 ? 80u : static_cast<uint32_t>(port);
}

WebSettings CurrentWebSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_settings;
}

void SetWebServerOptions(const WebServerOptions& options) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_options = options;
}

WebServerOptions CurrentWebServerOptions() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_options;
}

void AbortWebServer() {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_abortRequested = true;
  g_abortEvent.Set();
  if (uint32_t listener = ServiceState().WebListener.load()) vlZTIP_AbortListener(listener);
}

uint32_t WaitForWebServerPort(uint32_t milliseconds) {
  if (!g_listening.Wait(milliseconds)) return 0;
  return g_port.load();
}

void WebWorkerEnded() {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  --w.count;
  // A worker thread lists itself so that the listener joins it; a refused admission has none.
  auto self = w.threads.find(std::this_thread::get_id());
  if (self != w.threads.end()) w.ended.push_back(self->first);
  w.changed.notify_all();
}

bool WebServerStopping() { return g_stopping.IsSet(); }

bool WaitUnlessWebServerStops(uint32_t milliseconds) { return g_stopping.Wait(milliseconds); }

bool RegisterReadingConnection(uint32_t connection) {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (g_stopping.IsSet()) return false;
  w.reading.insert(connection);
  return true;
}

void UnregisterReadingConnection(uint32_t connection) {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.reading.erase(connection);
}

void WebRetrySettings(int32_t& limit, int32_t& pauseMs) {
  std::lock_guard<std::mutex> lock(g_retryMutex);
  if (g_retryLimit < 0) {
    g_retryLimit = ReadSetting("WebSvrIPRetryLimit", 10);
    g_retryPause = ReadSetting("WebSvrIPRetryTime", 500);
    if (g_retryLimit < 0) g_retryLimit = 0;
    if (g_retryPause < 0) g_retryPause = 0;
  }
  limit = g_retryLimit;
  pauseMs = g_retryPause;
}

int32_t SendWebText(uint32_t* connection, const char* text, int& retries) {
  int32_t limit = 0;
  int32_t pause = 0;
  WebRetrySettings(limit, pause);
  for (;;) {
    int32_t rc = vlZTIP_SendText(connection, text, 0);
    if (rc != kNotNow) return rc;
    if (retries > limit) return rc;
    ++retries;
    if (WaitUnlessWebServerStops(static_cast<uint32_t>(pause)) && pause > 0) {
      // A stopping server still lets the page go out, but without waiting longer.
      pause = 0;
    }
  }
}

std::string FormatHTTPDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = static_cast<std::time_t>(platform::CurrentTime());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

int SendPageHeader(uint32_t* connection, const std::string& statusLine, int64_t contentLength,
                   const std::string& cookie) {
  std::string header = PageHeaderText(statusLine, contentLength, cookie);
  int retries = 0;
  return SendWebBytes(connection, header, retries) == 0 ? 1 : 0;
}

int SendRedirect(uint32_t* connection, const std::string& statusLine, const std::string& target,
                 const std::string& parameters, const std::string& page, const std::string& cookie) {
  std::string header = statusLine;
  if (!cookie.empty()) header += "Set-Cookie: " + cookie + "\r\n";
  header += "Location: ";
  AppendLocationText(header, target);
  if (!page.empty()) {
    header += '?';
    AppendLocationText(header, page);
  }
  if (!parameters.empty()) {
    if (!target.empty() || !page.empty()) header += '?';
    AppendLocationText(header, parameters);
  }
  header += "\r\n";
  header += "Content-type: text/html\r\n";
  header += CommonLines(FormatHTTPDate());
  header += "\r\n";
  int retries = 0;
  return SendWebBytes(connection, header, retries) == 0 ? 1 : 0;
}

void SendErrorPage(uint32_t* connection, int code, const std::string& reason, const std::string& detail) {
  std::string response = "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\n";
  response += CommonLines(FormatHTTPDate());
  response += "Content-type: text/html\r\n\r\n";
  response += ErrorPageBody(code, reason, detail);
  int retries = 0;
  SendWebBytes(connection, response, retries);
  vlZTIP_EndSend(connection);
}

int SendWebPageToClient(uint32_t* connection, const std::string& path, const std::string& cookie) {
  int32_t limit = 0;
  int32_t pause = 0;
  WebRetrySettings(limit, pause);
  std::string file;
  if (platform::ReadWholeFile(path, file, kMaxPageFileBytes) != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "SendWebPageToClient", "ss", "Unable to open the file ", path);
    return 0;
  }
  std::string body = WireText(file);
  // One text for header and body, so that a small page leaves in one piece.
  std::string response = PageHeaderText("HTTP/1.0 200 0K\r\n", static_cast<int64_t>(body.size()), cookie);
  response += body;
  int retries = 0;
  return SendWebBytes(connection, response, retries) == 0 ? 1 : 0;
}

int CheckWebAccessFromClient(int mode, const std::string& peer) {
  std::lock_guard<std::mutex> lock(g_accessMutex);
  if (mode == 1) {
    g_accessLoaded = false;
    g_accessList.clear();
    return 0;
  }
  if (!g_accessLoaded) {
    std::string list;
    try {
      for (int n = 1;; ++n) {
        std::string value;
        if (vlZTREG_ReadString(kWebAccessKey, "Address" + std::to_string(n), value, 260) != 0) break;
        if (!list.empty()) list += ' ';
        list += value;
      }
    } catch (const std::bad_alloc&) {
      Log(1, "CheckWebAccessFromClient",
          "Insufficient memory available whilst reading IP address buffer. Access is denied");
      return 0;
    }
    g_accessList = std::move(list);
    g_accessLoaded = true;
  }
  if (g_accessList.empty()) return 1;
  std::string_view list = g_accessList;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(" ,\r\n\t", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, std::min<size_t>(end - at, 255));
    if (!entry.empty() && platform::StartsWithIgnoreCase(peer, entry)) return 1;
    at = end + 1;
  }
  return 0;
}

int PrepareRemoteExecDirectory(const std::string& directory) {
  const std::string folder = platform::JoinPath(directory, "RemoteExec");
  if (!platform::MakeDirectories(folder)) return 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string ext = platform::ToLowerAscii(it->path().extension().string());
    if ((ext == ".bat" || ext == ".out" || ext == ".err") && !it->is_directory(ec))
      std::filesystem::remove(it->path(), ec);
  }
  return 1;
}

void EmbeddedWebServer() {
  ServiceStateRecord& state = ServiceState();
  if (!WaitAtStartGate()) return;
  ResetRunState();
  const WebServerOptions options = CurrentWebServerOptions();

  // Start steps 2 to 6.
  ReportRuntimeActivity(kOriginWebServer, "s", "Initialising settings");
  WebSettings settings = ReadSettings(options);
  ReportRuntimeActivity(kOriginWebServer, "sl", "Initialising on port ", static_cast<int32_t>(settings.port));
  if (!options.anyPort) vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", static_cast<int32_t>(settings.port));
  if (auto builders = CurrentPageBuilders(); builders->recentErrorsData) {
    std::lock_guard<std::mutex> lock(state.ErrorPageLock);
    builders->recentErrorsData();
  }
  auto endEarly = [&] {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_abortRequested = false;
    g_abortEvent.Reset();
  };
  if (settings.logonMode != 3 && ReadWebPassword().empty()) {
    Log(1, "EmbeddedWebServer",
        "No Administrators password was found on the local server, but the login type requires authentication. "
        "The web server is suspended");
    RaiseOneOffWarning(
        "The Tavish Monitor Web Server cannot be started because no Administrators password was found (but a "
        "password is configured). Please specify this password using the Configuration Utility. The web server "
        "is suspended");
    return endEarly();
  }
  settings.shutdownTimeout = ReadSetting("WebSessionIPShutdownTimeout", 2);
  StoreSettings(settings);
  PrepareRemoteExecDirectory(state.HTMLTargetDirectory);

  // Start steps 7 to 9.
  uint32_t listener = 0;
  bool opened = false;
  int32_t rc = OpenAndListen(listener, settings.port, opened);
  if (rc != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "EmbeddedWebServer", "slsl",
                    "Unable to launch the embedded web server. Error ", rc,
                    opened ? " occurred whilst attempting to listen on port " : " occurred whilst connecting to port ",
                    static_cast<int32_t>(settings.port));
    RaiseOneOffWarning(
        "The Tavish Monitor Web Server cannot be started because the specified port is currently in-use by "
        "another application. The web server is suspended");
    return endEarly();
  }
  uint32_t port = settings.port;
  vlZTIP_GetLocalPort(&listener, &port);
  if (options.anyPort) vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", static_cast<int32_t>(port));
  g_port.store(port);
  PublishListener(listener);
  Log(3, "EmbeddedWebServer", "Monitoring data loaded. The web server is now listening for inbound requests");
  auto console = CurrentConsoleRequestHandler();
  if (state.EnableConsoleSupport == 1 && console && console->webServerStarted) console->webServerStarted();
  g_listening.Set();

  // The accept loop.
  for (;;) {
    uint32_t connection = 0;
    char peer[100] = "";
    rc = vlZTIP_Accept(&listener, &connection, peer, 1);
    ReapEndedWorkers();
    if (state.StopServerEvent.IsSet()) {
      if (connection != 0) vlZTIP_Close(&connection);
      Log(3, "EmbeddedWebServer", "The Server is being shutdown. The thread will close");
      break;
    }
    if (rc == kInvalidInbound) {
      ReportRuntimeActivity(kOriginWebServer, "ss", "Inbound client connection was invalid from ", peer);
      Log(2, "EmbeddedWebServer", "Invalid inbound connection detected. The Web Server is re-initialising");
      PublishListener(0);
      vlZTIP_Close(&listener);
      // Opened again after a pause; while the port cannot be had, after another one.
      while (listener == 0 && !g_abortEvent.Wait(options.reinitPauseMs)) {
        bool ignored = false;
        OpenAndListen(listener, settings.port, ignored);
      }
      PublishListener(listener);
      if (listener != 0) continue;
      rc = kAborted;
    }
    if (rc == 0) {
      Admit(connection, peer, settings.maxWorkers);
      continue;
    }
    if (rc != kAborted) {
      vlZTLog_Message(1, 0, nullptr, kModule, "EmbeddedWebServer", "sl",
                      "An error occurred whilst waiting for a Client connection. Error: ", rc);
      g_abortEvent.Wait(kErrorPauseMs);  // an error that repeats must not fill the log at full speed
      continue;
    }
    ReportRuntimeActivity(kOriginWebServer, "s", "The server is being shut down");
    Log(3, "EmbeddedWebServer", "The Web server has been told to shutdown");
    break;
  }

  // Stop: close the listener, end the reads in progress, wait for the workers.
  ReportRuntimeActivity(kOriginWebServer, "s", "Shutdown request received");
  {
    Workers& w = TheWorkers();
    std::lock_guard<std::mutex> lock(w.mutex);
    g_stopping.Set();
  }
  PublishListener(0);
  if (listener != 0) vlZTIP_Close(&listener);
  CloseReadingConnections();
  {
    Workers& w = TheWorkers();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait_for(lock, std::chrono::seconds(options.workerWaitSeconds), [&] { return w.count <= 0; });
  }
  ReapEndedWorkers();
  {
    // Workers still running are left to end with the process.
    Workers& w = TheWorkers();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (auto& [id, thread] : w.threads) thread.detach();
    w.threads.clear();
  }
  ManageWebSessions(kSessionRemoveAll, "", "", nullptr, nullptr, 0);
  if (state.EnableConsoleSupport == 1 && console && console->webServerStopping) console->webServerStopping();
  CheckWebAccessFromClient(1, "");
  PrepareRemoteExecDirectory(state.HTMLTargetDirectory);
  g_listening.Reset();
  endEarly();
}

}  // namespace vlzt
