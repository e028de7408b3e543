// The SysLog sender against a real daemon (rsyslog): the datagram byte for byte over IPv4,
// IPv6 and a name, the cut at 1023 bytes, and names that cannot be resolved.
#include "protocols/syslog_sender.h"

#include <chrono>
#include <sstream>

#include "platform/clock.h"
#include "support/vlZTLog.h"
#include "tests/testing/peer_process.h"
#include "tests/testing/syslog_server.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using testing::RsyslogServer;

// Builds a local calendar moment for a fixed clock. tm_year counts from 1900 and tm_mon from 0, so
// (2007, 3, 5) is stored as 107 and 2. tm_isdst of -1 is the standard tm value for "unknown", so
// the daylight-saving offset is left to the conversion.
int64_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return platform::CalendarTime(tm);
}

// True only when some log line contains " ERROR " and ends exactly with the needle. A line where
// more text follows the host name does not match, because the match must reach the end of the
// line.
bool Logged(const std::string& text) {
  std::istringstream log(testing::ReadFile(vlZTLog_CurrentFile()));
  std::string line;
  std::string needle = " vlZTSysLog vlZTSysLog_Send: " + text;
  while (std::getline(log, line)) {
    size_t at = line.find(needle);
    if (at != std::string::npos && at + needle.size() == line.size() && line.find(" ERROR ") != std::string::npos)
      return true;
  }
  return false;
}

class SysLogSenderTest : public testing::TestRoot {
 protected:
  // The fixed clock set by a test is cleared here so it cannot leak into later tests.
  void TearDown() override {
    platform::ResetClock();
    TestRoot::TearDown();
  }
};

