// alertengine/alert_engine.cpp
#include "alertengine/alert_engine.h"

#include <filesystem>

#include "alertengine/script_compiler.h"
#include "alertengine/script_handlers.h"
#include "alerting/alert_notification.h"
#include "alerting/recipients.h"
#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTAlertEngine";
// A run with a progress sink is the configuration utility's test: it logs under the utility's
// module name, shows its steps and leaves no internal error behind for the service's pages.
constexpr const char* kTestModule = "vlZTAlertEngineCFG";
constexpr const char* kConfigTitle = "Alert Engine Configuration Error";
constexpr const char* kConfigApp = "Tavish Monitor Internal Error";
constexpr size_t kSpecificationSize = 520;
constexpr size_t kCommandLineLimit = 519;
constexpr int32_t kDefaultActionTimeout = 120;

// Every error goes to the log, but the internal error for the service's pages is stored only when
// no progress sink is given, so a test from the configuration utility leaves nothing behind.
void RecordError(const char* function, const std::string& text, const ProgressSink& progress = nullptr) {
  vlZTLog_Message(kLogError, 0, nullptr, progress ? kTestModule : kModule, function, "s", text);
  if (!progress) NotifyInternalError(1, kConfigTitle, kConfigApp, text);
}

void Show(const ProgressSink& progress, const char* line) {
  if (progress) progress(line);
}

// Kinds 2 to 4 share ".tmp", because their compiled copy is only read by a handler and never run.
const char* Extension(int kind) {
  switch (kind) {
    case kScriptCMD: return ".bat";
    case kScriptVB: return ".vbs";
    default: return ".tmp";
  }
}

// How the values go into the compiled copy: a batch file is shell text; a script is run by
// its #! line, and is shell text too when that names a shell or there is none; the SysLog,
// SMTP and HTTP files are read line by line.
ScriptValues ValuesFor(int kind) {
  switch (kind) {
    case kScriptCMD: return ScriptValues::kShell;
    case kScriptVB: return ScriptValues::kByInterpreter;
    default: return ScriptValues::kText;
  }
}

// Passing an error_code makes a missing file a silent no-op rather than a throw, so this is called
// freely before and after each compile.
void RemoveCompiled(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Runs the compiled command or script file; 0 when it could not be started.
int RunProgram(int kind, const std::string& compiled, const std::string& arguments,
               const SubstitutionRecord& record, const ProgressSink& progress) {
  constexpr const char* kFunction = "RunAlertEngine";
  ServiceStateRecord& state = ServiceState();
  // Shown as the host platform words it; run here by the shell or the script's #! line.
  std::string shown = std::string(kind == kScriptCMD ? "CMD /c" : "CScript /nologo") + " \"" + compiled + "\" ";
  std::string run = std::string(kind == kScriptCMD ? "" : "CScript ") + "\"" + compiled + "\" ";
  // Arguments are cut so that shown text plus arguments stay within 519 characters: with a
  // 40-character `shown`, at most 479 argument characters are kept; once `shown` reaches 519, all
  // arguments are dropped.
  std::string args = shown.size() >= kCommandLineLimit ? "" : arguments.substr(0, kCommandLineLimit - shown.size());
  shown += args;
  run += args;
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Running command ", shown);

  platform::ProcessOptions options;
  options.workingDirectory = state.Home;
  // The program gets the alert's values through its environment, as well as through the markers
  // already replaced in the compiled file.
  options.environment = AlertEnvironment(record);
  auto process = platform::Process::Start(run, options);
  if (!process) {
    // The error code is read at once, before logging can change it.
    uint32_t code = platform::GetLastError();
    RecordError(kFunction,
                "Unable to launch the command or script " + shown + ". The return code was " + std::to_string(code),
                progress);
    return 0;
  }
  Show(progress, "Waiting for script or batch file to complete ...");
  int32_t timeout = kDefaultActionTimeout;
  // A missing ActionTimeout value, or one below 1, falls back to 120 seconds, which is waited as
  // 120000 milliseconds.
  if (vlZTREG_ReadNumber(kProductKey, "ActionTimeout", &timeout) != 0 || timeout < 1) timeout = kDefaultActionTimeout;
  ReportRuntimeActivity(kOriginAlertEngine, "sis", "Waiting for command to complete - timeout is ", timeout,
                        "secs. ...");
  // A stop of the service ends the wait too; a program still running is left to run.
  process->Wait(static_cast<uint32_t>(timeout) * 1000, &state.StopServerEvent);
  // Success here means only that the program started; its exit status and whether it finished in
  // time are not checked.
  return 1;
}

}  // namespace

