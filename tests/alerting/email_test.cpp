// Alert e-mail seen by a real SMTP server: the built-in message byte for byte, templates,
// recipients with servers of their own, failing recipients, the e-mail channel of alert
// delivery, and the delayed e-mail of files marked SMTPDelayed.
#include "alerting/email.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "alerting/alert_notification.h"
#include "alerting/recipients.h"
#include "alerting/stored_messages.h"
#include "platform/profile.h"
#include "tests/alerting/alerting_fixture.h"
#include "tests/testing/smtp_server.h"

namespace vlzt {
namespace {

using testing::ScriptedSmtpServer;
using testing::SinkMessage;
using testing::SmtpScript;
using testing::SmtpSink;

// A loopback port nobody listens on.
uint32_t ClosedPort() {
  // Binds port 0 on the loopback address so the kernel picks a free port. It reads the number back
  // and closes the socket, leaving a port with no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is returned in host byte order.
  return ntohs(a.sin_port);
}

// Each test gets a local SMTP sink set as the default server, with a default sender. Templates are
// forgotten at both start and end because they are read once per process.
class EMailTest : public testing::AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    ForgetEMailTemplates();
    sink_ = std::make_unique<SmtpSink>(path("sink"));
    ASSERT_TRUE(sink_->Started()) << sink_->ServerLog();
    Put("E-Mail Server", "127.0.0.1");
    Put("E-Mail Server Port", static_cast<int32_t>(sink_->port()));
    Put("Sender", "monitor@example.test");
  }
  void TearDown() override {
    ForgetEMailTemplates();
    sink_.reset();
    AlertingTest::TearDown();
  }

  // Text values and numbers are written under the contacts key; both writes expect 0 for success.
  static void Put(const std::string& name, const std::string& value) {
    ASSERT_EQ(vlZTREG_WriteString(kContactsKey, name, value), 0);
  }
  static void Put(const std::string& name, int32_t value) {
    ASSERT_EQ(vlZTREG_WriteNumber(kContactsKey, name, value), 0);
  }
  // Recipient n is stored as EMail<n> and EMailLevel<n>. In these tests a recipient level of 4
  // receives alerts stored with level 4, a level of 2 does not, and 1023 receives levels 1 and 8.
  static void Recipient(int n, const std::string& address, int32_t level) {
    Put("EMail" + std::to_string(n), address);
    Put("EMailLevel" + std::to_string(n), level);
  }

  // A stored message file as the alerting code writes it.
  std::string Alert(const std::string& name, uint32_t level, const std::string& title,
                    const std::string& message, std::map<std::string, std::string> extra = {}) {
    // The file is created in the data directory under the given name, with extra replacing
    // defaults. AdditionalInfo1 "System" is what the EVENTLOG marker gives in the template test.
    std::string file = dataFile(name);
    std::map<std::string, std::string> keys = {
        {"Message", message},           {"MessageSize", std::to_string(message.size())},
        {"ErrorType", "4"},             {"AlertLevel", std::to_string(level)},
        {"AlertAction", "0"},           {"Auto-Response", "0"},
        {"Time", "01/02/2024 10:11:12"}, {"AppName", "Application"},
        {"ErrorTitle", title},          {"AdditionalInfo1", "System"},
        {"AdditionalInfo2", "disk"},     {"AdditionalInfo3", "Disk check"}};
    for (auto& [k, v] : extra) keys[k] = v;
    for (auto& [k, v] : keys)
      EXPECT_TRUE(platform::WritePrivateProfileString("Default", k.c_str(), v.c_str(), file));
    return file;
  }
  static std::string Stored(const std::string& file, const char* key) {
    // Gives "(missing)" for an absent key, which lets tests tell an unset flag from FALSE.
    return platform::GetProfileValue("Default", key, "(missing)", file);
  }

