// console/console_requests.cpp
#include "console/console_requests.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "console/activity.h"
#include "console/console_message.h"
#include "console/console_registry.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/system.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTIP.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Every log line written from this file names this module and "ProcessConsoleMessage" as its
// function, including the lines written by the helpers RequestPort and GetFile.
constexpr const char* kModule = "vlZTConsoleShared";
constexpr const char* kFunction = "ProcessConsoleMessage";
// Separator line that frames the console display banner at its top and bottom.
constexpr const char* kDashes =
    "----------------------------------------------------------------------------------------------------"
    "------------------------------------";

// Writes `message` at level 1 under the fixed module and function names above.
void Log(const std::string& message) { vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "s", message); }

// The port of a REGISTER or activity request; nothing (logged) when missing or not valid.
std::optional<uint32_t> RequestPort(const std::vector<std::string>& fields) {
  // Both the register requests and the activity requests carry the console's listening port as the
  // third field (fields[2]), after the length and the request number.
  if (fields.size() < 3 || fields[2].empty()) {
    Log("Inbound REGISTER request is invalid. The client's port number is missing. The request cannot be processed");
    return std::nullopt;
  }
  // The port must be numeric and at most 65535; anything else yields no value, which leads to the
  // second log line.
  std::optional<uint32_t> port = ParseConsoleNumber(fields[2], 65535);
  if (!port)
    Log("Inbound REGISTER request is invalid. The client's port number is not numeric. The request cannot be "
        "processed");
  return port;
}

// True when `path` (an existing file below `home`) still lies below it once links are followed.
bool StaysInside(const std::string& home, const std::string& path) {
  // std::filesystem::canonical resolves every link and fails on a path that does not exist, so any
  // error here counts as "not inside".
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::canonical(home, ec);
  if (ec) return false;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  // Walks the components of both resolved paths in step. Each component of the home path must
  // match, and the target needs at least one more. Example: home "/srv/h" and target
  // "/srv/h/logs/a.log" give true, but a target equal to "/srv/h" gives false.
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t)
    if (t == target.end() || *b != *t) return false;
  return t != target.end();
}

bool IsRegularFile(const std::string& path) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Builds the reply of `type`; 1 when it was built.
int Reply(std::string& reply, int32_t& replyType, int32_t type, const std::string& body) {
  // `replyType` changes only when the message was built, so on failure the caller still sees the
  // type it set beforehand.
  if (!GenerateOutboundConsoleMessage(reply, type, body)) return 0;
  replyType = type;
  return 1;
}

// A refused or missing file still gets a reply (the file-not-found message) and returns 1. Only a
// missing name, or a reply that cannot be built, returns 0. `filePath` is set only when the
// file-follows reply was built.
int GetFile(const std::vector<std::string>& fields, const std::string& address, std::string& reply,
            int32_t& replyType, std::string& filePath) {
  if (fields.size() < 3 || fields[2].empty()) {
    Log("Inbound GETFILE request is invalid. The target file name is missing. The request cannot be processed");
    return 0;
  }
  const std::string& name = fields[2];
  ReportRuntimeActivity(kOriginConsoleHandler, "ss", "Console file request received for file ", name);
  const std::string& home = ServiceState().Home;
  // Only files below the home folder are served: no absolute names, no "..", no links out.
  if (!platform::IsSafeRelativePath(name)) {
    vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "sssss", "Inbound GETFILE request from ", address,
                    " is refused because the file name ", name, " leaves the home directory");
    return Reply(reply, replyType, kConsoleFileNotFound, kConsoleFileNotFoundText);
  }
  const std::string path = platform::JoinPath(home, name);
  // StaysInside is only asked for an existing regular file, because canonical needs the path to
  // exist. A path that does not exist falls through to the not-found answer below. Both kinds of
  // refusal send the same reply, so the console cannot tell them apart.
  if (IsRegularFile(path) && !StaysInside(home, path)) {
    vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "sssss", "Inbound GETFILE request from ", address,
                    " is refused because the file ", path, " lies outside the home directory");
    return Reply(reply, replyType, kConsoleFileNotFound, kConsoleFileNotFoundText);
  }
  if (!IsRegularFile(path)) {
    vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "sss",
                    "Inbound GETFILE request cannot be processed because the requested file ", path,
                    " was not found on this server");
    return Reply(reply, replyType, kConsoleFileNotFound, kConsoleFileNotFoundText);
  }
  if (!Reply(reply, replyType, kConsoleFileFollows, kConsoleFileFollowsText)) return 0;
  // Set only after the file-follows reply exists, so ServeConsoleMessage never sends file bytes
  // without that reply in front of them.
  filePath = path;
  return 1;
}

