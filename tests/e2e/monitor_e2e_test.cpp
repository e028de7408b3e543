// The whole service: a line appended to a watched log file reaches the administrator's
// mailbox on a real SMTP server.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/machine_root.h"
#include "platform/scm.h"
#include "support/vlZTREG.h"
#include "tests/testing/smtp_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
// Root of the configuration; the check and contact keys below are built by appending subkeys to
// it.
const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";

// Adds nothing; the base fixture stops the service, and kills it if needed, after the test.
class MonitorEndToEnd : public testing::ServiceEndToEnd {};

TEST_F(MonitorEndToEnd, AppendedLineArrivesAsMail) {
  // A local SMTP server kept under the test's directory; its port is handed to the service below.
  testing::SmtpSink sink(path("smtp"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  std::string watched = path("app.log");
  // This line matches the check but is written before the start; the message count at the end
  // shows it is not mailed.
  testing::WriteFile(watched, "disk error from before the start\n");

  for (const char* dir : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
    ASSERT_EQ(vlZTREG_WriteString(kConfig, dir, path(std::string("home/") + dir)), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kConfig, "LogFilePollInterval", 1), 0);
  std::string check = kConfig + "\\LOGS\\Log1";
  ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(check, "Enabled", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "File", watched), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Disk errors"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(check, "AlertLevel", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "disk [AND] error"), 0);
  std::string contacts = kConfig + "\\Contacts";
  ASSERT_EQ(vlZTREG_WriteString(contacts, "E-Mail Server", "127.0.0.1"), 0);
  // Points the service at the sink's own port, cast to the 32-bit type the registry number writer
  // takes.
  ASSERT_EQ(vlZTREG_WriteNumber(contacts, "E-Mail Server Port", static_cast<int32_t>(sink.port())), 0);
  ASSERT_EQ(vlZTREG_WriteString(contacts, "EMail1", "admin@example.test"), 0);
  // EMailLevel1 is set to the same value as the check's AlertLevel.
  ASSERT_EQ(vlZTREG_WriteNumber(contacts, "EMailLevel1", 1), 0);

  std::string out;
  LogDetail();
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  // Polls every 50 ms for up to 60 seconds and returns one final call of done(), so a condition
  // met right at the deadline still passes.
  auto until = [&](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  ASSERT_TRUE(until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  // Only lines appended after this point are read, so the append must wait for it.
  ASSERT_TRUE(WaitForLogFileStart(watched)) << Log();
  {
    std::ofstream append(watched, std::ios::app);
    append << "kernel: disk sda reports I/O error at sector 42\n";
  }
  // The first message only proves delivery; the pause that follows lets a possible second message
  // arrive before the count is checked.
  ASSERT_TRUE(until([&] { return !sink.Messages().empty(); })) << Log() << sink.ServerLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u) << "the line from before the start is never sent";
  // The configured address is expected to be the only recipient.
  EXPECT_EQ(messages[0].to, std::vector<std::string>{"admin@example.test"});
  EXPECT_NE(messages[0].content.find("kernel: disk sda reports I/O error at sector 42"), std::string::npos)
      << messages[0].content;
  // The check's configured name is expected in the body along with the log line.
  EXPECT_NE(messages[0].content.find("Disk errors"), std::string::npos) << messages[0].content;
}

}  // namespace
}  // namespace vlzt
