// Alert network messages as they land in the receiving computer's messenger spool: the
// built-in text byte for byte, templates, the sending computer of NetSend Server, the guard
// against alerting on the service's own alerts (e-mail unaffected), and recipients that
// cannot be reached.
#include "alerting/network_message.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "alerting/alert_notification.h"
#include "alerting/email.h"
#include "platform/machine_root.h"
#include "platform/messenger.h"
#include "platform/profile.h"
#include "tests/alerting/alerting_fixture.h"
#include "tests/testing/smtp_server.h"

namespace vlzt {
namespace {

using platform::NetMessage;

// Fixture for network-message alerts. SetUp places this computer's spool under root(), a reachable
// second computer under other_, and an unreachable one under broken_. Contact values are written
// under kContactsKey, and each message is read back from a spool.
class NetworkMessageTest : public testing::AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    // The platform knows this computer by the name the service uses.
    ASSERT_EQ(vlZTREG_WriteString("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                  "ComputerName", "TESTSRV"),
              0);
    // No test writes to a real terminal.
    const std::string utmp = path("utmp");
    testing::WriteFile(utmp, "");
    // The empty utmp file is handed to the platform through the environment. TearDown removes the
    // variable so later tests do not inherit it.
    setenv("VLZT_TEST_UTMP", utmp.c_str(), 1);
    // A second computer, and one whose spool cannot be written.
    other_ = path("otherpc-root");
    broken_ = path("brokenpc-root");
    ASSERT_EQ(platform::EnsureMachineRoot(other_), 0);
    ASSERT_EQ(platform::EnsureMachineRoot(broken_), 0);
    // A directory now sits where the spool is expected, so writing to BROKENPC's spool fails. The
    // last recipients test expects result 5 for it.
    ASSERT_EQ(mkdir(platform::MessengerSpoolPath(broken_).c_str(), 0755), 0);
    // Each line maps a computer name to its machine root. A name that is not listed, such as
    // NOSUCH, is treated as unreachable.
    testing::WriteFile(platform::JoinPath(root(), "computers"),
                       "OTHERPC=" + other_ + "\nBROKENPC=" + broken_ + "\n");
  }
  void TearDown() override {
    unsetenv("VLZT_TEST_UTMP");
    AlertingTest::TearDown();
  }

  static void Put(const std::string& name, const std::string& value) {
    ASSERT_EQ(vlZTREG_WriteString(kContactsKey, name, value), 0);
  }
  static void Put(const std::string& name, int32_t value) {
    ASSERT_EQ(vlZTREG_WriteNumber(kContactsKey, name, value), 0);
  }
  // Numbered recipient slot. For example, Recipient(1, "TESTSRV", 4) writes NetSend1 and
  // NetSendLevel1. The level decides which alert levels the recipient receives.
  static void Recipient(int n, const std::string& name, int32_t level) {
    Put("NetSend" + std::to_string(n), name);
    Put("NetSendLevel" + std::to_string(n), level);
  }

  // A stored message file as the alerting code writes it.
  std::string Alert(const std::string& name, uint32_t level, const std::string& title, const std::string& message) {
    std::string file = dataFile(name);
    // ErrorType 4 keeps these files apart from internal-error files, which carry ErrorType 16.
    // MessageSize is derived from the message, so megabyte messages stay consistent.
    std::map<std::string, std::string> keys = {
        {"Message", message},            {"MessageSize", std::to_string(message.size())},
        {"ErrorType", "4"},              {"AlertLevel", std::to_string(level)},
        {"AlertAction", "0"},            {"Auto-Response", "0"},
        {"Time", "01/02/2024 10:11:12"}, {"AppName", "Application"},
        {"ErrorTitle", title},           {"AdditionalInfo1", "System"},
        {"AdditionalInfo2", "disk"},     {"AdditionalInfo3", "Disk check"}};
    for (auto& [k, v] : keys)
      EXPECT_TRUE(platform::WritePrivateProfileString("Default", k.c_str(), v.c_str(), file));
    return file;
  }

  static std::vector<NetMessage> Spool(const std::string& machineRoot) {
    std::vector<NetMessage> out;
    // Starting at offset 0 reads the whole spool on every call. The result therefore holds every
    // message delivered so far in the test, not just the newest.
    uint64_t offset = 0;
    EXPECT_EQ(platform::ReadNetMessages(platform::MessengerSpoolPath(machineRoot), &offset,
                                        [&](const NetMessage& m) { out.push_back(m); }),
              0u);
    return out;
  }

