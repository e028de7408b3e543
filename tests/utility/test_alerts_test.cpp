// Test alerts from the utility against real peers: the notification test by e-mail (aiosmtpd)
// and by network message (the machine root's spool), the Alert Engine test of each kind (a
// batch file's output, rsyslog, aiosmtpd, Python's http.server), their failure lines, the
// temporary files they leave behind (none), and the dialog that shows the lines as they come.
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/computer.h"
#include "platform/machine_root.h"
#include "platform/messenger.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "tests/testing/http_server.h"
#include "tests/testing/smtp_server.h"
#include "tests/testing/syslog_server.h"
#include "tests/utility/ui_testing.h"
#include "utility/monitor_alerting_page.h"
#include "utility/script_templates.h"
#include "utility/server_connection.h"
#include "utility/test_alert_dlg.h"
#include "utility/test_alerts.h"

namespace vlzt {
namespace {

using testing::Child;
using testing::Click;
using Lines = std::vector<std::string>;

// A loopback port nobody listens on: bound, then released.
uint32_t ClosedPort() {
  // Binding with port 0 (sin_port is zeroed by `{}`) lets the kernel pick a free loopback port.
  // getsockname reads that port back, and close releases it, so later connections to it are
  // refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // In/out length: getsockname reads the buffer size from it and writes the address size back.
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  // Converts the port from network byte order to host byte order.
  return ntohs(address.sin_port);
}

bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const Lines& lines) {
  std::string text;
  // Joins lines with newlines, for readable assertion messages.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class TestAlertsTest : public testing::UtilityTest {
 protected:
  void SetUp() override {
    UtilityTest::SetUp();
    // Home is where the alert code leaves temporary and compiled files. HomeFiles checks that it
    // is empty after each test.
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(path("alerts"));
    // Registry Home points the alert code at the directory created above.
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", Home()), 0);
  }
  std::string Home() const { return path("home"); }

  // Shows `dialog`, waits for its test to end and returns the progress lines.
  Lines Run(CTestAlertDlg* created) {
    // Takes ownership, so the dialog is deleted when Run returns.
    std::unique_ptr<CTestAlertDlg> dialog(created);
    dialog->SetStartDelay(10);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Up to 90 seconds, since the tests talk to real servers started as separate processes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 90000));
    // Read before OK is clicked, while the dialog still holds it. Tests compare it with 1 for
    // success and 0 for failure.
    m_Result = dialog->Result();
    Lines lines;
    for (int i = 0; i < dialog->Progress()->count(); ++i) lines.push_back(dialog->Progress()->item(i)->text().toStdString());
    // OK is enabled only once the test has finished, as the dialog test below checks while a
    // script runs.
    EXPECT_TRUE(Child<QPushButton>(dialog.get(), "OKButton")->isEnabled());
    Click(Child<QPushButton>(dialog.get(), "OKButton"));
    EXPECT_FALSE(dialog->isVisible());
    return lines;
  }
  // An Alert Engine test of a script file with `text`, of kind position `kind`.
  Lines RunScript(int kind, const std::string& name, const std::string& text) {
    std::string file = path("alerts/" + name);
    testing::WriteFile(file, text);
    // The file path doubles as the command line, and `kind` selects the entry type, such as
    // kEntryBatch or kEntrySysLog.
    return Run(CTestAlertDlg::AlertEngineTest(file, kind));
  }
  // What the tests left in the home directory (temporary and compiled files).
  std::vector<std::string> HomeFiles() {
    std::vector<std::string> names;
    // Directory order is unspecified; callers only check whether the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator(Home())) names.push_back(entry.path().filename());
    return names;
  }

  // -1 until a Run stores the dialog's result.
  int m_Result = -1;
};

