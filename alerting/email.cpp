// alerting/email.cpp
#include "alerting/email.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "alerting/alert_notification.h"
#include "alerting/recipients.h"
#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTAlertNotification";
constexpr const char* kDelayedModule = "vlZTDelayedAlertNotification";
// The configuration utility's test e-mail logs under its own module name.
constexpr const char* kTestModule = "vlZTAlertNotificationCFG";

constexpr const char* kStoredSection = "Default";
// The recipients a marked file still owes its e-mail to (a recipient list).
constexpr const char* kOwedKey = "SMTPDelayedRecipients";

// Sizes for registry reads and list parsing: 260 for names, 600 for the message template and 1000
// for each recipient entry.
constexpr size_t kNameSize = 260;
constexpr size_t kMessageTextSize = 600;
constexpr size_t kEntrySize = 1000;
// Fields of a recipient entry are cut to 259 characters, and its port text to 19.
constexpr size_t kFieldLimit = 259;
constexpr size_t kPortLimit = 19;
// Port used when E-Mail Server Port is 0 or missing, and by the test mail when it is given 0.
constexpr uint32_t kDefaultPort = 25;
// Sender used when Sender is unreadable or empty and the entry names none of its own.
constexpr const char* kDefaultSender = "Velmora/ZT";
// Subject template used when TitleText is empty.
constexpr const char* kDefaultTitleText = "* Error detected on Server <$$SERVER> (<$$TEST>)";
constexpr const char* kNoMemory = "Insufficient memory available to send network message";

constexpr const char* kWebSite = "https://www.velmora.example/";

// Compares a string with a C string, ignoring ASCII letter case. The lengths must match.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Leading decimal digits as a number (0 when there are none).
uint32_t DecimalNumber(const std::string& text) {
  // Accumulated in 64 bits and clamped after each digit. For example, "99999999999" gives
  // 4294967295, and "25x" gives 25.
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(value);
}

// The templates, read once per process.
std::mutex g_templateMutex;
bool g_templatesRead = false;
std::string g_messageText;
std::string g_titleText;

// Reads MessageText and TitleText once, under the lock. An empty MessageText is stored as "NONE",
// which SendFromFile takes to mean the built-in body. ForgetEMailTemplates makes the next call
// read them again.
void Templates(std::string& messageText, std::string& titleText) {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  if (!g_templatesRead) {
    vlZTREG_ReadString(kContactsKey, "MessageText", g_messageText, kMessageTextSize, "");
    if (g_messageText.empty()) g_messageText = "NONE";
    vlZTREG_ReadString(kContactsKey, "TitleText", g_titleText, kNameSize, "");
    if (g_titleText.empty()) g_titleText = kDefaultTitleText;
    g_templatesRead = true;
  }
  messageText = g_messageText;
  titleText = g_titleText;
}

// 48 hyphens with a space between each two.
std::string SeparatorLine() {
  // Starts with one hyphen and adds 47 " -" pairs.
  std::string line = "-";
  for (int i = 1; i < 48; ++i) line += " -";
  return line;
}

// Values for the built-in body, filled by SendFromFile when MessageText is NONE.
struct BuiltInValues {
  std::string message;
  std::string title;
  std::string timeLogged;
  std::string timeNow;
  std::string source;
  std::string osName;
  std::string servicePack;
};

// Builds the fixed body with CRLF line ends. The server name comes from ServiceState, not from the
// stored file.
std::string BuiltInBody(const BuiltInValues& v) {
  const std::string& server = ServiceState().ComputerName;
  const std::string separator = SeparatorLine();
  std::string body;
  // Reserves room for the fixed text around the message so that appending rarely reallocates.
  body.reserve(v.message.size() + 2700);
  body += "\nThe Velmora/Tavish Log Monitor has detected the following error";
  body += " on server " + server + " ...\r\n\r\n" + v.message + "\r\n\r\n";
  body += separator;
  body += "\r\n\r\nAdditional information on this error follow ...\r\n\r\n";
  body += "Error/Check Being Performed: " + v.title + "\r\n";
  body += "Error Detected at: " + v.timeLogged + "\r\n";
  body += "Notification (e-mail) raised at: " + v.timeNow + "\r\n";
  body += "Source of Error: " + v.source + "\r\n";
  body += "Server Name: " + server + "\r\n";
  body += "O/S Type: " + v.osName + "\r\n";
  body += "Latest Service Pack: " + v.servicePack + "\r\n\r\n";
  body += separator;
  body += "\r\n\r\nIf this should not be considered an error, the check value is incorrect or you do "
          "not wish to receive this notification, simply edit the check using the Tavish Monitor "
          "Configuration Utility.\r\n\r\n";
  body += "Thank you for choosing Velmora as your monitoring solution!\r\nFor the very latest "
          "information please visit ";
  body += kWebSite;
  return body;
}