// Example: `"C:\My Files\a.bat" -x` gives path `"C:\My Files\a.bat"` with quotes kept and
// arguments `-x`; `a.bat -x` splits at the blank; a quote that never closes makes the whole
// specification the path.
void SplitScriptSpecification(const std::string& specification, std::string& path, std::string& arguments) {
  bool quoted = false;
  for (size_t i = 0; i < specification.size(); ++i) {
    char c = specification[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
        continue;
      }
      path = specification.substr(0, i + 1);
      // The one character after the closing quote is skipped unchecked; when the quote is the last
      // character, i + 2 passes the end and the arguments are empty.
      arguments = i + 2 <= specification.size() ? specification.substr(i + 2) : "";
      return;
    }
    if (c == ' ' && !quoted) {
      path = specification.substr(0, i);
      arguments = specification.substr(i + 1);
      return;
    }
  }
  path = specification;
  arguments.clear();
}

std::string CompiledScriptPath(int kind) {
  // The name depends only on the process id and the kind, so a leftover from an earlier call in
  // this process is possible; that is why the caller removes it before compiling.
  return platform::JoinPath(ServiceState().Home, std::to_string(platform::ProcessId()) + Extension(kind));
}

int RunAlertEngine(int kind, const std::string& file, const std::string& specification, int,
                   const ProgressSink& progress) {
  constexpr const char* kFunction = "RunAlertEngine";
  Show(progress, "Compiling file/script ...");
  ReportRuntimeActivity(kOriginAlertEngine, "ss", "Preparing the command ", specification);
  std::string path, arguments;
  SplitScriptSpecification(specification, path, arguments);

  SubstitutionRecord record;
  int32_t errorType = 0;
  FillSubstitutionRecordFromFile(file, OSNameForm::kShort, record, &errorType);

  std::string compiled = CompiledScriptPath(kind);
  ReportRuntimeActivity(kOriginAlertEngine, "s", "Compiling ...");
  // SubstituteParams creates the compiled file afresh and fails if it already exists, so any
  // leftover must go first; the same holds before the retry below.
  RemoveCompiled(compiled);
  bool done = SubstituteParams(errorType, path, compiled, record, ValuesFor(kind)) == 1;
  // Example: unquoted `C:\My Scripts\a.bat` first splits into path `C:\My` and arguments
  // `Scripts\a.bat`; that read fails, so the retry compiles `C:\My Scripts\a.bat` with no
  // arguments.
  if (!done && !arguments.empty()) {
    // An unquoted path with blanks in it: the "arguments" were the rest of the path.
    path += " " + arguments;
    arguments.clear();
    RemoveCompiled(compiled);
    done = SubstituteParams(errorType, path, compiled, record, ValuesFor(kind)) == 1;
  }
  if (!done) {
    Show(progress, "Error: Parameter substitution failed ...");
    RecordError(kFunction, "An error occurred while processing Alert Engine script " + path, progress);
    return 0;
  }

  // The three handlers read the compiled copy as key lines and text, so it is never started as a
  // program.
  if (kind == kScriptSysLog || kind == kScriptSMTP || kind == kScriptHTTP) {
    Show(progress, kind == kScriptSysLog ? "Processing Alert Engine SysLog request ..."
                   : kind == kScriptSMTP ? "Processing Alert Engine SMTP (e-mail) request ..."
                                         : "Processing Alert Engine HTTP (web) request ...");
    int sent = kind == kScriptSysLog ? AlertEngine_SysLog(compiled, progress)
               : kind == kScriptSMTP ? AlertEngine_SMTP(compiled, progress)
                                     : AlertEngine_HTTP(compiled, progress);
    // A failing handler is recorded but does not change the result; control still falls through to
    // cleanup and returns 1.
    if (!sent) {
      const char* server = kind == kScriptSysLog ? "SysLog Server" : kind == kScriptSMTP ? "SMTP Server" : "HTTP Server";
      RecordError(kFunction,
                  std::string("An error occurred whilst the Alert Engine attempted to log an alert to the ") + server +
                      " using the file " + path + ". Please check the Velmora log file & Configuration Utility settings",
                  progress);
    }
  } else {
    Show(progress, "Running Alert Engine script or batch file ...");
    // RunProgram has already recorded the launch failure, so this branch only cleans up and
    // reports the failure to the test.
    if (!RunProgram(kind, compiled, arguments, record, progress)) {
      RemoveCompiled(compiled);
      Show(progress, "Error: Unable to launch the Alert Engine script or batch file ...");
      Show(progress, "Please check that the file exists and the available permissions allow it to be read/run.");
      return 0;
    }
  }
  RemoveCompiled(compiled);
  Show(progress, "Processing complete ...");
  return 1;
}

