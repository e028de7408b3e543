// The daily summary: recipients, the count of the monitors' alerts, the link to the reports,
// the period it covers, and the thread's start and end.
#include "summary/daily_summary.h"

#include <chrono>
#include <memory>
#include <thread>

#include "alerting/stored_messages.h"
#include "platform/profile.h"
#include "support/summary_counters.h"
#include "tests/alerting/alerting_fixture.h"
#include "tests/testing/smtp_server.h"

namespace vlzt {
namespace {

using testing::SinkMessage;
using testing::SmtpSink;

// SetUp starts a mail sink and points the contact settings' mail server, port and sender at it. It
// also sets a summary check interval of 20, which TearDown puts back to 900000.
class DailySummaryTest : public testing::AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    sink_ = std::make_unique<SmtpSink>(path("sink"));
    ASSERT_TRUE(sink_->Started()) << sink_->ServerLog();
    Put("E-Mail Server", "127.0.0.1");
    Put("E-Mail Server Port", static_cast<int32_t>(sink_->port()));
    Put("Sender", "monitor@example.test");
    SetSummaryCheckInterval(20);
  }
  void TearDown() override {
    // The summary thread is joined before base teardown. Destroying a std::thread that is still
    // joinable calls std::terminate.
    StopSummary();
    SetSummaryCheckInterval(900000);
    AlertingTest::TearDown();
  }

  // Contact settings are written as strings or numbers under the contacts key, and any write
  // failure aborts the test.
  static void Put(const std::string& name, const std::string& value) {
    ASSERT_EQ(vlZTREG_WriteString(kContactsKey, name, value), 0);
  }
  static void Put(const std::string& name, int32_t value) {
    ASSERT_EQ(vlZTREG_WriteNumber(kContactsKey, name, value), 0);
  }