// One recipient entry with the defaults filled in where it names nothing of its own.
struct Target {
  std::string address;
  std::string server;
  std::string sender;
  uint32_t port;
};

// Entries take the form address~server~sender~port. A missing or empty part keeps the default, and
// a sender of "<NONE>" in any case also keeps it. For example, "ops@x~~~2525" keeps the server and
// sender and sets port 2525, while "ops@x~mail2" keeps every default because the server is taken
// only when a second tilde follows.
Target ParseEntry(const std::string& entry, const std::string& server, const std::string& sender,
                  uint32_t port) {
  Target t{"", server, sender, port};
  size_t first = entry.find('~');
  t.address = Cut(entry.substr(0, first), kFieldLimit);
  if (first == std::string::npos) return t;
  size_t second = entry.find('~', first + 1);
  if (second == std::string::npos) return t;
  std::string ownServer = Cut(entry.substr(first + 1, second - first - 1), kFieldLimit);
  if (!ownServer.empty()) t.server = ownServer;
  size_t third = entry.find('~', second + 1);
  if (third == std::string::npos) return t;
  std::string ownSender = Cut(entry.substr(second + 1, third - second - 1), kFieldLimit);
  if (!ownSender.empty() && !EqualsIgnoringCase(ownSender, "<NONE>")) t.sender = ownSender;
  std::string ownPort = Cut(entry.substr(third + 1), kPortLimit);
  // A port text with no leading digits gives port 0.
  if (!ownPort.empty()) t.port = DecimalNumber(ownPort);
  return t;
}

// Appends to a comma-separated list. The public senders pass a null list, and then entries are
// ignored.
void AppendEntry(std::string* list, const std::string& entry) {
  if (!list) return;
  if (!list->empty()) *list += ',';
  *list += entry;
}

// SendEMailMessage, also noting in `retry` the entries whose failure another attempt could
// mend: everything but a 5xx refusal.
int SendToList(const std::string& title, const std::string& subject, const std::string& body,
               const std::string& recipients, const ProgressSink& progress, std::string* retry) {
  const char* function = "SendEMailMessage";
  std::string sender;
  if (vlZTREG_ReadString(kContactsKey, "Sender", sender, kNameSize) != 0 || sender.empty())
    sender = kDefaultSender;
  std::string server;
  // A failed server read means no server is configured. Every entry is kept for retry and 0 is
  // returned.
  if (vlZTREG_ReadString(kContactsKey, "E-Mail Server", server, kNameSize) != 0) {
    vlZTLog_Message(2, 0, nullptr, kModule, function, "sss", "Unable to notify SMTP users for test ",
                    title, " - no SMTP Server has been defined");
    // Once a server is configured the mail can go.
    std::string entry;
    for (size_t pos = GetNextListEntry(recipients, 0, entry, kEntrySize); !entry.empty();
         pos = GetNextListEntry(recipients, pos, entry, kEntrySize))
      AppendEntry(retry, entry);
    return 0;
  }
  int32_t configuredPort = 0;
  vlZTREG_ReadNumber(kContactsKey, "E-Mail Server Port", &configuredPort, 0);
  // 0 stands for the default port 25. A negative value is cast unchanged.
  const uint32_t port = configuredPort == 0 ? kDefaultPort : static_cast<uint32_t>(configuredPort);

  int result = 1;
  std::string entry;
  for (size_t pos = GetNextListEntry(recipients, 0, entry, kEntrySize); !entry.empty();
       pos = GetNextListEntry(recipients, pos, entry, kEntrySize)) {
    Target t = ParseEntry(entry, server, sender, port);
    int sent;
    int code;
    int accepted;
    {
      // EmailLock serialises SMTP exchanges, so the reply code and the accepted flag are read for
      // the same send.
      std::lock_guard<std::mutex> lock(ServiceState().EmailLock);
      sent = vlZTNotify_SMTPConnectAndSend(t.server, t.server, t.port, t.sender, t.address,
                                           subject, body, progress);
      code = vlZTNotify_SMTPLastReplyCode();
      accepted = vlZTNotify_SMTPMessageAccepted();
    }
    if (!sent && accepted) {
      // The server took the message and then failed at the goodbye: it is delivered, and
      // sending it again would only mail it twice.
      vlZTLog_Message(2, 0, nullptr, kModule, function, "sssss", "The SMTP server ", t.server,
                      " accepted the message for ", t.address,
                      " but did not end the exchange cleanly. The message counts as sent");
      sent = 1;
    }
    if (!sent) {
      result = 0;
      // A reply code from 500 to 599 is a permanent refusal and the entry is dropped. Any other
      // failure, including code 0, keeps it for retry.
      if (code / 100 != 5) AppendEntry(retry, entry);
    }
  }
  // 1 only when every entry was sent or counted as sent. An empty list returns 1.
  return result;
}