// One case per month: each uses the three-letter month name, a zero-padded day and a 24-hour time.
// For example, March 5 at 9:07:03 gives "Mar 05 09:07:03".
TEST_F(SysLogSenderTest, TimeStamps) {
  struct Case {
    int month, day, hour, minute, second;
    const char* text;
  } cases[] = {
      {1, 1, 0, 0, 0, "Jan 01 00:00:00"},   {2, 28, 23, 59, 59, "Feb 28 23:59:59"},
      {3, 5, 9, 7, 3, "Mar 05 09:07:03"},   {4, 10, 10, 10, 10, "Apr 10 10:10:10"},
      {5, 31, 1, 2, 3, "May 31 01:02:03"},  {6, 9, 12, 0, 0, "Jun 09 12:00:00"},
      {7, 4, 7, 4, 7, "Jul 04 07:04:07"},   {8, 15, 15, 15, 15, "Aug 15 15:15:15"},
      {9, 30, 18, 30, 0, "Sep 30 18:30:00"}, {10, 22, 22, 22, 22, "Oct 22 22:22:22"},
      {11, 11, 11, 11, 11, "Nov 11 11:11:11"}, {12, 24, 20, 0, 5, "Dec 24 20:00:05"},
  };
  for (const Case& c : cases) {
    platform::SetClockFixed(LocalMoment(2007, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(FormatSysLogTime(), c.text);
  }
}

// The priority is facility times 8 plus severity, so 14 and 1 give 14*8+1 = 113. Each of the five
// spellings (IPv4, bare and bracketed IPv6, a name, and an address with spaces around it) must
// yield the identical datagram.
TEST_F(SysLogSenderTest, DatagramAsTheDaemonReceivesIt) {
  RsyslogServer daemon(path("rsyslog"));
  ASSERT_TRUE(daemon.Started()) << daemon.ServerLog();
  platform::SetClockFixed(LocalMoment(2007, 3, 5, 9, 7, 3));
  // The same datagram by every way of naming the server.
  const char* servers[] = {"127.0.0.1", "::1", "[::1]", "localhost", " 127.0.0.1 "};
  for (const char* server : servers)
    EXPECT_EQ(vlZTSysLog_Send(nullptr, server, daemon.port(), 14, 1, "SRV1", "Disk full"), 1) << server;
  auto records = daemon.WaitForRecords(std::size(servers));
  ASSERT_EQ(records.size(), std::size(servers)) << daemon.ServerLog();
  for (const auto& r : records) {
    EXPECT_EQ(r.raw, "<113> Mar 05 09:07:03 SRV1 Disk full");
    EXPECT_EQ(r.priority, "113");
    EXPECT_EQ(r.host, "SRV1");
  }
}

// The head "<113> Mar 05 09:07:03 SRV1 " is 27 bytes, so only 996 'm' bytes fit under the 1023
// cap. With a 5000-byte host the cut falls inside the host name, and the message is lost entirely.
TEST_F(SysLogSenderTest, LongMessagesAndHostNamesAreCutTo1023Bytes) {
  RsyslogServer daemon(path("rsyslog"));
  ASSERT_TRUE(daemon.Started()) << daemon.ServerLog();
  platform::SetClockFixed(LocalMoment(2007, 3, 5, 9, 7, 3));
  std::string message(2000, 'm');
  std::string host(5000, 'h');
  ASSERT_EQ(vlZTSysLog_Send(nullptr, "127.0.0.1", daemon.port(), 14, 1, "SRV1", message), 1);
  ASSERT_EQ(vlZTSysLog_Send(nullptr, "127.0.0.1", daemon.port(), 14, 1, host, "after a long name"), 1);
  auto records = daemon.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u) << daemon.ServerLog();
  std::string head = "<113> Mar 05 09:07:03 SRV1 ";
  EXPECT_EQ(records[0].raw, head + message.substr(0, 1023 - head.size()));
  EXPECT_EQ(records[0].raw.size(), 1023u);
  EXPECT_EQ(records[1].raw, ("<113> Mar 05 09:07:03 " + host).substr(0, 1023));

  EXPECT_EQ(BuildSysLogDatagram(14, 1, "Mar 05 09:07:03", "SRV1", message).size(), 1023u);
  // With 23 and 7 the priority is 23*8+7 = 191. An empty message still leaves the space after the
  // host.
  EXPECT_EQ(BuildSysLogDatagram(23, 7, "Mar 05 09:07:03", "SRV1", ""), "<191> Mar 05 09:07:03 SRV1 ");
}

// Four names that cannot resolve: one under the reserved .invalid domain, one 5000 bytes long, an
// empty one, and one with a space. Each must return 0 within 15 s, log an ERROR line that ends
// with the name, and emit the same four progress lines. Port 514 is never reached.
TEST_F(SysLogSenderTest, UnresolvableNamesFailWithTheirMessage) {
  std::vector<std::string> progress;
  auto sink = [&](const std::string& line) { progress.push_back(line); };
  const std::string names[] = {"no-such-host.invalid", std::string(5000, 'x') + ".invalid", "", "bad name"};
  for (const std::string& name : names) {
    progress.clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vlZTSysLog_Send(sink, name, 514, 14, 1, "SRV1", "Disk full"), 0) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(Logged("Unable to resolve the host name " + name)) << name;
    EXPECT_EQ(progress, (std::vector<std::string>{"Transmitting data ...", "Error: Cannot resolve the host name ...",
                                                  "Please check the server name and that any configured DNS "
                                                  "server is running",
                                                  "& accessible over the network."}));
  }
}

// UDP has no acknowledgement, so a datagram to a free port with no listener still reports success
// and returns 1.
TEST_F(SysLogSenderTest, NobodyListeningStillCountsAsSent) {
  std::vector<std::string> progress;
  uint32_t port = testing::FreeLoopbackPort(true);
  EXPECT_EQ(vlZTSysLog_Send([&](const std::string& l) { progress.push_back(l); }, "127.0.0.1", port, 14, 1, "SRV1",
                            "nobody hears this"),
            1);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"Transmitting data ...", "The SysLog message was sent successfully ..."}));
}

}  // namespace
}  // namespace vlzt
