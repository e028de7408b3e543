// The console link against real consoles on loopback: requests, the registry and its cache,
// pushes that drop the consoles they cannot reach, activity lines and their limits, a console
// that never reads, and many writers while consoles come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>

#include "console/console_message.h"
#include "console/console_requests.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/console/console_fixture.h"

namespace vlzt {
namespace {

using testing::ClosedPort;
using testing::TestConsole;

using Clock = std::chrono::steady_clock;

// Uses std::chrono::steady_clock, not the platform clock that tests can fix, so the timing checks
// measure real waiting.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Builds the exact bytes the service sends for a type and body, length prefix included, so tests
// compare whole messages; for example type 0 with body "abc" gives "CSL##15##0##abc".
std::string Outbound(int32_t type, const std::string& body) {
  std::string m;
  GenerateOutboundConsoleMessage(m, type, body);
  return m;
}

// The result of one ProcessConsoleMessage.
struct Processed {
  // 1 when ProcessConsoleMessage handled the request and has a reply; 0 when it refused it with no
  // reply.
  int result = 0;
  std::string reply;
  // Both default to -1, so a type or request that ProcessConsoleMessage leaves unset reads as -1.
  int32_t type = -1;
  std::string path;
  int32_t request = -1;
};

Processed Process(const std::string& message, const std::string& address = "127.0.0.1") {
  Processed p;
  p.result = ProcessConsoleMessage(message, address, p.reply, p.type, p.path, p.request);
  return p;
}

// The length field stays 16 whatever the port. Process never checks it against the real size: port
// 1 gives a 13-character message, yet it registers.
std::string Register(uint32_t port) { return "CSL##16##5##" + std::to_string(port); }

class ConsoleLinkTest : public testing::ConsoleTest {
 protected:
  // The console link as the web server leaves it after its start: notifications on.
  void Started() { ASSERT_EQ(ManageConsoleClient(kConsolePushStarted, "", 0), 1); }
  // Counts the registry's records, whatever their activity flag.
  size_t Registered() { return ConsoleClients().size(); }
};

TEST_F(ConsoleLinkTest, InvalidRequestsGetNoReply) {
  struct Case {
    std::string message;
    const char* log;
  };
  // Overflowing lengths count as "not numeric". So do ports outside 1..65535, such as 0 and 70000.
  // The request number after the length picks the check: 5 and 23/24 need a port, and 16 needs a
  // file name.
  const Case cases[] = {
      {"CSL", "Inbound message length is missing. The request cannot be processed"},
      {"CSL##abc##5##3000", "Inbound message length is not numeric. The request cannot be processed"},
      {"CSL##99999999999##5##3000", "Inbound message length is not numeric. The request cannot be processed"},
      {"CSL##12##", "Inbound message request number is missing. The request cannot be processed"},
      {"CSL##12##x5##", "Inbound message request number is not numeric. The request cannot be processed"},
      {"CSL##12##5##", "Inbound REGISTER request is invalid. The client's port number is missing."},
      {"CSL##15##5##abc", "Inbound REGISTER request is invalid. The client's port number is not numeric."},
      {"CSL##13##23##0", "Inbound REGISTER request is invalid. The client's port number is not numeric."},
      {"CSL##17##24##70000", "Inbound REGISTER request is invalid. The client's port number is not numeric."},
      {"CSL##12##16##", "Inbound GETFILE request is invalid. The target file name is missing."},
  };
  // Each case must be refused with no reply and must leave its own log line.
  for (const Case& c : cases) {
    Processed p = Process(c.message);
    EXPECT_EQ(p.result, 0) << c.message;
    EXPECT_EQ(p.type, kConsoleRefused) << c.message;
    EXPECT_TRUE(p.reply.empty()) << c.message;
    EXPECT_TRUE(Logged(std::string("vlZTConsoleShared ProcessConsoleMessage: ") + c.log)) << c.message;
  }
  // No refused message adds a record, not even one carrying a REGISTER number.
  EXPECT_EQ(Registered(), 0u);
}

TEST_F(ConsoleLinkTest, RegisteringTwiceKeepsOneRecord) {
  Processed p = Process("CSL##16##5##3000", "10.1.1.5");
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.request, 5);
  EXPECT_EQ(p.type, kConsoleDone);
  // With no LastConfigUpdateTime stored, the reply starts "N/A". The next field follows
  // EnableWebReports (1 here), then the OS description and "4.3".
  EXPECT_EQ(p.reply, Outbound(0, "N/A##1##" + ConsoleOSDescription() + "##4.3"));
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "LastConfigUpdateTime", "2007-02-11 10:00"), 0);
  ServiceState().EnableWebReports = 0;
  // The same address and port renew the first record instead of adding one. The reply now shows
  // the stored update time, and 0 because web reports were just turned off.
  p = Process("CSL##17##26##3000", "10.1.1.5");  // the second REGISTER number, and another letter case
  EXPECT_EQ(p.reply, Outbound(0, "2007-02-11 10:00##0##" + ConsoleOSDescription() + "##4.3"));
  ASSERT_EQ(Process("CSL##16##5##3000", "10.1.1.6").result, 1);
  // Three REGISTERs from two addresses leave two records, in the order they first arrived.
  std::vector<ConsoleClientRecord> clients = ConsoleClients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].address, "10.1.1.5");
  EXPECT_EQ(clients[0].port, 3000u);
  // Registering alone never asks for activity lines.
  EXPECT_EQ(clients[0].activity, 0u);
  EXPECT_EQ(clients[1].address, "10.1.1.6");
  // kConsoleFind needs both address and port to match: the same address on port 3001 is not found.
  EXPECT_EQ(ManageConsoleClient(kConsoleFind, "10.1.1.5", 3000), 1);
  EXPECT_EQ(ManageConsoleClient(kConsoleFind, "10.1.1.5", 3001), 0);
}

