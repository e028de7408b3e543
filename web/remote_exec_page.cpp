// web/remote_exec_page.cpp
#include "web/remote_exec_page.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/logon.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "web/http_request.h"
#include "web/page_frame.h"
#include "web/templates.h"
#include "web/web_sessions.h"
#include "web/web_workers.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTSharedHTML";
constexpr const char* kPageName = "ZTRExec";
constexpr const char* kPageTitle = "Tavish Monitor - Virtual Command Session";

// The folder of the runs' files, below the HTML target directory.
constexpr const char* kRunFolder = "RemoteExec";
// At most this much of a run's output, and of its errors, is shown.
constexpr size_t kMaxShownBytes = 1u << 20;
// The longest wait a time-out may ask for, in seconds (its milliseconds fit 32 bits).
constexpr int64_t kMaxWaitSeconds = (static_cast<int64_t>(platform::kInfinite) - 1) / 1000;
// How often a waiting run looks whether the web server stops.
constexpr uint32_t kWaitSliceMs = 250;
// How long an ended run is given to go before its output is read.
constexpr uint32_t kEndWaitMs = 10000;
constexpr int32_t kDefaultTimeout = 30;
constexpr int32_t kDefaultOutputLines = 15;
constexpr int32_t kDefaultCommandLines = 10;
constexpr int32_t kMaxLines = 500;

constexpr const char* kLogonFailedMessage =
    "Unable to logon using the above logon details (or your prev. logon has timed out). Please re-enter your "
    "logon<br>details and ensure that your user is defined on this server ...<br>\n";
constexpr const char* kEnterUserMessage =
    "Please enter your User and Password (for security, the ID must reside on this server) ...<br>\n";
constexpr const char* kCancelledMessage = "The job was successfully cancelled ...<br>\n";
constexpr const char* kNotCancelledMessage =
    "The current job could not be cancelled. It may not/no longer be running<br>or may no longer be associated "
    "with this session ... <br>\n";
constexpr const char* kInternalErrorMessage =
    "An internal error has prevented the commands from being run. Please retry the request again. If the problem "
    "persists, please contact your System Administrator.\n"
    " The server's log file may contain additional information on this error ...<br>\n";
constexpr const char* kAlreadyRunningMessage =
    "The active command, which was already running has now been cancelled.<br>\n"
    "Please click the Back button to repeat the original request or re-submit new commands now ...<br>\n";

void LogError(const char* function, const std::string& message) {
  vlZTLog_Message(kLogError, 0, nullptr, kModule, function, "s", message);
}

// A number typed into the form, as a decimal number read from its start (0 when none).
int64_t LeadingNumber(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value;
}

// Lines of a text area: the field when between 1 and 500, else `fallback`.
int32_t Lines(const std::optional<std::string>& field, int32_t fallback) {
  if (!field) return fallback;
  int64_t n = LeadingNumber(*field);
  return n >= 1 && n <= kMaxLines ? static_cast<int32_t>(n) : fallback;
}

// The names of one run's files: an unpredictable stem in the private run folder.
struct RunFiles {
  std::string batch;
  std::string output;
  std::string errors;
};

std::optional<std::string> RandomStem() {
  unsigned char bytes[12];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string stem = "RE_LOG_";
  for (unsigned char b : bytes) {
    stem += kHex[b >> 4];
    stem += kHex[b & 15];
  }
  return stem;
}

