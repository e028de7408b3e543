// alertengine/script_handlers.cpp
#include "alertengine/script_handlers.h"

#include <atomic>

#include "alertengine/script_file.h"
#include "console/activity.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/computer.h"
#include "platform/text.h"
#include "protocols/http_client.h"
#include "protocols/syslog_sender.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

// Runs one compiled Alert Engine script file per call. ReadScript loads the whole file, a parser
// for that kind fills a script record, and the handler stops at the first missing required field;
// the alert then goes out through the SysLog sender, the SMTP client or the HTTP client. Every
// failure is logged through LogError and, when a progress sink is given, also shown as progress
// lines through Show; both use the test module name whenever a sink is present. Only the HTTP
// handler goes on to judge the server's reply, against the expected status code, error text and
// success text, and it uses the process-wide timeout in g_httpTimeout.
constexpr const char* kModule = "vlZTAlertEngine";
// A run with a progress sink is the configuration utility's test alert: it logs under the
// utility's module name and shows its steps.
constexpr const char* kTestModule = "vlZTAlertEngineCFG";
// Passed to the HTTP client with each request as the size of the reply text it hands back for
// checking.
constexpr size_t kHTTPReplySize = 4999;

// Seconds the HTTP request waits for a reply. It is atomic so SetAlertEngineHTTPTimeout can change
// it while a request reads it with load().
std::atomic<int32_t> g_httpTimeout{120};

// The module is chosen by whether a sink exists, so the utility's test alerts are logged under
// kTestModule and the service's under kModule.
void LogError(const ProgressSink& progress, const char* function, const std::string& text) {
  vlZTLog_Message(kLogError, 0, nullptr, progress ? kTestModule : kModule, function, "s", text);
}

// Shows `lines` in the test's progress list, when there is one.
void Show(const ProgressSink& progress, std::initializer_list<const char*> lines) {
  if (!progress) return;
  for (const char* line : lines) progress(line);
}

// Shared by every memory-failure path of ReadScript and the three handlers.
constexpr const char* kNoMemoryLine = "Error: Insufficient memory available to process the request ...";

// Reads the compiled file `path` whole into `text`; 0 (logged) when it cannot be.
// `unavailable` are the progress lines of a file that cannot be read.
int ReadScript(const ProgressSink& progress, const char* function, const char* activity, const std::string& path,
               std::string& text, std::initializer_list<const char*> unavailable) {
  // The activity is reported before the read, so the path shows even when the read then fails.
  ReportRuntimeActivity(kOriginAlertEngine, "ss", activity, path);
  // The whole file is read in one call, bounded by kScriptFileLimit.
  uint32_t rc = platform::ReadWholeFile(path, text, kScriptFileLimit);
  // Both the insufficient-buffer code and the not-enough-memory code are reported as a memory
  // shortage with the shared line; any other nonzero code falls to the missing-file branch below.
  if (rc == platform::kErrorInsufficientBuffer || rc == platform::kErrorNotEnoughMemory) {
    LogError(progress, function, "Insufficient memory available to read inbound file");
    Show(progress, {kNoMemoryLine});
    return 0;
  }
  // Every remaining error code is logged as a missing file, and the caller's own `unavailable`
  // lines go to the sink.
  if (rc != platform::kOk) {
    LogError(progress, function, "Unable to open the temporary Alert Engine file " + path + ". The file does not exist");
    Show(progress, unavailable);
    return 0;
  }
  return 1;
}

// The name this computer reports itself by.
std::string ServerName() {
  // The result is passed to the SysLog sender as this host's name. An empty ComputerName in the
  // service state falls back to the name the platform reports.
  const std::string& name = ServiceState().ComputerName;
  return name.empty() ? platform::ComputerName() : name;
}

}  // namespace