TEST_F(ConsoleLinkTest, UnsupportedRequestGetsItsReply) {
  // Request 99 is answered rather than refused, so the result is 1 and the reply is of type 1.
  Processed p = Process("CSL##14##99##x");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.request, 99);
  EXPECT_EQ(p.type, kConsoleNotSupported);
  EXPECT_EQ(p.reply, Outbound(1, kConsoleNotSupportedText));
  EXPECT_TRUE(Logged("The inbound message request 99 is not supported by this version of the Tavish Monitor"));
}

TEST_F(ConsoleLinkTest, GetFileServesOnlyFilesOfTheHomeFolder) {
  const std::string home = ServiceState().Home;
  platform::MakeDirectories(home + "/logs");
  testing::WriteFile(home + "/logs/today.log", "line one\n");
  testing::WriteFile(path("secret"), "outside");
  std::filesystem::create_symlink(path("secret"), home + "/link");

  // A relative name is joined to Home. The returned path is where the file bytes come from; the
  // reply is only the type 18 notice.
  Processed p = Process("CSL##26##16##logs/today.log");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.type, kConsoleFileFollows);
  EXPECT_EQ(p.reply, Outbound(18, kConsoleFileFollowsText));
  EXPECT_EQ(p.path, platform::JoinPath(home, "logs/today.log"));

  // A missing file gets the type 17 reply, an empty path and a log line naming the full joined
  // path.
  p = Process("CSL##21##16##missing.txt");
  EXPECT_EQ(p.type, kConsoleFileNotFound);
  EXPECT_EQ(p.reply, Outbound(17, kConsoleFileNotFoundText));
  EXPECT_TRUE(p.path.empty());
  EXPECT_TRUE(Logged("Inbound GETFILE request cannot be processed because the requested file " +
                     platform::JoinPath(home, "missing.txt") + " was not found on this server"));
  // An existing folder is answered exactly like a missing file.
  p = Process("CSL##16##16##logs");  // a folder is no file
  EXPECT_EQ(p.type, kConsoleFileNotFound);

  // Names that leave the home folder get the same answer as a missing file, and a log line.
  for (const std::string name : {"../secret", "/etc/passwd", "logs/../../secret", "./../secret", "link",
                                 "logs\\..\\..\\secret"}) {
    // Parent steps, absolute paths, backslash separators and a symlink inside Home that points
    // outside are all answered as not found. Result stays 1, so the console still gets a reply.
    p = Process("CSL##99##16##" + name);
    EXPECT_EQ(p.result, 1) << name;
    EXPECT_EQ(p.type, kConsoleFileNotFound) << name;
    EXPECT_TRUE(p.path.empty()) << name;
  }
  // Refusals are logged two ways. The name-based one names the name as sent; the symlink one names
  // the resolved file under Home.
  EXPECT_TRUE(Logged("Inbound GETFILE request from 127.0.0.1 is refused because the file name ../secret leaves the "
                     "home directory"));
  EXPECT_TRUE(Logged("Inbound GETFILE request from 127.0.0.1 is refused because the file " +
                     platform::JoinPath(home, "link") + " lies outside the home directory"));
}