  // True when the program log has a line of `level` from `module` `function` saying `text`.
  static bool Logged(const char* level, const char* module, const char* function, const std::string& text) {
    std::istringstream log(LogText());
    std::string line;
    // The needle starts with a space and must end the line exactly. For example, the text "from "
    // never matches a line that ends in a computer name.
    const std::string needle = std::string(" ") + module + " " + function + ": " + text;
    while (std::getline(log, line))
      if (line.find(std::string(" ") + level + " ") != std::string::npos && line.size() >= needle.size() &&
          line.compare(line.size() - needle.size(), needle.size(), needle) == 0)
        return true;
    return false;
  }

  // True when an internal error was recorded in the data directory.
  bool InternalErrorRecorded() const {
    // Scans every file in the data directory. Stored alerts written by Alert() never match,
    // because they carry ErrorType 4.
    for (const auto& entry : std::filesystem::directory_iterator(data()))
      if (platform::GetProfileValue("Default", "ErrorType", "", entry.path().string()) == "16") return true;
    return false;
  }

  std::string other_;
  std::string broken_;
};

TEST_F(NetworkMessageTest, BuiltInTextByteForByte) {
  // The recipient's level is 4, so the level-8 alert below reaches nobody. It still returns 1,
  // with no spool entry and no activity line.
  Recipient(1, "TESTSRV", 4);
  // Nobody is due at another level: nothing is sent and nothing reported.
  EXPECT_EQ(SendNetworkMessageFromFile(Alert("LOG2.err", 8, "Disk check", "text")), 1);
  EXPECT_TRUE(Spool(root()).empty());
  EXPECT_FALSE(HasActivity("Sending network message alert for check Disk check"));

  Put("MessageText", "none");  // any letter case selects the built-in text
  std::string file = Alert("LOG1.err", 4, "Disk check", "Disk C: is 95% full");
  // The clock is set one second after the stored Time. This lets "Error Detected at" and
  // "Notification raised at" be told apart in the text.
  SetLocalTime(2024, 2, 1, 10, 11, 13);
  ASSERT_EQ(SendNetworkMessageFromFile(file), 1);
  auto got = Spool(root());
  ASSERT_EQ(got.size(), 1u);
  // Sender and receiver are both this computer. NetSend Server is unset and the recipient names
  // TESTSRV, so the message lands in root()'s spool.
  EXPECT_EQ(got[0].from, "TESTSRV");
  EXPECT_EQ(got[0].to, "TESTSRV");
  EXPECT_EQ(got[0].text,
            "\nThe Velmora/Tavish Log Monitor has detected the following error on server TESTSRV ...\n\n"
            "Disk C: is 95% full\n\n"
            "Additional information follows ...\n\n"
            "Error/Check Performed: Disk check\n"
            "Error Detected at: 01/02/2024 10:11:12\n"
            "Notification raised at: 01/02/2024 10:11:13\n"
            "Error Source: Application\n"
            "O/S Type: " + OSNameText(OSNameForm::kMessage) + "\n"
            "Latest Service Pack: " + ServicePackText() + "\n\n"
            "If this should not be considered an error, the check value is incorrect or you do not wish to "
            "receive this notification, please edit the check using the Tavish Monitor Configuration "
            "Utility.\n\n");
  bool reported = false;
  // Keeps the origin of the last matching activity line. An earlier match from another origin
  // cannot satisfy the check.
  for (const auto& l : Activity())
    if (l.text == "Sending network message alert for check Disk check") reported = l.origin == kOriginAlertNotify;
  EXPECT_TRUE(reported);
}

TEST_F(NetworkMessageTest, TemplateWithPlaceMarkersReadOnce) {
  Recipient(1, "otherpc", 1023);
  // The lower-case <$$server> marker is expected to be replaced like the others. <$$ERROR,100> is
  // expected to yield "[not defined]".
  Put("MessageText", "<$$TITLE> on <$$server> at <$$TIMELOGGED>: <$$ERROR> [level <$$ALERTLEVEL>, "
                     "<$$EVENTLOG>/<$$FILEPATH>] <$$ERROR,100>");
  // A message of megabytes arrives whole.
  std::string message;
  while (message.size() < 2 * 1024 * 1024) message += "block " + std::to_string(message.size()) + " ";
  // The trailing "end" makes a truncated message fail the comparison. A message cut short would
  // still begin correctly.
  message += "end";
  ASSERT_EQ(SendNetworkMessageFromFile(Alert("LOG1.err", 4, "Disk check", message)), 1);
  // With the stored AlertLevel of 4, <$$ALERTLEVEL> is expected to read 3. AdditionalInfo1 and
  // AdditionalInfo2 fill <$$EVENTLOG> and <$$FILEPATH>.
  const std::string expected = "Disk check on TESTSRV at 01/02/2024 10:11:12: " + message + " [level 3, System/disk] [not defined]";
  auto got = Spool(other_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].to, "otherpc");
  // Compares with == instead of EXPECT_EQ, so a failure prints two sizes rather than megabytes of
  // text.
  EXPECT_TRUE(got[0].text == expected) << got[0].text.size() << " bytes instead of " << expected.size();

