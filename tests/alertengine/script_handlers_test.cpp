// The SysLog, SMTP and HTTP script handlers against real peers (rsyslog, aiosmtpd,
// http.server) and a scripted server: what each peer receives, how replies are judged, and
// the message each bad or incomplete file ends with.
#include "alertengine/script_handlers.h"
#include "alertengine/script_file.h"

#include <chrono>

#include "platform/clock.h"
#include "tests/alertengine/alertengine_fixture.h"
#include "tests/testing/http_server.h"
#include "tests/testing/smtp_server.h"
#include "tests/testing/syslog_server.h"

namespace vlzt {
namespace {

using testing::HttpPeer;
using testing::ReadFile;

// The fixture adds nothing; path, Script, LogText, HasActivity, Logged, EngineLogged and
// SetLocalTime all come from AlertEngineTest.
class ScriptHandlersTest : public testing::AlertEngineTest {};

TEST_F(ScriptHandlersTest, SysLogFileReachesTheDaemon) {
  testing::RsyslogServer daemon(path("rsyslog"));
  ASSERT_TRUE(daemon.Started()) << daemon.ServerLog();
  // A fixed local time makes the timestamp in each record, "Mar 05 09:07:03", predictable.
  SetLocalTime(2007, 3, 5, 9, 7, 3);
  std::string port = std::to_string(daemon.port());
  // A comment line, a lowercase key after leading blanks and two text lines that must arrive
  // joined as "DiskFull".
  std::string v4 = Script("v4.tmp", "# SysLog alert\n  zt-server: 127.0.0.1\nZT-Port: " + port + "\nDisk\nFull\n");
  // CRLF line ends, an IPv6 address and a 2000-character text that the record must cut short.
  std::string v6 = Script("v6.tmp", "ZT-Server: ::1\r\nZT-Port: " + port +
                                        "\r\nZT-SysLogFacility: 4\r\nZT-SysLogSeverity: 2\r\nIPv6 " +
                                        std::string(2000, 'x'));
  EXPECT_EQ(AlertEngine_SysLog(v4), 1);
  EXPECT_EQ(AlertEngine_SysLog(v6), 1);
  auto records = daemon.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u) << daemon.ServerLog();
  // The priority is facility times 8 plus severity: the defaults give 14*8+1 = 113, and the IPv6
  // file 4*8+2 = 34.
  EXPECT_EQ(records[0].raw, "<113> Mar 05 09:07:03 TESTSRV DiskFull");
  EXPECT_EQ(records[0].host, "TESTSRV");
  // The whole record, header included, is cut to its first 1023 bytes.
  EXPECT_EQ(records[1].raw, ("<34> Mar 05 09:07:03 TESTSRV IPv6 " + std::string(2000, 'x')).substr(0, 1023));
  EXPECT_TRUE(HasActivity("Processing SysLog file " + v4));
  EXPECT_TRUE(HasActivity("Sending details to the SysLog server 127.0.0.1"));
}

TEST_F(ScriptHandlersTest, SMTPFileReachesTheServer) {
  testing::SmtpSink sink(path("smtp"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  std::string file = Script("mail.tmp", "ZT-Server: 127.0.0.1\nZT-Port: " + std::to_string(sink.port()) +
                                            "\nZT-SendFrom: monitor@example.test\n"
                                            "ZT-SendTo: a@example.test, b@example.test\nZT-Subject: Disk alert\n"
                                            "Disk full on TESTSRV\n\nPlease look\n");
  ASSERT_EQ(AlertEngine_SMTP(file), 1) << LogText();
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].from, "monitor@example.test");
  // The envelope gets each address split at the comma, while the To header keeps the line as
  // written.
  EXPECT_EQ(messages[0].to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
  EXPECT_EQ(messages[0].Header("To"), "a@example.test, b@example.test");
  EXPECT_EQ(messages[0].Header("Subject"), "Disk alert");
  // rfind at position 0 tests only that the body starts with the lines joined by CRLF; the sink
  // may add more after them.
  EXPECT_EQ(messages[0].Body().rfind("Disk full on TESTSRV\r\n\r\nPlease look\r\n", 0), 0u) << messages[0].Body();
  // The two spaces after "Sending" are part of the logged text and must match exactly.
  EXPECT_TRUE(HasActivity("Sending  details to the SMTP server 127.0.0.1"));
}

TEST_F(ScriptHandlersTest, HTTPRequestsAsTheServerReceivesThem) {
  HttpPeer peer(path("http"));
  ASSERT_TRUE(peer.Started()) << peer.ServerLog();
  testing::WriteFile(peer.Root() + "/sms", "STATUS=QUEUED\n");
  std::string head = "ZT-HTTPServer: http://127.0.0.1\nZT-Port: " + std::to_string(peer.port()) + "\n";
  std::string params = "ZT-Param: to=+44 1\nZT-Param: text=disk&full\nZT-Param: x=?\n";
  EXPECT_EQ(AlertEngine_HTTP(Script("post.tmp", head + "ZT-URL: /gateway\n" + params + "ZT-SuccessText: accepted\n")),
            1)
      << LogText();
  // The same parameters sent by GET, judged on result 200 and the text the peer serves from the
  // /sms file.
  EXPECT_EQ(AlertEngine_HTTP(Script("get.tmp", head + "ZT-URL: /sms\nZT-Method: GET\n" + params +
                                                   "ZT-HTTPResult: 200\nZT-SuccessText: QUEUED\n")),
            1)
      << LogText();
  // No parameters and a custom agent, with the method named in lower case.
  EXPECT_EQ(AlertEngine_HTTP(Script("bare.tmp", head + "ZT-URL: /sms\nZT-Method: get\nZT-Agent: probe\n")), 1);

  auto requests = peer.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  const std::string headers =
      "Accept: */*\r\nAccept-Language: en-gb\r\nAccept-Encoding: gzip, deflate\r\nAccept-charset: utf-8\r\n";
  const std::string agent = "User-Agent: Mozilla/4.0 (compatible; Velmora Tavish Monitor)\r\n";
  const std::string host = "Host: 127.0.0.1\r\nContent-type: application/x-www-form-urlencoded\r\n";
  // The body is the parameter string with its leading '&'; its 36 bytes become the Content-Length.
  std::string body = "&to=%2b44%201&text=disk%26full&x=%3f";
  EXPECT_EQ(requests[0], "POST /gateway HTTP/1.1\r\n" + headers + agent + host + "Content-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body);
  // GET puts the parameters after '?' in place of the leading '&', with no Content-Length or body.
  EXPECT_EQ(requests[1], "GET /sms?to=%2b44%201&text=disk%26full&x=%3f HTTP/1.1\r\n" + headers + agent + host +
                             "Connection: Keep-Alive\r\n\r\n");
  // With no parameters no '?' is added, and ZT-Agent replaces the default User-Agent line.
  EXPECT_EQ(requests[2], "GET /sms HTTP/1.1\r\n" + headers + "User-Agent: probe\r\n" + host +
                             "Connection: Keep-Alive\r\n\r\n");
  EXPECT_TRUE(HasActivity("Sending POST request to HTTP server 127.0.0.1"));
  EXPECT_TRUE(HasActivity("Sending GET request (with parameters) to HTTP server 127.0.0.1"));
  EXPECT_TRUE(HasActivity("Sending GET request to HTTP server 127.0.0.1"));
}

TEST_F(ScriptHandlersTest, HTTPRepliesAreJudged) {
  // Each URL path below names the status and text the peer answers with, as the expected log lines
  // show (a 302 path gives "HTTP/1.0 302").
  HttpPeer peer(path("http"), true);
  ASSERT_TRUE(peer.Started()) << peer.ServerLog();
  std::string head = "ZT-HTTPServer: ::1\nZT-Port: " + std::to_string(peer.port()) + "\n";
  struct Case {
    std::string lines;
    int result;
    std::string message;  // the start of the log line, "" for none
  } cases[] = {
      {"ZT-URL: /status/302/moved\nZT-HTTPResult: 200\n", 0,
       "The HTTP alert was sent but the expected HTTP return code (200) was not found in the result: HTTP/1.0 302 "},
      {"ZT-URL: /status/302/moved\nZT-HTTPResult: 302\n", 1, ""},
      {"ZT-URL: /status/200/Result: FAILED to queue\nZT-ErrorText: failed\n", 0,
       "The HTTP alert was sent but the error text was found in the result: HTTP/1.0 200 "},
      {"ZT-URL: /status/200/sent\nZT-SuccessText: queued\n", 0,
       "The HTTP alert was sent but the success text was not found in the result: HTTP/1.0 200 "},
      // The success text is looked for in the whole reply, the body included.
      {"ZT-URL: /status/200/message queued\nZT-SuccessText: queued\n", 1, ""},
      {"ZT-URL: /status/200/OK\nZT-SuccessText: OK\nZT-ErrorText: error\nZT-HTTPResult: 200\n", 1, ""},
  };
  for (const Case& c : cases) {
    // The log length before the call lets only the lines this call adds be checked.
    std::string before = LogText();
    EXPECT_EQ(AlertEngine_HTTP(Script("judge.tmp", head + c.lines)), c.result) << c.lines;
    std::string added = LogText().substr(before.size());
    if (c.message.empty()) {
      // A passing reply must add no ERROR line.
      EXPECT_EQ(added.find(" ERROR "), std::string::npos) << added;
    } else {
      EXPECT_NE(added.find("vlZTAlertEngine AlertEngine_HTTP: " + c.message), std::string::npos) << added;
      // Each failure line ends by quoting the request that was sent.
      EXPECT_NE(added.find(". The original request was POST /status/"), std::string::npos) << added;
    }
  }
}

TEST_F(ScriptHandlersTest, SilentUnknownAndHugeServers) {
  // A 1-second timeout lets the silent server fail fast; the 10-second bound checks the handler
  // did not wait longer.
  SetAlertEngineHTTPTimeout(1);
  testing::ScriptedTcpServer silent(testing::TcpScript{"", false});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AlertEngine_HTTP(Script("silent.tmp", "ZT-HTTPServer: 127.0.0.1\nZT-Port: " +
                                                      std::to_string(silent.port()) + "\nZT-URL: /x\n")),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The quoted request shows its line ends written as the escapes \r\n in the log.
  EXPECT_NE(LogText().find("AlertEngine_HTTP: Unable to access the requested URL /x. The error was Unable to "
                           "retrieve HTTP response due to error -11. The HTTP alert cannot be sent. The original "
                           "request was POST /x HTTP/1.1\\r\\n"),
            std::string::npos)
      << LogText();

  // A host that cannot be resolved fails at connect, on the default port 80.
  EXPECT_EQ(AlertEngine_HTTP(Script("unknown.tmp", "ZT-HTTPServer: no-such-host.invalid\nZT-URL: /x\n")), 0);
  EXPECT_TRUE(EngineLogged("AlertEngine_HTTP",
                           "Unable to connect to the HTTP server no-such-host.invalid on port 80. The HTTP alert could "
                           "not be sent"));

  testing::ScriptedTcpServer huge(
      testing::TcpScript{"HTTP/1.1 200 OK\r\n\r\n" + std::string(1 << 20, 'z') + "queued", true});
  // Result 200 passes because the status line sits inside the judged first bytes.
  EXPECT_EQ(AlertEngine_HTTP(Script("huge.tmp", "ZT-HTTPServer: 127.0.0.1\nZT-Port: " + std::to_string(huge.port()) +
                                                    "\nZT-URL: /x\nZT-HTTPResult: 200\n")),
            1);
  EXPECT_EQ(AlertEngine_HTTP(Script("huge2.tmp", "ZT-HTTPServer: 127.0.0.1\nZT-Port: " + std::to_string(huge.port()) +
                                                     "\nZT-URL: /x\nZT-SuccessText: queued\n")),
            0)
      << "only the first 999 bytes are judged";
}

TEST_F(ScriptHandlersTest, BadAndIncompleteFilesEndWithTheirMessage) {
  std::string garbage;
  // Deterministic noise: byte i is (i*7919) mod 256, so every run sees the same 5000 bytes.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  struct Case {
    // The number picks the handler at the dispatch in the loop below.
    int kind;  // 2 SysLog, 3 SMTP, 4 HTTP
    std::string text;
    std::string function;
    std::string message;
  } cases[] = {
      {2, "ZT-Server: x\nZT-Port: 0\nm", "AlertEngine_SysLog",
       "Invalid port found in Alert Script file. The SysLog alert cannot be sent"},
      {2, "ZT-Server: x\n", "AlertEngine_SysLog",
       "Insufficient data available to send SysLog message - message text was not specified"},
      {2, "message only", "AlertEngine_SysLog",
       "Insufficient data available to send SysLog message - SysLog server name/address was not specified"},
      {2, "ZT-Server: no-such-host.invalid\nm", "vlZTSysLog_Send",
       "Unable to resolve the host name no-such-host.invalid"},
      {3, "ZT-Server: x\nZT-Port: none\nbody", "AlertEngine_HTTP",
       "Invalid port found in Alert Script file. The SMTP alert cannot be sent"},
      {3, "ZT-Server: x\nZT-SendTo: a@b\nZT-SendFrom: c@d\n", "AlertEngine_SMTP",
       "Insufficient data available to send SMTP message - message text was not specified"},
      {3, "ZT-Server: x\nZT-SendFrom: c@d\nbody", "AlertEngine_SMTP",
       "Insufficient data available to send SMTP message - no recipients were specified"},
      {3, "ZT-SendTo: a@b\nZT-SendFrom: c@d\nbody", "AlertEngine_SMTP",
       "Insufficient data available to send SMTP message - SMTP server name/address was not specified"},
      {3, "ZT-Server: x\nZT-SendTo: a@b\nbody", "AlertEngine_SMTP",
       "Insufficient data available to send SMTP message - no sending e-mail address was specified"},
      {4, "ZT-HTTPServer: x\nZT-URL: /\nZT-HTTPResult: many\n", "AlertEngine_HTTP",
       "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent"},
      {4, "ZT-HTTPServer: x\nZT-URL: /\nZT-Port: 99999\n", "AlertEngine_HTTP",
       "Invalid port found in Alert Script file. The HTTP alert cannot be sent"},
      {4, "ZT-HTTPServer: x\nZT-URL: /\nZT-Method: DELETE\n", "AlertEngine_HTTP",
       "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot be sent"},
      {4, "ZT-URL: /\n", "AlertEngine_HTTP",
       "Insufficient data available to send HTTP message - no HTTP Server was specified"},
      {4, "ZT-HTTPServer: x\n", "AlertEngine_HTTP",
       "Insufficient data available to send HTTP message - no URL was specified"},
      {4, garbage, "AlertEngine_HTTP", "Insufficient data available to send HTTP message - no HTTP Server was specified"},
      {3, garbage, "AlertEngine_SMTP",
       "Insufficient data available to send SMTP message - no recipients were specified"},
  };
  for (const Case& c : cases) {
    std::string file = Script("bad.tmp", c.text);
    // Every bad file must make its handler return 0 and log its own ERROR line.
    int result = c.kind == 2 ? AlertEngine_SysLog(file) : c.kind == 3 ? AlertEngine_SMTP(file) : AlertEngine_HTTP(file);
    EXPECT_EQ(result, 0) << c.message;
    // The name-resolution failure is logged by the SysLog sender, so its module differs from the
    // others.
    std::string module = c.function == "vlZTSysLog_Send" ? "vlZTSysLog" : "vlZTAlertEngine";
    EXPECT_TRUE(Logged("ERROR", module, c.function, c.message)) << c.message;
  }

  // A file that does not exist draws the same message from all three handlers.
  std::string missing = path("missing.tmp");
  EXPECT_EQ(AlertEngine_SysLog(missing), 0);
  EXPECT_EQ(AlertEngine_SMTP(missing), 0);
  EXPECT_EQ(AlertEngine_HTTP(missing), 0);
  for (const char* f : {"AlertEngine_SysLog", "AlertEngine_SMTP", "AlertEngine_HTTP"})
    EXPECT_TRUE(EngineLogged(f, "Unable to open the temporary Alert Engine file " + missing + ". The file does not exist"))
        << f;
  // A file too large to read in memory.
  std::string large = Script("large.tmp", "");
  // resize_file makes a file one byte over kScriptFileLimit with no content written, enough to
  // trip the size check.
  std::filesystem::resize_file(large, kScriptFileLimit + 1);
  EXPECT_EQ(AlertEngine_SysLog(large), 0);
  EXPECT_TRUE(EngineLogged("AlertEngine_SysLog", "Insufficient memory available to read inbound file"));
}

}  // namespace
}  // namespace vlzt