// SendEMailMessageFromFile, noting in `retry` the recipients worth another attempt.
int SendFromFile(const std::string& file, const std::string& recipients,
                 const ProgressSink& progress, std::string* retry) {
  const char* function = "SendEMailMessageFromFile";
  try {
    std::string list = recipients;
    // An empty `recipients` means the list is built from the file's AlertLevel. A non-empty one is
    // the list still owed from an earlier attempt.
    if (list.empty()) {
      uint32_t level = static_cast<uint32_t>(ReadStoredNumber(file, "AlertLevel", 0));
      // A 0 from BuildRecipientList, or an empty first entry, returns 1 with no retry noted: there
      // is nobody to mail.
      if (BuildRecipientList(level, 2, list, kRecipientListCapacity) == 0) return 1;
    }
    std::string probe;
    GetNextListEntry(list, 0, probe, kEntrySize);
    if (probe.empty()) return 1;

    std::string title = ReadStoredText(file, "ErrorTitle", "N/A", kFieldLimit);
    ReportRuntimeActivity(kOriginAlertNotify, "ss", "Sending e-mail notification for check/alert ",
                          title);
    std::string messageText;
    std::string titleText;
    Templates(messageText, titleText);

    std::string subject;
    std::string body;
    // Both sides of the comparison ignore case, so a configured "none" also selects the built-in
    // body and subject.
    if (EqualsIgnoringCase(messageText, "NONE")) {
      BuiltInValues v;
      v.message = ReadStoredText(file, "Message", "N/A");
      v.title = title;
      v.timeLogged = ReadStoredText(file, "Time", "N/A", 29);
      v.timeNow = FormatCurrentTime();
      v.source = ReadStoredText(file, "AppName", "N/A", kFieldLimit);
      v.osName = OSNameText(OSNameForm::kMessage);
      v.servicePack = ServicePackText();
      body = BuiltInBody(v);
      subject = "* Error detected on Server " + ServiceState().ComputerName + " (" + title + ")";
    } else {
      SubstitutionRecord record;
      int32_t errorType = 0;
      try {
        FillSubstitutionRecordFromFile(file, OSNameForm::kMessage, record, &errorType);
      } catch (const std::bad_alloc&) {
        vlZTLog_Message(2, 0, nullptr, kModule, function, "s",
                        "Insufficient memory whilst generating alert text");
        return 0;
      }
      // A substitution failure in either template returns 0 with `retry` empty, so SendAlertEMail
      // marks no delayed resend.
      if (!SubstituteParamsForString_Dynamic(errorType, messageText, body, record) ||
          !SubstituteParamsForString_Dynamic(errorType, titleText, subject, record))
        return 0;
    }
    return SendToList(title, subject, body, list, progress, retry);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, function, "s", kNoMemory);
    return 0;
  }
}

// Minutes between delayed passes. A value of 0 or below turns off both the marking for retry and
// the delayed handler.
int32_t DelayedInterval() {
  int32_t minutes = 0;
  vlZTREG_ReadNumber(kContactsKey, "DelayedSMTPCheckInterval", &minutes, 0);
  return minutes;
}

// Clears the delayed flag and the owed recipient list, so later passes skip the file.
void ClearMark(const std::string& file) {
  platform::WritePrivateProfileString(kStoredSection, "SMTPDelayed", "FALSE", file);
  platform::WritePrivateProfileString(kStoredSection, kOwedKey, nullptr, file);
}