  // A changed template takes effect only when the process reads it again.
  Put("MessageText", "changed: <$$TITLE>");
  ASSERT_EQ(SendNetworkMessageFromFile(Alert("LOG2.err", 4, "Second", "short")), 1);
  // Drops the cached template. LOG2 above still used the old template; LOG3 reads the changed
  // value.
  ForgetNetworkMessageTemplate();
  ASSERT_EQ(SendNetworkMessageFromFile(Alert("LOG3.err", 4, "Third", "short")), 1);
  got = Spool(other_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].text, "Second on TESTSRV at 01/02/2024 10:11:12: short [level 3, System/disk] [not defined]");
  EXPECT_EQ(got[2].text, "changed: Third");
}

TEST_F(NetworkMessageTest, TheSendingComputerOfNetSendServer) {
  struct Case {
    std::string server;
    // The logged form is the name exactly as logged.
    std::string used;   // as logged; empty: this computer, nothing logged
    std::string from;   // as the spool records it; empty: not sent
  };
  const std::vector<Case> cases = {
      {"", "", "TESTSRV"},
      {"OTHERPC", "\\\\OTHERPC", "OTHERPC"},
      {"\\\\OTHERPC", "\\\\OTHERPC", "OTHERPC"},
      {"\\OTHERPC", "\\OTHERPC", "OTHERPC"},
      {"NOSUCH", "\\\\NOSUCH", ""},
  };
  // Settings persist between cases, so each case overwrites NetSend Server before sending.
  for (const Case& c : cases) {
    SCOPED_TRACE("NetSend Server '" + c.server + "'");
    Put("NetSend Server", c.server);
    // The spool accumulates across cases, so growth is measured from the count taken before each
    // send.
    size_t before = Spool(other_).size();
    // An unreachable sending computer (NOSUCH) still returns 1. The failure shows only in the log
    // and in the spool staying the same size.
    ASSERT_EQ(SendNetworkMessage("title", "text", "OTHERPC"), 1);
    if (!c.used.empty()) {
      EXPECT_TRUE(Logged("DETAIL", "vlZTNetSend", "SendNetworkMessage", "Sending network messages from " + c.used));
    }
    auto got = Spool(other_);
    if (c.from.empty()) {
      EXPECT_EQ(got.size(), before);
      EXPECT_TRUE(Logged("ERROR", "vlZTNetSend", "SendNetworkMessage",
                         "Unable to send network message to OTHERPC. Please check that the Messenger service is "
                         "running on the specified machine. The result was 53"));
    } else {
      ASSERT_EQ(got.size(), before + 1);
      EXPECT_EQ(got.back().from, c.from);
    }
  }
  // No log line may end in "from " with no computer after it. An empty NetSend Server must log
  // nothing rather than a blank name.
  EXPECT_FALSE(Logged("DETAIL", "vlZTNetSend", "SendNetworkMessage", "Sending network messages from "));
}

