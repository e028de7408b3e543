// web/web_server.cpp
#include "web/web_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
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
#include "web/page_builders.h"
#include "web/web_access.h"
#include "web/web_client.h"
#include "web/web_responses.h"
#include "web/web_sessions.h"
#include "web/web_settings.h"
#include "web/web_workers.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTWebSvr";
// Result of an aborted accept. The accept loop also uses it when reopening ends without a
// listener, and either way the loop ends.
constexpr int32_t kAborted = -1;
// Result for an invalid inbound connection, which makes the loop close and reopen the listener.
constexpr int32_t kInvalidInbound = -25;
// Pause after a failed accept other than an abort; AbortWebServer cuts it short.
constexpr uint32_t kErrorPauseMs = 100;

void Log(int level, const char* function, const std::string& message) {
  vlZTLog_Message(level, 0, nullptr, kModule, function, "s", message);
}

// --- Stop ------------------------------------------------------------------------------------

std::mutex g_listenerMutex;
// Set by AbortWebServer and cleared by endEarly, both under g_listenerMutex; it lets
// PublishListener abort a listener that opens after a stop was asked for.
bool g_abortRequested = false;
platform::ManualResetEvent g_abortEvent;  // AbortWebServer was called
platform::ManualResetEvent g_listening;   // the listener is accepting
// The port that WaitForWebServerPort reports; 0 until the listener of this run is open.
std::atomic<uint32_t> g_port{0};

// Under g_listenerMutex: publishes the open listener, or aborts it at once when a stop came
// while the server was starting.
void PublishListener(uint32_t listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  ServiceState().WebListener.store(listener);
  // Publishing 0 only clears the stored listener and aborts nothing.
  if (g_abortRequested && listener != 0) vlZTIP_AbortListener(listener);
}

// --- One-off warning -------------------------------------------------------------------------

bool g_warned = false;

void RaiseOneOffWarning(const std::string& text) {
  // At most one warning per run, because ResetRunState clears g_warned, and none at all unless
  // SendOneOffWarnings is 1.
  if (g_warned || ServiceState().SendOneOffWarnings != 1) return;
  g_warned = true;
  NotifyInternalError(1, "Web Server Configuration Error", "Tavish Monitor Internal Error", text);
}

int32_t ReadSetting(const char* name, int32_t def) {
  int32_t value = def;
  // `value` starts as the default, so the default stands unless the reader stores another number.
  vlZTREG_ReadNumber(kProductKey, name, &value, def);
  return value;
}

// Reads the settings of start steps 2 and 4.
WebSettings ReadSettings(const WebServerOptions& options) {
  WebSettings s;
  s.port = WebServerPortSetting();
  // Any-port mode asks for port 0; the port actually chosen is read back after the listener opens.
  if (options.anyPort) s.port = 0;
  int32_t maxWorkers = ReadSetting("MaxWebServerThreads", 50);
  // A limit below 1 falls back to 50, and one above 255 is cut to 255. For example, 0 gives 50 and
  // 300 gives 255.
  s.maxWorkers = maxWorkers < 1 ? 50 : std::min(maxWorkers, 255);
  s.sessionTimeout = ReadSetting("WebSessionTimeout", 5);
  s.enableRExec = ReadSetting("EnableRExecSessions", 0);
  s.rexecTimeout = ReadSetting("RExecSessionTimeout", 5);
  s.logonMode = ReadSetting("WebSessionLogon", 1);
  return s;
}

// Start of the run: nothing of an earlier run in this process may remain.
void ResetRunState() {
  ResetWebWorkers();
  g_listening.Reset();
  g_port.store(0);
  ForgetWebRetrySettings();
  g_warned = false;
  // Mode 1 drops the cached access list, so the first check of this run reads it from the registry
  // again.
  CheckWebAccessFromClient(1, "");
  // Drops the cached administrator password and the failed-logon counts, so a password changed
  // between runs takes effect.
  ResetWebLogonState();
}