std::string RunningTimeText() {
  // Example: 90061 seconds give "1 day(s), 1 hour(s), 1 mins(s), 1 sec(s)" (90061/86400,
  // 90061/3600%24, 90061/60%60, 90061%60).
  const uint64_t up = platform::UptimeSeconds();
  return std::to_string(up / 86400) + " day(s), " + std::to_string(up / 3600 % 24) + " hour(s), " +
         std::to_string(up / 60 % 60) + " mins(s), " + std::to_string(up % 60) + " sec(s)";
}

}  // namespace

std::string ConsoleOSDescription() {
  // Example: a release "SP1" gives the family followed by " [SP1]"; an empty release adds no
  // brackets.
  std::string text = platform::OsFamily();
  const std::string release = platform::OsServicePack();
  if (!release.empty()) text += " [" + release + "]";
  return text;
}

int ProcessConsoleMessage(const std::string& message, const std::string& address, std::string& reply,
                          int32_t& replyType, std::string& filePath, int32_t& request) {
  // Outputs are reset first, so on any return of 0 the caller sees an empty reply, no file, the
  // refused type and request 0.
  reply.clear();
  filePath.clear();
  replyType = kConsoleRefused;
  request = 0;
  // fields[0] is the declared length, fields[1] the request number and fields[2] the argument (a
  // port or a file name).
  const std::vector<std::string> fields = SplitConsoleFields(message, 3);
  if (fields.empty() || fields[0].empty()) {
    Log("Inbound message length is missing. The request cannot be processed");
    return 0;
  }
  // The length is only checked to be numeric and within kMaxInboundConsoleMessage; its value is
  // not compared with the message here.
  if (!ParseConsoleNumber(fields[0], kMaxInboundConsoleMessage)) {
    Log("Inbound message length is not numeric. The request cannot be processed");
    return 0;
  }
  if (fields.size() < 2 || fields[1].empty()) {
    Log("Inbound message request number is missing. The request cannot be processed");
    return 0;
  }
  // The bound 999999999 fits in int32_t, so the cast below cannot overflow.
  const std::optional<uint32_t> number = ParseConsoleNumber(fields[1], 999999999);
  if (!number) {
    Log("Inbound message request number is not numeric. The request cannot be processed");
    return 0;
  }
  request = static_cast<int32_t>(*number);

  switch (request) {
    case kConsoleRequestRegister:
    case kConsoleRequestRegisterAgain: {
      std::optional<uint32_t> port = RequestPort(fields);
      if (!port) return 0;
      // Both register requests go to the registry as kConsoleRegister, which renews a known
      // console. A failure, such as a full registry of kMaxConsoleClients, still gets the refused
      // reply.
      if (!ManageConsoleClient(kConsoleRegister, address, *port))
        return Reply(reply, replyType, kConsoleRefused, kConsoleRefusedText);
      std::string updated;
      // Reads at most 50 characters; an absent or empty value becomes "N/A". Example body:
      // "N/A##0##<os>##<version>" with web reports off.
      vlZTREG_ReadString(kProductKey, "LastConfigUpdateTime", updated, 50);
      if (updated.empty()) updated = "N/A";
      const std::string body = updated + "##" + (ServiceState().EnableWebReports == 1 ? "1" : "0") + "##" +
                               ConsoleOSDescription() + "##" + kConsoleMonitorVersion;
      return Reply(reply, replyType, kConsoleDone, body);
    }
    case kConsoleRequestGetFile:
      return GetFile(fields, address, reply, replyType, filePath);
    case kConsoleRequestActivityOn: {
      std::optional<uint32_t> port = RequestPort(fields);
      if (!port) return 0;
      if (!ManageConsoleClient(kConsoleActivityOn, address, *port))
        return Reply(reply, replyType, kConsoleRefused, kConsoleRefusedText);
      return Reply(reply, replyType, kConsoleDone, "");
    }
    case kConsoleRequestActivityOff: {
      std::optional<uint32_t> port = RequestPort(fields);
      if (!port) return 0;
      if (!ManageConsoleClient(kConsoleActivityOff, address, *port))
        return Reply(reply, replyType, kConsoleRefused, kConsoleRefusedText);
      // Activity off echoes the port field back as the body, while activity on answers with an
      // empty body.
      return Reply(reply, replyType, kConsoleDone, fields[2]);
    }
    default:
      // An unknown request number still gets a reply (not supported) and returns 1.
      vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "sls", "The inbound message request ", request,
                      " is not supported by this version of the Tavish Monitor");
      return Reply(reply, replyType, kConsoleNotSupported, kConsoleNotSupportedText);
  }
}

