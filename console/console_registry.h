// console/console_registry.h
// The consoles registered with the service, the messages pushed to them (each on a new
// connection to the console's own port) and the cache that keeps them across restarts.
// Every request runs under ServiceState().ConsoleLock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vlzt {

// Requests of ManageConsoleClient.
inline constexpr int32_t kConsoleRegister = 5;
inline constexpr int32_t kConsoleFind = 7;
inline constexpr int32_t kConsolePushEvent = 8;
inline constexpr int32_t kConsoleStopLink = 9;
inline constexpr int32_t kConsolePushStopping = 15;
inline constexpr int32_t kConsoleReadCache = 19;
inline constexpr int32_t kConsoleWriteCache = 20;
inline constexpr int32_t kConsolePushStarted = 21;
inline constexpr int32_t kConsoleActivityOn = 23;
inline constexpr int32_t kConsoleActivityOff = 24;
inline constexpr int32_t kConsolePushActivity = 25;
inline constexpr int32_t kConsoleRegisterAgain = 26;

// Most consoles registered at once; a registration beyond it is refused.
inline constexpr size_t kMaxConsoleClients = 100;

// One registered console.
struct ConsoleClientRecord {
  std::string address;       // as seen when it connected
  uint32_t port = 0;         // its listening port
  uint32_t activity = 0;     // 1 when it receives run-time activity lines
  uint32_t lastContact = 0;  // milliseconds since system start at the last registration
};

// Runs one registry request (see the constants above):
//   5, 26 register `address`/`port` (renewed when known); 7 find it and renew it (1 when
//   found); 8 push an event (`text1` time, `text2` title, `text3` text) to every console;
//   9 stop the console link (writes the cache, forgets every console); 15 / 21 push the
//   stopping / started notice to every console (21 also turns notifications on); 19 read the
//   cache; 20 write it; 23 / 24 activity lines on / off for the console; 25 push the
//   activity line `text1` to the consoles that asked for them. Any other request does nothing.
// A console that cannot be reached during a push is forgotten, and the push goes on with the
// next one. Returns 1 on success, 0 on failure (logged).
int ManageConsoleClient(int32_t request, const std::string& address, uint32_t port, const std::string& text1 = "",
                        const std::string& text2 = "", const std::string& text3 = "");

// Pushes `message` to the console at `address`/`port` on a new connection; 1 when it was sent.
// The connection attempt and the send are each bounded in time.
int NotifyConsoleMessage(const std::string& address, uint32_t port, const std::string& message);

// Sends `message` on the open `connection`, within the send time of the options; 1 when it
// was sent, else 0 (logged, naming `address` and, when not 0, `port`).
int SendConsoleMessageToClient(uint32_t* connection, const std::string& message, const std::string& address,
                               uint32_t port);

// 1 when a connection to `address`/`port` can be opened (it is closed again at once).
int CheckConsoleConnectivity(const std::string& address, uint32_t port);

// The registered consoles in registration order.
std::vector<ConsoleClientRecord> ConsoleClients();
// Consoles with activity lines on.
int32_t ConsoleActivityCount();
// True between the started notice and the stop of the console link.
bool ConsoleNotificationsActive();

// "<Home>/LOG-Console.dat": one line "address,port" per console.
std::string ConsoleCachePath();

// Time limits of the console link. Tests shorten them.
struct ConsoleLinkOptions {
  uint32_t sendMs = 3000;       // sending one message to a console, in all
  uint32_t stopPauseMs = 1000;  // between the stopping notice and the end of the link
};
void SetConsoleLinkOptions(const ConsoleLinkOptions& options);
ConsoleLinkOptions CurrentConsoleLinkOptions();

}  // namespace vlzt