// Admits an accepted connection or refuses it (admission steps 1 to 4).
void Admit(uint32_t connection, const std::string& peer, int32_t maxWorkers) {
  // Used when no worker can take the connection. The listener thread itself reports the peer,
  // logs, sends a 500 page carrying `detail` and closes the connection.
  auto refuse = [&](const char* log, const char* detail) {
    ReportRuntimeActivity(kOriginWebServer, "sss", "Inbound client connection received from ", peer,
                          ". could not be supported. No web server resources available to respond");
    Log(1, "EmbeddedWebServer", log);
    SendErrorPage(&connection, 500, "Internal Server Error", detail);
    vlZTIP_Close(&connection);
  };
  // Shared so that the worker body lambda can be copied; the worker moves the record out into the
  // unique_ptr it owns.
  std::shared_ptr<WebWorkerStart> start;
  try {
    start = std::make_shared<WebWorkerStart>();
    start->peer = peer;
    start->connection = connection;
  } catch (const std::bad_alloc&) {
    refuse("Unable to respond to client query. Insufficient memory",
           "The request cannot be processed at this time due to insufficient server memory. Please retry the "
           "request again.<BR>If it continues to fail, please contact your System Administrator");
    return;
  }
  // The body moves peer and connection out of the shared record, so it must run at most once.
  auto body = [start] { ProcessWebClientMessage(std::make_unique<WebWorkerStart>(std::move(*start))); };
  switch (StartWebWorker(maxWorkers, body)) {
    case WorkerStart::kStarted:
      return;
    // Every worker slot is taken, so the client gets a 500 "Server too busy" page and the
    // connection is closed here.
    case WorkerStart::kBusy:
      ReportRuntimeActivity(kOriginWebServer, "sss", "Inbound client connection received from ", peer,
                            " could not be supported. No web server resources available to respond");
      vlZTLog_Message(2, 0, nullptr, kModule, "EmbeddedWebServer", "sss",
                      "Maximum inbound threads are currently processing. The request from ", peer,
                      " will be rejected");
      SendErrorPage(&connection, 500, "Server too busy",
                    "The request cannot be processed at this time. The amount of traffic exceeds the Web server's "
                    "maximum capacity at the current time. Please retry the request again.<BR>If it continues to "
                    "fail, please contact your System Administrator");
      vlZTIP_Close(&connection);
      return;
    case WorkerStart::kNoThread:
      refuse("Unable to respond to client query. Worker thread could not be created",
             "The request cannot be processed at this time due to insufficient server resources. Please retry the "
             "request again.<BR>If it continues to fail, please contact your System Administrator");
      return;
  }
}

// Opens the listener and starts listening (start steps 7 and 8); 0, or the error code with
// `listening` telling which step failed.
int32_t OpenAndListen(uint32_t& listener, uint32_t port, bool& listening) {
  // `listening` turns true only after the listener opened, which lets the caller tell an open
  // failure from a listen failure.
  listening = false;
  int32_t rc = vlZTIP_OpenListener(&listener, port, 1, "", 0);
  if (rc != 0) return rc;
  listening = true;
  rc = vlZTIP_Listen(&listener);
  // A listen failure closes the listener here, so the caller has nothing to close.
  if (rc != 0) vlZTIP_Close(&listener);
  return rc;
}

}  // namespace

void AbortWebServer() {
  // Held so this call cannot fall between PublishListener storing a listener and testing the flag:
  // either this call sees the listener or PublishListener sees the flag.
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_abortRequested = true;
  g_abortEvent.Set();
  if (uint32_t listener = ServiceState().WebListener.load()) vlZTIP_AbortListener(listener);
}

uint32_t WaitForWebServerPort(uint32_t milliseconds) {
  // 0 when g_listening is not set within the wait.
  if (!g_listening.Wait(milliseconds)) return 0;
  return g_port.load();
}

int PrepareRemoteExecDirectory(const std::string& directory) {
  const std::string folder = platform::JoinPath(directory, "RemoteExec");
  // The folder holds the commands of the virtual command session and their output: the
  // service's alone, and never a link that would take the clean-up elsewhere.
  if (!platform::MakeDirectories(directory) || platform::MakePrivateDirectory(folder) != 0) return 0;
  std::error_code ec;
  // An error only ends the walk. The result is still 1 once the folder is private, even if some
  // files remain.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Extensions are compared in lower case, so FILE.BAT is removed too; directories with these
    // extensions are kept.
    std::string ext = platform::ToLowerAscii(it->path().extension().string());
    if ((ext == ".bat" || ext == ".out" || ext == ".err") && !it->is_directory(ec))
      std::filesystem::remove(it->path(), ec);
  }
  return 1;
}

