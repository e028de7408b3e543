// alerting/network_message.cpp
#include "alerting/network_message.h"

#include <mutex>
#include <new>
#include <vector>

#include "alerting/alert_notification.h"
#include "alerting/recipients.h"
#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/messenger.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTNetSend";
// The configuration utility's test messages log under its own module name.
constexpr const char* kTestModule = "vlZTNetSendCFG";
constexpr size_t kNameLimit = 259;
constexpr size_t kTimeLimit = 29;
constexpr size_t kMessageTextSize = 600;
constexpr size_t kServerSize = 260;
constexpr const char* kNoMemory = "Insufficient memory available to send network message";
constexpr const char* kIntro = "\nThe Velmora/Tavish Log Monitor has detected the following error";

// The template, read once per process; the e-mail channel keeps a copy of its own.
std::mutex g_templateMutex;
bool g_templateRead = false;
std::string g_messageText;

// Returns a copy of the kept template, taken under g_templateMutex. The first call reads
// MessageText; a missing or empty value is kept as "NONE". The flag, not the text, records that
// the read happened, so the value is read only once until ForgetNetworkMessageTemplate clears it.
std::string MessageTemplate() {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  if (!g_templateRead) {
    vlZTREG_ReadString(kContactsKey, "MessageText", g_messageText, kMessageTextSize, "");
    // "NONE" tells SendNetworkMessageFromFile to use BuiltInText. The comparison there ignores
    // case, so a stored template of "none" also selects the built-in text.
    if (g_messageText.empty()) g_messageText = "NONE";
    g_templateRead = true;
  }
  return g_messageText;
}

// The service's own alert texts carry both phrases; a monitored log that records one of
// them must not start a chain of alerts about alerts.
bool IsRepeatedError(const std::string& message) {
  // Lowercasing makes both checks case-blind, so kIntro's "Velmora ... has detected the following
  // error" matches however a log rewrote its case.
  const std::string lower = platform::ToLowerAscii(message);
  return lower.find("velmora") != std::string::npos &&
         lower.find("has detected the following error") != std::string::npos;
}

struct BuiltInValues {
  std::string message;
  std::string title;
  std::string timeLogged;
  std::string timeNow;
  std::string source;
  std::string osName;
  std::string servicePack;
};

std::string BuiltInText(const BuiltInValues& v) {
  std::string text;
  // Only a capacity hint sized for the fixed lines; longer values still append correctly.
  text.reserve(v.message.size() + 2700);
  text += kIntro;
  text += " on server " + ServiceState().ComputerName + " ...\n\n";
  text += v.message;
  text += "\n\nAdditional information follows ...\n\n";
  text += "Error/Check Performed: " + v.title + "\n";
  text += "Error Detected at: " + v.timeLogged + "\n";
  text += "Notification raised at: " + v.timeNow + "\n";
  text += "Error Source: " + v.source + "\n";
  text += "O/S Type: " + v.osName + "\n";
  text += "Latest Service Pack: " + v.servicePack + "\n\n";
  text += "If this should not be considered an error, the check value is incorrect or you do not wish to "
          "receive this notification, please edit the check using the Tavish Monitor Configuration "
          "Utility.\n\n";
  return text;
}

// The pieces of a recipient list: split at "," and line feeds, blanks around a name
// dropped, empty pieces skipped.
std::vector<std::string> SplitRecipients(const std::string& list) {
  // Looping while start <= size keeps the piece after the last separator. Example "a, b,,\n c"
  // (size 9) gives "a", then " b" trimmed to "b", two empty pieces skipped, then " c" to "c";
  // start becomes 10 and the loop ends. An empty list gives no pieces.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",\n", start);
    if (end == std::string::npos) end = list.size();
    std::string piece = list.substr(start, end - start);
    size_t first = piece.find_first_not_of(" \t\r");
    // find_last_not_of cannot fail here because `first` proved a non-blank character exists;
    // space, tab and CR are trimmed at both ends.
    if (first != std::string::npos) pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t\r") - first + 1));
    start = end + 1;
  }
  return pieces;
}

// A null ProgressSink is allowed; the line is then dropped.
void Show(const ProgressSink& progress, const std::string& line) {
  if (progress) progress(line);
}

}  // namespace