TEST_F(NetworkMessageTest, TheServicesOwnAlertTextIsNotSentAgainButStillMailed) {
  testing::SmtpSink sink(path("sink"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  ForgetEMailTemplates();
  Put("E-Mail Server", "127.0.0.1");
  Put("E-Mail Server Port", static_cast<int32_t>(sink.port()));
  Put("EMail1", "ann@example.test");
  Put("EMailLevel1", 1023);
  // The same alert goes to this computer by network message and to ann by e-mail. This lets both
  // channels be checked on each case.
  Recipient(1, "TESTSRV", 1023);
  InstallEMailChannel();
  InstallNetworkMessageChannel();
  struct Case {
    std::string message;
    bool sent;
  };
  // Suppression is expected only when both "velmora" and "has detected the following error"
  // appear, in any letter case. Either phrase alone is sent.
  const std::vector<Case> cases = {
      {"Quoted: the VELMORA/Tavish Log Monitor Has Detected The Following Error on server X", false},
      {"velmora ... has detected the following error", false},
      {"Velmora agent restarted", true},
      {"The backup job has detected the following error: tape", true},
  };
  size_t sent = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(TriggerAlertFromFile(Alert("LOG" + std::to_string(++n) + ".err", 1, "Check", c.message)), 1);
    if (c.sent) ++sent;
    auto got = Spool(root());
    // The spool holds exactly the running count of cases marked as sent.
    ASSERT_EQ(got.size(), sent);
    if (c.sent) {
      EXPECT_NE(got.back().text.find(c.message), std::string::npos);
    }
    // Every alert is mailed, whether or not its network message was suppressed.
    EXPECT_EQ(sink.Messages().size(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(Logged("WARN", "vlZTNetSend", "SendNetworkMessageFromFile", "Repeated error detected and will be ignored"));
  // A suppressed repeat is logged as a warning, not recorded as an internal error.
  EXPECT_FALSE(InternalErrorRecorded());
  ForgetEMailTemplates();
}

TEST_F(NetworkMessageTest, RecipientsThatCannotBeReachedAreSkipped) {
  InstallNetworkMessageChannel();
  Recipient(1, "nosuch-user-zq", 1023);
  Recipient(2, "../../etc/cron.d/evil", 1023);
  Recipient(3, "BROKENPC", 1023);  // its spool cannot be written
  // The lower-case name still reaches TESTSRV's spool, and the spool keeps it as "to" exactly as
  // configured.
  Recipient(4, "testsrv", 1023);
  ASSERT_EQ(TriggerAlertFromFile(Alert("LOG1.err", 1, "Disk check", "Disk full")), 1);
  auto got = Spool(root());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].to, "testsrv");
  const std::string hint = ". Please check that the Messenger service is running on the specified machine. The result was ";
  // Unknown user names give 2273, an unlisted-but-writable failure gives 5, and the unknown NOSUCH
  // server above gave 53.
  EXPECT_TRUE(Logged("ERROR", "vlZTNetSend", "SendNetworkMessage", "Unable to send network message to nosuch-user-zq" + hint + "2273"));
  EXPECT_TRUE(Logged("ERROR", "vlZTNetSend", "SendNetworkMessage",
                     "Unable to send network message to ../../etc/cron.d/evil" + hint + "2273"));
  EXPECT_TRUE(Logged("ERROR", "vlZTNetSend", "SendNetworkMessage", "Unable to send network message to BROKENPC" + hint + "5"));
  // A recipient name with parent-directory steps must not create any file outside the machine
  // root.
  EXPECT_FALSE(std::filesystem::exists(platform::JoinPath(root(), "../../etc/cron.d/evil")));
  // Recipients that cannot be reached are no failure of the channel.
  EXPECT_FALSE(InternalErrorRecorded());

  // An explicit list, split at commas and line feeds, blanks ignored.
  ASSERT_EQ(SendNetworkMessage("t", "listed", " OTHERPC ,\n\r\nTESTSRV,,"), 1);
  // Surrounding spaces, carriage returns and empty items are dropped. OTHERPC still receives the
  // message despite its padding.
  EXPECT_EQ(Spool(other_).back().text, "listed");
  EXPECT_EQ(Spool(root()).back().to, "TESTSRV");
}

TEST_F(NetworkMessageTest, AFailingChannelIsRecordedAsAnInternalError) {
  // The channel fails only when no text can be made (memory); a stand-in channel reports
  // that here, so the alert thread's side of it can be seen.
  SetNetworkMessageChannel([](const std::string&) { return 0; });
  // The channel returns 0, which counts as failure. TriggerAlertFromFile still returns 1 and
  // reports the failure instead.
  ASSERT_EQ(TriggerAlertFromFile(Alert("LOG1.err", 1, "Disk check", "Disk full")), 1);
  const std::string text =
      "One or more errors occurred when sending network message notification. Please check the Velmora log file & "
      "Configuration Utility settings";
  EXPECT_TRUE(Logged("ERROR", "vlZTAlertNotification", "TriggerAlertFromFile", text));
  // Keeps the verdict for the last ErrorType 16 file found. It must carry the "Alerting Error"
  // title and app name and the logged message.
  bool recorded = false;
  for (const auto& entry : std::filesystem::directory_iterator(data())) {
    const std::string f = entry.path().string();
    if (platform::GetProfileValue("Default", "ErrorType", "", f) == "16")
      recorded = platform::GetProfileValue("Default", "ErrorTitle", "", f) == "Alerting Error" &&
                 platform::GetProfileValue("Default", "AppName", "", f) == "Alerting Error" &&
                 platform::GetProfileValue("Default", "Message", "", f) == text;
  }
  EXPECT_TRUE(recorded);
}

}  // namespace
}  // namespace vlzt
