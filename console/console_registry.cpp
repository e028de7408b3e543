// console/console_registry.cpp
#include "console/console_registry.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>

#include "console/activity.h"
#include "console/console_message.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/system.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTIP.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

constexpr const char* kHandler = "vlZTConsoleHandler";
constexpr const char* kShared = "vlZTConsoleShared";
constexpr const char* kDashes =
    "----------------------------------------------------------------------------------------------------"
    "------------------------------------";
// A cache file is read only up to this size.
constexpr size_t kMaxCacheBytes = 1u << 20;
// Cache lines with a longer address are skipped and do not count toward the client limit.
constexpr size_t kMaxAddress = 99;

// Guarded by ServiceState().ConsoleLock.
std::list<ConsoleClientRecord> g_clients;

// Read without ConsoleLock by the activity line writer.
std::atomic<int32_t> g_activityCount{0};
// Set when the started notice is pushed and cleared when the link stops. Activity lines are wanted
// only while this is true and at least one console asked for them.
std::atomic<bool> g_notificationsActive{false};

std::mutex g_optionsMutex;
ConsoleLinkOptions g_options;

// Recursive because ManageConsoleClient calls itself while holding it: register calls find, and
// stopping the link writes the cache. ReadCache also registers consoles while the lock is held.
std::recursive_mutex& ConsoleLock() { return ServiceState().ConsoleLock; }

// The count follows the records, so it can neither drift nor fall below 0; the line writer
// is told whether anybody wants lines.
void RecountActivity() {
  int32_t count = 0;
  for (const ConsoleClientRecord& c : g_clients) count += c.activity == 1 ? 1 : 0;
  g_activityCount.store(count);
  SetActivityWriterWanted(count > 0 && g_notificationsActive.load());
}

std::list<ConsoleClientRecord>::iterator FindClient(const std::string& address, uint32_t port) {
  return std::find_if(g_clients.begin(), g_clients.end(), [&](const ConsoleClientRecord& c) {
    // The address is compared without regard to case and the port exactly. The same host on two
    // ports is two records.
    return c.port == port && platform::EqualsIgnoreCase(c.address, address);
  });
}

// Forgetting an unknown console does nothing; otherwise the activity count is recomputed after the
// erase.
void Forget(const std::string& address, uint32_t port) {
  auto it = FindClient(address, port);
  if (it == g_clients.end()) return;
  g_clients.erase(it);
  RecountActivity();
}

// Appends a new console; false (logged) when the registry is full or memory runs out.
bool Append(const std::string& address, uint32_t port) {
  // A duplicate is not checked for here; callers look the console up first.
  if (g_clients.size() >= kMaxConsoleClients) {
    vlZTLog_Message(1, 0, nullptr, kHandler, "ManageConsoleClient", "ssslsl", "The console client at ", address,
                    " on port ", port, " cannot be registered. The number of registered consoles is at its limit of ",
                    static_cast<int32_t>(kMaxConsoleClients));
    return false;
  }
  try {
    ConsoleClientRecord record;
    record.address = address;
    record.port = port;
    record.lastContact = platform::GetTickCount();
    g_clients.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kHandler, "ManageConsoleClient", "s",
                    "Insufficient memory available to allocate structure");
    return false;
  }
  return true;
}

// Renews a known console or appends a new one.
bool RenewOrAppend(const std::string& address, uint32_t port) {
  // Renewing only refreshes the last contact tick; the activity flag and registration order stay
  // as they were.
  auto it = FindClient(address, port);
  if (it != g_clients.end()) {
    it->lastContact = platform::GetTickCount();
    return true;
  }
  return Append(address, port);
}

// Pushes a message of `type` with `body` to every console (with `activityOnly` only to those
// with activity lines on), in registration order; a console that cannot be reached is
// forgotten. The walk goes over a copy, so a request made meanwhile on this thread (an
// activity line) cannot disturb it.
int PushToConsoles(int32_t type, const std::string& body, bool activityOnly) {
  std::string message;
  try {
    if (!GenerateOutboundConsoleMessage(message, type, body)) return 0;
    // The walk uses a copy because Forget erases from g_clients while the loop runs.
    const std::vector<ConsoleClientRecord> consoles(g_clients.begin(), g_clients.end());
    for (const ConsoleClientRecord& c : consoles) {
      if (activityOnly && c.activity != 1) continue;
      // A console that cannot be reached is dropped, yet the push still returns 1. Only a failure
      // to build the message returns 0.
      if (!NotifyConsoleMessage(c.address, c.port, message)) Forget(c.address, c.port);
    }
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kHandler, "ManageConsoleClient", "s",
                    "Insufficient memory available to generate message");
    return 0;
  }
  return 1;
}