TEST_F(ConsoleLinkTest, ActivityOnAndOff) {
  // Request 23 on an unknown console creates its record with activity 1; its reply body is empty.
  Processed p = Process("CSL##16##23##3000");
  EXPECT_EQ(p.type, kConsoleDone);
  EXPECT_EQ(p.reply, Outbound(0, ""));
  ASSERT_EQ(Registered(), 1u);
  EXPECT_EQ(ConsoleClients()[0].activity, 1u);
  EXPECT_EQ(ConsoleActivityCount(), 1);
  // Asking twice counts once, so one "off" ends it.
  Process("CSL##16##23##3000");
  // A duplicate "on" leaves the count at 1.
  EXPECT_EQ(ConsoleActivityCount(), 1);
  // Request 24's reply body echoes the port, and the record stays registered.
  p = Process("CSL##16##24##3000");
  EXPECT_EQ(p.reply, Outbound(0, "3000"));
  EXPECT_EQ(ConsoleActivityCount(), 0);
  EXPECT_EQ(Registered(), 1u);
  // "Off" for an unknown port still answers kConsoleDone. It only logs that no record was found
  // and adds none.
  p = Process("CSL##16##24##3001");
  EXPECT_EQ(p.type, kConsoleDone);
  EXPECT_EQ(ConsoleActivityCount(), 0);
  EXPECT_TRUE(Logged("vlZTConsoleHandler ManageConsoleClient: Cannot locate client entry for RT request"));
}

TEST_F(ConsoleLinkTest, RegistrationsBeyondTheLimitAreRefused) {
  // Fills the registry from one address, with ports 1 to kMaxConsoleClients.
  for (uint32_t port = 1; port <= kMaxConsoleClients; ++port)
    ASSERT_EQ(Process(Register(port), "10.0.0.1").type, kConsoleDone);
  // A new console beyond the limit gets a type 2 refusal reply, with result 1.
  Processed p = Process(Register(60000), "10.0.0.1");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.type, kConsoleRefused);
  EXPECT_EQ(p.reply, Outbound(2, kConsoleRefusedText));
  // An activity "on" that would create a record is held to the same limit.
  EXPECT_EQ(Process("CSL##16##23##60000", "10.0.0.1").type, kConsoleRefused);
  // A console already in the registry is still renewed when the registry is full.
  EXPECT_EQ(Process(Register(1), "10.0.0.1").type, kConsoleDone);  // known consoles renew
  EXPECT_EQ(Registered(), kMaxConsoleClients);
}