// Matches names of the form log*.err in any case, with at least 7 characters. For example,
// LOG12.ERR and even log.err match.
bool IsStoredMessageName(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string n = lower(name);
  return n.size() >= 7 && n.compare(0, 3, "log") == 0 && n.compare(n.size() - 4, 4, ".err") == 0;
}

// The stored message files of the data directory, in the order the directory gives them.
std::vector<std::string> StoredMessageFiles() {
  namespace fs = std::filesystem;
  const std::string& dir = ServiceState().DataDirectory;
  std::vector<std::string> names;
  std::error_code ec;
  // An iterator error ends the listing, keeping the names found so far.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsStoredMessageName(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  return names;
}

}  // namespace

int SendEMailMessageFromFile(const std::string& file, const std::string& recipients,
                             const ProgressSink& progress) {
  return SendFromFile(file, recipients, progress, nullptr);
}

int SendEMailMessage(const std::string& title, const std::string& subject,
                     const std::string& body, const std::string& recipients,
                     const ProgressSink& progress) {
  try {
    return SendToList(title, subject, body, recipients, progress, nullptr);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(2, 0, nullptr, kModule, "SendEMailMessage", "sss",
                    "Unable to notify SMTP users for test ", title, " - insufficient memory available");
    return 0;
  }
}

// Sends one test e-mail for a stored file. Non-empty server and sender arguments and a non-zero
// port override the settings. A configured MessageText replaces the standard body and a configured
// TitleText the standard subject.
int SendEMailMessageFromFileCFG(const std::string& file, const std::string& recipient, const std::string& server,
                                const std::string& sender, uint32_t port, const ProgressSink& progress) {
  auto show = [&](const char* line) {
    if (progress) progress(line);
  };
  show("Generating test e-mail ...");
  try {
    std::string via = server;
    if (via.empty()) vlZTREG_ReadString(kContactsKey, "E-Mail Server", via, kNameSize, "");
    std::string messageText, titleText;
    vlZTREG_ReadString(kContactsKey, "MessageText", messageText, kMessageTextSize, "");
    vlZTREG_ReadString(kContactsKey, "TitleText", titleText, kNameSize, "");
    const std::string standardSubject = "*** Test Notification Message sent via " + via + " ***";
    std::string subject = standardSubject;
    std::string body = "\r\n*** Test Notification Message ***";
    if (!messageText.empty()) {
      SubstitutionRecord record;
      int32_t errorType = 0;
      FillSubstitutionRecordFromFile(file, OSNameForm::kMessage, record, &errorType);
      if (!SubstituteParamsForString_Dynamic(errorType, messageText, body, record)) return 0;
      if (!titleText.empty() && !SubstituteParamsForString_Dynamic(errorType, titleText, subject, record)) return 0;
    }
    show("Sending test e-mail ...");

    std::string from = sender;
    if (from.empty() && (vlZTREG_ReadString(kContactsKey, "Sender", from, kNameSize) != 0 || from.empty()))
      from = kDefaultSender;
    // Checked only after the text is built, so the progress lines appear first. An empty server is
    // logged and returns 0.
    if (via.empty()) {
      vlZTLog_Message(2, 0, nullptr, kTestModule, "SendEMailMessage", "sss", "Unable to notify SMTP users for test ",
                      recipient, " - no SMTP Server has been defined");
      return 0;
    }
    std::lock_guard<std::mutex> lock(ServiceState().EmailLock);
    return vlZTNotify_SMTPConnectAndSend(via, via, port == 0 ? kDefaultPort : port, from, recipient, subject, body,
                                         progress);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kTestModule, "SendEMailMessageFromFileCFG", "s", kNoMemory);
    show("Error: Insufficient memory available to complete the request ...");
    return 0;
  }
}

int SendAlertEMail(const std::string& file) {
  std::string retry;
  int result = SendFromFile(file, "", nullptr, &retry);
  // The function ends here on success, when nothing is worth retrying, or when the delayed
  // interval is off. Otherwise the file is marked with the recipients still owed.
  if (result == 1 || retry.empty() || DelayedInterval() <= 0) return result;
  // An alert must not be lost because the mail server was away for a while.
  std::lock_guard<std::mutex> lock(ServiceState().StoredMessageLock);
  if (!StoredMessageUsable(file)) return result;
  // The owed list is written before the flag. If that write fails the flag is not set, so a file
  // marked TRUE has its list.
  if (platform::WritePrivateProfileString(kStoredSection, kOwedKey, retry.c_str(), file) &&
      platform::WritePrivateProfileString(kStoredSection, "SMTPDelayed", "TRUE", file)) {
    vlZTLog_Message(2, 0, nullptr, kModule, "SendAlertEMail", "ssss",
                    "The e-mail notification will be sent again by the Delayed Notification handler to ",
                    retry, " for the file ", file);
  } else {
    vlZTLog_Message(1, 0, nullptr, kModule, "SendAlertEMail", "ss",
                    "Unable to mark the file for a delayed e-mail notification: ", file);
  }
  return result;
}