  // True when the program log has a line of `level` from `module` `function` saying `text`.
  static bool Logged(const char* level, const char* module, const char* function,
                     const std::string& text) {
    std::istringstream log(LogText());
    std::string line;
    // A line matches when it holds the level between spaces anywhere and ends with " module
    // function: text".
    const std::string needle = std::string(" ") + module + " " + function + ": " + text;
    while (std::getline(log, line))
      if (line.find(std::string(" ") + level + " ") != std::string::npos && line.size() >= needle.size() &&
          line.compare(line.size() - needle.size(), needle.size(), needle) == 0)
        return true;
    return false;
  }

  std::vector<SinkMessage> Mail() const { return sink_->Messages(); }

  std::unique_ptr<SmtpSink> sink_;
};

std::string Separator() {
  // A dash followed by 47 " -" pairs: 1 + 94 = 95 characters, the separator line of the built-in
  // message.
  std::string s = "-";
  for (int i = 1; i < 48; ++i) s += " -";
  return s;
}

TEST_F(EMailTest, BuiltInMessageByteForByte) {
  Recipient(1, "ann@example.test", 4);
  std::string file = Alert("LOG1.err", 4, "Disk check", "Disk C: is 95% full");
  // The clock is set one second after the stored Time. Month 2, day 1 prints as 01/02/2024, so the
  // raised-at line reads 01/02/2024 10:11:13.
  SetLocalTime(2024, 2, 1, 10, 11, 13);
  ASSERT_EQ(SendEMailMessageFromFile(file), 1);
  auto mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  const SinkMessage& m = mail[0];
  EXPECT_EQ(m.helo, "127.0.0.1");
  EXPECT_EQ(m.from, "monitor@example.test");
  EXPECT_EQ(m.to, std::vector<std::string>{"ann@example.test"});
  const std::string separator = Separator();
  ASSERT_EQ(separator.size(), 95u);
  // The intro's leading line feed travels as a whole line end.
  const std::string body =
      "\r\nThe Velmora/Tavish Log Monitor has detected the following error on server TESTSRV ...\r\n\r\n"
      "Disk C: is 95% full\r\n\r\n" +
      separator +
      "\r\n\r\nAdditional information on this error follow ...\r\n\r\n"
      "Error/Check Being Performed: Disk check\r\n"
      "Error Detected at: 01/02/2024 10:11:12\r\n"
      "Notification (e-mail) raised at: 01/02/2024 10:11:13\r\n"
      "Source of Error: Application\r\n"
      "Server Name: TESTSRV\r\n"
      "O/S Type: " + OSNameText(OSNameForm::kMessage) + "\r\n"
      "Latest Service Pack: " + ServicePackText() + "\r\n\r\n" +
      separator +
      "\r\n\r\nIf this should not be considered an error, the check value is incorrect or you do not "
      "wish to receive this notification, simply edit the check using the Tavish Monitor Configuration "
      "Utility.\r\n\r\n"
      "Thank you for choosing Velmora as your monitoring solution!\r\n"
      "For the very latest information please visit https://www.velmora.example/\r\n\r\n";
  // The recipient's To: line and the built-in subject, which names the server and the title, come
  // before an empty line and the body.
  EXPECT_EQ(m.content, "To: ann@example.test\r\nSubject: * Error detected on Server TESTSRV (Disk check)\r\n\r\n" + body);
  EXPECT_TRUE(HasActivity("Sending e-mail notification for check/alert Disk check"));
  for (const auto& l : Activity()) {
    if (l.text.rfind("Sending e-mail notification", 0) == 0) {
      // Every "Sending e-mail notification" activity line carries origin 12.
      EXPECT_EQ(l.origin, 12);
    }
  }
}

TEST_F(EMailTest, NobodyDueMeansNoTraffic) {
  Recipient(1, "ann@example.test", 2);
  std::string file = Alert("LOG1.err", 4, "Disk check", "text");
  // No recipient is due at level 4, so no mail reaches the sink, yet the call still returns 1.
  EXPECT_EQ(SendEMailMessageFromFile(file), 1);
  EXPECT_TRUE(Mail().empty());
  EXPECT_FALSE(HasActivity("Sending e-mail notification for check/alert Disk check"));
}