TEST_F(ConsoleLinkTest, PushesReachEveryConsoleAndDropTheUnreachable) {
  TestConsole first, gone, last;
  for (TestConsole* c : {&first, &gone, &last})
    ASSERT_EQ(ManageConsoleClient(kConsoleRegister, "127.0.0.1", c->port()), 1);
  // Turns notifications on. Each registered console then gets the type 21 started notice with the
  // computer name.
  Started();
  const std::string started = Outbound(21, "CONSOLETEST##Velmora Tavish Log Monitor");
  for (TestConsole* c : {&first, &gone, &last}) EXPECT_EQ(c->WaitFor(1), std::vector<std::string>{started});
  EXPECT_TRUE(ConsoleNotificationsActive());

  // From here a connection to this console's port is refused, so the next push cannot reach it.
  gone.StopListening();
  // The event body carries computer name, product, time, title and text, each joined by "##".
  ASSERT_EQ(ManageConsoleClient(kConsolePushEvent, "", 0, "05/03/2007 10:11:12", "Disk errors", "disk full"), 1);
  const std::string event =
      Outbound(8, "CONSOLETEST##Velmora Tavish Log Monitor##05/03/2007 10:11:12##Disk errors##disk full");
  EXPECT_EQ(first.WaitFor(2).back(), event);
  EXPECT_EQ(last.WaitFor(2).back(), event);
  // The unreachable console was dropped during the push; the remaining records keep their order.
  std::vector<ConsoleClientRecord> clients = ConsoleClients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].port, first.port());
  EXPECT_EQ(clients[1].port, last.port());
  EXPECT_TRUE(Logged("Unable to send console message to client 127.0.0.1 on port " + std::to_string(gone.port()) +
                     ". Cannot connect to the client. Error -8"));

  // Pushes the type 15 stopping notice before the link stops.
  ASSERT_EQ(ManageConsoleClient(kConsolePushStopping, "", 0), 1);
  EXPECT_EQ(first.WaitFor(3).back(), Outbound(15, "CONSOLETEST##Velmora Tavish Log Monitor"));
  // Stopping the link empties the registry, turns notifications off and writes the cache. The
  // cache holds one "address,port" line per remaining console, with no activity suffix for
  // consoles that had none.
  ASSERT_EQ(ManageConsoleClient(kConsoleStopLink, "", 0), 1);
  EXPECT_EQ(Registered(), 0u);
  EXPECT_FALSE(ConsoleNotificationsActive());
  EXPECT_EQ(testing::ReadFile(ConsoleCachePath()), "127.0.0.1," + std::to_string(first.port()) + "\n127.0.0.1," +
                                                       std::to_string(last.port()) + "\n");
}

TEST_F(ConsoleLinkTest, CacheBringsConsolesBackAndRTActivityTurnsLinesOn) {
  TestConsole plain, active;
  const uint32_t closed = ClosedPort();
  // The cache holds a CRLF line ending, a port nothing listens on, port 0, a line that is no
  // console, a non-numeric port, and a suffix in lower case after a space. Only three lines become
  // records.
  testing::WriteFile(ConsoleCachePath(), "127.0.0.1," + std::to_string(plain.port()) +
                                             "\r\n"
                                             "127.0.0.1," +
                                             std::to_string(closed) +
                                             ",RTActivity\n"
                                             "127.0.0.1,0\n"
                                             "not a console line\n"
                                             "127.0.0.1,abc\n"
                                             "127.0.0.1," +
                                             std::to_string(active.port()) + ", rtactivity\n");
  ASSERT_EQ(ManageConsoleClient(kConsoleReadCache, "", 0), 1);
  std::vector<ConsoleClientRecord> clients = ConsoleClients();
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0].port, plain.port());
  EXPECT_EQ(clients[0].activity, 0u);
  // Reading the cache does not connect, so the unreachable console is kept with its activity flag.
  EXPECT_EQ(clients[1].port, closed);  // not reachable, but it asked for activity lines
  EXPECT_EQ(clients[1].activity, 1u);
  EXPECT_EQ(clients[2].port, active.port());
  EXPECT_EQ(clients[2].activity, 1u);
  // Both consoles whose line asked for activity are counted.
  EXPECT_EQ(ConsoleActivityCount(), 2);

  Started();
  // The started notice already dropped the unreachable console; an activity line goes only
  // to the console that asked for it.
  ASSERT_EQ(Registered(), 2u);
  EXPECT_EQ(ConsoleActivityCount(), 1);
  EXPECT_EQ(ReportRuntimeActivity(kOriginSummary, "s", "cached line"), 1);
  // Four messages arrive at the active console: the started notice, its two activity lines, then
  // the reported line.
  std::vector<std::string> got = active.WaitFor(4);
  ASSERT_GE(got.size(), 4u);
  EXPECT_NE(got.back().find("[Summary]   cached line"), std::string::npos) << got.back();
  // Activity lines go only to consoles with activity 1.
  EXPECT_EQ(plain.Messages().size(), 1u);  // the started notice only
}