TEST_F(TestAlertsTest, ATestEMailReachesTheServerWithItsStepsShownInOrder) {
  testing::SmtpSink sink(path("smtp"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  // In order: e-mail rather than network message, recipient, SMTP server, sender, port. The
  // subject shows the server after "sent via".
  Lines lines = Run(CTestAlertDlg::NotificationTest(true, "admin@example.test", "127.0.0.1", "monitor@example.test",
                                                    sink.port()));
  EXPECT_EQ(lines, (Lines{"Generating test e-mail ...", "Sending test e-mail ...", "Connecting to the SMTP server ...",
                          "Sending the SMTP (e-mail) message ...", "The e-mail was sent successfully ..."}));
  EXPECT_EQ(m_Result, 1);
  ASSERT_EQ(sink.Messages().size(), 1u);
  testing::SinkMessage mail = sink.Messages()[0];
  EXPECT_EQ(mail.to, std::vector<std::string>{"admin@example.test"});
  EXPECT_EQ(mail.from, "monitor@example.test");
  EXPECT_EQ(mail.Header("Subject"), "*** Test Notification Message sent via 127.0.0.1 ***");
  EXPECT_NE(mail.Body().find("*** Test Notification Message ***"), std::string::npos) << mail.Body();

  // The applied alert text, with the test message's values; the default sender and server.
  ASSERT_EQ(vlZTREG_WriteString(kContactsKey, "TitleText", "Test <$$TITLE> on <$$SERVER>"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kContactsKey, "MessageText", "<$$ERROR> from <$$SOURCE> at <$$TIMELOGGED>"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kContactsKey, "E-Mail Server", "127.0.0.1"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kContactsKey, "Sender", "default@example.test"), 0);
  lines = Run(CTestAlertDlg::NotificationTest(true, "admin@example.test", "", "", sink.port()));
  EXPECT_EQ(lines.back(), "The e-mail was sent successfully ...") << Joined(lines);
  ASSERT_EQ(sink.Messages().size(), 2u);
  mail = sink.Messages()[1];
  EXPECT_EQ(mail.from, "default@example.test");
  // <$$SERVER> becomes this computer's name when the local server is configured.
  EXPECT_EQ(mail.Header("Subject"), "Test *** Test Title *** on " + platform::ComputerName());
  EXPECT_NE(mail.Body().find("*** Test Message *** from *** Test Application *** at "), std::string::npos) << mail.Body();
  // The message stored in Home for the test is deleted after sending.
  EXPECT_TRUE(HomeFiles().empty()) << "the temporary stored message is gone";
}

TEST_F(TestAlertsTest, AFailedTestEMailSaysWhyAndIsLoggedUnderTheUtilitysModule) {
  // A refused connection gives the error line and the hint line, and result 0.
  Lines lines = Run(CTestAlertDlg::NotificationTest(true, "admin@example.test", "127.0.0.1", "m@example.test",
                                                    ClosedPort()));
  EXPECT_EQ(lines, (Lines{"Generating test e-mail ...", "Sending test e-mail ...", "Connecting to the SMTP server ...",
                          "Error: Unable to connect to the SMTP server ...",
                          "Please check the server name, port number, that the SMTP service is running and is "
                          "available over the network."}));
  EXPECT_EQ(m_Result, 0);

  // No server anywhere: logged, and no success line.
  lines = Run(CTestAlertDlg::NotificationTest(true, "admin@example.test", "", "", 25));
  EXPECT_EQ(lines, (Lines{"Generating test e-mail ...", "Sending test e-mail ..."}));
  EXPECT_NE(Log().find("vlZTAlertNotificationCFG SendEMailMessage: Unable to notify SMTP users for test "
                       "admin@example.test - no SMTP Server has been defined"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, ATestNetworkMessageLandsInTheSpoolOrTheThreeFailureLinesShow) {
  const std::string me = platform::ComputerName();
  // A message sent to this computer's own name is written to the messenger spool under the machine
  // root.
  Lines lines = Run(CTestAlertDlg::NotificationTest(false, me, "", "", 0));
  EXPECT_EQ(lines, (Lines{"Generating test message ...", "Sending the test network message ...",
                          "The network message was sent successfully ..."}));
  std::vector<platform::NetMessage> spool;
  // Reading from offset 0 returns every message in the spool; 0 is the expected return value.
  uint64_t offset = 0;
  ASSERT_EQ(platform::ReadNetMessages(platform::MessengerSpoolPath(root()), &offset,
                                      [&](const platform::NetMessage& m) { spool.push_back(m); }),
            0u);
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_NE(spool[0].text.find("*** Test Message ***"), std::string::npos) << spool[0].text;
  EXPECT_NE(spool[0].text.find("*** Test Notification Message ***"), std::string::npos) << spool[0].text;

  // An unknown name adds the error line and a two-line hint.
  lines = Run(CTestAlertDlg::NotificationTest(false, "nobody-by-this-name", "", "", 0));
  EXPECT_EQ(lines, (Lines{"Generating test message ...", "Sending the test network message ...",
                          "Error: The network message could not be sent ...",
                          "Please check the user ID or PC name and that the Windows Messenger service is running on "
                          "both",
                          "the server & target machine."}));
  EXPECT_NE(Log().find("vlZTNetSendCFG SendNetworkMessageCFG: Unable to send network message to nobody-by-this-name"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, ABatchEntryRunsWithTheTestValuesAndAMissingOrUnlaunchableFileIsRefused) {
  const std::string out = path("alerts/out.txt");
  // <$$ERROR> is replaced in the file's text before it runs, while $VLZT_TITLE is read by the
  // shell from the environment. The output file therefore holds the test message and title.
  Lines lines = RunScript(kEntryBatch, "notify.bat",
                          "echo <$$ERROR> \"$VLZT_TITLE\" > '" + out + "'\n");
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Running Alert Engine script or batch file ...",
                          "Waiting for script or batch file to complete ...", "Processing complete ..."}));
  EXPECT_EQ(testing::ReadFile(out), "*** Test Message *** *** Test Title ***\n");

  // A path to a missing file, followed by an argument: parameter substitution fails and the log
  // names the whole command line.
  lines = Run(CTestAlertDlg::AlertEngineTest(path("alerts/missing.bat") + " --flag", kEntryBatch));
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Error: Parameter substitution failed ..."}));
  EXPECT_EQ(m_Result, 0);
  EXPECT_NE(Log().find("vlZTAlertEngineCFG RunAlertEngine: An error occurred while processing Alert Engine script " +
                       path("alerts/missing.bat --flag")),
            std::string::npos)
      << Log();
  // Fails unless both the temporary message and the compiled copy are removed on this failure
  // path.
  EXPECT_TRUE(HomeFiles().empty()) << "neither the temporary nor the compiled file is left";

  // A script whose interpreter is not there compiles but cannot be launched.
  lines = RunScript(kEntryVBScript, "orphan.vbs", "#!/nonexistent/interpreter\nWScript.Echo \"<$$ERROR>\"\n");
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Running Alert Engine script or batch file ...",
                          "Error: Unable to launch the Alert Engine script or batch file ...",
                          "Please check that the file exists and the available permissions allow it to be read/run."}));
  EXPECT_EQ(m_Result, 0);
  // The logged command runs the compiled copy, which sits in Home.
  EXPECT_NE(Log().find("vlZTAlertEngineCFG RunAlertEngine: Unable to launch the command or script CScript /nologo \"" +
                       Home() + "/"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(".vbs\" . The return code was 2"), std::string::npos) << Log();
  EXPECT_TRUE(HomeFiles().empty()) << "the compiled copy of the script is removed";
}

// The test alert's stored message names the server being configured as its user, or this
// computer when it is the local one; the entry sees the message while it runs.
TEST_F(TestAlertsTest, TheTestMessageNamesTheServerBeingConfigured) {
  const std::string copy = path("alerts/stored.txt");
  const std::string script = path("alerts/copy.bat");
  // The stored message exists only while the entry runs, so the batch copies the Temp*.tmp files
  // in Home to a place the test can read afterwards.
  testing::WriteFile(script, "cat '" + Home() + "'/Temp*.tmp > '" + copy + "'\n");
  for (const auto& [server, user] : std::vector<std::pair<std::string, std::string>>{
           {"remote-box", "remote-box"}, {"", platform::ComputerName()}}) {
    // Calls the engine directly, without a dialog; 1 is success.
    EXPECT_EQ(TestAlertEngine(script, kEntryBatch, {}, server), 1) << Log();
    const std::string stored = testing::ReadFile(copy);
    EXPECT_NE(stored.find("UserID=" + user + "\n"), std::string::npos) << server << "\n" << stored;
    EXPECT_NE(stored.find("ErrorType=15\n"), std::string::npos) << stored;
  }
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, ASysLogEntryReachesRsyslogAndAFileWithoutServerSaysSo) {
  testing::RsyslogServer daemon(path("rsyslog"));
  ASSERT_TRUE(daemon.Started()) << daemon.ServerLog();
  Lines lines = RunScript(kEntrySysLog, "syslog.txt",
                          "ZT-SERVER: 127.0.0.1\nZT-PORT: " + std::to_string(daemon.port()) +
                              "\nZT-SYSLOGSEVERITY: 1\nZT-SYSLOGFACILITY: 14\n\nThe error <$$ERROR> occurred\n");
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Processing Alert Engine SysLog request ...",
                          "Sending SysLog message ...", "Transmitting data ...",
                          "The SysLog message was sent successfully ...", "Processing complete ..."}));
  // Waits for the daemon to record one message.
  auto records = daemon.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].raw.find("The error *** Test Message *** occurred"), std::string::npos) << records[0].raw;

  // No ZT-SERVER line. The error and hint are shown, and "Processing complete ..." still ends the
  // list.
  lines = RunScript(kEntrySysLog, "noserver.txt", "ZT-PORT: 514\n\nThe error <$$ERROR> occurred\n");
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Processing Alert Engine SysLog request ...",
                          "Error: SysLog server name is missing ...", "Please check that ZT-Server entry within the file.",
                          "Processing complete ..."}));
  EXPECT_NE(Log().find("vlZTAlertEngineCFG AlertEngine_SysLog: Insufficient data available to send SysLog message"),
            std::string::npos);
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, AnSmtpEntryReachesTheServerOrSaysItCannotConnect) {
  testing::SmtpSink sink(path("smtp"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  auto file = [](uint32_t port) {
    // <$$ERROR,10> keeps the first 10 characters of the test message: "*** Test Message ***"
    // becomes "*** Test M", as checked below.
    return "ZT-SERVER: 127.0.0.1\nZT-PORT: " + std::to_string(port) +
           "\nZT-SENDFROM: engine@example.test\nZT-SENDTO: pager@example.test\nZT-SUBJECT: <$$TITLE>\n\n"
           "<$$ERROR,10> on <$$SERVER>\n";
  };
  Lines lines = RunScript(kEntrySMTP, "smtp.txt", file(sink.port()));
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Processing Alert Engine SMTP (e-mail) request ...",
                          "Sending SMTP message ...", "Connecting to the SMTP server ...",
                          "Sending the SMTP (e-mail) message ...", "The e-mail was sent successfully ...",
                          "Processing complete ..."}));
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(sink.Messages()[0].to, std::vector<std::string>{"pager@example.test"});
  EXPECT_EQ(sink.Messages()[0].Header("Subject"), "*** Test Title ***");
  EXPECT_NE(sink.Messages()[0].Body().find("*** Test M on " + platform::ComputerName()), std::string::npos)
      << sink.Messages()[0].Body();

  lines = RunScript(kEntrySMTP, "down.txt", file(ClosedPort()));
  // Only membership is checked here, since the lines between the connect and the end are not fixed
  // for this case.
  EXPECT_TRUE(Contains(lines, "Error: Unable to connect to the SMTP server ...")) << Joined(lines);
  EXPECT_FALSE(Contains(lines, "The e-mail was sent successfully ...")) << Joined(lines);
  EXPECT_EQ(lines.back(), "Processing complete ...");
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, AnHttpEntryReachesTheServerAndAWrongResultOrNoServerIsShown) {
  testing::HttpPeer peer(path("http"));
  ASSERT_TRUE(peer.Started()) << peer.ServerLog();
  std::filesystem::create_directories(peer.Root());
  // The page's text contains the ZT-SUCCESSTEXT value "OK".
  testing::WriteFile(peer.Root() + "/alert.txt", "OK - accepted\n");
  auto file = [](uint32_t port, const std::string& page) {
    // <$$ERROR,8> cuts the message to "*** Test", which goes into the query string.
    return "ZT-HTTPServer: 127.0.0.1\nZT-PORT: " + std::to_string(port) + "\nZT-METHOD: GET\nZT-URL: " + page +
           "\nZT-PARAM: text=<$$ERROR,8>\nZT-HTTPRESULT: 200\nZT-SUCCESSTEXT: OK\nZT-ERRORTEXT: ERR\n";
  };
  Lines lines = RunScript(kEntryHTTP, "http.txt", file(peer.port(), "/alert.txt"));
  ASSERT_EQ(lines.size(), 7u) << Joined(lines);
  EXPECT_EQ(lines[0], "Compiling file/script ...");
  EXPECT_EQ(lines[1], "Processing Alert Engine HTTP (web) request ...");
  EXPECT_EQ(lines[2], "Connecting to the HTTP Server ...");
  EXPECT_EQ(lines[3], "Sending URL to the server ...");
  EXPECT_EQ(lines[4].substr(0, 20), "GET /alert.txt?text=") << lines[4];
  EXPECT_EQ(lines[5], "Call successful, checking results ...");
  EXPECT_EQ(lines[6], "Processing complete ...");
  auto requests = peer.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  // rfind from position 0 returning 0 means the request starts with this prefix.
  EXPECT_EQ(requests[0].rfind("GET /alert.txt?text=", 0), 0u) << requests[0];

  // A page the server lacks returns 404 instead of the expected 200, and both lines report it.
  lines = RunScript(kEntryHTTP, "missing.txt", file(peer.port(), "/no-such-page"));
  EXPECT_TRUE(Contains(lines, "Error: The specified HTTP Result was not returned by the server ...")) << Joined(lines);
  EXPECT_TRUE(Contains(lines, "The web server returned HTTP Error 404.")) << Joined(lines);

  lines = RunScript(kEntryHTTP, "down.txt", file(ClosedPort(), "/alert.txt"));
  EXPECT_EQ(lines, (Lines{"Compiling file/script ...", "Processing Alert Engine HTTP (web) request ...",
                          "Connecting to the HTTP Server ...", "Error: Unable to connect to the HTTP Server ...",
                          "Please check the specified HTTP server name is correct, running",
                          "& accessible over the network.", "Processing complete ..."}));
  EXPECT_TRUE(HomeFiles().empty());
}