// Returns 0 from every check made before sending, and the sender's own result after it.
int AlertEngine_SysLog(const std::string& path, const ProgressSink& progress) {
  constexpr const char* kFunction = "AlertEngine_SysLog";
  std::string text;
  if (!ReadScript(progress, kFunction, "Processing SysLog file ", path, text,
                  {"Error: The SysLog file is unavailable ...",
                   "Please check that the file exists and the available permissions allow it to be read."}))
    return 0;
  SysLogScript script;
  ScriptError error = ParseSysLogScript(text, script);
  // Only a bad port gets its own message; every other parser error is reported as a memory
  // shortage.
  if (error == ScriptError::kBadPort) {
    LogError(progress, kFunction, "Invalid port found in Alert Script file. The SysLog alert cannot be sent");
    Show(progress, {"Error: Thes pecified port number is invalid ...", "Please check the ZT-Port entry in the file."});
    return 0;
  }
  if (error != ScriptError::kNone) {
    LogError(progress, kFunction, "Insufficient memory available to read inbound file");
    Show(progress, {kNoMemoryLine});
    return 0;
  }
  // Required fields are checked in the order message, then server, and only the first missing one
  // is reported.
  if (script.message.empty()) {
    LogError(progress, kFunction, "Insufficient data available to send SysLog message - message text was not specified");
    Show(progress, {"Error: Message text is missing ...", "Please check that the error text is included within the file."});
    return 0;
  }
  if (script.server.empty()) {
    LogError(progress, kFunction,
             "Insufficient data available to send SysLog message - SysLog server name/address was not specified");
    Show(progress, {"Error: SysLog server name is missing ...", "Please check that ZT-Server entry within the file."});
    return 0;
  }
  Show(progress, {"Sending SysLog message ..."});
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending details to the SysLog server ", script.server);
  // Facility, severity and port come straight from the script. The host name sent is ServerName(),
  // not the SysLog server.
  return vlZTSysLog_Send(progress, script.server, script.port, script.facility, script.severity, ServerName(),
                         script.message);
}

// Follows the same flow as the SysLog handler, but with four required fields.
int AlertEngine_SMTP(const std::string& path, const ProgressSink& progress) {
  constexpr const char* kFunction = "AlertEngine_SMTP";
  std::string text;
  if (!ReadScript(progress, kFunction, "Processing the SMTP file ", path, text,
                  {"Error: SMTP file is unavailable ...",
                   "Please check that the file exists and the appropriate permissions allow it to be read."}))
    return 0;
  SMTPScript script;
  ScriptError error = ParseSMTPScript(text, script);
  // As for SysLog, any parse error other than a bad port is treated as a memory shortage.
  if (error == ScriptError::kBadPort) {
    // Logged under the HTTP handler's name, as the program always has.
    LogError(progress, "AlertEngine_HTTP", "Invalid port found in Alert Script file. The SMTP alert cannot be sent");
    Show(progress, {"Error: The SMTP Port is invalid ...", "Please check the ZT-Port entry in the file."});
    return 0;
  }
  if (error != ScriptError::kNone) {
    LogError(progress, kFunction, "Insufficient memory available to read inbound file");
    Show(progress, {kNoMemoryLine});
    return 0;
  }
  // Fields are checked in the order body, recipients, server, sender, and the first empty one
  // stops the alert.
  if (script.body.empty()) {
    LogError(progress, kFunction, "Insufficient data available to send SMTP message - message text was not specified");
    Show(progress, {"Error: No e-mail message has been specified ...",
                    "Please check that the e-mail message text is entered in the file."});
    return 0;
  }
  if (script.sendTo.empty()) {
    LogError(progress, kFunction, "Insufficient data available to send SMTP message - no recipients were specified");
    Show(progress, {"Error: No e-mail recipients have been specified ...", "Please check the ZT-SendTo entry in the file."});
    return 0;
  }
  if (script.server.empty()) {
    LogError(progress, kFunction,
             "Insufficient data available to send SMTP message - SMTP server name/address was not specified");
    Show(progress, {"Error: No SMTP (e-mail) server has been specified ...", "Please check the ZT-Server entry in the file."});
    return 0;
  }
  if (script.sendFrom.empty()) {
    LogError(progress, kFunction,
             "Insufficient data available to send SMTP message - no sending e-mail address was specified");
    Show(progress, {"Error: No e-mail sender has been specified ...", "Please check the ZT-SendFrom entry in the file."});
    return 0;
  }
  Show(progress, {"Sending SMTP message ..."});
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending  details to the SMTP server ", script.server);
  // The server name fills both of the client's first two arguments, and the client's result is
  // returned as it is.
  return vlZTNotify_SMTPConnectAndSend(script.server, script.server, script.port, script.sendFrom, script.sendTo,
                                       script.subject, script.body, progress);
}