TEST_F(ConsoleLinkTest, UnreachableActivityConsoleGoesAtTheFirstLine) {
  // Notifications are on before the cache is read, so the cached console is first contacted by the
  // activity line itself.
  Started();
  const uint32_t closed = ClosedPort();
  testing::WriteFile(ConsoleCachePath(), "127.0.0.1," + std::to_string(closed) + ",RTActivity\n");
  ASSERT_EQ(ManageConsoleClient(kConsoleReadCache, "", 0), 1);
  ASSERT_EQ(Registered(), 1u);
  EXPECT_EQ(ConsoleActivityCount(), 1);
  EXPECT_TRUE(ActivityWanted());
  // The line still reports 1 although its only recipient could not be reached and was dropped.
  EXPECT_EQ(ReportRuntimeActivity(kOriginAlertEngine, "s", "first line"), 1);
  EXPECT_EQ(Registered(), 0u);
  EXPECT_EQ(ConsoleActivityCount(), 0);
  EXPECT_FALSE(ActivityWanted());
}

TEST_F(ConsoleLinkTest, NoActivityWithoutAConsoleThatAsked) {
  TestConsole console;
  ASSERT_EQ(ManageConsoleClient(kConsoleRegister, "127.0.0.1", console.port()), 1);
  // Before the start notice lines are dropped even for a console that asked for them.
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", console.port()), 1);
  EXPECT_FALSE(ActivityWanted());
  EXPECT_EQ(ReportRuntimeActivity(kOriginMainServer, "s", "too early"), 0);
  Started();
  // Waits for the started notice, so the activity turned off below does not race with the start
  // lines.
  console.WaitFor(1);
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOff, "127.0.0.1", console.port()), 1);
  EXPECT_FALSE(ActivityWanted());
  EXPECT_EQ(ReportRuntimeActivity(kOriginMainServer, "s", "nobody wants this"), 0);
  // WriteRuntimeActivity follows the same rule as ReportRuntimeActivity: with no console asking,
  // it returns 0.
  EXPECT_EQ(WriteRuntimeActivity(kOriginMainServer, "s", {"nobody wants this either"}), 0);
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", console.port()), 1);
  // With console support off, lines are dropped even though a console asks for them.
  ServiceState().EnableConsoleSupport = 0;
  EXPECT_EQ(ReportRuntimeActivity(kOriginMainServer, "s", "support is off"), 0);
  ServiceState().EnableConsoleSupport = 1;
  EXPECT_EQ(ReportRuntimeActivity(kOriginMainServer, "s", "now"), 1);
  // The started notice with its two lines, then "now".
  std::vector<std::string> got = console.WaitFor(4);
  // Exactly four messages arrive: none of the lines refused above reached the console.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[3].find("[Main Server]   now"), std::string::npos);
}

