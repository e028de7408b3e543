// alerting/alert_notification.cpp
#include "alerting/alert_notification.h"

#include <mutex>

#include "alerting/alert_log.h"
#include "alerting/stored_messages.h"
#include "console/activity.h"
#include "platform/sync.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

// Delivers queued alerts on the alert-notification thread. AlertNotification takes each unsent
// entry, and DeliverEntry hands it to TriggerAlertFromFile, rebuilds the recent-errors page and
// appends to the alert log; the entry leaves the list only after delivery. The delivery channels
// are callbacks registered through the Set functions and held in g_channels under g_channelsMutex.
// Each use copies them out, so a channel runs with no lock held. TriggerAlertFromFile sends e-mail
// and network messages, writes the alert data file and the database, and then has
// RunAlertEngineForFile call the engine once for each of five script kinds.
constexpr const char* kModule = "vlZTAlertNotification";
// How long the thread waits before it tries again to take a delivered entry off a list it
// could not rewrite.
constexpr uint32_t kRemovalRetryMs = 60000;

// Logged and raised through NotifyInternalError each time the e-mail channel returns 0.
constexpr const char* kEMailFailure =
    "One or more errors occurred when sending e-mail notification. Please check that your SMTP "
    "server is running, the Tavish Monitor's alert configuration and the Velmora log file";
constexpr const char* kNetworkFailure =
    "One or more errors occurred when sending network message notification. Please check the "
    "Velmora log file & Configuration Utility settings";

// An empty member means that channel is not registered, so every user checks a member before
// calling it.
struct Channels {
  std::function<int(const std::string&)> email;
  std::function<int(const std::string&)> network;
  std::function<int(const std::string&)> database;
  AlertEngineSend engine;
  std::function<void()> errorPage;
};

std::mutex g_channelsMutex;
Channels g_channels;

// A copy, so no lock is held while a channel runs.
Channels CurrentChannels() {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  return g_channels;
}

void LogAbsent(const char* channel, const std::string& file) {
  vlZTLog_Message(5, 0, nullptr, kModule, "TriggerAlertFromFile", "ssss", "The ", channel,
                  " channel is not available. Nothing was sent for ", file);
}

void LogUnusable(const char* function, const std::string& file) {
  vlZTLog_Message(2, 0, nullptr, kModule, function, "sss", "The alert file ", file,
                  " is missing or holds no message. The alert was skipped");
}

// Everything the thread does with one entry of the list.
void DeliverEntry(const std::string& path) {
  StoredMessageReading reading(path);  // one read of the file for the whole delivery
  ServiceStateRecord& state = ServiceState();
  // An unusable entry skips the alert, the page and the log, but still returns normally, so the
  // thread removes it from the list.
  if (!StoredMessageUsable(path)) {
    LogUnusable("AlertNotification", path);
    return;
  }
  TriggerAlertFromFile(path);
  ReportRuntimeActivity(kOriginAlertNotify, "s", "------------ Alert notification complete ------------");
  // The page is rebuilt only when web reports are on and a builder is registered, and it is built
  // under the state's ErrorPageLock.
  if (state.EnableWebReports == 1) {
    if (auto build = CurrentChannels().errorPage) {
      std::lock_guard<std::mutex> lock(state.ErrorPageLock);
      build();
    }
  }
  // The alert log gets the record after every channel has run.
  AppendAlertLog(path, 0);
}

}  // namespace

void SetEMailChannel(std::function<int(const std::string& file)> send) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels.email = std::move(send);
}

void SetNetworkMessageChannel(std::function<int(const std::string& file)> send) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels.network = std::move(send);
}

void SetDatabaseChannel(std::function<int(const std::string& file)> write) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels.database = std::move(write);
}

void SetAlertEngineChannel(AlertEngineSend send) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels.engine = std::move(send);
}

void SetErrorPageBuilder(std::function<void()> build) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  g_channels.errorPage = std::move(build);
}

// Lists the name of every channel whose callback is unset, in a fixed order; the list is empty
// when all five are registered.
std::vector<std::string> AbsentAlertChannels() {
  Channels c = CurrentChannels();
  std::vector<std::string> absent;
  if (!c.email) absent.push_back("e-mail");
  if (!c.network) absent.push_back("network message");
  if (!c.database) absent.push_back("database");
  if (!c.engine) absent.push_back("Alert Engine");
  if (!c.errorPage) absent.push_back("recent-errors page");
  return absent;
}

