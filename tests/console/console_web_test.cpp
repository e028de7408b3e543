// Console messages through the real web server: registration and its reply, the banner of a
// console that turns activity lines on, files of the home folder with their bytes, the access
// list, messages that are not valid or never complete, and the notices at start and stop.
#include <gtest/gtest.h>

#include "console/console_link.h"
#include "console/console_message.h"
#include "console/console_registry.h"
#include "console/console_requests.h"
#include "support/vlZTREG.h"
#include "tests/console/console_fixture.h"
#include "tests/console/console_web_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/web_access.h"

namespace vlzt {
namespace {

using testing::Client;
using testing::ReadFile;
using testing::WriteFile;
using testing::SecondsSince;
using testing::TestConsole;

std::string Outbound(int32_t type, const std::string& body) {
  std::string m;
  GenerateOutboundConsoleMessage(m, type, body);
  return m;
}

class ConsoleWebTest : public testing::ConsoleWebServerTest {
 protected:
  // Sends `message` on a new connection; everything the server answers until it closes.
  std::string Send(const std::string& message, double seconds = 20, bool* closed = nullptr) {
    Client client(port_);
    EXPECT_TRUE(client.connected());
    client.Send(message);
    return client.ReadAll(seconds, closed);
  }
};

TEST_F(ConsoleWebTest, RegisterThenActivityLinesWithTheBanner) {
  TestConsole console;
  Start();
  const std::string port = std::to_string(console.port());
  std::string reply = Send(Outbound(5, port));
  EXPECT_EQ(reply, Outbound(0, "N/A##1##" + ConsoleOSDescription() + "##4.3"));
  ASSERT_EQ(ConsoleClients().size(), 1u);
  EXPECT_EQ(ConsoleClients()[0].address, "127.0.0.1");

  reply = Send(Outbound(23, port));
  EXPECT_EQ(reply, Outbound(0, ""));
  std::vector<std::string> got = console.WaitFor(8);
  ASSERT_EQ(got.size(), 8u);
  std::vector<std::string> lines;
  for (const std::string& m : got) {
    ConsoleMessage parsed;
    ASSERT_TRUE(ParseConsoleMessage(m, parsed));
    EXPECT_EQ(parsed.type, kConsoleActivityLine);
    std::string line = SplitConsoleBody(parsed.body, 5).back();
    lines.push_back(line.substr(line.find("   [Web Server]   ") + 18));
  }
  const std::string dashes(136, '-');
  EXPECT_EQ(lines[0], dashes);
  EXPECT_EQ(lines[1], "Velmora Tavish Monitor Integrated Web Server & Console Display");
  EXPECT_EQ(lines[2], "Run time Activity Information Enabled");
  EXPECT_EQ(lines[3], "O/S : " + ConsoleOSDescription());
  EXPECT_EQ(lines[4], "Monitor Version : 4.3");
  EXPECT_EQ(lines[5], "Monitor Status : Enabled");
  EXPECT_EQ(lines[6].rfind("Windows Running Time : ", 0), 0u);
  EXPECT_NE(lines[6].find(" day(s), "), std::string::npos);
  EXPECT_EQ(lines[7], dashes);

  // Stopping the web server tells the console, after an activity line saying so, and keeps
  // it in the cache; the link's last line says it stops.
  Stop();
  const auto stopped = [](const std::string& m) {
    return m.find("*** The Tavish Monitor is being stopped ***") != std::string::npos;
  };
  auto end = testing::Clock::now() + std::chrono::seconds(20);
  while (!stopped(console.Messages().back()) && testing::Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  got = console.Messages();
  ASSERT_GE(got.size(), 12u);
  const size_t n = got.size();
  EXPECT_TRUE(stopped(got[n - 1]));
  EXPECT_NE(got[n - 2].find("Saving known clients to cache"), std::string::npos);
  EXPECT_EQ(got[n - 3], Outbound(15, "WEBTEST##Velmora Tavish Log Monitor"));
  EXPECT_NE(got[n - 4].find("Notifying all connected Consoles that monitor is stopping"), std::string::npos);
  EXPECT_EQ(ReadFile(ConsoleCachePath()), "127.0.0.1," + port + "\n");
  EXPECT_TRUE(ConsoleClients().empty());

  // Started again, the web server brings the console back from the cache and tells it.
  Start();
  got = console.WaitFor(n + 1);
  ASSERT_EQ(got.size(), n + 1);
  EXPECT_EQ(got.back(), Outbound(21, "WEBTEST##Velmora Tavish Log Monitor"));
  EXPECT_EQ(ConsoleClients().size(), 1u);
}

TEST_F(ConsoleWebTest, FilesOfTheHomeFolderAndNothingElse) {
  Start();
  std::string bytes = "first line\r\nsecond\0line\n";
  bytes.push_back('\0');
  bytes += std::string(300000, 'z');
  WriteFile(ServiceState().Home + "/status.dat", bytes);
  WriteFile(path("outside.txt"), "not yours");
  // A request has the form of every console message.
  EXPECT_TRUE(Send(Outbound(16, "status.dat")) == Outbound(18, kConsoleFileFollowsText) + bytes);
  EXPECT_EQ(Send(Outbound(16, "missing.dat")), Outbound(17, kConsoleFileNotFoundText));
  EXPECT_EQ(Send(Outbound(16, "../outside.txt")), Outbound(17, kConsoleFileNotFoundText));
  EXPECT_TRUE(Logged("is refused because the file name ../outside.txt leaves the home directory"));
}

TEST_F(ConsoleWebTest, RefusedAddressesGetAccessDenied) {
  ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address1", "10.9."), 0);
  CheckWebAccessFromClient(1, "");
  Start();
  EXPECT_EQ(Send("CSL##16##5##3000"), Outbound(14, "Access denied##N/A##0"));
  EXPECT_TRUE(ConsoleClients().empty());
  EXPECT_TRUE(Logged("Console access from the client at IP address 127.0.0.1 is forbidden"));
}

TEST_F(ConsoleWebTest, MessagesThatCannotCompleteEndPromptlyOrAtTheTimeOut) {
  Start();
  // A length no message has: refused at once with its log line, no reply.
  auto start = testing::Clock::now();
  bool closed = false;
  EXPECT_EQ(Send("CSL##99999999999##5##3000", 20, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(SecondsSince(start), 1.9) << "refused before the receive time-out";
  EXPECT_TRUE(Logged("Inbound message length is not numeric. The request cannot be processed"));
  // A length that is never reached: the connection ends at the receive time-out (2 seconds here).
  start = testing::Clock::now();
  EXPECT_EQ(Send("CSL##500##5##3000", 20, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(SecondsSince(start), 15.0);
  // Neither registered anybody; a valid message afterwards still works.
  EXPECT_TRUE(ConsoleClients().empty());
  EXPECT_EQ(Send("CSL##14##99##x"), Outbound(1, kConsoleNotSupportedText));
}

TEST_F(ConsoleWebTest, ConsoleSupportOffRefusesConsoles) {
  ServiceState().EnableConsoleSupport = 0;
  Start();
  bool closed = false;
  EXPECT_EQ(Send("CSL##16##5##3000", 20, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ConsoleClients().empty());
  EXPECT_TRUE(Logged("The Tavish Monitor is not accepting console message requests."));
}

}  // namespace
}  // namespace vlzt