TEST_F(ConsoleLinkTest, ActivityLineLayoutAndDateFormats) {
  TestConsole console;
  // kConsoleActivityOn, like request 23, creates a record for an unknown console.
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", console.port()), 1);
  Started();
  std::tm t{};
  t.tm_year = 2007 - 1900;
  // tm_mon counts from 0, so 2 is March. The platform clock is fixed at 5 March 2007 10:11:12.
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 10;
  t.tm_min = 11;
  t.tm_sec = 12;
  platform::SetClockFixed(platform::CalendarTime(t));
  // Clears the stored date format, so the next line reads DateFormat again.
  ForgetActivityDateFormat();
  // Values are appended with no separator, so the path and 42 run together as ".../x42".
  EXPECT_EQ(ReportRuntimeActivity(kOriginLogFileMonitor, "ssi", "Entry found in log file ", "/var/log/x", 42), 1);
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "DateFormat", 2), 0);
  // DateFormat was changed after the first read, yet the line keeps the day-first date.
  EXPECT_EQ(ReportRuntimeActivity(kOriginLogFileMonitor, "s", "kept"), 1);  // read once and kept
  ForgetActivityDateFormat();
  // Origin 99 has no name and is written as "[]". DateFormat 2 gives the month first: 03/05/07.
  EXPECT_EQ(ReportRuntimeActivity(99, "s", "month first"), 1);
  // The start notice and its two lines, then these three.
  std::vector<std::string> got = console.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  // Host and product, then two fields holding a single space, then the line, all as type 25
  // messages.
  const std::string head = "CONSOLETEST##Velmora Tavish Log Monitor## ## ##";
  EXPECT_EQ(got[got.size() - 3],
            Outbound(25, head + "05/03/07 10:11.12   [Log File Monitor]   Entry found in log file /var/log/x42"));
  EXPECT_EQ(got[got.size() - 2], Outbound(25, head + "05/03/07 10:11.12   [Log File Monitor]   kept"));
  EXPECT_EQ(got[got.size() - 1], Outbound(25, head + "03/05/07 10:11.12   []   month first"));
}

TEST_F(ConsoleLinkTest, LinesAreCutAtTheirLimit) {
  const std::string date = "05/03/07 10:11.12";
  const std::string name = "Delayed Alert/Notify";
  // Worked numbers: the name has 20 characters, so limit is 980. The date has 17 characters, so
  // head is 17+4+20+4 = 45, and room is 935.
  const size_t limit = 1000 - name.size();
  const std::string head = date + "   [" + name + "]   ";
  const size_t room = limit - head.size();

  // A text that does not fit keeps what fits before "..."; nothing follows it.
  std::string line = FormatActivityLine(date, kOriginDelayedAlertNotify, "ss", {std::string(room + 10, 'a'), "b"});
  EXPECT_EQ(line, head + std::string(room - 3, 'a') + "...");
  EXPECT_EQ(line.size(), limit);
  // 929 'a's and "1" leave 5 characters. "never!" needs 6, so it keeps "ne" before "...", and the
  // 7 is dropped.
  line = FormatActivityLine(date, kOriginDelayedAlertNotify, "ssi", {std::string(room - 6, 'a'), "1", "never!", 7});
  EXPECT_EQ(line, head + std::string(room - 6, 'a') + "1ne...");
  // A line that is full takes nothing more, not even the dots.
  line = FormatActivityLine(date, kOriginDelayedAlertNotify, "ss", {std::string(room, 'a'), "b"});
  EXPECT_EQ(line, head + std::string(room, 'a'));
  // A number that does not fit becomes "..." (as much of it as fits).
  line = FormatActivityLine(date, kOriginDelayedAlertNotify, "sis", {std::string(room - 5, 'a'), 12345, "x"});
  EXPECT_EQ(line, head + std::string(room - 5, 'a') + "12345");
  // Four characters remain, so the number becomes "..." and the line ends one character short of
  // the limit.
  line = FormatActivityLine(date, kOriginDelayedAlertNotify, "sis", {std::string(room - 4, 'a'), 12345, "x"});
  EXPECT_EQ(line, head + std::string(room - 4, 'a') + "...");
  // Two characters remain, so only ".." of the dots fit, and the line is exactly at the limit.
  line = FormatActivityLine(date, kOriginDelayedAlertNotify, "sis", {std::string(room - 2, 'a'), 12345, "x"});
  EXPECT_EQ(line, head + std::string(room - 2, 'a') + "..");
  EXPECT_EQ(line.size(), limit);
  // Letters other than s, i and l take no value; values without letters are not written.
  EXPECT_EQ(FormatActivityLine(date, 22, "sxs", {"a", "b", "c"}), date + "   [Console Handler]   ab");
  EXPECT_EQ(FormatActivityLine(date, 22, "l", {7, "unused"}), date + "   [Console Handler]   7");
  // A null format writes no values; origin 0 has an empty name.
  EXPECT_EQ(FormatActivityLine(date, 0, nullptr, {"x"}), date + "   []   ");
  for (int origin : {1, 2, 3, 12, 13, 14, 19, 21, 22}) EXPECT_STRNE(ActivityOriginName(origin), "");
  EXPECT_STREQ(ActivityOriginName(28), "SQL Server Monitor");
  EXPECT_STREQ(ActivityOriginName(30), "");
}