void ServeConsoleMessage(uint32_t* connection, const std::string& message, const std::string& peer, int permitted) {
  // A refused peer's message is never parsed. The access-denied reply goes out with port 0, so the
  // failure log names only the address.
  if (permitted != 1) {
    std::string denied;
    if (GenerateOutboundConsoleMessage(denied, kConsoleAccessDenied, kConsoleAccessDeniedText))
      SendConsoleMessageToClient(connection, denied, peer, 0);
    return;
  }
  std::string reply, path;
  int32_t type = kConsoleRefused, request = 0;
  // An invalid message gets no reply at all; the caller closes the connection.
  if (!ProcessConsoleMessage(message, peer, reply, type, path, request)) return;
  // The reply goes first. If it cannot be sent, neither the banner nor the file follows.
  if (!SendConsoleMessageToClient(connection, reply, peer, 0)) {
    vlZTLog_Message(2, 0, nullptr, "vlZTWebSvr", "ProcessWebClientMessage", "ss",
                    "Unable to send Console message to the client at address ", peer);
    return;
  }
  // Written after the activity-on request was registered, so the console that asked is already
  // among those that receive these lines.
  if (request == kConsoleRequestActivityOn) WriteConsoleDisplayBanner();
  // The file bytes follow the file-follows reply on the same connection. Only GetFile sets this
  // type, and always together with `path`.
  if (type == kConsoleFileFollows) {
    int32_t rc = vlZTIP_SendFile(connection, path.c_str(), 0);
    if (rc != 0)
      vlZTLog_Message(1, 0, nullptr, "vlZTWebSvr", "ProcessWebClientMessage", "slssss", "Error ", rc,
                      " occurred whilst sending file ", path, " to the client at address ", peer);
  }
}

void WriteConsoleDisplayBanner() {
  // All eight banner lines go out under the web server origin, opened and closed by the dashed
  // separator.
  ReportRuntimeActivity(kOriginWebServer, "s", kDashes);
  ReportRuntimeActivity(kOriginWebServer, "s", "Velmora Tavish Monitor Integrated Web Server & Console Display");
  ReportRuntimeActivity(kOriginWebServer, "s", "Run time Activity Information Enabled");
  ReportRuntimeActivity(kOriginWebServer, "ss", "O/S : ", ConsoleOSDescription());
  ReportRuntimeActivity(kOriginWebServer, "ss", "Monitor Version : ", kConsoleMonitorVersion);
  ReportRuntimeActivity(kOriginWebServer, "s", "Monitor Status : Enabled");
  ReportRuntimeActivity(kOriginWebServer, "ss", "Windows Running Time : ", RunningTimeText());
  ReportRuntimeActivity(kOriginWebServer, "s", kDashes);
}

}  // namespace vlzt
