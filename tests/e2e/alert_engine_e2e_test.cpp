// The whole service with one Alert Engine entry of each kind: a line appended to a watched
// log file reaches rsyslog as a datagram, aiosmtpd as a mail, http.server as a request, and
// runs a batch file and a script whose output shows the alert's text, as text.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/machine_root.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/testing/http_server.h"
#include "tests/testing/peer_process.h"
#include "tests/testing/smtp_server.h"
#include "tests/testing/syslog_server.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::ReadFile;
using testing::WaitUntil;

// Each test runs the real service, which the base fixture provides, against peer servers started
// by the test.
class AlertEngineEndToEnd : public testing::ServiceEndToEnd {
 protected:
  // Registers one entry of the given kind at level 1, the same as the check's AlertLevel. For
  // example, "ScriptCMD" writes ScriptCMDLevel1 = 1 and ScriptCMD1 = the script's path.
  void Entry(const std::string& base, const std::string& script) {
    ASSERT_EQ(vlZTREG_WriteNumber(kAlertEngineKey, base + "Level1", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(kAlertEngineKey, base + "1", script), 0);
  }
};

TEST_F(AlertEngineEndToEnd, OneLineRunsEveryKindOfEntry) {
  // Each peer server runs from its own folder. A failed start prints that peer's log.
  testing::RsyslogServer syslog(path("rsyslog"));
  ASSERT_TRUE(syslog.Started()) << syslog.ServerLog();
  testing::SmtpSink smtp(path("smtp"));
  ASSERT_TRUE(smtp.Started()) << smtp.ServerLog();
  testing::HttpPeer http(path("http"));
  ASSERT_TRUE(http.Started()) << http.ServerLog();

  std::string watched = path("app.log");
  testing::WriteFile(watched, "");
  // Points all four product folders into the test's tree, so nothing outside it is touched.
  for (const char* dir : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, dir, path(std::string("home/") + dir)), 0);
  std::filesystem::create_directories(path("home/Home"));  // the installation's folder
  // The watched file is polled every second, which keeps the wait for the alert short.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "LogFilePollInterval", 1), 0);
  std::string check = std::string(kLogsKey) + "\\Log1";
  ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(check, "Enabled", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "File", watched), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Disk errors"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(check, "AlertLevel", 1), 0);
  // Both words must appear in a line. The appended line contains "disk" and "error".
  ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "disk [AND] error"), 0);

  std::string batchOut = path("batch.out"), scriptOut = path("script.out");
  // The batch file receives <$$ERROR> and <$$SERVER> substituted into its echo line.
  testing::WriteFile(path("alert.bat"), "echo \"Alert: <$$ERROR> on <$$SERVER>\" > '" + batchOut + "'\n");
  // The script gets the title by substitution and through the environment variables VLZT_MESSAGE
  // and VLZT_TITLE, giving "Disk errors|<line>|Disk errors".
  testing::WriteFile(path("alert.py"), "#!/usr/bin/python3\nimport os\nopen('" + scriptOut +
                                           "', 'w').write('<$$TITLE>|' + os.environ.get('VLZT_MESSAGE', '') + '|' + "
                                           "os.environ.get('VLZT_TITLE', ''))\n");
  testing::WriteFile(path("syslog.txt"), "ZT-Server: 127.0.0.1\nZT-Port: " + std::to_string(syslog.port()) +
                                             "\n<$$TITLE>: <$$ERROR>\n");
  testing::WriteFile(path("smtp.txt"), "ZT-Server: 127.0.0.1\nZT-Port: " + std::to_string(smtp.port()) +
                                           "\nZT-SendFrom: monitor@example.test\nZT-SendTo: ops@example.test\n"
                                           "ZT-Subject: <$$TITLE> on <$$SERVER>\n<$$ERROR>\n");
  // <$$ERROR,20> puts a limited part of the line into the request parameter. The test checks only
  // its percent-encoded start.
  testing::WriteFile(path("http.txt"), "ZT-HTTPServer: 127.0.0.1\nZT-Port: " + std::to_string(http.port()) +
                                           "\nZT-URL: /gateway\nZT-Param: text=<$$ERROR,20>\nZT-SuccessText: OK\n");
  Entry("ScriptCMD", path("alert.bat"));
  Entry("ScriptVB", path("alert.py"));
  Entry("ScriptSysLog", path("syslog.txt"));
  Entry("ScriptSMTP", path("smtp.txt"));
  Entry("ScriptHTTP", path("http.txt"));

  std::string out;
  LogDetail();
  // The service is registered first, then started through vlsc, and the test waits for its startup
  // line in the log.
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  // Appending only after the monitor has started on the file makes the line count as new.
  ASSERT_TRUE(WaitForLogFileStart(watched)) << Log();
  // The shell substitutions $(...) and backticks must arrive in the batch file and the script as
  // plain text. The check for the "pwned" file proves they were never run.
  const std::string line = "kernel: disk sda reports I/O error at sector 42 $(touch " + path("pwned") + ") `id`";
  {
    std::ofstream append(watched, std::ios::app);
    append << line << "\n";
  }
  // Only the HTTP request is waited for; the other peers are read after it.
  ASSERT_TRUE(WaitUntil([&] { return !http.Requests().empty(); })) << Log();

  // rfind at position 0 tests whether the text starts with the prefix; the server name after "on"
  // is left unchecked.
  EXPECT_EQ(ReadFile(batchOut).rfind("Alert: " + line + " on ", 0), 0u) << ReadFile(batchOut);
  EXPECT_EQ(ReadFile(scriptOut), "Disk errors|" + line + "|Disk errors");
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));

  auto records = syslog.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u) << syslog.ServerLog();
  EXPECT_NE(records[0].raw.find("Disk errors: " + line), std::string::npos) << records[0].raw;
  EXPECT_EQ(records[0].priority, "113");

  auto mails = smtp.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"ops@example.test"});
  EXPECT_EQ(mails[0].Header("Subject").rfind("Disk errors on ", 0), 0u);
  EXPECT_EQ(mails[0].Body().rfind(line + "\r\n", 0), 0u) << mails[0].Body();

  auto requests = http.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /gateway HTTP/1.1\r\n", 0), 0u);
  // The form body starts with "&text=", followed by the line with its spaces encoded as %20.
  EXPECT_NE(requests[0].find("\r\n\r\n&text=kernel:%20disk%20sda%20r"), std::string::npos) << requests[0];
  // No ERROR line in the service log for any of the five deliveries.
  EXPECT_EQ(Log().find(" ERROR "), std::string::npos) << Log();
}

}  // namespace
}  // namespace vlzt