TEST_F(ConsoleLinkTest, ActivityLinesAreDroppedRatherThanWaitedFor) {
  TestConsole console;
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", console.port()), 1);
  Started();
  // Another thread is in a registry request (a push to a slow console, say).
  std::promise<void> holding, release;
  // Holds ServiceState().ConsoleLock until released, the way a long registry request would.
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> lock(ServiceState().ConsoleLock);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  // Runs on its own thread, so a line that blocked on the lock would show as a timeout instead of
  // hanging the test.
  auto line = std::async(std::launch::async, [] { return ReportRuntimeActivity(kOriginAlertNotify, "s", "busy"); });
  bool returned = line.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released and joined before any ASSERT, since an early return would leave a joinable
  // std::thread whose destructor ends the process.
  release.set_value();
  holder.join();
  ASSERT_TRUE(returned) << "the line waited for the registry";
  // Returns 0: the line was dropped while the lock was held.
  EXPECT_EQ(line.get(), 0);
  EXPECT_EQ(ReportRuntimeActivity(kOriginAlertNotify, "s", "free"), 1);
}

TEST_F(ConsoleLinkTest, AConsoleThatNeverReadsCannotHoldThePush) {
  // The stuck console accepts with a 1024-byte receive buffer and never reads; every message is a
  // connection of its own.
  TestConsole stuck(true), reader;
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", stuck.port()), 1);
  ASSERT_EQ(ManageConsoleClient(kConsoleActivityOn, "127.0.0.1", reader.port()), 1);
  Started();  // the notice and its two lines: small enough for the stuck console's buffers
  ASSERT_EQ(reader.WaitFor(3).size(), 3u);
  // Three connections on the stuck console: the started notice and its two lines.
  ASSERT_TRUE(stuck.WaitForAccepted(3));
  // 4 << 20 is 4,194,304 bytes, far more than the stuck console's buffers can take, so that send
  // cannot finish.
  const std::string text(4 << 20, 'e');
  auto start = Clock::now();
  auto push = std::async(std::launch::async, [&] {
    return ManageConsoleClient(kConsolePushEvent, "", 0, "t", "big", text);
  });
  // While the push hangs on the stuck console, the lines of other threads are dropped at once.
  ASSERT_TRUE(stuck.WaitForAccepted(5));  // the event's activity line, then the event
  auto lineStart = Clock::now();
  // A line from another thread during the blocked push returns 0 within half a second.
  EXPECT_EQ(ReportRuntimeActivity(kOriginEventLogMonitor, "s", "meanwhile"), 0);
  EXPECT_LT(SecondsSince(lineStart), 0.5);
  ASSERT_EQ(push.get(), 1);
  EXPECT_LT(SecondsSince(start), 6.0) << "a send to a console that never reads must end in its time";
  std::vector<ConsoleClientRecord> clients = ConsoleClients();
  // The push dropped the stuck console and kept the reader.
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].port, reader.port());
  // Five messages reach the reader: the notice, its two lines, the event's activity line and the
  // event.
  std::vector<std::string> got = reader.WaitFor(5);
  ASSERT_EQ(got.size(), 5u);
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing both 4 MiB strings.
  EXPECT_TRUE(got[4] == Outbound(8, "CONSOLETEST##Velmora Tavish Log Monitor##t##big##" + text));
  EXPECT_TRUE(Logged("TCP/IP error -17 occurred when sending reply to 127.0.0.1 on port " +
                     std::to_string(stuck.port())));
}