int SendAlertViaAlertEngine(int kind, const std::string& file, const std::string& levelValue,
                            const std::string& scriptValue, uint32_t alertLevel) {
  int result = 1;
  // Entries are numbered from 1, and the loop ends only at the first number with no level value,
  // returning the accumulated result; a gap in the numbering hides every entry after it.
  for (int n = 1;; ++n) {
    std::string number = std::to_string(n);
    int32_t mask = 0;
    if (vlZTREG_ReadNumber(kAlertEngineKey, levelValue + number, &mask) != 0) return result;
    // Example: alert level 4 with mask 6 runs, since 4 & 6 is 4, but with mask 3 it is skipped;
    // kAllAlertLevels runs every entry whatever its mask.
    if (alertLevel != kAllAlertLevels && (alertLevel & static_cast<uint32_t>(mask)) == 0) continue;
    std::string specification;
    // A level with no script marks the whole call as failed but does not stop the loop, so later
    // entries still run.
    if (vlZTREG_ReadString(kAlertEngineKey, scriptValue + number, specification, kSpecificationSize) != 0 ||
        specification.empty()) {
      NotifyInternalError(1, kConfigTitle, kConfigApp,
                          "One or more Tavish Monitor Alert Engine files cannot be run due to missing configuration "
                          "entries. Please verify these settings using the Configuration Utility");
      result = 0;
      continue;
    }
    if (!IsWithinNotifySchedule(kAlertEngineKey, scriptValue, n)) continue;
    // With no progress sink, a failure inside RunAlertEngine is stored as an internal error as
    // well as logged here.
    if (!RunAlertEngine(kind, file, specification, 0)) {
      vlZTLog_Message(kLogError, 0, nullptr, kModule, "SendAlertViaAlertEngine", "sss",
                      "An error occurred within the Alert Engine whilst processing the file ", specification,
                      ". One or more alerts may not have been sent");
      result = 0;
    }
  }
}

void InstallAlertEngineChannel() {
  // The channel's parameter order differs from SendAlertViaAlertEngine's, and the lambda reorders
  // the arguments to match it.
  SetAlertEngineChannel([](const std::string& file, uint32_t alertLevel, int kind, const char* levelValue,
                           const char* scriptValue) {
    return SendAlertViaAlertEngine(kind, file, levelValue, scriptValue, alertLevel);
  });
}

}  // namespace vlzt