// The computer name and product name form the head of every pushed notice body.
std::string NoticeBody() { return ServiceState().ComputerName + "##" + kConsoleProductName; }

std::string Trimmed(std::string_view text) {
  // Stripping carriage returns lets a cache written with CRLF line ends parse like one with plain
  // LF.
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

int ReadCache() {
  std::string content;
  // A missing or unreadable cache is not an error: it simply leaves the registry empty, and the
  // function still returns 1.
  if (platform::ReadWholeFile(ConsoleCachePath(), content, kMaxCacheBytes) != 0) return 1;
  size_t at = 0;
  size_t lines = 0;
  // Only accepted lines count toward the limit of registered consoles.
  while (at < content.size() && lines < kMaxConsoleClients) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    size_t start = 0;
    // At most three comma fields are taken. In "a,b,c,d", the text after the third comma is
    // dropped.
    for (size_t comma; fields.size() < 3; start = comma + 1) {
      comma = line.find(',', start);
      fields.push_back(Trimmed(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                   : comma - start)));
      if (comma == std::string_view::npos) break;
    }
    if (fields.size() < 2 || fields[0].empty() || fields[0].size() > kMaxAddress) continue;
    ++lines;
    const std::string& address = fields[0];
    // A port that is not a number from 1 to 65535 becomes 0, so that console is not registered.
    const uint32_t port = ParseConsoleNumber(fields[1], 65535).value_or(0);
    // A cached console is registered only if a connection to it succeeds now.
    if (port != 0 && CheckConsoleConnectivity(address, port)) ManageConsoleClient(kConsoleRegister, address, port);
    if (fields.size() == 3 && platform::EqualsIgnoreCase(fields[2], "RTActivity"))
      ManageConsoleClient(kConsoleActivityOn, address, port);
  }
  return 1;
}

int WriteCache() {
  ReportRuntimeActivity(kOriginConsoleHandler, "s", "Saving known clients to cache");
  std::string content;
  // Each line is written as "address,port", the form ReadCache parses.
  for (const ConsoleClientRecord& c : g_clients) content += c.address + "," + std::to_string(c.port) + "\n";
  uint32_t rc = platform::WriteFileAtomically(ConsoleCachePath(), content);
  if (rc != 0) {
    vlZTLog_Message(1, 0, nullptr, kHandler, "ManageConsoleClient", "sssl", "Unable to save the known clients to ",
                    ConsoleCachePath(), ". Error ", static_cast<int32_t>(rc));
    return 0;
  }
  return 1;
}

}  // namespace

int ManageConsoleClient(int32_t request, const std::string& address, uint32_t port, const std::string& text1,
                        const std::string& text2, const std::string& text3) {
  // The lock is held for the whole request, including every connection made while pushing.
  std::lock_guard<std::recursive_mutex> lock(ConsoleLock());
  switch (request) {
    case kConsoleRegister:
    case kConsoleRegisterAgain:
      ReportRuntimeActivity(kOriginConsoleHandler, "ss", "Register/re-register request received from client ",
                            address);
      // Registering a console that is already known only refreshes its last contact and returns 1.
      if (ManageConsoleClient(kConsoleFind, address, port)) return 1;
      return Append(address, port) ? 1 : 0;
    case kConsoleFind: {
      auto it = FindClient(address, port);
      if (it == g_clients.end()) return 0;
      it->lastContact = platform::GetTickCount();
      return 1;
    }
    case kConsolePushEvent:
      ReportRuntimeActivity(kOriginConsoleHandler, "s", "Notifying all connected Consoles of event");
      // The event body reads: computer name, product, time, title, text.
      return PushToConsoles(kConsoleEvent, NoticeBody() + "##" + text1 + "##" + text2 + "##" + text3, false);
    case kConsoleStopLink:
      // The cache is written before the records are cleared, so the consoles known at stop time
      // are restored at the next start.
      ManageConsoleClient(kConsoleWriteCache, "", 0);
      ReportRuntimeActivity(kOriginConsoleHandler, "s", "*** The Tavish Monitor is being stopped ***");
      g_notificationsActive.store(false);
      g_clients.clear();
      RecountActivity();
      return 1;
    case kConsolePushStopping:
      ReportRuntimeActivity(kOriginConsoleHandler, "s", "Notifying all connected Consoles that monitor is stopping");
      return PushToConsoles(kConsoleStopping, NoticeBody(), false);
    case kConsoleReadCache:
      return ReadCache();
    case kConsoleWriteCache:
      return WriteCache();
    case kConsolePushStarted: {
      // The started notice goes out before notifications turn on. Turning them on may then switch
      // the writer on, so the dashed separator and start line that follow can reach activity
      // consoles.
      int pushed = PushToConsoles(kConsoleStarted, NoticeBody(), false);
      g_notificationsActive.store(true);
      RecountActivity();
      ReportRuntimeActivity(kOriginConsoleHandler, "s", kDashes);
      ReportRuntimeActivity(kOriginConsoleHandler, "s", "*** The Tavish Monitor has started/restarted ***");
      return pushed;
    }
    case kConsoleActivityOn: {
      if (!RenewOrAppend(address, port)) return 0;
      // RenewOrAppend has just succeeded, so the lookup finds the record.
      FindClient(address, port)->activity = 1;
      RecountActivity();
      return 1;
    }
    case kConsoleActivityOff: {
      auto it = FindClient(address, port);
      if (it == g_clients.end()) {
        vlZTLog_Message(1, 0, nullptr, kHandler, "ManageConsoleClient", "s",
                        "Cannot locate client entry for RT request");
        // An unknown console is logged but still answered with 1.
        return 1;
      }
      it->activity = 0;
      RecountActivity();
      return 1;
    }
    case kConsolePushActivity:
      // The three blank fields between the notice head and the line keep the same field positions
      // as an event body. Only consoles with activity lines on receive it.
      return PushToConsoles(kConsoleActivityLine, NoticeBody() + "## ## ##" + text1, true);
    default:
      // Unknown requests are accepted without effect.
      return 1;
  }
}