TEST_F(ConsoleLinkTest, ManyWritersWhileConsolesComeAndGo) {
  Started();
  std::atomic<bool> stop{false};
  std::atomic<int> passed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // Four writers, each with its own origin. The "sisi" lines carry writer and line numbers, and
    // passed counts the lines accepted.
    writers.emplace_back([&, w] {
      const int origins[] = {kOriginEventLogMonitor, kOriginLogFileMonitor, kOriginAlertNotify, kOriginWebServer};
      for (int i = 0; !stop.load(); ++i) {
        passed += ReportRuntimeActivity(origins[w], "sisi", "writer ", w, " line ", i);
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::vector<std::unique_ptr<TestConsole>> consoles;
  std::vector<std::vector<std::string>> received;
  // Each round adds a console with activity on. Every third turns it off again, and every third
  // after the first vanishes without a word; the rest stay.
  for (int round = 0; round < 12; ++round) {
    auto console = std::make_unique<TestConsole>();
    EXPECT_EQ(Process("CSL##16##23##" + std::to_string(console->port())).type, kConsoleDone);
    // Waits up to 2 seconds for three lines; the count is not checked.
    console->WaitFor(3, 2);
    if (round % 3 == 2) {
      EXPECT_EQ(Process("CSL##16##24##" + std::to_string(console->port())).type, kConsoleDone);
    } else if (round % 3 == 1) {
      console->StopListening();  // gone without a word: dropped at its next line
    }
    consoles.push_back(std::move(console));
  }
  // Lets writers keep running after the last console change.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (std::thread& t : writers) t.join();
  EXPECT_GT(passed.load(), 0);

  const std::regex lineShape(R"(\d\d/\d\d/\d\d \d\d:\d\d\.\d\d   \[[A-Za-z /]+\]   writer \d line \d+)");
  size_t lines = 0;
  for (auto& console : consoles) {
    // StopListening joins the reader thread, so Messages() is final and every surviving console
    // becomes unreachable.
    console->StopListening();
    for (const std::string& m : console->Messages()) {
      ConsoleMessage parsed;
      // Every message must parse whole, with its declared length equal to its size, so concurrent
      // writers never interleave bytes.
      ASSERT_TRUE(ParseConsoleMessage(m, parsed)) << m;
      ASSERT_EQ(parsed.length, m.size()) << m;
      ASSERT_EQ(parsed.type, kConsoleActivityLine) << m;
      // The body splits into five fields; the fifth is the line, which must match the activity
      // layout.
      std::vector<std::string> fields = SplitConsoleBody(parsed.body, 5);
      ASSERT_EQ(fields.size(), 5u);
      EXPECT_TRUE(std::regex_match(fields[4], lineShape)) << fields[4];
      ++lines;
    }
  }
  EXPECT_GT(lines, 0u);
  // The count follows the records whatever happened.
  int32_t withActivity = 0;
  for (const ConsoleClientRecord& c : ConsoleClients()) withActivity += c.activity == 1;
  // Whatever interleaving happened, the count equals the records with activity 1.
  EXPECT_EQ(ConsoleActivityCount(), withActivity);
  // Lines to the consoles that are gone now drop them.
  ReportRuntimeActivity(kOriginMainServer, "s", "last");
  for (const ConsoleClientRecord& c : ConsoleClients()) EXPECT_EQ(c.activity, 0u);
}

}  // namespace
}  // namespace vlzt
