// The embedded web server on real loopback sockets: start-up settings, the worker limit, the
// access list, responses, request bounds, images, and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "alerting/stored_messages.h"
#include "platform/profile.h"
#include "support/vlZTIP.h"
#include "tests/web/web_fixture.h"
#include "web/page_frame.h"
#include "web/http_request.h"
#include "web/web_access.h"
#include "web/web_responses.h"

namespace vlzt {
namespace {

using testing::Client;
using testing::Clock;
using testing::Response;
using testing::SecondsSince;

class WebServerTest : public testing::WebServerTest {};

uint32_t FreePort() {
  uint32_t listener = 0;
  if (vlZTIP_OpenListener(&listener, 0, 1, "", 0) != 0) return 0;
  uint32_t port = 0;
  vlZTIP_GetLocalPort(&listener, &port);
  vlZTIP_Close(&listener);
  return port;
}

// The port comes from the TavishLog section of vlZTWebServer.ini in the service home. Both a
// missing file and a port of 0 give the default 80, and a real port from the file is used and then
// written to the registry value HTTPListenPortNo.
TEST_F(WebServerTest, ListensOnThePortOfTheIniFileAndRecordsIt) {
  std::string ini = platform::JoinPath(ServiceState().Home, "vlZTWebServer.ini");
  EXPECT_EQ(WebServerPortSetting(), 80u) << "no file";
  ASSERT_TRUE(platform::WritePrivateProfileString("TavishLog", "Port", "0", ini));
  EXPECT_EQ(WebServerPortSetting(), 80u) << "port 0";
  // FreePort opens a listener only to learn a port number that is free now, then closes it, so the
  // ini file can name a port that the server can bind.
  uint32_t port = FreePort();
  ASSERT_NE(port, 0u);
  ASSERT_TRUE(platform::WritePrivateProfileString("TavishLog", "Port", std::to_string(port).c_str(), ini));
  EXPECT_EQ(WebServerPortSetting(), port);

  // Turning anyPort off makes the server use the port from the ini file, which the check of port_
  // below confirms.
  Options([](WebServerOptions& o) { o.anyPort = false; });
  Setting("WebSessionLogon", 3);
  Start();
  EXPECT_EQ(port_, port);
  int32_t recorded = 0;
  // A zero result means the read succeeded, as every other registry call in these tests expects.
  ASSERT_EQ(vlZTREG_ReadNumber(kProductKey, "HTTPListenPortNo", &recorded), 0);
  EXPECT_EQ(static_cast<uint32_t>(recorded), port);
  EXPECT_TRUE(Logged("Monitoring data loaded. The web server is now listening for inbound requests")) << Log();
  Response r = Get("/ZTLogon.sgp");
  EXPECT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw;
}

// Missing, zero and negative values fall back to 50, values from 1 to 255 are kept, and values
// above 255 are cut to 255.
TEST_F(WebServerTest, WorkerLimitIsBroughtIntoRange) {
  struct Case {
    std::optional<int32_t> value;
    int32_t expected;
  } cases[] = {{std::nullopt, 50}, {0, 50}, {-3, 50}, {1, 1}, {255, 255}, {300, 255}};
  Setting("WebSessionLogon", 3);
  for (const Case& c : cases) {
    // The unset case is listed first, so it runs before this loop has written any
    // MaxWebServerThreads value.
    if (c.value) Setting("MaxWebServerThreads", *c.value);
    Start();
    // The failure message prints -1 for the unset case.
    EXPECT_EQ(CurrentWebSettings().maxWorkers, c.expected) << (c.value ? *c.value : -1);
    Stop();
  }
}

TEST_F(WebServerTest, BeyondTheWorkerLimitTheServerIsTooBusy) {
  Setting("WebSessionLogon", 3);
  Setting("MaxWebServerThreads", 1);
  Start();
  // Two workers hold their connections while their requests are incomplete; the third
  // connection, accepted after them, finds no place.
  Client first(port_), second(port_), third(port_);
  ASSERT_TRUE(first.connected() && second.connected() && third.connected());
  // Without the blank line that ends the headers, this request stays incomplete and its worker
  // keeps waiting on the connection.
  first.Send("GET /ZTLogon.sgp HTTP/1.0\r\n");
  second.Send("GET /ZTLogon.sgp HTTP/1.0\r\n");
  // The third request is complete, yet the expectations below want it refused with 500 and the
  // capacity text.
  third.Send("GET /ZTLogon.sgp HTTP/1.0\r\n\r\n");
  Response busy(third.ReadAll());
  EXPECT_EQ(busy.status, "HTTP/1.0 500 Server too busy") << busy.raw;
  EXPECT_NE(busy.body.find("The amount of traffic exceeds the Web server's maximum capacity"), std::string::npos);
  // Finishing the first two requests lets their workers answer normally, which shows that the
  // refusal left them alone.
  first.Send("\r\n");
  second.Send("\r\n");
  EXPECT_EQ(Response(first.ReadAll()).status, "HTTP/1.0 200 0K");
  EXPECT_EQ(Response(second.ReadAll()).status, "HTTP/1.0 200 0K");
  EXPECT_TRUE(Logged("Maximum inbound threads are currently processing. The request from 127.0.0.1 will be rejected"));
}

TEST_F(WebServerTest, AccessListPermitsAddressPrefixes) {
  struct Case {
    std::vector<std::string> entries;
    std::string peer;
    int permitted;
  } cases[] = {
      {{}, "192.168.7.7", 1},
      {{"192.168.1."}, "192.168.1.20", 1},
      {{"192.168.1."}, "192.168.10.1", 0},
      {{"10.0.0.1"}, "10.0.0.15", 1},
      {{"10.0.0.1"}, "10.0.0.2", 0},
      {{"172.16.", "10.1.1.1,127.0.0.1"}, "127.0.0.1", 1},
      {{"FE80::"}, "fe80::1", 1},
  };
  for (const Case& c : cases) {
    // The WebAccess subkey is deleted before each case so that entries from the previous case
    // cannot match.
    vlZTREG_DeleteSubKey(kProductKey, "WebAccess", 0);
    for (size_t i = 0; i < c.entries.size(); ++i)
      ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address" + std::to_string(i + 1), c.entries[i]), 0);
    // The call with 1 and an empty peer is made after each rewrite of the registry and before the
    // check with 0, and once more after the loop.
    CheckWebAccessFromClient(1, "");
    EXPECT_EQ(CheckWebAccessFromClient(0, c.peer), c.permitted) << c.peer;
  }
  CheckWebAccessFromClient(1, "");

  // Through the server: a refused client gets the 403 page and the log line.
  vlZTREG_DeleteSubKey(kProductKey, "WebAccess", 0);
  // Only 10.9. addresses are listed, so the loopback client is refused.
  ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address1", "10.9."), 0);
  Setting("WebSessionLogon", 3);
  Start();
  Response r = Get("/LogStatus.htm");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Access Forbidden") << r.raw;
  EXPECT_NE(r.body.find("You do not have permission to access the requested page."), std::string::npos);
  EXPECT_TRUE(Logged("Access from the client at IP address 127.0.0.1 is forbidden"));
  // No page builder ran for the refused request.
  EXPECT_TRUE(calls_.pages.empty());
}

TEST_F(WebServerTest, LogonModeAndPasswordDecideWhetherTheServerStarts) {
  // A logon needs a password: without one the server stays down and says so once.
  Setting("WebSessionLogon", 1);
  // The thread is joined straight away: without a password, EmbeddedWebServer returns by itself
  // instead of waiting for a stop.
  server_ = std::thread(EmbeddedWebServer);
  server_.join();
  // The port stays 0 because no listener was opened.
  EXPECT_EQ(WaitForWebServerPort(0), 0u);
  EXPECT_TRUE(Logged("No Administrators password was found on the local server, but the login type requires "
                     "authentication. The web server is suspended"));
  // The configuration error is also kept as stored message 1.
  std::string stored = testing::ReadFile(StoredMessagePath(1));
  EXPECT_NE(stored.find("Web Server Configuration Error"), std::string::npos) << stored;

  Setting("WebSessionLogon", 2);
  server_ = std::thread(EmbeddedWebServer);
  server_.join();
  EXPECT_EQ(WaitForWebServerPort(0), 0u);

  // A password longer than the 99 characters kept, or one stored as plain text, is none.
  SetAdminPassword(std::string(100, 'p'));
  server_ = std::thread(EmbeddedWebServer);
  server_.join();
  EXPECT_EQ(WaitForWebServerPort(0), 0u);
  EXPECT_TRUE(Logged("Internal error #3 - insufficient memory to read the requested value from the Registry"));
  // Overwriting Data2 with an unencoded value leaves the server without a usable password again.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Data2", "plain"), 0);
  server_ = std::thread(EmbeddedWebServer);
  server_.join();
  EXPECT_EQ(WaitForWebServerPort(0), 0u);

  // 99 characters are a password.
  SetAdminPassword(std::string(99, 'p'));
  // A Start followed by a Stop shows that the 99-character password lets the server listen.
  Start();
  Stop();

  // Mode 3 needs none.
  Setting("WebSessionLogon", 3);
  Start();
  Response r = Get("/LogStatus.htm");
  EXPECT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw;
}

TEST_F(WebServerTest, ResponsesCarryTheirHeaders) {
  // With a fixed clock, the Date header and the Last-Modified header can be compared with exact
  // text.
  platform::SetClockFixed(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(FormatHTTPDate(), "Sun, 06 Nov 1994 08:49:37 GMT");
  Setting("WebSessionLogon", 3);
  Start();
  Response page = Get("/ZTLogon.sgp");
  EXPECT_EQ(page.status, "HTTP/1.0 200 0K");
  EXPECT_EQ(page.Header("Content-type"), "text/html");
  EXPECT_EQ(page.Header("Server"), "Velmora Tavish Monitor (WEBTEST)");
  EXPECT_EQ(page.Header("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Last-Modified equals Date because the page is built for this request.
  EXPECT_EQ(page.Header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

  // HEAD is refused with 501 and an HTML error page that names the status.
  Response head = Exchange("HEAD /ZTHome.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.status, "HTTP/1.0 501 Not Implemented") << head.raw;
  EXPECT_NE(head.body.find("The HTTP HEAD request is not supported on this web server."), std::string::npos);
  EXPECT_NE(head.body.find("Error: HTTP/1.0 501 (Not Implemented)"), std::string::npos);

  Response missing = Get("/NoSuchPage.htm");
  EXPECT_EQ(missing.status, "HTTP/1.0 404 Page Not Found Error");
}

// An unknown method gets no reply at all; the connection closes only when the one-second receive
// time-out runs out. The 0.9 bound leaves room for timer granularity.
TEST_F(WebServerTest, UnknownMethodGetsNothingAfterTheReceiveTimeOut) {
  Options([](WebServerOptions& o) { o.receiveSeconds = 1; });
  Setting("WebSessionLogon", 3);
  Start();
  Client client(port_);
  client.Send("PUT /ZTHome.htm HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
  auto start = Clock::now();
  bool closed = false;
  // The 15 bounds the wait well above the one-second time-out, so a hang would still end the test.
  std::string reply = client.ReadAll(15, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reply, "");
  EXPECT_GE(SecondsSince(start), 0.9);
}

// The builder writes bare LF line ends. The server sends each one as CRLF, keeps the existing CRLF
// after <body>, and Content-Length counts the bytes after the change.
TEST_F(WebServerTest, PageBytesMatchTheContentLength) {
  // The current builders are copied so that only the status builder is replaced.
  PageBuilders b = CurrentPageBuilders() ? *CurrentPageBuilders() : PageBuilders{};
  const std::string file = "<html>\n\n<body>\r\nline\n\n\n" + std::string(5000, 'x') + "\n</body></html>\n";
  // Returning 1 tells the server that the page file was written.
  b.status = [&](const std::string& path, int, const std::string&, const std::string&, int32_t) {
    return platform::WriteFileAtomically(path, file) == 0 ? 1 : 0;
  };
  SetPageBuilders(b);
  Setting("WebSessionLogon", 3);
  Start();
  Response r = Get("/LogStatus.htm");
  ASSERT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw;
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // The file has eight bare LFs, so the body is eight bytes longer than the file. For example,
  // "<html>\n\n" becomes "<html>\r\n\r\n".
  EXPECT_EQ(r.body, "<html>\r\n\r\n<body>\r\nline\r\n\r\n\r\n" + std::string(5000, 'x') + "\r\n</body></html>\r\n");
  // The page file lives for the request only.
  for (const auto& entry : std::filesystem::directory_iterator(ServiceState().HTMLTargetDirectory))
    EXPECT_EQ(entry.path().extension(), "") << entry.path();
}

TEST_F(WebServerTest, PageSendGivesUpAfterTheRetryLimit) {
  // A connection whose peer never reads: the page stops once the retries are used up.
  Setting("WebSvrIPRetryLimit", 2);
  Setting("WebSvrIPRetryTime", 200);
  const std::string page = ServiceState().HTMLTargetDirectory + "/big.htm";
  std::string line(199, 'p');
  std::string text;
  // The file has 40000 lines of 200 bytes, about 8 MB. That is far more than socket buffers hold,
  // so sends to a peer that never reads must stall.
  for (int i = 0; i < 40000; ++i) text += line + "\n";
  testing::WriteFile(page, text);
  uint32_t listener = 0;
  ASSERT_EQ(vlZTIP_OpenListener(&listener, 0, 1, "", 0), 0);
  ASSERT_EQ(vlZTIP_Listen(&listener), 0);
  uint32_t port = 0;
  vlZTIP_GetLocalPort(&listener, &port);
  Client idle(port, "127.0.0.1", 4096);
  uint32_t connection = 0;
  char peer[100];
  // The connection is accepted here without the server, so SendWebPageToClient is tested alone
  // against the idle client.
  ASSERT_EQ(vlZTIP_Accept(&listener, &connection, peer, 1), 0);
  auto start = Clock::now();
  // A result of 0 is expected when the send gives up.
  EXPECT_EQ(SendWebPageToClient(&connection, page, ""), 0);
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 3 * 0.2) << "three retries, 200 ms apart";
  // The upper bound shows that the send stopped instead of blocking for good.
  EXPECT_LT(seconds, 8.0);
  vlZTIP_Close(&connection);
  vlZTIP_Close(&listener);

  // A file that cannot be read sends nothing and says so.
  EXPECT_EQ(SendWebPageToClient(&connection, page + ".missing", ""), 0);
  EXPECT_TRUE(Logged("Unable to open the file " + page + ".missing"));
}

TEST_F(WebServerTest, PostBodyInASecondPacketAndQueryAndBodyTogether) {
  Setting("WebSessionLogon", 3);
  Start();
  Client client(port_);
  client.Send("POST /ZTConfigCheck.sgp?a=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\n");
  // The pause makes the headers and the body arrive in separate reads, so the server must wait for
  // the three bytes that Content-Length announces.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the body comes as a packet of its own
  client.Send("b=2");
  Response r(client.ReadAll());
  EXPECT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw;
  ASSERT_EQ(calls_.parameters.size(), 1u);
  // The query and the body are joined as query, then "?&", then body, and GetFormField still finds
  // each field.
  EXPECT_EQ(calls_.parameters[0], "a=1?&b=2");
  EXPECT_EQ(GetFormField(calls_.parameters[0], "a"), "1");
  EXPECT_EQ(GetFormField(calls_.parameters[0], "b"), "2");

  // Status page: the auto refresh flag, a case-blind prefix, an encoded equals sign.
  Get("/LogStatus.sgp?AutoRefresh=On");
  // A lower-case name with the longer SGPX suffix still counts as the status page, and without a
  // query the flag is 0.
  Get("/logstatus.SGPX");
  // The encoded %3D is decoded to '=' before the flag is read, so this case gives 1.
  Get("/LogStatus.sgp?AutoRefresh%3DOn");
  ASSERT_EQ(calls_.autoRefresh.size(), 4u);
  EXPECT_EQ(calls_.pages[1], "status");
  EXPECT_EQ(calls_.autoRefresh[1], 1);
  EXPECT_EQ(calls_.pages[2], "status");
  EXPECT_EQ(calls_.autoRefresh[2], 0);
  EXPECT_EQ(calls_.autoRefresh[3], 1);
}

TEST_F(WebServerTest, RequestsAreBoundedInSizeAndTime) {
  Options([](WebServerOptions& o) {
    o.receiveSeconds = 1;
    o.requestSeconds = 2;
  });
  Setting("WebSessionLogon", 3);
  Start();
  // A length that is not a number, or beyond the bound, ends the exchange at once.
  for (const char* length : {"abc", "2000000", "18446744073709551617"}) {
    Client client(port_);
    client.Send(std::string("POST /ZTConfigCheck.sgp HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\nb=2");
    auto start = Clock::now();
    bool closed = false;
    EXPECT_EQ(client.ReadAll(10, &closed), "") << length;
    EXPECT_TRUE(closed);
    // The close comes well before the one-second receive time-out, so the refusal is immediate.
    EXPECT_LT(SecondsSince(start), 0.9) << "no wait for a time-out";
  }
  // More than 1 MiB without an end.
  {
    Client client(port_);
    // 1,100,000 bytes with no line end is more than 1 MiB (1,048,576).
    client.Send("GET /" + std::string(1100000, 'a'));
    bool closed = false;
    EXPECT_EQ(client.ReadAll(10, &closed), "");
    EXPECT_TRUE(closed);
  }
  // A request that trickles in, a byte within every receive time-out, ends after 2 s in all.
  {
    Client client(port_);
    auto start = Clock::now();
    const std::string request = "GET /ZTLogon.sgp HTTP/1.0\r\nX-Slow: ";
    bool closed = false;
    // A byte every 250 ms stays inside the one-second receive time-out, so only the two-second
    // bound on the whole request can end the exchange. All 40 bytes would take 10 s.
    for (size_t i = 0; i < 40 && !closed; ++i) {
      client.Send(std::string(1, request[i % request.size()]));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the client's own pace
      char c;
      // This non-blocking peek reports an orderly close as 0 and a reset as an error other than
      // EAGAIN or EWOULDBLOCK; those two errors mean the connection is still open.
      ssize_t n = ::recv(client.fd(), &c, 1, MSG_DONTWAIT);
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    EXPECT_TRUE(closed);
    // The four-second bound allows for the two-second limit plus the last sleep and scheduling.
    EXPECT_LT(SecondsSince(start), 4.0);
  }
  // None of these requests reached a page builder.
  EXPECT_TRUE(calls_.pages.empty());
}

TEST_F(WebServerTest, ImagesComeOnlyFromTheImagesDirectory) {
  testing::WriteFile(ServiceState().ImagesDirectory + "/logo.gif", "GIF89a-bytes");
  platform::MakeDirectories(ServiceState().ImagesDirectory + "/sub");
  testing::WriteFile(ServiceState().ImagesDirectory + "/sub/inner.gif", "inner");
  testing::WriteFile(ServiceState().Home + "/secret.txt", "do not send");
  // Mode 1 with a password protects the pages, but the image below is still served.
  Setting("WebSessionLogon", 1);
  SetAdminPassword("pw");
  Start();

  Response image = Get("/images/logo.gif");  // no logon needed for images
  EXPECT_EQ(image.status, "HTTP/1.0 200 OK") << image.raw;
  EXPECT_EQ(image.Header("Content-Type"), "image/gif");
  EXPECT_EQ(image.body, "GIF89a-bytes");

  // A parent reference, plain or encoded, a subdirectory, an encoded slash, a NUL, an empty name,
  // the bare directory and a doubled slash all get 404. Neither the secret file nor the file in
  // the subdirectory leaks.
  for (const char* target : {"/images/../secret.txt", "/images/%2e%2e/secret.txt", "/images/sub/inner.gif",
                             "/images/..%2Fsecret.txt", "/images/logo.gif%00.txt", "/images/", "/images",
                             "/images//etc/passwd"}) {
    Response r = Get(target);
    EXPECT_EQ(r.status, "HTTP/1.0 404 Page Not Found Error") << target << "\n" << r.raw;
    EXPECT_EQ(r.raw.find("do not send"), std::string::npos);
    EXPECT_EQ(r.raw.find("inner"), std::string::npos);
  }
  // Only the plain ../ case is checked for its log line.
  EXPECT_TRUE(Logged("The image requested by 127.0.0.1 is refused because its name leaves the images directory: "
                     "../secret.txt"))
      << Log();
}

TEST_F(WebServerTest, OutsideTextsAreEscapedInPagesAndHeaders) {
  Setting("WebSessionLogon", 1);
  SetAdminPassword("pw");
  Start();
  // The page to return to is written into the logon form as text, never as markup.
  Response logon = Get("/ZTLogon.sgp?/LogErrors.htm?x=%22%3E%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(logon.status, "HTTP/1.0 200 0K");
  EXPECT_EQ(logon.body.find("<script>"), std::string::npos) << logon.body;
  EXPECT_NE(logon.body.find("action=\"/LogErrors.htm?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""),
            std::string::npos)
      << logon.body;
  // The form never posts the password to another server.
  for (const char* target : {"/ZTLogon.sgp?//evil.example/steal", "/ZTLogon.sgp?http://evil.example/"}) {
    Response r = Get(target);
    EXPECT_NE(r.body.find("action=\"\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("evil.example"), std::string::npos);
  }
  // Line ends and blanks in what is sent back in the Location line stay encoded.
  Response redirect = Post("/LogErrors.htm", "note=%0D%0ASet-Cookie:%20evil=1%09x&btnLogon=x");
  EXPECT_EQ(redirect.status, "HTTP/1.0 302 Redirect") << redirect.raw;
  EXPECT_EQ(redirect.raw.find("\r\nSet-Cookie: evil"), std::string::npos) << redirect.raw;
  EXPECT_EQ(redirect.Header("Location"), "ZTLogon.sgp?/LogErrors.htm?note=%0D%0ASet-Cookie:%20evil=1%09x&btnLogon=x");
  // The error page writes the reason as text.
  std::string body = ErrorPageBody(404, "<b>x</b>", "detail");
  EXPECT_NE(body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
}

TEST_F(WebServerTest, StopEndsASlowRequestAtOnce) {
  Options([](WebServerOptions& o) {
    // The 30-second receive time-out is far longer than the stop is allowed to take below.
    o.receiveSeconds = 30;
    o.requestSeconds = 60;
  });
  Setting("WebSessionLogon", 3);
  Start();
  Client slow(port_);
  slow.Send("GET /ZTLogon.sgp HTTP/1.0\r\n");
  // A whole request on another connection: once it is answered, the slow one (accepted before
  // it) has its worker.
  EXPECT_EQ(Get("/ZTLogon.sgp").status, "HTTP/1.0 200 0K");
  // Stop returns the seconds it took.
  double seconds = Stop();
  EXPECT_LT(seconds, 10.0) << "the stop did not wait for the 30-second receive";
  bool closed = false;
  // The slow connection is closed without any reply.
  EXPECT_EQ(slow.ReadAll(5, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Logged("The Web server has been told to shutdown"));
  EXPECT_EQ(WaitForWebServerPort(0), 0u);
  // The stored listener handle is cleared once the server has stopped.
  EXPECT_EQ(ServiceState().WebListener.load(), 0u);
}

TEST_F(WebServerTest, AbortBeforeTheListenerOpensStillEndsTheServer) {
  Setting("WebSessionLogon", 3);
  // Resetting ThreadsReleased holds the new server thread at its start gate.
  ServiceState().ThreadsReleased.Reset();
  server_ = std::thread(EmbeddedWebServer);
  // The abort is requested before the gate opens, so the server must notice it when it is
  // released, before any listener exists.
  AbortWebServer();  // the server is still at its start gate
  ServiceState().ThreadsReleased.Set();
  auto start = Clock::now();
  server_.join();
  // The join ending within ten seconds shows that the early abort was seen.
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_TRUE(Logged("The Web server has been told to shutdown"));
}

TEST_F(WebServerTest, ConsoleMessagesGoToTheConsoleLink) {
  Setting("WebSessionLogon", 3);
  // Without the console link a console message is refused.
  Start();
  Client early(port_);
  // Text that begins with "CSL##" is taken as a console message, which with no handler set is
  // refused and the connection closed.
  early.Send("CSL##16##5##3000");
  bool closed = false;
  EXPECT_EQ(early.ReadAll(10, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Logged("The Tavish Monitor is not accepting console message requests. The inbound request from "
                     "127.0.0.1 will be ignored"));
  Stop();

  std::mutex mutex;
  std::vector<std::string> served;
  int started = 0, stopping = 0;
  ConsoleRequestHandler handler;
  // The handler reports a message as complete once 16 characters have arrived. "CSL##16##5##3000"
  // is exactly 16 characters.
  handler.isComplete = [](std::string_view text) { return text.size() >= 16 ? 1 : 0; };
  handler.serve = [&](uint32_t* connection, const std::string& message, const std::string& peer, int permitted) {
    std::lock_guard<std::mutex> lock(mutex);
    served.push_back(message + "|" + peer + "|" + std::to_string(permitted));
    vlZTIP_SendText(connection, "CSL##12##0##ok", 0);
  };
  handler.webServerStarted = [&] { ++started; };
  handler.webServerStopping = [&] { ++stopping; };
  SetConsoleRequestHandler(handler);
  Start();
  Client client(port_);
  // These first 9 characters are incomplete, so the server must keep reading until the rest
  // arrives 100 ms later.
  client.Send("CSL##16##");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.Send("5##3000");
  // The reply is the text that serve wrote on the connection.
  EXPECT_EQ(client.ReadAll(), "CSL##12##0##ok");
  Stop();
  ASSERT_EQ(served.size(), 1u);
  // serve got the whole message, the peer address and a permitted flag of 1.
  EXPECT_EQ(served[0], "CSL##16##5##3000|127.0.0.1|1");
  // One Start and one Stop call each notification exactly once.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopping, 1);
  // The handler is cleared so that later tests run without it.
  SetConsoleRequestHandler({});
}

TEST_F(WebServerTest, ManyClientsAtOnce) {
  Setting("WebSessionLogon", 3);
  Setting("MaxWebServerThreads", 255);
  Start();
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      std::string cookie;
      for (int i = 0; i < 20; ++i) {
        // Even rounds fetch the logon page with a per-thread return path, and odd rounds fetch the
        // status page with the cookie. The first status request, at i == 1, goes without a cookie,
        // and its response supplies the cookie for the later ones.
        Response r = i % 2 ? Get("/LogStatus.htm", cookie) : Get("/ZTLogon.sgp?/LogErrors.htm?t=" + std::to_string(t));
        if (r.status == "HTTP/1.0 200 0K" && r.Header("Content-Length") == std::to_string(r.body.size())) ++good;
        if (i == 1) cookie = SessionCookieOf(r);
      }
    });
  }
  for (std::thread& c : clients) c.join();
  // 8 threads times 20 requests gives 160, so every response must be 200 with a matching
  // Content-Length.
  EXPECT_EQ(good.load(), 160);
  // Every page file was removed after its request.
  for (const auto& entry : std::filesystem::directory_iterator(ServiceState().HTMLTargetDirectory))
    EXPECT_EQ(entry.path().extension(), "") << entry.path();
}

TEST_F(WebServerTest, PrepareRemoteExecDirectoryClearsLeftovers) {
  const std::string dir = path("target");
  // The first call creates the RemoteExec directory that the files below are written into.
  ASSERT_EQ(PrepareRemoteExecDirectory(dir), 1);
  for (const char* name : {"RE_LOG_1_2.bat", "9.out", "9.err", "X.BAT", "keep.txt"})
    testing::WriteFile(dir + "/RemoteExec/" + name, "x");
  ASSERT_EQ(PrepareRemoteExecDirectory(dir), 1);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/RemoteExec"))
    left.push_back(entry.path().filename().string());
  // The .bat files, whatever the case of the extension, and the .out and .err files are removed;
  // keep.txt is left.
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace vlzt