int SendNetworkMessageFromFile(const std::string& file, const std::string& recipients,
                               const ProgressSink& progress) {
  const char* function = "SendNetworkMessageFromFile";
  try {
    std::string list = recipients;
    // With no list given, the list is built for channel 1 (network message) from the stored
    // AlertLevel, which defaults to 0. When nobody is due now, the result is 1, because nothing
    // was owed.
    if (list.empty()) {
      uint32_t level = static_cast<uint32_t>(ReadStoredNumber(file, "AlertLevel", 0));
      if (BuildRecipientList(level, 1, list, kRecipientListCapacity) == 0) return 1;
    }
    // A list of only separators or blanks is treated the same as nobody due.
    if (SplitRecipients(list).empty()) return 1;

    BuiltInValues v;
    v.timeLogged = ReadStoredText(file, "Time", "N/A", kTimeLimit);
    v.source = ReadStoredText(file, "AppName", "N/A", kNameLimit);
    v.title = ReadStoredText(file, "ErrorTitle", "N/A", kNameLimit);
    v.timeNow = FormatCurrentTime();
    v.osName = OSNameText(OSNameForm::kMessage);
    v.servicePack = ServicePackText();
    v.message = ReadStoredText(file, "Message", "N/A");

    // Only the stored Message is checked. The alert is dropped with 1 so that the caller does not
    // count it as a failure.
    if (IsRepeatedError(v.message)) {
      vlZTLog_Message(2, 0, nullptr, kModule, function, "s", "Repeated error detected and will be ignored");
      return 1;
    }

    const std::string messageText = MessageTemplate();
    std::string text;
    // The built-in text uses the values read above. A template gets its values from
    // FillSubstitutionRecordFromFile instead, so the fields of `v` other than title are not used
    // then.
    if (platform::EqualsIgnoreCase(messageText, "NONE")) {
      text = BuiltInText(v);
    } else {
      SubstitutionRecord record;
      int32_t errorType = 0;
      // A bad_alloc while filling the record is logged at level 2 with its own text. A bad_alloc
      // anywhere else in this function reaches the outer catch and logs kNoMemory at level 1.
      try {
        FillSubstitutionRecordFromFile(file, OSNameForm::kMessage, record, &errorType);
      } catch (const std::bad_alloc&) {
        vlZTLog_Message(2, 0, nullptr, kModule, function, "s", "Insufficient memory whilst generating alert text");
        return 0;
      }
      // Without a text there is nothing to send.
      if (!SubstituteParamsForString_Dynamic(errorType, messageText, text, record)) return 0;
    }
    ReportRuntimeActivity(kOriginAlertNotify, "ss", "Sending network message alert for check ", v.title);
    // The result is SendNetworkMessage's, so recipients who could not be reached still give 1.
    return SendNetworkMessage(v.title, text, list, progress);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, function, "s", kNoMemory);
    return 0;
  }
}

int SendNetworkMessage(const std::string& /*title*/, const std::string& message,
                       const std::string& recipients, const ProgressSink& progress) {
  const char* function = "SendNetworkMessage";
  try {
    std::string server;
    // The server setting is read again on every call, unlike the template. A name not starting
    // with a backslash gets two prepended, e.g. HOST becomes \\HOST. An empty name is passed as
    // empty, which the header describes as this computer.
    vlZTREG_ReadString(kContactsKey, "NetSend Server", server, kServerSize, "");
    if (!server.empty() && server[0] != '\\') server = "\\\\" + server;
    const std::vector<std::string> pieces = SplitRecipients(recipients);
    if (pieces.empty()) return 1;
    if (!server.empty())
      vlZTLog_Message(5, 0, nullptr, kModule, function, "ss", "Sending network messages from ", server);
    for (const std::string& name : pieces) {
      // A nonzero result from NetMessageBufferSend is a failure for this recipient only; the loop
      // goes on to the next one.
      uint32_t rc = platform::NetMessageBufferSend(server, name, message);
      if (rc != 0) {
        vlZTLog_Message(1, 0, nullptr, kModule, function, "sssl", "Unable to send network message to ", name,
                        ". Please check that the Messenger service is running on the specified machine. The "
                        "result was ",
                        rc);
        Show(progress, "Error: The network message to " + name + " could not be sent ...");
      } else {
        vlZTLog_Message(5, 0, nullptr, kModule, function, "ss", "Network message sent to ", name);
        Show(progress, "The network message to " + name + " was sent successfully ...");
      }
    }
    // Failures were already logged and shown per recipient, so 1 means every recipient was tried,
    // not that each one was reached.
    return 1;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, function, "s", kNoMemory);
    return 0;
  }
}

