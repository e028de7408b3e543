// utility/test_alerts.cpp
#include "utility/test_alerts.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "alertengine/alert_engine.h"
#include "alerting/email.h"
#include "alerting/network_message.h"
#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

std::string Home() {
  std::string home;
  // "" is passed as the default, for when Home cannot be read.
  vlZTREG_ReadString(kProductKey, "Home", home, kPathSize, "");
  return home;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix;
  // Ten picks from the 36 letters and digits; sizeof counts the terminating zero, hence the - 1.
  for (int i = 0; i < 10; ++i) suffix += kLetters[random() % (sizeof(kLetters) - 1)];
  return suffix;
}

// "25/12/2026 08:05:09": always day first, whatever DateFormat says.
std::string TestTime() {
  std::tm t = platform::LocalTime(platform::CurrentTime());
  char text[80];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

void Remove(const std::string& path) {
  std::error_code ec;
  // Errors are ignored; a missing file is not a failure.
  std::filesystem::remove(path, ec);
}

}  // namespace

void PrepareTestAlerts() {
  ServiceStateRecord& state = ServiceState();
  // The home is read again on every call, while the computer name is only filled in when still
  // empty.
  state.Home = Home();
  if (state.ComputerName.empty()) state.ComputerName = platform::ComputerName();
}

std::string WriteTestMessageFile(const std::string& home, const char* prefix, int32_t alertAction,
                                 const std::string& userId, const char* module, const char* function) {
  // For example, prefix "Temp" and process 1234 give "Temp1234.<10 random characters>.tmp" inside
  // `home`.
  const std::string path =
      platform::JoinPath(home, prefix + std::to_string(platform::ProcessId()) + "." + RandomSuffix() + ".tmp");
  const std::string text = platform::ProfileSectionText(
      "Default", {{"Message", "*** Test Message ***"},
                  {"MessageSize", "20"},
                  {"ErrorType", "15"},
                  {"AlertLevel", "1"},
                  {"AlertAction", std::to_string(alertAction)},
                  {"Auto-Response", "0"},
                  {"UserID", userId},
                  {"Time", TestTime()},
                  {"AppName", "*** Test Application ***"},
                  {"Origin", "50"},
                  {"Sent", "N"},
                  {"RunningTime", std::to_string(platform::UptimeSeconds())},
                  {"ErrorTitle", "*** Test Title ***"},
                  {"AdditionalInfo1", "*** Info #1 ***"},
                  {"AdditionalInfo2", "*** Info #2 ***"},
                  {"AdditionalInfo3", "*** Info #3 ***"},
                  {"APILogged", "N"},
                  {"LoggedOn", "N/A"},
                  {"TestID", "N/A"},
                  {"ErrorXStatus", "5"}});
  // Created new with mode 0600; a name that already exists makes fd invalid, and that takes the
  // failure path.
  platform::UniqueFd fd = platform::CreateNewFile(path, 0600);
  if (!fd.valid() || !platform::WriteFull(fd.get(), text.data(), text.size())) {
    // A partly written file is removed before the failure is logged and "" is returned.
    if (fd.valid()) Remove(path);
    vlZTLog_Message(1, 0, nullptr, module, function, "ss", "Unable to write the error message to the file ",
                    path);
    return "";
  }
  return path;
}

int TestAlertEngine(const std::string& specification, int kind, const ProgressSink& progress,
                    const std::string& server) {
  // UserID is the configured server, or this computer's name when configuring locally.
  const std::string userId = server.empty() ? platform::ComputerName() : server;
  // The kind position doubles as the message's AlertAction.
  const std::string file = WriteTestMessageFile(Home(), "Temp", kind, userId, "vlZTAlertEngineCFG", "TestAlertEngine");
  if (file.empty()) return 0;
  int result = RunAlertEngine(kind, file, specification, 0, progress);
  // The temporary file is removed whatever the Alert Engine returned.
  Remove(file);
  return result;
}

int TestNotification(int kind, const std::string& server, const std::string& sender, const std::string& recipient,
                     uint32_t port, const ProgressSink& progress) {
  // The notification test uses AlertAction 0 and puts `server` in UserID.
  const std::string file = WriteTestMessageFile(Home(), "TMP", 0, server, "vlZTAlertNotificationCFG", "TestNotification");
  if (file.empty()) return 0;
  // Kind 1 sends an e-mail; any other kind sends a network message.
  int result = kind == 1 ? SendEMailMessageFromFileCFG(file, recipient, server, sender, port, progress)
                         : SendNetworkMessageFromFileCFG(file, recipient, server, progress);
  Remove(file);
  return result;
}

}  // namespace vlzt