int TriggerAlertFromFile(const std::string& file) {
  StoredMessageReading reading(file);  // every channel reads the file's keys from here
  if (!StoredMessageUsable(file)) {
    LogUnusable("TriggerAlertFromFile", file);
    // Returns 1 on every path, including this skip.
    return 1;
  }
  std::string title = ReadStoredText(file, "ErrorTitle", "N/A", 259);
  ReportRuntimeActivity(kOriginAlertNotify, "ss", "Triggering alert ", title);
  int32_t action = ReadStoredNumber(file, "AlertAction", 0);
  Channels c = CurrentChannels();
  // AlertAction 1 skips e-mail, network messages and the Alert Engine; the alert data file and the
  // database are written for every action.
  if (action != 1) {
    if (c.email) {
      ReportRuntimeActivity(kOriginAlertNotify, "s", "Processing configured e-mail alerts");
      // A channel result of 0 is logged and raised as an internal error, and delivery goes on to
      // the next channel.
      if (!c.email(file)) {
        vlZTLog_Message(1, 0, nullptr, kModule, "TriggerAlertFromFile", "s", kEMailFailure);
        NotifyInternalError(1, "Alerting Error", "Alerting Error", kEMailFailure);
      }
    } else {
      LogAbsent("e-mail", file);
    }
    if (c.network) {
      if (!c.network(file)) {
        vlZTLog_Message(1, 0, nullptr, kModule, "TriggerAlertFromFile", "s", kNetworkFailure);
        NotifyInternalError(1, "Alerting Error", "Alerting Error", kNetworkFailure);
      }
    } else {
      LogAbsent("network message", file);
    }
  }
  WriteAlertFileFromFile(file);
  if (c.database) c.database(file);
  else LogAbsent("database", file);
  if (action != 1) RunAlertEngineForFile(file);
  return 1;
}

int RunAlertEngineForFile(const std::string& file) {
  // An auto-response alert runs no scripts unless NotifyRunningActions is 2.
  if (ReadStoredNumber(file, "Auto-Response", 0) == 1 && ServiceState().NotifyRunningActions != 2) {
    ReportRuntimeActivity(kOriginAlertEngine, "s", "Auto-response triggered - no notification required");
    return 1;
  }
  uint32_t level = static_cast<uint32_t>(ReadStoredNumber(file, "AlertLevel", 0));
  AlertEngineSend engine = CurrentChannels().engine;
  if (!engine) {
    LogAbsent("Alert Engine", file);
    return 1;
  }
  // Each call passes a script kind number with the names of its level key and script key. The
  // order of the calls is fixed, and the numbers are not in sequence.
  engine(file, level, 0, "ScriptCMDLevel", "ScriptCMD");
  engine(file, level, 1, "ScriptVBLevel", "ScriptVB");
  engine(file, level, 3, "ScriptSMTPLevel", "ScriptSMTP");
  engine(file, level, 2, "ScriptSysLogLevel", "ScriptSysLog");
  engine(file, level, 4, "ScriptHTTPLevel", "ScriptHTTP");
  return 1;
}

void AlertNotification() {
  ServiceStateRecord& state = ServiceState();
  DeliveringThread delivering;
  // A false gate returns before the log is prepared or any entry is taken.
  if (!WaitAtStartGate()) return;
  ReportRuntimeActivity(kOriginAlertNotify, "s", "Starting Alert Notification handler");
  // Prepares the log once per thread start, which also makes the first append trim it.
  AppendAlertLog("", 1);

  // An entry stays listed until it has been delivered, so a crash at any moment leaves it
  // queued; `pending` is one delivered entry the list could not yet be shortened by.
  std::string pending;
  for (;;) {
    bool retryLater = false;
    // While a pending removal keeps failing, no new entry is taken and the thread only waits.
    if (!pending.empty()) {
      if (RemoveDeliveredEntry(pending)) pending.clear();
      else retryLater = true;
    }
    std::string path;
    while (!retryLater && TakeNextUnsentEntry(path)) {
      ReportRuntimeActivity(kOriginAlertNotify, "s", "------------ Alert notification detected ------------");
      DeliverEntry(path);
      // A failed removal keeps the path as pending and stops taking entries until the next try.
      if (!RemoveDeliveredEntry(path)) {
        pending = path;
        retryLater = true;
        break;
      }
      // Checked after each entry, so a shutdown finishes the current delivery and then goes to the
      // wait.
      if (state.StopServerEvent.IsSet()) {
        vlZTLog_Message(3, 0, nullptr, kModule, "AlertNotification", "s",
                        "The Tavish Monitor is being shutdown");
        break;
      }
    }
    ReportRuntimeActivity(kOriginAlertNotify, "s", "Waiting for notification");
    int which = platform::WaitForAny({&state.StopServerEvent, &state.SendErrorEvent},
                                     retryLater ? kRemovalRetryMs : platform::kInfinite);
    // 0 is the stop event. 1 is a new alert, and its event is reset before the list is read again.
    // Any other result, such as the retry timeout, just loops.
    if (which == 0) return;
    if (which == 1) state.SendErrorEvent.Reset();
  }
}

}  // namespace vlzt