// Unlike the other two handlers, a successful send is not enough here: the reply is checked after
// the connection is closed.
int AlertEngine_HTTP(const std::string& path, const ProgressSink& progress) {
  constexpr const char* kFunction = "AlertEngine_HTTP";
  std::string text;
  if (!ReadScript(progress, kFunction, "Processing the HTTP file ", path, text,
                  {"Error: HTTP file is unavailable ...",
                   "Please check the file exists and that the available permissions allow it to be read."}))
    return 0;
  HTTPScript script;
  // Each listed parser error returns 0 with its own message; kNone goes on to the field checks.
  switch (ParseHTTPScript(text, script)) {
    case ScriptError::kNone: break;
    case ScriptError::kBadResult:
      LogError(progress, kFunction, "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent");
      Show(progress, {"Error: The HTTP Result is invalid ...",
                      "Please check the ZT-HTTPResult entry in the file is numeric."});
      return 0;
    case ScriptError::kBadPort:
      LogError(progress, kFunction, "Invalid port found in Alert Script file. The HTTP alert cannot be sent");
      Show(progress, {"Error: The HTTP Port is invalid ...", "Please check the ZT-Port entry in the file."});
      return 0;
    case ScriptError::kBadMethod:
      LogError(progress, kFunction,
               "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be sent");
      Show(progress, {"Error: Invalid HTTP request made ...", "Please check the ZT-Method entry in the file."});
      return 0;
    case ScriptError::kNoMemory:
      LogError(progress, kFunction,
               "Insufficient memory available to process Alert Script file. The HTTP alert cannot be sent");
      Show(progress, {kNoMemoryLine});
      return 0;
  }
  // The server and then the URL must be present; no other field is checked here.
  if (script.server.empty()) {
    LogError(progress, kFunction, "Insufficient data available to send HTTP message - no HTTP Server was specified");
    Show(progress, {"Error: No HTTP Server has been specified ...", "Please check the ZT-HTTPServer entry in the file."});
    return 0;
  }
  if (script.url.empty()) {
    LogError(progress, kFunction, "Insufficient data available to send HTTP message - no URL was specified");
    Show(progress, {"Error: No URL has been specified ...", "Please check the ZT-URL entry in the file."});
    return 0;
  }

  Show(progress, {"Connecting to the HTTP Server ..."});
  // Filled by vlHTTP_ConnectEx and passed by address to the send and disconnect calls. A failed
  // connect returns without a disconnect.
  uint32_t connection = 0;
  if (!vlHTTP_ConnectEx(&connection, script.server, script.port)) {
    vlZTLog_Message(kLogError, 0, nullptr, progress ? kTestModule : kModule, kFunction, "sssls",
                    "Unable to connect to the HTTP server ", script.server, " on port ", script.port,
                    ". The HTTP alert could not be sent");
    Show(progress, {"Error: Unable to connect to the HTTP Server ...",
                    "Please check the specified HTTP server name is correct, running", "& accessible over the network."});
    return 0;
  }

  // The request target starts as the URL; how the parameters travel depends on the method.
  std::string target = script.url;
  const std::string* body = nullptr;
  // POST sends the parameters as the request body and leaves the target as the bare URL.
  if (script.method == kHTTPPost) {
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending POST request to HTTP server ", script.server);
    body = &script.parameters;
  } else if (!script.parameters.empty()) {
    // GET drops the first character of the parameters and joins the rest after '?'. For example,
    // parameters "&a=1" on URL "/x" give "/x?a=1".
    target += "?" + script.parameters.substr(1);
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending GET request (with parameters) to HTTP server ",
                          script.server);
  } else {
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending GET request to HTTP server ", script.server);
  }
  // The test run shows the method and the full target as sent.
  if (progress) {
    progress("Sending URL to the server ...");
    progress((script.method == kHTTPPost ? "POST " : "GET ") + target);
  }
  std::string error, reply, request;
  // The reply text comes back in `reply`, any error text in `error`, and the request as sent in
  // `request`, which can stay empty.
  int sent = vlHTTP_SendRequestWithTextReturn(&connection, script.method, script.server, target, script.contentType,
                                              script.acceptLanguage, script.acceptCharset, script.acceptEncoding,
                                              script.connection, script.agent, script.httpVersion, body, error,
                                              reply, kHTTPReplySize, g_httpTimeout.load(), &request);
  // On a failed send the connection is closed here before returning, and the request text is added
  // to the log only when the client filled it.
  if (!sent) {
    std::string text = "Unable to access the requested URL " + target + ". The error was " + error +
                       ". The HTTP alert cannot be sent";
    if (!request.empty()) text += ". The original request was " + request;
    LogError(progress, kFunction, text);
    Show(progress, {"Error: Unable to access the URL - an error was received from the server ...",
                    "Please check the specified HTTP server, URL & parameters are correct."});
    vlHTTP_DisconnectEx(&connection);
    return 0;
  }
  // The connection is closed before the reply is judged, so every later check works only on the
  // saved reply text.
  vlHTTP_DisconnectEx(&connection);
  Show(progress, {"Call successful, checking results ..."});

  // Appended to each reply-check log line below, even when `request` is empty.
  const std::string original = ". The original request was " + request;
  // An expected result of 0 skips the status check. A reply whose status line cannot be parsed
  // fails the alert at once.
  if (script.expectedResult != 0) {
    int32_t code = 0;
    if (!ParseHTTPStatusLine(reply, &code)) return 0;
    // For example, with an expected result of 200 and a reply status of 404, the sink shows "The
    // web server returned HTTP Error 404." and the log holds both codes with the whole reply.
    if (code != script.expectedResult) {
      Show(progress, {"Error: The specified HTTP Result was not returned by the server ..."});
      if (progress) progress("The web server returned HTTP Error " + std::to_string(code) + ".");
      LogError(progress, kFunction, "The HTTP alert was sent but the expected HTTP return code (" +
                              std::to_string(script.expectedResult) + ") was not found in the result: " + reply +
                              original);
      return 0;
    }
  }
  // The error text matches without regard to case, since both sides are lowered as ASCII, so
  // "FAIL" is found in "...failed...". A match fails the alert even though it was sent.
  if (!script.errorText.empty() &&
      platform::ToLowerAscii(reply).find(platform::ToLowerAscii(script.errorText)) != std::string::npos) {
    LogError(progress, kFunction, "The HTTP alert was sent but the error text was found in the result: " + reply + original);
    Show(progress, {"Error: The specified error text was returned by the server ..."});
    return 0;
  }
  // Unlike the error text, the success text must appear with exact case; an empty success text is
  // not checked.
  if (!script.successText.empty() && reply.find(script.successText) == std::string::npos) {
    LogError(progress, kFunction,
             "The HTTP alert was sent but the success text was not found in the result: " + reply + original);
    Show(progress, {"Error: The expected response text was not returned by the server ...",
                    "Please check the specified response text is correct & confirm the", "response received in the log file"});
    return 0;
  }
  // Reached only when the send succeeded and every configured check passed.
  return 1;
}

// Takes effect at the next request, which loads the value afresh.
void SetAlertEngineHTTPTimeout(int32_t seconds) { g_httpTimeout = seconds; }

}  // namespace vlzt
