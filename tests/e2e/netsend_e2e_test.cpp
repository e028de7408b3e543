// The whole service: a line appended to a watched log file reaches another computer as a
// network message, and vlmsg on that computer shows it.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/machine_root.h"
#include "platform/scm.h"
#include "support/vlZTREG.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
// Root of the configuration; the check and contact keys are built by appending subkeys to it.
const std::string kConfig = "Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion";

class NetSendEndToEnd : public testing::ServiceEndToEnd {};

TEST_F(NetSendEndToEnd, AppendedLineIsShownByVlmsgOnTheRecipientsComputer) {
  // A second machine root, standing for the recipient's computer.
  const std::string desk = path("opsdesk-root");
  ASSERT_EQ(EnsureMachineRoot(desk), 0);
  // The "computers" file of the test's root maps the name OPSDESK to that second root; the message
  // addressed to OPSDESK is looked for there.
  testing::WriteFile(JoinPath(root(), "computers"), "OPSDESK=" + desk + "\n");
  // A fixed computer name, so the expected header and body below can name the sending server.
  ASSERT_EQ(vlZTREG_WriteString("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName",
                                "MONSRV"),
            0);
  std::string watched = path("app.log");
  // The file starts empty, so any message shown must come from the line appended later.
  testing::WriteFile(watched, "");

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
  // The recipient is the name mapped in the computers file; its level matches the check's
  // AlertLevel.
  ASSERT_EQ(vlZTREG_WriteString(contacts, "NetSend1", "OPSDESK"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(contacts, "NetSendLevel1", 1), 0);

  std::string out;
  LogDetail();
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  auto until = [&](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  ASSERT_TRUE(until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  ASSERT_TRUE(WaitForLogFileStart(watched)) << Log();
  {
    std::ofstream append(watched, std::ios::app);
    append << "kernel: disk sda reports I/O error at sector 42\n";
  }
  // Runs vlmsg with VLZT_ROOT set to the recipient's root, so it shows what reached that computer,
  // naming it in lower case.
  const std::string show = "VLZT_ROOT='" + desk + "' " + testing::BinPath("vlmsg") + " show opsdesk";
  // Polls vlmsg until the appended line appears; its output lands in `out`, which the checks below
  // reuse.
  ASSERT_TRUE(until([&] {
    testing::RunCommand(show, &out);
    return out.find("kernel: disk sda reports I/O error at sector 42") != std::string::npos;
  })) << out << Log();
  EXPECT_EQ(testing::RunCommand(show, &out), 0);
  // rfind from offset 0 only matches at the start, so this checks that the output begins with the
  // header; the text after "on " varies.
  EXPECT_EQ(out.rfind("Message from MONSRV to OPSDESK on ", 0), 0u) << out;
  EXPECT_NE(out.find("The Velmora/Tavish Log Monitor has detected the following error on server MONSRV ..."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Error/Check Performed: Disk errors\n"), std::string::npos) << out;
  // Searching from offset 1 skips the header at offset 0, so any further match would mean a second
  // message.
  EXPECT_EQ(out.find("Message from", 1), std::string::npos) << "one alert, one message";
}

}  // namespace
}  // namespace vlzt