TEST_F(EMailTest, OwnServersSendersAndPorts) {
  SmtpSink own(path("own"));
  ASSERT_TRUE(own.Started()) << own.ServerLog();
  // Recipient 1 has no server of its own and uses the default sink. Recipients 2 and 3 use the
  // second sink through their own server and port entries.
  Recipient(1, "ann@example.test", 1023);
  Recipient(2, "bob@example.test", 1023);
  Put("EMailServer2", "127.0.0.1");
  Put("EMailSender2", "bob-alerts@example.test");
  Put("EMailPortNo2", static_cast<int32_t>(own.port()));
  Recipient(3, "<carl@example.test>", 1023);
  Put("EMailServer3", "127.0.0.1");  // no sender: the default one
  Put("EMailPortNo3", static_cast<int32_t>(own.port()));
  std::string file = Alert("LOG1.err", 8, "Disk check", "text");
  ASSERT_EQ(SendEMailMessageFromFile(file), 1);

  auto main = Mail();
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].to, std::vector<std::string>{"ann@example.test"});
  EXPECT_EQ(main[0].from, "monitor@example.test");
  // One exchange per recipient, each with its own RCPT TO and "To: " line.
  auto mine = own.Messages();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].to, std::vector<std::string>{"bob@example.test"});
  EXPECT_EQ(mine[0].from, "bob-alerts@example.test");
  EXPECT_EQ(mine[0].Header("To"), "bob@example.test");
  EXPECT_EQ(mine[1].to, std::vector<std::string>{"carl@example.test"});
  EXPECT_EQ(mine[1].from, "monitor@example.test");
  // The RCPT command takes the address without its angle brackets, while the To: header keeps the
  // address as configured.
  EXPECT_EQ(mine[1].Header("To"), "<carl@example.test>");

  // An empty Sender gives "Velmora/ZT".
  Put("Sender", "");
  // Deleting the Contacts key clears every contact setting, including the Sender just written, so
  // the server and port have to be written again.
  vlZTREG_DeleteSubKey(kProductKey, "Contacts", 0);
  Put("E-Mail Server", "127.0.0.1");
  Put("E-Mail Server Port", static_cast<int32_t>(sink_->port()));
  // SendEMailMessage is called directly with an address, without a stored message file.
  ASSERT_EQ(SendEMailMessage("t", "s", "b", "dora@example.test"), 1);
  EXPECT_EQ(Mail().back().from, "Velmora/ZT");
}