int NotifyConsoleMessage(const std::string& address, uint32_t port, const std::string& message) {
  uint32_t connection = 0;
  // Each message uses its own connection, which is closed once the send returns.
  int32_t rc = vlZTIP_Connect(&connection, address.c_str(), port, 1, "", 0);
  if (rc != 0) {
    vlZTLog_Message(1, 0, nullptr, kShared, "NotifyConsoleMessage", "ssslsl",
                    "Unable to send console message to client ", address, " on port ", port,
                    ". Cannot connect to the client. Error ", rc);
    return 0;
  }
  int sent = SendConsoleMessageToClient(&connection, message, address, port);
  vlZTIP_Close(&connection);
  return sent;
}

int SendConsoleMessageToClient(uint32_t* connection, const std::string& message, const std::string& address,
                               uint32_t port) {
  int32_t rc = vlZTIP_SendTextWithin(connection, message.c_str(), CurrentConsoleLinkOptions().sendMs);
  if (rc == 0) return 1;
  // A port of 0 leaves the port out of the log line.
  if (port != 0)
    vlZTLog_Message(1, 0, nullptr, kShared, "SendConsoleMessageToClient", "slsssl", "TCP/IP error ", rc,
                    " occurred when sending reply to ", address, " on port ", port);
  else
    vlZTLog_Message(1, 0, nullptr, kShared, "SendConsoleMessageToClient", "slss", "TCP/IP error ", rc,
                    " occurred when sending reply to ", address);
  return 0;
}

int CheckConsoleConnectivity(const std::string& address, uint32_t port) {
  ReportRuntimeActivity(kOriginConsoleHandler, "ss", "Checking for connectivity to/from client ", address);
  uint32_t connection = 0;
  // The check only opens and closes a connection; nothing is sent.
  if (vlZTIP_Connect(&connection, address.c_str(), port, 1, "", 0) != 0) return 0;
  vlZTIP_Close(&connection);
  return 1;
}

std::vector<ConsoleClientRecord> ConsoleClients() {
  std::lock_guard<std::recursive_mutex> lock(ConsoleLock());
  // Callers receive a snapshot copied under the lock, so they can walk it without holding
  // ConsoleLock.
  return {g_clients.begin(), g_clients.end()};
}

// Read without the console lock; RecountActivity keeps it equal to the number of records with
// activity on.
int32_t ConsoleActivityCount() { return g_activityCount.load(); }

bool ConsoleNotificationsActive() { return g_notificationsActive.load(); }

std::string ConsoleCachePath() { return platform::JoinPath(ServiceState().Home, "LOG-Console.dat"); }

void SetConsoleLinkOptions(const ConsoleLinkOptions& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  g_options = options;
}

ConsoleLinkOptions CurrentConsoleLinkOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  // The whole options struct is copied under its mutex, so callers never see a half-updated set.
  return g_options;
}

}  // namespace vlzt