int SendNetworkMessageFromFileCFG(const std::string& file, const std::string& recipient, const std::string& server,
                                  const ProgressSink& progress) {
  // Log lines use kTestModule, so they carry vlZTNetSendCFG even though the function name matches
  // the alert path's.
  constexpr const char* kFunction = "SendNetworkMessageFromFile";
  Show(progress, "Generating test message ...");
  try {
    std::string messageText;
    // The template is read from settings now, not from MessageTemplate's kept copy, so an edited
    // template is tested at once. Only an empty value selects the built-in text here.
    vlZTREG_ReadString(kContactsKey, "MessageText", messageText, kMessageTextSize, "");
    std::string text;
    if (messageText.empty()) {
      BuiltInValues v;
      v.timeLogged = ReadStoredText(file, "Time", "N/A", kTimeLimit);
      v.source = ReadStoredText(file, "AppName", "N/A", kNameLimit);
      v.title = ReadStoredText(file, "ErrorTitle", "N/A", kNameLimit);
      v.timeNow = FormatCurrentTime();
      v.osName = OSNameText(OSNameForm::kMessage);
      v.servicePack = ServicePackText();
      v.message = ReadStoredText(file, "Message", "N/A");
      // The marker is appended after the built-in text's closing advice, so test messages can be
      // told apart from real alerts.
      text = BuiltInText(v) + "\r\n*** Test Notification Message ***";
    } else {
      SubstitutionRecord record;
      int32_t errorType = 0;
      // Unlike the alert path, there is no inner catch: a bad_alloc here reaches the outer
      // handler, which also tells `progress`.
      FillSubstitutionRecordFromFile(file, OSNameForm::kMessage, record, &errorType);
      if (!SubstituteParamsForString_Dynamic(errorType, messageText, text, record)) return 0;
    }
    Show(progress, "Sending the test network message ...");
    // The recipient is passed whole, so no splitting at "," or line feeds is applied.
    return SendNetworkMessageCFG(text, recipient, server, progress);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kTestModule, kFunction, "s", kNoMemory);
    Show(progress, "Error: Insufficient memory available to complete the request ...");
    return 0;
  }
}

int SendNetworkMessageCFG(const std::string& message, const std::string& recipient, const std::string& server,
                          const ProgressSink& progress) {
  constexpr const char* kFunction = "SendNetworkMessageCFG";
  try {
    std::string from = server;
    // Same backslash prefix rule as SendNetworkMessage, applied to the server given by the caller
    // rather than NetSend Server.
    if (!from.empty() && from[0] != '\\') from = "\\\\" + from;
    uint32_t rc = platform::NetMessageBufferSend(from, recipient, message);
    if (rc != 0) {
      vlZTLog_Message(1, 0, nullptr, kTestModule, kFunction, "sssl", "Unable to send network message to ", recipient,
                      ". Please check that the Messenger service is running on the specified machine. The result was ",
                      rc);
      Show(progress, "Error: The network message could not be sent ...");
      Show(progress, "Please check the user ID or PC name and that the Windows Messenger service is running on both");
      Show(progress, "the server & target machine.");
      // Unlike SendNetworkMessage, a failed delivery returns 0, because the test has a single
      // recipient.
      return 0;
    }
    Show(progress, "The network message was sent successfully ...");
    return 1;
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kTestModule, kFunction, "s", kNoMemory);
    Show(progress, "Error: Insufficient memory available to complete the request ...");
    return 0;
  }
}

void InstallNetworkMessageChannel() {
  // The lambda drops the defaulted arguments, so each alert uses its level's recipient list and
  // reports no progress.
  SetNetworkMessageChannel([](const std::string& file) { return SendNetworkMessageFromFile(file); });
}

void ForgetNetworkMessageTemplate() {
  // The same mutex as MessageTemplate, so a concurrent caller gets either the old text or a fresh
  // read, never a half-cleared state.
  std::lock_guard<std::mutex> lock(g_templateMutex);
  g_templateRead = false;
  g_messageText.clear();
}

}  // namespace vlzt