TEST_F(TestAlertsTest, TheDialogShowsEachLineWhileTheTestRunsAndOffersTheLogOnlyLocally) {
  // A script that waits for a file the test writes once it has seen the running line: the
  // line must be in the list, and the dialog usable, while the script still runs.
  const std::string go = path("alerts/go");
  // The dialog only holds the path until it is shown, so the script can be written after it is
  // created.
  std::unique_ptr<CTestAlertDlg> dialog(CTestAlertDlg::AlertEngineTest(path("alerts/wait.bat"), kEntryBatch));
  testing::WriteFile(path("alerts/wait.bat"),
                     "i=0; while [ ! -e '" + go + "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
  dialog->SetStartDelay(10);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  auto* ok = Child<QPushButton>(dialog.get(), "OKButton");
  // The third line, "Waiting ...", appears while the script is still blocked on `go`.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return dialog->Progress()->count() >= 3; }, 30000));
  EXPECT_EQ(dialog->Progress()->item(2)->text(), "Waiting for script or batch file to complete ...");
  EXPECT_FALSE(dialog->Finished());
  EXPECT_FALSE(ok->isEnabled()) << "OK waits for the test";
  {
    // Scoped so that the URL handlers are restored before the test continues.
    testing::DesktopRecorder desktop;
    // Escape opens the current log file instead of closing the dialog.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "Escape opens the log and keeps the dialog";
    ASSERT_EQ(desktop.Opened().size(), 1u);
    EXPECT_EQ(desktop.Opened()[0].toLocalFile().toStdString(), vlZTLog_CurrentFile());
  }
  // Releases the script so the test can finish.
  testing::WriteFile(go, "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
  EXPECT_EQ(dialog->Progress()->item(dialog->Progress()->count() - 1)->text(), "Processing complete ...");
  EXPECT_TRUE(ok->isEnabled());
  Click(ok);
  EXPECT_FALSE(dialog->isVisible());

  // Configuring another computer: the log shown would be this one's, so there is none.
  AddComputer("SERVER2", false);
  // Makes SERVER2 the server being configured; a log opened from here would still be this
  // computer's, so View Log is disabled.
  SetServerName("SERVER2");
  std::unique_ptr<CTestAlertDlg> remote(CTestAlertDlg::NotificationTest(false, "SERVER2", "", "", 0));
  EXPECT_FALSE(Child<QPushButton>(remote.get(), "ViewLogButton")->isEnabled());
}

// The page's "Test ..." opens the test dialog with the contact's values.
class TestablePage : public CMonitorAlertingPage {
 public:
  using CMonitorAlertingPage::OnInitDialog;
};

TEST_F(TestAlertsTest, ThePagesTestButtonRunsTheContactsTestInTheDialog) {
  // Contact 1 gets a network message to this computer at level 1, so the page's Test button has
  // values to send.
  ASSERT_EQ(vlZTREG_WriteString(kContactsKey, "NetSend1", platform::ComputerName()), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kContactsKey, "NetSendLevel1", 1), 0);
  TestablePage page;
  // Loads the contacts into the page before it is shown.
  page.OnInitDialog();
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  Lines lines;
  testing::OnModal modal("vlzt::CTestAlertDlg", [&](QWidget* window) {
    auto* dialog = static_cast<CTestAlertDlg*>(window);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Test Alert Notification");
    // The callback runs inside the dialog's modal loop and waits there for the test to end before
    // clicking OK.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
    for (int i = 0; i < dialog->Progress()->count(); ++i) lines.push_back(dialog->Progress()->item(i)->text().toStdString());
    Click(Child<QPushButton>(dialog, "OKButton"));
  });
  Click(Child<QPushButton>(&page, "TestContactButton"));
  // Confirms the dialog actually opened, since the assertions inside the callback run only then.
  ASSERT_TRUE(modal.Did());
  EXPECT_EQ(lines.back(), "The network message was sent successfully ...") << Joined(lines);
}

}  // namespace
}  // namespace vlzt