void RemoveFile(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void RemoveRunFiles(const RunFiles& files) {
  RemoveFile(files.batch);
  RemoveFile(files.output);
  RemoveFile(files.errors);
}

// Reserves the output and error files of a run (new files, private to the service) and names
// its batch file; false after logging when the folder or the files cannot be made.
bool PrepareRunFiles(RunFiles& files) {
  const std::string folder = platform::JoinPath(ServiceState().HTMLTargetDirectory, kRunFolder);
  if (uint32_t rc = platform::MakePrivateDirectory(folder); rc != 0) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, "BuildHTMLRemoteExecFile", "ssss", "Unable to prepare the folder ",
                    folder, " for the command files: ", platform::SystemErrorText(rc));
    return false;
  }
  std::optional<std::string> stem = RandomStem();
  if (!stem) return false;
  const std::string base = platform::JoinPath(folder, *stem);
  files.batch = base + ".bat";
  for (std::string* file : {&files.output, &files.errors}) {
    const std::string path = base + (file == &files.output ? ".out" : ".err");
    if (!platform::CreateNewFile(path, 0600)) {
      vlZTLog_Message(kLogError, 0, nullptr, kModule, "CreateOutputFile", "ss", "Unable to open the file ", path);
      RemoveRunFiles(files);
      return false;
    }
    *file = path;
  }
  return true;
}

// At most kMaxShownBytes of `path` (what there is when it cannot be read whole); false when
// it cannot be opened.
bool ReadShown(const std::string& path, std::string& text) {
  text.clear();
  auto file = platform::ReadOnlyFile::Open(path);
  if (!file) return false;
  char buffer[65536];
  uint64_t at = 0;
  while (text.size() < kMaxShownBytes) {
    int64_t n = file->ReadAt(at, buffer, std::min(sizeof buffer, kMaxShownBytes - text.size()));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  if (text.size() >= kMaxShownBytes && file->Size() > static_cast<int64_t>(text.size()))
    text += "\n[... only the first 1048576 bytes are shown ...]\n";
  return true;
}

void ZerosToSpaces(std::string& text) { std::replace(text.begin(), text.end(), '\0', ' '); }

// Fills a field both pages of the session fill alike: the computer name, the site's header
// for the page (or the template's own), the version and the session id. False for any other.
bool WriteSharedField(const std::string& name, TemplateWriter& t, std::string& page, const std::string& session) {
  if (name == "SERVER") {
    platform::AppendEscapedHtml(page, ServiceState().ComputerName);
  } else if (name == "HTML-HEADER-START") {
    if (WriteCustomHeader(kPageName, kPageTitle, page) == 1) t.SkipHeader();
  } else if (name == "VERSION") {
    page += "Version ";
    page += kPageVersionText;
  } else if (name == "SESSION") {
    platform::AppendEscapedHtml(page, session);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int CreateOutputFile(const std::string& path, const std::string& text, size_t length) {
  // The shell reads the file: a carriage return before a line end (browsers send them) would
  // become part of each line's last word.
  std::string bytes;
  const size_t n = std::min(length, text.size());
  bytes.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0') continue;
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') continue;
    bytes += text[i];
  }
  platform::UniqueFd fd = platform::CreateNewFile(path, 0600);
  if (!fd || !platform::WriteFull(fd.get(), bytes.data(), bytes.size())) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, "CreateOutputFile", "ss", "Unable to open the file ", path);
    return 0;
  }
  return 1;
}

std::string CollectCommandResults(const std::string& batch, const std::string& output, const std::string& errors,
                                  std::string& commands) {
  std::string results;
  std::string errorText;
  commands.clear();
  ReadShown(output, results);
  ZerosToSpaces(results);
  if (ReadShown(batch, commands)) {
    if (ReadShown(errors, errorText) && !errorText.empty()) {
      ZerosToSpaces(errorText);
      results += "\n\n-------------- The Following Errors Occurred --------------\n\n";
      results += errorText;
    }
    results += "\n\n--------------- Original Command(s) Follows ---------------\n\n";
    results += commands;
    results += "\n\n-----------------------------------------------------------\n";
  }
  return results;
}

