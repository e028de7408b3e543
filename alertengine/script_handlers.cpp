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

constexpr const char* kModule = "vlZTAlertEngine";
constexpr size_t kHTTPReplySize = 4999;

std::atomic<int32_t> g_httpTimeout{120};

void LogError(const char* function, const std::string& text) {
  vlZTLog_Message(kLogError, 0, nullptr, kModule, function, "s", text);
}

// Reads the compiled file `path` whole into `text`; 0 (logged) when it cannot be.
int ReadScript(const char* function, const char* activity, const std::string& path, std::string& text) {
  ReportRuntimeActivity(kOriginAlertEngine, "ss", activity, path);
  uint32_t rc = platform::ReadWholeFile(path, text, kScriptFileLimit);
  if (rc == platform::kErrorInsufficientBuffer || rc == platform::kErrorNotEnoughMemory) {
    LogError(function, "Insufficient memory available to read inbound file");
    return 0;
  }
  if (rc != platform::kOk) {
    LogError(function, "Unable to open the temporary Alert Engine file " + path + ". The file does not exist");
    return 0;
  }
  return 1;
}

// The name this computer reports itself by.
std::string ServerName() {
  const std::string& name = ServiceState().ComputerName;
  return name.empty() ? platform::ComputerName() : name;
}

}  // namespace

int AlertEngine_SysLog(const std::string& path, const ProgressSink& progress) {
  constexpr const char* kFunction = "AlertEngine_SysLog";
  std::string text;
  if (!ReadScript(kFunction, "Processing SysLog file ", path, text)) return 0;
  SysLogScript script;
  ScriptError error = ParseSysLogScript(text, script);
  if (error == ScriptError::kBadPort) {
    LogError(kFunction, "Invalid port found in Alert Script file. The SysLog alert cannot be sent");
    return 0;
  }
  if (error != ScriptError::kNone) {
    LogError(kFunction, "Insufficient memory available to read inbound file");
    return 0;
  }
  if (script.message.empty()) {
    LogError(kFunction, "Insufficient data available to send SysLog message - message text was not specified");
    return 0;
  }
  if (script.server.empty()) {
    LogError(kFunction,
             "Insufficient data available to send SysLog message - SysLog server name/address was not specified");
    return 0;
  }
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending details to the SysLog server ", script.server);
  return vlZTSysLog_Send(progress, script.server, script.port, script.facility, script.severity, ServerName(),
                         script.message);
}

int AlertEngine_SMTP(const std::string& path, const ProgressSink& progress) {
  constexpr const char* kFunction = "AlertEngine_SMTP";
  std::string text;
  if (!ReadScript(kFunction, "Processing the SMTP file ", path, text)) return 0;
  SMTPScript script;
  ScriptError error = ParseSMTPScript(text, script);
  if (error == ScriptError::kBadPort) {
    // Logged under the HTTP handler's name, as the program always has.
    LogError("AlertEngine_HTTP", "Invalid port found in Alert Script file. The SMTP alert cannot be sent");
    return 0;
  }
  if (error != ScriptError::kNone) {
    LogError(kFunction, "Insufficient memory available to read inbound file");
    return 0;
  }
  if (script.body.empty()) {
    LogError(kFunction, "Insufficient data available to send SMTP message - message text was not specified");
    return 0;
  }
  if (script.sendTo.empty()) {
    LogError(kFunction, "Insufficient data available to send SMTP message - no recipients were specified");
    return 0;
  }
  if (script.server.empty()) {
    LogError(kFunction, "Insufficient data available to send SMTP message - SMTP server name/address was not specified");
    return 0;
  }
  if (script.sendFrom.empty()) {
    LogError(kFunction,
             "Insufficient data available to send SMTP message - no sending e-mail address was specified");
    return 0;
  }
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending  details to the SMTP server ", script.server);
  return vlZTNotify_SMTPConnectAndSend(script.server, script.server, script.port, script.sendFrom, script.sendTo,
                                       script.subject, script.body, progress);
}

int AlertEngine_HTTP(const std::string& path, const ProgressSink&) {
  constexpr const char* kFunction = "AlertEngine_HTTP";
  std::string text;
  if (!ReadScript(kFunction, "Processing the HTTP file ", path, text)) return 0;
  HTTPScript script;
  switch (ParseHTTPScript(text, script)) {
    case ScriptError::kNone: break;
    case ScriptError::kBadResult:
      LogError(kFunction, "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent");
      return 0;
    case ScriptError::kBadPort:
      LogError(kFunction, "Invalid port found in Alert Script file. The HTTP alert cannot be sent");
      return 0;
    case ScriptError::kBadMethod:
      LogError(kFunction,
               "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be sent");
      return 0;
    case ScriptError::kNoMemory:
      LogError(kFunction, "Insufficient memory available to process Alert Script file. The HTTP alert cannot be sent");
      return 0;
  }
  if (script.server.empty()) {
    LogError(kFunction, "Insufficient data available to send HTTP message - no HTTP Server was specified");
    return 0;
  }
  if (script.url.empty()) {
    LogError(kFunction, "Insufficient data available to send HTTP message - no URL was specified");
    return 0;
  }

  uint32_t connection = 0;
  if (!vlHTTP_ConnectEx(&connection, script.server, script.port)) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sssls", "Unable to connect to the HTTP server ",
                    script.server, " on port ", script.port, ". The HTTP alert could not be sent");
    return 0;
  }

  std::string target = script.url;
  const std::string* body = nullptr;
  if (script.method == kHTTPPost) {
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending POST request to HTTP server ", script.server);
    body = &script.parameters;
  } else if (!script.parameters.empty()) {
    target += "?" + script.parameters.substr(1);
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending GET request (with parameters) to HTTP server ",
                          script.server);
  } else {
    ReportRuntimeActivity(kOriginAlertEngine, "ss", "Sending GET request to HTTP server ", script.server);
  }
  std::string error, reply, request;
  int sent = vlHTTP_SendRequestWithTextReturn(&connection, script.method, script.server, target, script.contentType,
                                              script.acceptLanguage, script.acceptCharset, script.acceptEncoding,
                                              script.connection, script.agent, script.httpVersion, body, error,
                                              reply, kHTTPReplySize, g_httpTimeout.load(), &request);
  if (!sent) {
    std::string text = "Unable to access the requested URL " + target + ". The error was " + error +
                       ". The HTTP alert cannot be sent";
    if (!request.empty()) text += ". The original request was " + request;
    LogError(kFunction, text);
    vlHTTP_DisconnectEx(&connection);
    return 0;
  }
  vlHTTP_DisconnectEx(&connection);

  const std::string original = ". The original request was " + request;
  if (script.expectedResult != 0) {
    int32_t code = 0;
    if (!ParseHTTPStatusLine(reply, &code)) return 0;
    if (code != script.expectedResult) {
      LogError(kFunction, "The HTTP alert was sent but the expected HTTP return code (" +
                              std::to_string(script.expectedResult) + ") was not found in the result: " + reply +
                              original);
      return 0;
    }
  }
  if (!script.errorText.empty() &&
      platform::ToLowerAscii(reply).find(platform::ToLowerAscii(script.errorText)) != std::string::npos) {
    LogError(kFunction, "The HTTP alert was sent but the error text was found in the result: " + reply + original);
    return 0;
  }
  if (!script.successText.empty() && reply.find(script.successText) == std::string::npos) {
    LogError(kFunction, "The HTTP alert was sent but the success text was not found in the result: " + reply + original);
    return 0;
  }
  return 1;
}

void SetAlertEngineHTTPTimeout(int32_t seconds) { g_httpTimeout = seconds; }

}  // namespace vlzt