  // Starts the thread and, once it has noted the start of its period and waits at the start
  // gate, opens the gate.
  void StartSummary() {
    summary_ = std::thread(CheckForSummary);
    // Waits up to 1000 * 5 ms, about 5 s, for the thread to report ready.
    for (int i = 0; i < 1000 && ServiceState().ThreadsReady.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ServiceState().ThreadsReleased.Set();
  }
  void StopSummary() {
    // Returns at once when no thread was started or it was already joined, so TearDown can call it
    // after a test already has.
    if (!summary_.joinable()) return;
    ServiceState().StopServerEvent.Set();
    summary_.join();
  }
  // Waits until the server holds `count` messages.
  std::vector<SinkMessage> WaitForMail(size_t count) {
    // Gives up after about 10 s and returns whatever arrived, so callers check the count
    // themselves.
    for (int i = 0; i < 1000 && sink_->Messages().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sink_->Messages();
  }

  std::unique_ptr<SmtpSink> sink_;
  std::thread summary_;
};

// Entries are read from 1 upward until a number is missing. Entry 2 has opted out and entry 3 has
// no address, so only 1 and 4 are listed, joined by a comma.
TEST_F(DailySummaryTest, RecipientsAreThoseWhoAskedUntilTheFirstGap) {
  Put("DailyReport1", 1);
  Put("EMail1", "ann@example.test");
  Put("DailyReport2", 0);
  Put("EMail2", "bob@example.test");
  Put("DailyReport3", 1);  // no address: skipped
  Put("DailyReport4", 1);
  Put("EMail4", "cy@example.test");
  Put("DailyReport6", 1);  // after the gap at 5: never read
  Put("EMail6", "dee@example.test");
  std::string list;
  EXPECT_EQ(BuildSummaryRecipientList(list, 7000), 2);
  EXPECT_EQ(list, "ann@example.test,cy@example.test");

  // An address that does not fit is skipped with a line in the log.
  list.clear();
  EXPECT_EQ(BuildSummaryRecipientList(list, 20), 1);
  EXPECT_EQ(list, "ann@example.test");
  EXPECT_NE(LogText().find("Unable to notify cy@example.test - too many users specified"), std::string::npos);
}

TEST_F(DailySummaryTest, CountsTheMonitorsAlertsOfThePeriodAndStartsAfresh) {
  Put("DailyReport1", 1);
  Put("EMail1", "ann@example.test");
  SetLocalTime(2026, 12, 11, 23, 50, 0);
  StartSummary();
  std::string a = "Disk failure on /dev/sda", b = "Event 7 from Service Control", c = "app.log: out of memory";
  ASSERT_EQ(NotifyError(kErrorTypeAlert, 1, 0, "Disk", "vlZTEventLog", a, "Application", "", "Disk", 0), 1);
  ASSERT_EQ(NotifyError(kErrorTypeAlert, 1, 0, "Services", "vlZTEventLog", b, "System", "", "Services", 0), 1);
  ASSERT_EQ(NotifyError(kErrorTypeAlert, 2, 0, "App log", "vlZTLogFile", c, "app.log", "/var/log/app.log", "App log", 0), 1);
  // The internal error is not a monitor alert, so the summary counts 3 errors, not 4.
  ASSERT_EQ(NotifyInternalError(1, "Alert Engine Configuration Error", "Tavish Monitor Internal Error", "x"), 1);
  // Gives the thread time to run several checks before midnight.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sink_->Messages().empty()) << "no summary before midnight";

  SetLocalTime(2026, 12, 12, 0, 5, 0);
  auto mail = WaitForMail(1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].to, std::vector<std::string>{"ann@example.test"});
  EXPECT_EQ(mail[0].Header("Subject"), "Velmora Tavish Log Monitor Summary Report @ 12/12/26 00:05");
  EXPECT_NE(mail[0].Body().find("The following alerts or exceptions were detected and reported by Velmora "
                                "between 11/12/26 23:50 and 12/12/26 00:05 from server TESTSRV."),
            std::string::npos)
      << mail[0].Body();
  EXPECT_NE(mail[0].Body().find("No. Event Log/Log File errors : 3\r\n"), std::string::npos) << mail[0].Body();
  EXPECT_EQ(mail[0].Body().find("More information"), std::string::npos) << "web reports are off";
  // After the mail is sent, every counter is zero again, including the one the internal error
  // raised.
  const SummaryCounters after = ReadSummaryCounters();
  EXPECT_EQ(after.MonitorAlerts, 0u);
  EXPECT_EQ(after.AlertingErrors, 0u) << "every counter starts afresh";

  // The next day's summary covers the next period only.
  std::string d = "Disk failure again";
  ASSERT_EQ(NotifyError(kErrorTypeAlert, 1, 0, "Disk", "vlZTEventLog", d, "Application", "", "Disk", 0), 1);
  SetLocalTime(2026, 12, 13, 0, 1, 0);
  mail = WaitForMail(2);
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_NE(mail[1].Body().find("between 12/12/26 00:05 and 13/12/26 00:01"), std::string::npos);
  EXPECT_NE(mail[1].Body().find("No. Event Log/Log File errors : 1\r\n"), std::string::npos);
}

TEST_F(DailySummaryTest, LinksToTheReportsWhenTheWebServerIsOn) {
  Put("DailyReport1", 1);
  Put("EMail1", "ann@example.test");
  ServiceState().EnableWebReports = 1;
  // The link takes its port from vlZTWebServer.ini in the scratch directory and uses the server
  // name TESTSRV.
  ASSERT_TRUE(platform::WritePrivateProfileString("TavishLog", "Port", "8088",
                                                  platform::JoinPath(scratch(), "vlZTWebServer.ini").c_str()));
  SetLocalTime(2026, 12, 11, 12, 0, 0);
  StartSummary();
  SetLocalTime(2026, 12, 12, 0, 0, 0);
  auto mail = WaitForMail(1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(mail[0].Body().find("No. Event Log/Log File errors : 0\r\n"), std::string::npos);
  EXPECT_NE(mail[0].Body().find("More information on these recent alerts can be seen at "
                                "http://TESTSRV:8088/LogErrors.htm. \r\n\r\n"),
            std::string::npos)
      << mail[0].Body();
}

// The clock jumps three days at once. The single mail spans from 01/12 10:00 to 04/12 00:10 and
// carries the one alert counted.
TEST_F(DailySummaryTest, APauseOfDaysGivesOneSummaryForAllOfIt) {
  Put("DailyReport1", 1);
  Put("EMail1", "ann@example.test");
  SetLocalTime(2026, 12, 1, 10, 0, 0);
  StartSummary();
  CountSummaryError(kErrorTypeAlert);
  SetLocalTime(2026, 12, 4, 0, 10, 0);
  auto mail = WaitForMail(1);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(mail[0].Body().find("between 01/12/26 10:00 and 04/12/26 00:10"), std::string::npos);
  EXPECT_NE(mail[0].Body().find("errors : 1\r\n"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink_->Messages().size(), 1u) << "one summary, not one per day missed";
}

TEST_F(DailySummaryTest, CountersAreResetEvenWhenTheMailCannotGoOut) {
  Put("DailyReport1", 1);
  Put("EMail1", "ann@example.test");
  // Nothing listens on port 1, so sending fails. The counter must still drop to zero within about
  // 10 s.
  Put("E-Mail Server Port", 1);  // nobody listens there
  SetLocalTime(2026, 12, 11, 12, 0, 0);
  StartSummary();
  CountSummaryError(kErrorTypeAlert);
  SetLocalTime(2026, 12, 12, 0, 0, 0);
  for (int i = 0; i < 1000 && ReadSummaryCounters().MonitorAlerts != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadSummaryCounters().MonitorAlerts, 0u);
}

TEST_F(DailySummaryTest, AStopEndsTheWaitAtOnce) {
  // With the long 900000 interval, only the stop event can end the wait within 5 s.
  SetSummaryCheckInterval(900000);
  StartSummary();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  StopSummary();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(LogText().find("The Server is being shutdown. The thread will close"), std::string::npos);
}

}  // namespace
}  // namespace vlzt