TEST_F(EMailTest, TemplatesWithPlaceMarkersReadOncePerProcess) {
  Recipient(1, "ann@example.test", 4);
  // The template holds a line with a lone dot, which must reach the body unchanged. <$$NOSUCH>
  // becomes [not defined].
  Put("MessageText", "Alert <$$TITLE> on <$$SERVER>: <$$ERROR>\r\n.\r\nLevel <$$ALERTLEVEL> from "
                     "<$$SOURCE> (<$$EVENTLOG>) <$$NOSUCH>");
  // Markers match without regard to case: <$$test> gives the title.
  Put("TitleText", "[<$$SOURCE>] <$$test>");
  std::string file = Alert("LOG1.err", 4, "Disk check", "Disk C: is full");
  ASSERT_EQ(SendEMailMessageFromFile(file), 1);
  ASSERT_EQ(Mail().size(), 1u);
  EXPECT_EQ(Mail()[0].Header("Subject"), "[Application] Disk check");
  // The level 4 of the file prints as 3, EVENTLOG gives AdditionalInfo1, and the body ends with an
  // added empty line.
  EXPECT_EQ(Mail()[0].Body(),
            "Alert Disk check on TESTSRV: Disk C: is full\r\n.\r\nLevel 3 from Application (System) "
            "[not defined]\r\n\r\n");

  // A changed template waits for the next start of the service.
  Put("MessageText", "changed");
  ASSERT_EQ(SendEMailMessageFromFile(file), 1);
  EXPECT_EQ(Mail()[1].Header("Subject"), "[Application] Disk check");

  // Each case holds the texts to store, where null means the value is absent, the subject
  // expected, and whether the built-in body is expected.
  struct Case {
    const char* messageText;  // null: missing
    const char* titleText;
    std::string subject;
    bool builtIn;
  };
  // "none", an empty text and a missing MessageText all give the built-in body and subject,
  // whatever TitleText says. A real template with an empty TitleText gives its own body under the
  // built-in subject.
  const Case cases[] = {
      {"none", "[<$$SOURCE>]", "* Error detected on Server TESTSRV (Disk check)", true},
      {"", "ignored", "* Error detected on Server TESTSRV (Disk check)", true},
      {nullptr, nullptr, "* Error detected on Server TESTSRV (Disk check)", true},
      {"<$$ERROR>", "", "* Error detected on Server TESTSRV (Disk check)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageText ? c.messageText : "(missing)");
    // Deleting Contacts makes the absent values truly absent; the server, port and recipient are
    // then written back.
    vlZTREG_DeleteSubKey(kProductKey, "Contacts", 0);
    Put("E-Mail Server", "127.0.0.1");
    Put("E-Mail Server Port", static_cast<int32_t>(sink_->port()));
    Recipient(1, "ann@example.test", 4);
    if (c.messageText) Put("MessageText", c.messageText);
    if (c.titleText) Put("TitleText", c.titleText);
    // Without this call, the templates read by the first send would still be used.
    ForgetEMailTemplates();
    size_t before = Mail().size();
    ASSERT_EQ(SendEMailMessageFromFile(file), 1);
    auto mail = Mail();
    ASSERT_EQ(mail.size(), before + 1);
    EXPECT_EQ(mail.back().Header("Subject"), c.subject);
    EXPECT_EQ(mail.back().Body().find("Additional information on this error follow") != std::string::npos,
              c.builtIn);
  }
}

TEST_F(EMailTest, NoServerDefined) {
  vlZTREG_DeleteSubKey(kProductKey, "Contacts", 0);
  Recipient(1, "ann@example.test", 4);
  std::string file = Alert("LOG1.err", 4, "Disk check", "text");
  // With no server defined nothing is sent, 0 is returned, and a WARN line names the check.
  EXPECT_EQ(SendEMailMessageFromFile(file), 0);
  EXPECT_TRUE(Logged("WARN", "vlZTAlertNotification", "SendEMailMessage",
                     "Unable to notify SMTP users for test Disk check - no SMTP Server has been defined"));
}

TEST_F(EMailTest, FailingRecipientsDoNotStopTheOthers) {
  SmtpScript silent;
  silent.greeting = "";
  ScriptedSmtpServer never(silent);
  SmtpScript vanishing;
  vanishing.closeInData = true;
  ScriptedSmtpServer closer(vanishing);
  auto own = [](int n, uint32_t port) {
    Put("EMailServer" + std::to_string(n), "127.0.0.1");
    Put("EMailPortNo" + std::to_string(n), static_cast<int32_t>(port));
  };
  // The five recipients fail in four ways: a server that never greets, an address the sink refuses
  // at RCPT TO, a server that closes during DATA, and a port with no listener. Only the last
  // recipient, on the default sink, receives the message.
  Recipient(1, "silent@example.test", 1023);
  own(1, never.port());
  Recipient(2, "Ann Other <ann@example.test>", 1023);  // the real server refuses it
  Recipient(3, "closed@example.test", 1023);
  own(3, closer.port());
  Recipient(4, "nobody@example.test", 1023);
  own(4, ClosedPort());
  Recipient(5, "bob@example.test", 1023);
  // A 2 MiB message, so the closing server drops the connection while the message is being sent.
  std::string file = Alert("LOG1.err", 1, "Disk check", std::string(2 * 1024 * 1024, 'm'));
  auto start = std::chrono::steady_clock::now();
  // One failed recipient is enough for the call to return 0.
  EXPECT_EQ(SendEMailMessageFromFile(file), 0);
  // Bounded by the reply time-out of the silent server and the connect time of the port
  // nobody listens on, not by anything else.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  auto mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].to, std::vector<std::string>{"bob@example.test"});
  // The recipient whose connection closed is not tried a second time.
  EXPECT_EQ(closer.Connections(), 1);
  EXPECT_TRUE(Logged("ERROR", "vlNotify.DLL", "vlZTNotify_SMTPConnect",
                     "Unable to send SMTP message as the connection to the target server 127.0.0.1 "
                     "timed out waiting for an initial response"));
  EXPECT_TRUE(Logged("ERROR", "vlNotify.DLL", "vlZTNotify_SMTPSend",
                     "Unable to send SMTP message. The original request was RCPT TO: <Ann Other <ann@example.test>>"));
}

TEST_F(EMailTest, AlertDeliveryMailsAndRecordsFailures) {
  InstallEMailChannel();
  Recipient(1, "ann@example.test", 4);
  std::string file = Alert("LOG1.err", 4, "Disk check", "text");
  ASSERT_EQ(TriggerAlertFromFile(file), 1);
  ASSERT_EQ(Mail().size(), 1u);
  EXPECT_TRUE(HasActivity("Processing configured e-mail alerts"));
  // Without DelayedSMTPCheckInterval, a successful send leaves SMTPDelayed unset.
  EXPECT_EQ(Stored(file, "SMTPDelayed"), "(missing)");

  // The server is down: the alert's e-mail fails and an internal error is stored.
  Put("E-Mail Server Port", static_cast<int32_t>(ClosedPort()));
  ASSERT_EQ(TriggerAlertFromFile(file), 1);
  EXPECT_TRUE(Logged("ERROR", "vlZTAlertNotification", "TriggerAlertFromFile",
                     "One or more errors occurred when sending e-mail notification. Please check that your "
                     "SMTP server is running, the Tavish Monitor's alert configuration and the Velmora log file"));
  // The internal error is stored as a new message file with ErrorType 16 and the title "Alerting
  // Error". The scan looks for it among all files in the data directory.
  bool recorded = false;
  for (const auto& entry : std::filesystem::directory_iterator(data()))
    if (Stored(entry.path().string(), "ErrorType") == "16" &&
        Stored(entry.path().string(), "ErrorTitle") == "Alerting Error")
      recorded = true;
  EXPECT_TRUE(recorded);
  // Without delayed e-mail configured, nothing is marked.
  EXPECT_EQ(Stored(file, "SMTPDelayed"), "(missing)");
}

TEST_F(EMailTest, AFailedAlertEMailIsMarkedForTheDelayedThread) {
  // A positive interval turns delayed e-mail on, so failed recipients are written back into the
  // alert file.
  Put("DelayedSMTPCheckInterval", 5);
  SmtpScript refusing;
  refusing.rcptReplies = {"550 no such user\r\n"};
  ScriptedSmtpServer refuser(refusing);
  SmtpScript busy;
  busy.rcptReplies = {"451 try again later\r\n"};
  ScriptedSmtpServer later(busy);
  const uint32_t dead = ClosedPort();
  Recipient(1, "ann@example.test", 4);
  Recipient(2, "bob@example.test", 4);
  Put("EMailServer2", "127.0.0.1");
  Put("EMailPortNo2", static_cast<int32_t>(dead));
  Recipient(3, "carl@example.test", 4);  // refused outright: not worth another attempt
  Put("EMailServer3", "127.0.0.1");
  Put("EMailPortNo3", static_cast<int32_t>(refuser.port()));
  Recipient(4, "dora@example.test", 4);
  Put("EMailServer4", "127.0.0.1");
  Put("EMailPortNo4", static_cast<int32_t>(later.port()));
  std::string file = Alert("LOG1.err", 4, "Disk check", "text");
  // One failure makes the result 0, even though the default server delivered the message.
  EXPECT_EQ(SendAlertEMail(file), 0);
  ASSERT_EQ(Mail().size(), 1u);
  EXPECT_EQ(Stored(file, "SMTPDelayed"), "TRUE");
  // Only the recipients that could not connect or got a 4xx reply are owed a retry; the 5xx
  // refusal is not. Entries take the form address~server~sender~port and are joined by commas,
  // with <NONE> as the sender since neither recipient has one of its own.
  const std::string owed = "bob@example.test~127.0.0.1~<NONE>~" + std::to_string(dead) +
                           ",dora@example.test~127.0.0.1~<NONE>~" + std::to_string(later.port());
  EXPECT_EQ(Stored(file, "SMTPDelayedRecipients"), owed);
  // The alert itself is untouched.
  EXPECT_EQ(Stored(file, "Message"), "text");

  // Only refusals: nothing to retry, nothing marked.
  std::string other = Alert("LOG2.err", 2, "Other", "text");
  Recipient(5, "erin@example.test", 2);
  Put("EMailServer5", "127.0.0.1");
  Put("EMailPortNo5", static_cast<int32_t>(refuser.port()));
  // With only a refusal there is nothing to retry, so SMTPDelayed stays unset.
  EXPECT_EQ(SendAlertEMail(other), 0);
  EXPECT_EQ(Stored(other, "SMTPDelayed"), "(missing)");
}

TEST_F(EMailTest, DelayedResend) {
  const uint32_t dead = ClosedPort();
  Recipient(1, "ann@example.test", 4);
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    int result;
    std::vector<std::string> mailedTo;
    std::string flagAfter;
    std::string owedAfter;
  };
  SmtpScript refusing;
  refusing.rcptReplies = {"550 gone\r\n"};
  ScriptedSmtpServer refuser(refusing);
  const std::string deadEntry = "bob@example.test~127.0.0.1~<NONE>~" + std::to_string(dead);
  const std::string refusedEntry = "carl@example.test~127.0.0.1~<NONE>~" + std::to_string(refuser.port());
  // An entry of just an address uses the default server. "true" in lower case with no list sends
  // to every due recipient, as for a fresh alert, then sets FALSE. A list that still fails stays
  // as it was and the result is 0. A partly sent list keeps only the entries that failed. A 5xx
  // refusal is dropped from the list and counts as done.
  const Case cases[] = {
      {"not marked", {}, 1, {}, "(missing)", "(missing)"},
      {"marked FALSE", {{"SMTPDelayed", "FALSE"}}, 1, {}, "FALSE", "(missing)"},
      {"marked by other means", {{"SMTPDelayed", "true"}}, 1, {"ann@example.test"}, "FALSE", "(missing)"},
      {"owed to one", {{"SMTPDelayed", "TRUE"}, {"SMTPDelayedRecipients", "dora@example.test"}}, 1,
       {"dora@example.test"}, "FALSE", "(missing)"},
      {"server still down", {{"SMTPDelayed", "TRUE"}, {"SMTPDelayedRecipients", deadEntry}}, 0, {}, "TRUE",
       deadEntry},
      {"partly sent", {{"SMTPDelayed", "TRUE"}, {"SMTPDelayedRecipients", "dora@example.test," + deadEntry}},
       0, {"dora@example.test"}, "TRUE", deadEntry},
      {"refused now", {{"SMTPDelayed", "TRUE"}, {"SMTPDelayedRecipients", refusedEntry}}, 1, {}, "FALSE",
       "(missing)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, from LOG1.err upward, with the case name as its title.
    std::string file = Alert("LOG" + std::to_string(++n) + ".err", 4, c.name, "text", c.keys);
    size_t before = Mail().size();
    EXPECT_EQ(SendDelayedEMailForFile(file), c.result);
    auto mail = Mail();
    std::vector<std::string> to;
    // The first RCPT address of each new message shows who was mailed.
    for (size_t i = before; i < mail.size(); ++i) to.push_back(mail[i].to.at(0));
    EXPECT_EQ(to, c.mailedTo);
    EXPECT_EQ(Stored(file, "SMTPDelayed"), c.flagAfter);
    EXPECT_EQ(Stored(file, "SMTPDelayedRecipients"), c.owedAfter);
    bool reported = false;
    for (const auto& l : Activity())
      if (l.origin == 19 && l.text == "Sending delayed notification e-mail for the file " + file) reported = true;
    // The origin 19 activity line appears only when the file was fully handled and someone was
    // actually mailed. "partly sent" mails one recipient yet returns 0, so it reports nothing.
    EXPECT_EQ(reported, c.result == 1 && !c.mailedTo.empty());
  }
}

TEST_F(EMailTest, AMessageAcceptedBeforeTheServerDropsAtQuitIsSentOnceAndNotMarked) {
  Put("DelayedSMTPCheckInterval", 5);
  SmtpScript dropping;
  // The server answers the data with 250 and then closes instead of answering QUIT.
  dropping.replies["QUIT"] = SmtpScript::kClose;  // 250 after the data, then gone
  ScriptedSmtpServer server(dropping);
  Put("E-Mail Server Port", static_cast<int32_t>(server.port()));
  Recipient(1, "ann@example.test", 4);

  std::string file = Alert("LOG1.err", 4, "Disk check", "text");
  // Accepted data counts as sent: 1 is returned, the file is not marked, and a WARN line records
  // the unclean end.
  EXPECT_EQ(SendAlertEMail(file), 1);
  EXPECT_EQ(Stored(file, "SMTPDelayed"), "(missing)");
  EXPECT_EQ(server.Data().size(), 1u);
  EXPECT_TRUE(Logged("WARN", "vlZTAlertNotification", "SendEMailMessage",
                     "The SMTP server 127.0.0.1 accepted the message for ann@example.test but did not end the "
                     "exchange cleanly. The message counts as sent"))
      << LogText();

  // A file marked by other means is sent once and cleared, not mailed at every pass.
  std::string marked = Alert("LOG2.err", 4, "Marked", "text", {{"SMTPDelayed", "TRUE"}});
  EXPECT_EQ(SendDelayedEMailForFile(marked), 1);
  EXPECT_EQ(Stored(marked, "SMTPDelayed"), "FALSE");
  // The second pass finds FALSE and mails nothing. That leaves two messages on the server in all:
  // the first alert and one for the marked file.
  EXPECT_EQ(SendDelayedEMailForFile(marked), 1);
  EXPECT_EQ(server.Data().size(), 2u);
}

TEST_F(EMailTest, ADelayedPassGoesOnAfterAFileThatFailsAgain) {
  Recipient(1, "ann@example.test", 4);
  Put("DelayedSMTPCheckInterval", 1);
  const std::string deadEntry = "bob@example.test~127.0.0.1~<NONE>~" + std::to_string(ClosedPort());
  // Failing and good files mixed, in whatever order the directory lists them.
  std::vector<std::string> failing, good;
  for (int n = 1; n <= 10; ++n) {
    std::string name = "LOG" + std::to_string(n) + ".err";
    // Odd-numbered files owe mail to a port with no listener. Even-numbered files are marked with
    // no list, so they go to the due recipient on the default sink.
    if (n % 2)
      failing.push_back(Alert(name, 4, "Fails", "text", {{"SMTPDelayed", "TRUE"}, {"SMTPDelayedRecipients", deadEntry}}));
    else
      good.push_back(Alert(name, 4, "Good " + std::to_string(n), "text", {{"SMTPDelayed", "TRUE"}}));
  }
  ServiceStateRecord& s = ServiceState();
  // The thread is started first and then released through ThreadsReleased. StopServerEvent below
  // ends it, and join waits for that.
  std::thread thread(DelayedAlertNotification);
  s.ThreadsReleased.Set();
  auto allSent = [&] {
    for (const std::string& f : good)
      if (Stored(f, "SMTPDelayed") != "FALSE") return false;
    return true;
  };
  // Polls for up to 30 seconds until every good file reads FALSE.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!allSent() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.StopServerEvent.Set();
  thread.join();
  EXPECT_TRUE(allSent()) << "the first pass sends every good file";
  // There is one mail per good file. The failing files keep both their flag and their list
  // unchanged.
  EXPECT_EQ(Mail().size(), good.size());
  for (const std::string& f : failing) {
    EXPECT_EQ(Stored(f, "SMTPDelayed"), "TRUE") << f;
    EXPECT_EQ(Stored(f, "SMTPDelayedRecipients"), deadEntry) << f;
  }
}

TEST_F(EMailTest, DelayedThreadResendsMarkedFilesUntilStopped) {
  Recipient(1, "ann@example.test", 4);
  Put("DelayedSMTPCheckInterval", 1);
  std::string marked = Alert("LOG1.err", 4, "Marked", "text", {{"SMTPDelayed", "TRUE"}});
  std::string plain = Alert("LOG2.err", 4, "Plain", "text");
  // Other.err is not named like the LOG files, and the thread leaves its TRUE flag alone.
  std::string other = Alert("Other.err", 4, "Not a stored message", "text", {{"SMTPDelayed", "TRUE"}});
  ServiceStateRecord& s = ServiceState();
  std::thread thread(DelayedAlertNotification);
  s.ThreadsReleased.Set();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for up to 60 seconds for the marked file to be cleared.
  while (Stored(marked, "SMTPDelayed") != "FALSE" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.StopServerEvent.Set();
  thread.join();
  EXPECT_EQ(Stored(marked, "SMTPDelayed"), "FALSE");
  EXPECT_EQ(Stored(plain, "SMTPDelayed"), "(missing)");
  EXPECT_EQ(Stored(other, "SMTPDelayed"), "TRUE");
  auto mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].Header("Subject"), "* Error detected on Server TESTSRV (Marked)");
  EXPECT_TRUE(HasActivity("Starting Delayed Notification handler"));
  EXPECT_TRUE(HasActivity("Checking for delayed e-mails"));
  EXPECT_TRUE(Logged("INFO", "vlZTDelayedAlertNotification", "DelayedAlertNotification",
                     "The Tavish Monitor is being shutdown"));
}

TEST_F(EMailTest, DelayedThreadWithoutIntervalEndsAtOnce) {
  Recipient(1, "ann@example.test", 4);
  std::string marked = Alert("LOG1.err", 4, "Marked", "text", {{"SMTPDelayed", "TRUE"}});
  // Both a zero and a negative interval make the thread return by itself.
  for (int32_t interval : {0, -1}) {
    Put("DelayedSMTPCheckInterval", interval);
    ServiceState().ThreadsReleased.Set();
    // Returns by itself; StopServerEvent stays clear.
    DelayedAlertNotification();
    EXPECT_FALSE(ServiceState().StopServerEvent.IsSet());
  }
  // With Contacts deleted no interval is set at all. The thread again returns at once, without the
  // start activity line, leaving the marked file as it was and sending nothing.
  vlZTREG_DeleteSubKey(kProductKey, "Contacts", 0);
  DelayedAlertNotification();
  EXPECT_FALSE(HasActivity("Starting Delayed Notification handler"));
  EXPECT_EQ(Stored(marked, "SMTPDelayed"), "TRUE");
  EXPECT_TRUE(Mail().empty());
}

}  // namespace
}  // namespace vlzt
