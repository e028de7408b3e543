// alerting/automatic_responses.cpp
#include "alerting/automatic_responses.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/computer.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/system.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr int kActivityOrigin = 12;  // "Alert/Notify"
// Seconds RunCommandFor waits for a command when ActionTimeout is missing, unreadable or below 1.
constexpr int32_t kDefaultActionTimeout = 120;
constexpr const char* kModule = "vlZTShared";

// The first RebootFor call sets this through exchange. While it stays set, any later reboot
// request returns kResponseHandled with no notice and no restart. It is cleared only when the
// reboot is cancelled as a repeat.
std::atomic<bool> g_rebootPending{false};
// Milliseconds that RebootFor sleeps between raising its notice and calling RestartWindows.
// SetRebootPause changes it.
std::atomic<uint32_t> g_rebootPauseMs{30000};

// Lowercases ASCII only. Bytes outside A..Z, including non-ASCII ones, pass unchanged, so
// IsRepeatReboot ignores only ASCII letter case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The alert values kept inside a double-quoted argument of the script host's command line.
std::string ArgumentQuoted(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Doubles each double quote and turns CR and LF into spaces, so the value can neither close
    // the argument nor break the line. For example, say "hi" becomes say ""hi"".
    if (c == '"') out += "\"\"";
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// Copies the record and passes its ten listed text fields through ArgumentQuoted. Any field not
// listed keeps its value.
SubstitutionRecord ArgumentQuotedRecord(const SubstitutionRecord& r) {
  SubstitutionRecord q = r;
  for (std::string* field : {&q.Message, &q.Title, &q.TimeLogged, &q.TimeNow, &q.Info1, &q.Info2, &q.Info3,
                             &q.Source, &q.OSName, &q.ServicePack})
    *field = ArgumentQuoted(*field);
  return q;
}

// Raises an alert notice through NotifyError. The check name is passed both as a string and as a C
// string next to `info2`. Every failure notice in this file goes through here.
void Notice(int32_t errorType, uint32_t alertLevel, int32_t action, const std::string& name, const char* title,
            std::string message, const char* info2 = nullptr) {
  NotifyError(errorType, alertLevel, action, title, name, message, name.c_str(), info2, nullptr, 0);
}

int RebootFor(int32_t errorType, uint32_t alertLevel, int32_t action, const std::string& name) {
  // exchange tests and sets the flag in one step, so of two concurrent callers only one goes on to
  // the repeat check and the restart.
  if (g_rebootPending.exchange(true)) return kResponseHandled;
  ReportRuntimeActivity(kActivityOrigin, "ss", "Checking for repeat reboot for check ", name);
  // If LastRebootedFor already names this check, a second restart is cancelled. The flag is
  // cleared so that a different check can still reboot later.
  if (IsRepeatReboot(name)) {
    ReportRuntimeActivity(kActivityOrigin, "s", "Repeat reboot detected - the server will not be restarted");
    g_rebootPending = false;
    Notice(errorType, alertLevel, action, name, "Server is Rebooting",
           "Warning: The Velmora/Tavish Monitor was due to restart the local server in response to the test " + name +
               " which failed. However, because a previous reboot did not resolve the problem, the action was "
               "cancelled. Further investigation is now required ...");
    return kResponseHandled;
  }
  // The name is recorded before the restart. If the same check fails again once the machine is
  // back, IsRepeatReboot sees it and cancels that reboot.
  RecordRebootFor(name);
  ReportRuntimeActivity(kActivityOrigin, "ss", "The server will be restarted in response to the check ", name);
  vlZTLog_Event(2, kModule, "RunSpecifiedActions", "ss",
                "The Tavish Monitor is restarting the Windows installation in response to the check: ", name);
  // The log banner is framed by 79-character lines of stars and blanks around the two text lines.
  std::string stars(79, '*'), blanks(79, ' ');
  for (const std::string& line :
       {stars, blanks, std::string("            The Tavish Monitor is restarting the Windows installation           "),
        "            in response to the check >>> " + name + " <<<", blanks, stars})
    vlZTLog_Message(3, 0, nullptr, kModule, "RunSpecifiedActions", "s", line);
  Notice(errorType, alertLevel, action, name, "Server is Rebooting",
         "Warning: The Velmora/Tavish Monitor is restarting the local server. This is in response to the test " + name +
             " which failed...");
  // The alert-notification thread delivers the notice meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(g_rebootPauseMs.load()));
  // RestartWindows only logs a failure. g_rebootPending stays set, so this process makes no
  // further reboot attempt.
  RestartWindows();
  return kResponseHandled;
}

int StartServiceFor(int32_t errorType, uint32_t alertLevel, int32_t action, const std::string& name,
                    const std::string& service, std::string* result) {
  ReportRuntimeActivity(kActivityOrigin, "sss", "The service ", service, " is being restarted");
  // Success means the start call itself succeeded, so a service that is already running takes the
  // notice path below.
  if (RestartServiceFromName(service)) {
    *result = "The Velmora/Tavish Monitor automatically initiated a service restart";
    return kResponseRan;
  }
  // Read right after RestartServiceFromName, which restores the last error after closing its
  // handles. The code is therefore that of the failing open or start call.
  std::string code = std::to_string(platform::GetLastError());
  Notice(errorType, alertLevel, action, name, "Service Restart",
         "The Velmora/Tavish Monitor was unable to restart the service in response to the failure of check " + name +
             ". The return code was " + code,
         code.c_str());
  return kResponseHandled;
}

int RunCommandFor(int32_t errorType, uint32_t alertLevel, int32_t action, const std::string& name,
                  const std::string& message, const std::string& command, const char* info1, const char* info2,
                  const char* info3, std::string* result) {
  SubstitutionRecord record;
  record.Message = message;
  // Text fields are cut to kRecordTextLimit characters, and null info pointers become empty
  // strings.
  record.Title = name.substr(0, kRecordTextLimit);
  record.Source = record.Title;
  record.Info1 = std::string(info1 ? info1 : "").substr(0, kRecordTextLimit);
  record.Info2 = std::string(info2 ? info2 : "").substr(0, kRecordTextLimit);
  record.Info3 = std::string(info3 ? info3 : "").substr(0, kRecordTextLimit);
  record.TimeLogged = FormatCurrentTime();
  record.TimeNow = record.TimeLogged;
  record.LevelNumber = LevelNumber(alertLevel);
  record.OSName = OSNameText(OSNameForm::kShort);
  record.ServicePack = ServicePackText();

  // A command runs through /bin/sh: each value is quoted for the place its marker stands in.
  // A script gets them inside its arguments, which no shell reads. Both get them in the
  // environment as well.
  bool script = action == 4;
  std::string expanded;
  int substituted = script ? SubstituteParamsForString_Dynamic(errorType, command, expanded,
                                                               ArgumentQuotedRecord(record))
                           : SubstituteParamsForShell(errorType, command, expanded, record);
  // When substitution returns 0, the command runs as configured, with its markers left unexpanded.
  if (!substituted) expanded = command;
  // The expanded text is wrapped in double quotes after the host. For example, script C:\a.vbs
  // becomes CScript "C:\a.vbs".
  std::string line = (script ? "CScript \"" : "CMD /c \"") + expanded + "\"";
  ReportRuntimeActivity(kActivityOrigin, "ss", "Running the command ", line);

  ServiceStateRecord& state = ServiceState();
  platform::ProcessOptions options;
  // The window is shown only in trace mode. The process starts in the service home directory with
  // the alert values in its environment.
  options.shown = state.TraceMode != 0;
  options.workingDirectory = state.Home;
  options.environment = AlertEnvironment(record);
  auto process = platform::Process::Start(line, options);
  // A start failure raises a configuration notice carrying the platform error code and returns
  // kResponseHandled, so the caller adds no other response.
  if (!process) {
    std::string code = std::to_string(platform::GetLastError());
    Notice(errorType, alertLevel, action, name, "Monitor/Configuration Error",
           "Tavish Configuration Error. The Velmora/Tavish Monitor was unable to take automatic action for the "
           "check " + name + " because the command or script " + command + " could not be run. The return code was " +
               code,
           code.c_str());
    return kResponseHandled;
  }
  int32_t timeout = kDefaultActionTimeout;
  // A non-zero return from the read means it failed. In that case, or for a value below 1, the
  // default applies. For example, ActionTimeout 0 gives 120 s, and 30 gives a 30000 ms wait.
  if (vlZTREG_ReadNumber(kProductKey, "ActionTimeout", &timeout) != 0 || timeout < 1)
    timeout = kDefaultActionTimeout;
  ReportRuntimeActivity(kActivityOrigin, "sis", "Waiting for command to complete. Timeout will be after ", timeout,
                        " seconds");
  // The wait also watches StopServerEvent. A result of 0 means the command finished. A result of 1
  // returns kResponseHandled with no notice. Any other value raises the timed-out notice.
  int waited = process->Wait(static_cast<uint32_t>(timeout) * 1000, &state.StopServerEvent);
  process.reset();  // a command still running is left to run (and is reaped when it ends)
  if (waited == 1) return kResponseHandled;
  if (waited != 0) {
    Notice(errorType, alertLevel, action, name, "Monitor/Configuration Error",
           "Tavish Configuration Error. The Velmora/Tavish Monitor was unable to take automatic action for the "
           "check " + name + " because the command " + command + " timed out",
           "Timed Out");
    return kResponseHandled;
  }
  *result = "The Velmora/Tavish Monitor automatically initiated the command " + command + " in response to the error";
  return kResponseRan;
}

}  // namespace