int32_t RunRemoteCommand(const LogonToken& token, const std::string& cookie, const std::string& peer,
                         const std::string& batch, const std::string& output, const std::string& errors,
                         int32_t wait) {
  constexpr const char* kFunction = "RunRemoteCommand";
  const std::string commandLine = "\"" + batch + "\" > " + output;
  // The batch file is handed to the shell as an open descriptor: the user cannot reach the
  // service's folder, and runs it as that user, from the user's home, with a clean environment.
  platform::ProcessOptions options;
  options.shown = false;
  options.stdoutFile = output;
  options.stderrFile = errors;
  options.account = token.account;
  options.descriptor3File = batch;
  std::shared_ptr<platform::Process> process = platform::Process::Start("/bin/sh /dev/fd/3", options);
  if (!process) {
    const uint32_t code = platform::GetLastError();
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "ssss", "Unable to run the command ", commandLine,
                    ". The error code returned was ", std::to_string(code));
    return kRunFailed;
  }
  ManageWebSessions(kSessionSetProcess, cookie, peer, nullptr, process, 0);
  if (wait == kRunDontWait) return 0;

  ServiceStateRecord& state = ServiceState();
  const bool limited = wait > 0;
  int64_t leftMs = limited ? static_cast<int64_t>(std::min<int64_t>(wait, kMaxWaitSeconds)) * 1000 : 0;
  int outcome = platform::kWaitTimeout;
  for (;;) {
    uint32_t slice = kWaitSliceMs;
    if (limited) slice = static_cast<uint32_t>(std::min<int64_t>(leftMs, kWaitSliceMs));
    outcome = process->Wait(slice, &state.StopServerEvent);
    if (outcome != platform::kWaitTimeout) break;
    if (WebServerStopping()) {
      outcome = 1;
      break;
    }
    if (limited) {
      leftMs -= slice;
      if (leftMs <= 0) break;
    }
  }
  if (outcome == 0) return static_cast<int32_t>(process->ExitCode());
  if (outcome == platform::kWaitTimeout) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sss", "The remote commands ", commandLine,
                    " timed out. The process will be cancelled");
    process->TerminateGroup();
    process->Wait(kEndWaitMs);
    return kRunTimedOut;
  }
  if (outcome == 1) {
    vlZTLog_Message(kLogInfo, 0, nullptr, kModule, kFunction, "s", "The Tavish Monitor is being shutdown");
    RemoveRunFiles({batch, output, errors});
    return kRunStopping;
  }
  vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sss", "The remote commands ", commandLine,
                  " returned an unexpected response");
  RemoveRunFiles({batch, output, errors});
  return kRunFailed;
}