void InstallEMailChannel() { SetEMailChannel(SendAlertEMail); }

// Returns 1 when nothing more is owed for the file and 0 when it stays marked. SendDelayedEMails
// calls it while holding StoredMessageLock.
int SendDelayedEMailForFile(const std::string& file) {
  std::string flag = ReadStoredText(file, "SMTPDelayed", "FALSE", 9);
  if (!EqualsIgnoringCase(flag, "TRUE")) return 1;
  // A file that holds no alert (its number used again meanwhile) has nothing to resend.
  if (!StoredMessageUsable(file)) return 1;
  // An empty owed list makes SendFromFile rebuild the recipients from AlertLevel.
  std::string owed = ReadStoredText(file, kOwedKey, "");
  std::string retry;
  if (SendFromFile(file, owed, nullptr, &retry) == 1) {
    ReportRuntimeActivity(kOriginDelayedAlertNotify, "ss", "Sending delayed notification e-mail for the file ",
                          file);
    ClearMark(file);
    return 1;
  }
  if (retry.empty()) {
    // Every recipient still owed refused the mail outright; more attempts cannot change that.
    vlZTLog_Message(2, 0, nullptr, kDelayedModule, "SendDelayedEMailForFile", "ss",
                    "The delayed e-mail notification was refused and will not be sent again for the file ",
                    file);
    ClearMark(file);
    return 1;
  }
  // Only the recipients still failing stay owed, so those already reached get no second copy. For
  // example, owed a,b,c with b now sent leaves a,c.
  if (retry != owed) platform::WritePrivateProfileString(kStoredSection, kOwedKey, retry.c_str(), file);
  return 0;
}

// Returns the number of files still owed mail after this pass, and stops early once the stop event
// is set.
int SendDelayedEMails() {
  ServiceStateRecord& state = ServiceState();
  ReportRuntimeActivity(kOriginDelayedAlertNotify, "s", "Checking for delayed e-mails");
  int failed = 0;
  for (const std::string& name : StoredMessageFiles()) {
    if (state.StopServerEvent.IsSet()) break;
    // Locked for one file at a time rather than the whole pass, so other users of stored messages
    // wait for a single file at most.
    std::lock_guard<std::mutex> lock(state.StoredMessageLock);
    // A file whose e-mail fails again stays marked; it does not hold back the files after it.
    if (SendDelayedEMailForFile(platform::JoinPath(state.DataDirectory, name)) == 0) ++failed;
  }
  return failed;
}

void DelayedAlertNotification() {
  ServiceStateRecord& state = ServiceState();
  // Returns at once if the start-gate wait fails or the interval is 0 or below. The interval is
  // read only here, at start.
  if (!WaitAtStartGate()) return;
  int32_t minutes = DelayedInterval();
  if (minutes <= 0) return;
  ReportRuntimeActivity(kOriginDelayedAlertNotify, "s", "Starting Delayed Notification handler");
  // Minutes as milliseconds, kept below the "no limit" value of a wait.
  const uint32_t waitMs =
      static_cast<uint32_t>(std::min<int64_t>(int64_t{minutes} * 60000, platform::kInfinite - 1));
  // A pass runs at start and then after each interval. A set stop event ends the loop before a
  // pass or during the wait.
  for (;;) {
    if (state.StopServerEvent.IsSet()) break;
    SendDelayedEMails();
    if (state.StopServerEvent.Wait(waitMs)) break;
  }
  vlZTLog_Message(3, 0, nullptr, kDelayedModule, "DelayedAlertNotification", "s",
                  "The Tavish Monitor is being shutdown");
}

// Clears the cached templates so that the next Templates call reads the registry again.
void ForgetEMailTemplates() {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  g_templatesRead = false;
  g_messageText.clear();
  g_titleText.clear();
}

}  // namespace vlzt