// The checks run in order. rebootFlag 1 wins over any action. Action 5 starts a service even with
// an empty command. Otherwise an empty command gives kNoResponse, so normal notification goes
// ahead.
int RunSpecifiedActions(int32_t errorType, uint32_t alertLevel, int32_t action, const std::string& name,
                        const std::string& message, int rebootFlag, const std::string& command,
                        const char* info1, const char* info2, const char* info3, std::string* result) {
  if (rebootFlag == 1) return RebootFor(errorType, alertLevel, action, name);
  if (action == 5) return StartServiceFor(errorType, alertLevel, action, name, command, result);
  if (command.empty()) return kNoResponse;
  return RunCommandFor(errorType, alertLevel, action, name, message, command, info1, info2, info3, result);
}

void RestartWindows() {
  uint32_t error = platform::RebootSystem();
  // A non-zero code from RebootSystem is logged with its value, and the function returns either
  // way.
  if (error != 0)
    vlZTLog_Message(1, 0, nullptr, kModule, "RestartWindows", "ssl",
                    "Unable to restart the Windows installation due to the following error ", "performing the restart: ",
                    static_cast<int32_t>(error));
}

int RestartServiceFromName(const std::string& name) {
  using namespace platform;
  // The manager is opened with the enumerate right only, while the service handle below asks for
  // all access.
  SC_HANDLE manager = OpenSCManager("", SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) return 0;
  SC_HANDLE service = OpenService(manager, name, SERVICE_ALL_ACCESS);
  if (!service) {
    // The error from OpenService is saved before logging and closing, then restored, so the
    // caller's GetLastError tells why the open failed.
    uint32_t error = GetLastError();
    vlZTLog_Message(1, 0, nullptr, kModule, "RestartServiceFromName", "ss", "Unable to open the service ", name);
    CloseServiceHandle(manager);
    SetLastError(error);
    return 0;
  }
  bool started = StartService(service);
  // Captured right after StartService and restored once both handles are closed, for the same
  // reason.
  uint32_t error = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  SetLastError(error);
  return started ? 1 : 0;
}

int IsRepeatReboot(const std::string& name) {
  std::string last;
  // A failed read counts as no repeat. An empty stored name never matches, so the first reboot for
  // any check goes ahead.
  if (vlZTREG_ReadString(kProductKey, "LastRebootedFor", last, 260, "") != 0) return 0;
  // An exact match that ignores case: "DiskCheck" matches a stored "diskcheck" but not
  // "DiskCheck2".
  return !last.empty() && Lower(last) == Lower(name) ? 1 : 0;
}

void RecordRebootFor(const std::string& name) {
  // The name is cut to 259 characters, which fits the 260 size that IsRepeatReboot reads back
  // with.
  vlZTREG_WriteString(kProductKey, "LastRebootedFor", name.substr(0, 259));
}

// Takes effect at the next reboot. The atomic lets another thread set it.
void SetRebootPause(uint32_t milliseconds) { g_rebootPauseMs = milliseconds; }

}  // namespace vlzt