int BuildHTMLRemoteExecFile(const std::string& pageFile, const std::string& parametersText, int32_t length,
                            const std::string& peer, const std::string& cookie, int32_t minutes,
                            int32_t rexecTimeout) {
  (void)minutes;
  (void)rexecTimeout;
  constexpr const char* kFunction = "BuildHTMLRemoteExecFile";
  ServiceStateRecord& state = ServiceState();
  if (ManageWebSessions(kSessionRenew, cookie, peer, nullptr, nullptr, 0) == 0) {
    LogError(kFunction, "Internal Error - session details missing for session " + cookie +
                            ". The user is not be logged on. Processing cannot continue with this page");
    return 0;
  }
  std::string parameters = length >= 0 && static_cast<size_t>(length) < parametersText.size()
                               ? parametersText.substr(0, static_cast<size_t>(length))
                               : parametersText;
  std::optional<std::string> commandsField = GetFormField(parameters, "hCommands");
  std::optional<std::string> user = GetFormField(parameters, "hUserID");
  std::string password = GetFormField(parameters, "hPassword").value_or("");
  std::optional<std::string> timeoutField = GetFormField(parameters, "hTimeout");
  std::optional<std::string> outputLinesField = GetFormField(parameters, "hOutputLines");
  std::optional<std::string> commandLinesField = GetFormField(parameters, "hCommandLines");
  const bool dontWait = GetFormField(parameters, "hDontWait").has_value();
  const bool cancel = GetFormField(parameters, "CancelBtn").has_value();
  const bool logoff = GetFormField(parameters, "LogoffBtn").has_value();
  // The form's text holds the password too: it goes once the fields are read.
  platform::WipeSecret(parameters);
  if (user && user->empty()) user.reset();

  std::string sessionText = cookie;
  std::string remembered;
  std::unique_ptr<LogonToken> token;
  bool loggedOn = false;
  bool logonFailed = false;
  bool enterUser = false;
  bool cancelled = false;
  bool notCancelled = false;
  bool internalError = false;
  bool alreadyRunning = false;
  bool ran = false;
  int32_t code = 0;
  int64_t timeout = 0;
  std::string resultText;
  std::string results;
  std::string commandsShown;
  RunFiles files;

  if (cancel) {
    if (!cookie.empty() && ManageWebSessions(kSessionCancelProcess, cookie, peer, nullptr, nullptr, 0) == 1)
      cancelled = true;
    else
      notCancelled = true;
    loggedOn = ManageWebSessions(kSessionGetPassword, cookie, peer, &remembered, nullptr, 0) == 1;
  } else if (logoff) {
    ManageWebSessions(kSessionClearPassword, cookie, peer, nullptr, nullptr, 0);
    user.reset();
    commandsField.reset();
    sessionText.clear();
  } else if (user) {
    if (state.AutoAdjustPrivileges == 1) MakeAccountServiceable(1, *user);
    const bool haveRemembered = ManageWebSessions(kSessionGetPassword, cookie, peer, &remembered, nullptr, 0) == 1;
    const std::string& secret = haveRemembered ? remembered : password;
    if (LogonToUserAndLoadProfile(1, 0, ".", *user, secret, token, state.AutoAdjustPrivileges, peer) == 1) {
      loggedOn = true;
      if (!haveRemembered) ManageWebSessions(kSessionSetPassword, cookie, peer, &password, nullptr, 0);
    } else {
      vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "ss", "An error occurred logging on as user ", *user);
      logonFailed = true;
    }
  } else {
    enterUser = true;
  }
  platform::WipeSecret(password);
  platform::WipeSecret(remembered);

  if (loggedOn && token && commandsField && !commandsField->empty()) {
    if (ManageWebSessions(kSessionIsRunning, cookie, peer, nullptr, nullptr, 0) == 1) {
      ManageWebSessions(kSessionCancelProcess, cookie, peer, nullptr, nullptr, 0);
      alreadyRunning = true;
    } else if (timeoutField) {
      timeout = LeadingNumber(*timeoutField);
      if (timeout == 0 && timeoutField->rfind("0", 0) != 0) timeout = kDefaultTimeout;
      // A negative time-out would read as "don't wait" or as an endless wait: the default.
      if (timeout < 0) timeout = kDefaultTimeout;
      timeout = std::min<int64_t>(timeout, kMaxWaitSeconds);
      if (!PrepareRunFiles(files) ||
          CreateOutputFile(files.batch, *commandsField, commandsField->size()) == 0) {
        LogError(kFunction, "Unable to create required files below " + state.HTMLTargetDirectory +
                                ". The command(s) cannot be run at this time");
        internalError = true;
      } else {
        // A run not waited for is no longer "running" for the page, but the session keeps
        // its process so that it can still be cancelled.
        ManageWebSessions(kSessionSetRunning, cookie, peer, nullptr, nullptr, 0);
        if (dontWait) ManageWebSessions(kSessionSetFinished, cookie, peer, nullptr, nullptr, 0);
        code = RunRemoteCommand(*token, cookie, peer, files.batch, files.output, files.errors,
                                dontWait ? kRunDontWait : static_cast<int32_t>(timeout));
        if (!dontWait) ManageWebSessions(kSessionSetFinished, cookie, peer, nullptr, nullptr, 0);
        ran = true;
        if (code == kRunTimedOut) resultText = "The command timed out before completing";
        else if (code == kRunFailed) resultText = "An error prevented the command from being run";
        else if (code != 0) resultText = "The command returned the code " + std::to_string(code) + ". Any results are shown below.";
        else if (dontWait) resultText = "The command executed successfully.";
        else resultText = "The command executed successfully. The results are shown below.";
        results = CollectCommandResults(files.batch, files.output, files.errors, commandsShown);
      }
    }
  }
  if (token) LogonToUserAndLoadProfile(0, 0, ".", user.value_or(""), "", token, 0);

  const int32_t outputLines = Lines(outputLinesField, kDefaultOutputLines);
  const int32_t commandLines = Lines(commandLinesField, kDefaultCommandLines);
  const bool errorResult = code == kRunTimedOut || code == kRunFailed;

  std::string page;
  page.reserve(16384 + results.size() * 2);
  TemplateWriter t(page, kTemplateRemoteExec);
  for (;;) {
    const std::string name = t.Next();
    if (name.empty()) break;
    if (WriteSharedField(name, t, page, sessionText)) continue;
    if (name == "USERID") {
      if (!loggedOn) page += "<input type=\"text\" name=\"hUserID\" size=\"24\">&nbsp;&nbsp;&nbsp;\n";
    } else if (name == "LOGGEDON") {
      if (loggedOn) {
        const std::string shown = platform::EscapeHtml(user.value_or(""));
        page += "<input type=\"submit\" name=\"LogoffBtn\" value=\"Logoff the Remote Session (user " + shown +
                ")\"><input type=\"hidden\" name=\"hUserID\" value=\"" + shown + "\">\n";
      } else {
        page += "[You are not logged on]</font>\n";
      }
    } else if (name == "PASSWORD") {
      if (loggedOn) page += "<font face=\"Arial\" size=\"2\">N/A</font>\n";
      else page += "<input type=\"password\" name=\"hPassword\" size=\"24\">\n";
    } else if (name == "MESSAGE") {
      if (logonFailed) page += kLogonFailedMessage;
      else if (enterUser) page += kEnterUserMessage;
      else if (cancelled) page += kCancelledMessage;
      else if (notCancelled) page += kNotCancelledMessage;
      else if (internalError) page += kInternalErrorMessage;
      else if (alreadyRunning) page += kAlreadyRunningMessage;
    } else if (name == "NOCOMMANDROWS" || name == "COMMANDLINES") {
      page += std::to_string(commandLines);
    } else if (name == "COMMANDS") {
      if (!commandsShown.empty()) platform::AppendEscapedHtml(page, commandsShown);
      else if (commandsField && !commandsField->empty())
        page += "[Press your Browser Back Button to retrieve previous commands]\n";
    } else if (name == "TIMEOUT") {
      if (timeout != 0) page += std::to_string(timeout);
      else if (timeoutField) platform::AppendEscapedHtml(page, *timeoutField);
      else page += std::to_string(kDefaultTimeout);
    } else if (name == "DONTWAIT") {
      if (dontWait) page += "CHECKED";
    } else if (name == "OUTPUTLINES" || name == "NORESULTSROWS") {
      page += std::to_string(outputLines);
    } else if (name == "PREVRESULT") {
      const std::string shown = resultText.empty() ? "N/A" : resultText;
      page += errorResult ? "<b>" + shown + "</b>\n" : shown + "\n";
    } else if (name == "RESULTS") {
      if (ran) {
        if (results.empty()) page += "[The Command Returned No Output]";
        else platform::AppendEscapedHtml(page, results);
      }
    } else if (name == "HTML-FOOTER") {
      WriteCustomFooter(kPageName, page);
    }
  }
  RemoveRunFiles(files);
  return WritePageFile(pageFile, page, kFunction, "Unable to write to the file ",
                       " whilst generating the Remote SQL Execution page");
}

int BuildHTMLRExecDisabledFile(const std::string& pageFile, const std::string& cookie) {
  std::string page;
  TemplateWriter t(page, kTemplateRemoteExecDisabled);
  for (;;) {
    const std::string name = t.Next();
    if (name.empty()) break;
    if (name == "HTML-FOOTER") WriteCustomFooter("ZTREXEC", page);
    else WriteSharedField(name, t, page, cookie);
  }
  return WritePageFile(pageFile, page, "BuildHTMLRExecDisabledFile", "Unable to write to the file ",
                       " whilst generating the Remote Execution Not Available page");
}

}  // namespace vlzt