void EmbeddedWebServer() {
  ServiceStateRecord& state = ServiceState();
  // Returns at once when the start gate does not open, before any state of this run is touched.
  if (!WaitAtStartGate()) return;
  ResetRunState();
  const WebServerOptions options = CurrentWebServerOptions();

  // Start steps 2 to 6.
  ReportRuntimeActivity(kOriginWebServer, "s", "Initialising settings");
  WebSettings settings = ReadSettings(options);
  ReportRuntimeActivity(kOriginWebServer, "sl", "Initialising on port ", static_cast<int32_t>(settings.port));
  // A fixed port is stored before opening; in any-port mode the port is stored only after the
  // listener reports it.
  if (!options.anyPort) vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", static_cast<int32_t>(settings.port));
  // The recent-errors builder runs under ErrorPageLock, so no other holder of that lock runs at
  // the same time.
  if (auto builders = CurrentPageBuilders(); builders->recentErrorsData) {
    std::lock_guard<std::mutex> lock(state.ErrorPageLock);
    builders->recentErrorsData();
  }
  // Every end of a run clears the abort flag and event, so a later run in this process does not
  // stop at once.
  auto endEarly = [&] {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_abortRequested = false;
    g_abortEvent.Reset();
  };
  // Logon mode 3 needs no password; every other mode refuses to start without a stored
  // administrator password.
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
  // Read after the password check, so StoreWebSettings publishes the settings only for a run that
  // goes on.
  settings.shutdownTimeout = ReadSetting("WebSessionIPShutdownTimeout", 2);
  StoreWebSettings(settings);
  // Clears command files left from an earlier run; a failure here does not stop the start.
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
  // Reads the real port, which differs from settings.port only when port 0 was asked for.
  vlZTIP_GetLocalPort(&listener, &port);
  if (options.anyPort) vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", static_cast<int32_t>(port));
  // The port is stored before g_listening is set, so a successful WaitForWebServerPort sees it.
  g_port.store(port);
  // If AbortWebServer came during start-up, publishing aborts the new listener at once.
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
    // Ended workers are reaped after every accept result, so their slots are free before the next
    // admission.
    ReapEndedWebWorkers();
    // The stop event is tested before the result, so a connection accepted during shutdown is
    // closed unanswered.
    if (state.StopServerEvent.IsSet()) {
      if (connection != 0) vlZTIP_Close(&connection);
      Log(3, "EmbeddedWebServer", "The Server is being shutdown. The thread will close");
      break;
    }
    if (rc == kInvalidInbound) {
      ReportRuntimeActivity(kOriginWebServer, "ss", "Inbound client connection was invalid from ", peer);
      Log(2, "EmbeddedWebServer", "Invalid inbound connection detected. The Web Server is re-initialising");
      // The listener is unpublished before it is closed, so AbortWebServer never aborts a closed
      // handle.
      PublishListener(0);
      vlZTIP_Close(&listener);
      // Opened again after a pause; while the port cannot be had, after another one.
      while (listener == 0 && !g_abortEvent.Wait(options.reinitPauseMs)) {
        bool ignored = false;
        OpenAndListen(listener, settings.port, ignored);
      }
      // A reopened listener is published, and PublishListener aborts it at once if a stop came
      // meanwhile.
      PublishListener(listener);
      if (listener != 0) continue;
      rc = kAborted;
    }
    if (rc == 0) {
      // Admit takes over the connection: a worker, or the refusal path, closes it.
      Admit(connection, peer, settings.maxWorkers);
      continue;
    }
    // Other errors are logged and the accept is tried again; only kAborted ends the loop here.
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
  // Workers are told to stop reading before the listener goes, and are waited for up to
  // workerWaitSeconds before the sessions are removed.
  StopWebWorkers();
  PublishListener(0);
  if (listener != 0) vlZTIP_Close(&listener);
  EndWebWorkers(options.workerWaitSeconds);
  // Removing every session drops its process handle, and the session destructor wipes any
  // remembered password.
  ManageWebSessions(kSessionRemoveAll, "", "", nullptr, nullptr, 0);
  if (state.EnableConsoleSupport == 1 && console && console->webServerStopping) console->webServerStopping();
  // Drops the cached access list again, so a later run reads the registry afresh.
  CheckWebAccessFromClient(1, "");
  // Deletes the command files left by the virtual command sessions of this run.
  PrepareRemoteExecDirectory(state.HTMLTargetDirectory);
  g_listening.Reset();
  // Leaves the abort flag and event cleared for a later run in this process.
  endEarly();
}

}  // namespace vlzt
