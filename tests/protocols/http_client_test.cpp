// The HTTP client against Python's http.server (requests as received, byte for byte) and a
// scripted server for long, missing and slow replies; the status line parser.
#include "protocols/http_client.h"

#include <chrono>
#include <sstream>

#include "support/vlZTLog.h"
#include "tests/testing/http_server.h"
#include "tests/testing/peer_process.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using testing::HttpPeer;
using testing::ScriptedTcpServer;
using testing::TcpScript;

// Finds a log line that ends exactly with " vlHTTP <function>: <text>" and also contains " ERROR
// ". Requiring the needle at the end keeps a longer message with the same beginning from matching.
bool Logged(const std::string& function, const std::string& text) {
  std::istringstream log(testing::ReadFile(vlZTLog_CurrentFile()));
  std::string line;
  std::string needle = " vlHTTP " + function + ": " + text;
  while (std::getline(log, line)) {
    size_t at = line.find(needle);
    if (at != std::string::npos && at + needle.size() == line.size() && line.find(" ERROR ") != std::string::npos)
      return true;
  }
  return false;
}

// Sends one request with the default header values and returns 1/0 as the client does.
struct Exchange {
  // result stays 0 when the connection fails, since Send then returns at once with empty texts.
  int result = 0;
  std::string error, reply, request;
};

// The seven empty strings select the client's default header values, which kDefaultHeaders spells
// out. request receives the bytes the client sent. Disconnect must return 1 and reset the
// connection to 0.
Exchange Send(const std::string& host, uint32_t port, int method, const std::string& target,
              const std::string* params, int32_t timeout = 10, size_t replySize = 5000) {
  Exchange e;
  uint32_t connection = 0;
  if (!vlHTTP_ConnectEx(&connection, host, port)) return e;
  e.result = vlHTTP_SendRequestWithTextReturn(&connection, method, host, target, "", "", "", "", "", "", "", params,
                                              e.error, e.reply, replySize, timeout, &e.request);
  EXPECT_EQ(vlHTTP_DisconnectEx(&connection), 1);
  EXPECT_EQ(connection, 0u);
  return e;
}

const std::string kDefaultHeaders =
    "Accept: */*\r\n"
    "Accept-Language: en-gb\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-charset: utf-8\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Velmora Tavish Monitor)\r\n";

class HTTPClientTest : public testing::TestRoot {};

TEST_F(HTTPClientTest, PostAndGetAsTheServerReceivesThem) {
  HttpPeer peer(path("http"));
  ASSERT_TRUE(peer.Started()) << peer.ServerLog();
  // The peer serves this file for the GET to /sms.
  testing::WriteFile(peer.Root() + "/sms", "STATUS=QUEUED\n");

  std::string params = "&a=1&b=2";  // 8 bytes
  Exchange post = Send("127.0.0.1", peer.port(), kHTTPPost, "/gateway", &params);
  ASSERT_EQ(post.result, 1) << post.error;
  Exchange get = Send("127.0.0.1", peer.port(), kHTTPGet, "/sms?to=1&text=x", nullptr);
  ASSERT_EQ(get.result, 1) << get.error;
  Exchange bare = Send("127.0.0.1", peer.port(), kHTTPPost, "/gateway", nullptr);
  ASSERT_EQ(bare.result, 1) << bare.error;

  auto requests = peer.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u) << peer.ServerLog();
  std::string host = "Host: 127.0.0.1\r\nContent-type: application/x-www-form-urlencoded\r\n";
  EXPECT_EQ(requests[0], "POST /gateway HTTP/1.1\r\n" + kDefaultHeaders + host +
                             "Content-Length: 8\r\nConnection: Keep-Alive\r\n\r\n&a=1&b=2");
  EXPECT_EQ(requests[1], "GET /sms?to=1&text=x HTTP/1.1\r\n" + kDefaultHeaders + host +
                             "Connection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(requests[2], "POST /gateway HTTP/1.1\r\n" + kDefaultHeaders + host +
                             "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
  // The request the client reports must match, byte for byte, what the server received.
  EXPECT_EQ(post.request, requests[0]);
  EXPECT_EQ(get.request, requests[1]);

  int32_t code = 0;
  std::string reason;
  EXPECT_EQ(ParseHTTPStatusLine(post.reply, &code, &reason), 1) << post.reply;
  EXPECT_EQ(code, 200);
  EXPECT_EQ(reason, "OK");
  EXPECT_NE(post.reply.find("OK - message accepted"), std::string::npos) << post.reply;
  EXPECT_NE(get.reply.find("STATUS=QUEUED"), std::string::npos) << get.reply;
}

TEST_F(HTTPClientTest, OwnHeaderValuesAndIPv6) {
  HttpPeer peer(path("http6"), true);
  ASSERT_TRUE(peer.Started()) << peer.ServerLog();
  // Both the bare and the bracketed address produce "Host: [::1]" in the expected request.
  for (const char* host : {"::1", "[::1]"}) {
    uint32_t connection = 0;
    ASSERT_EQ(vlHTTP_ConnectEx(&connection, host, peer.port()), 1) << host;
    std::string params = "x=1", error, reply;
    // A line end inside a value must not start a header of its own.
    ASSERT_EQ(vlHTTP_SendRequestWithTextReturn(&connection, kHTTPPost, host, "/p", "text/plain", "de", "latin1",
                                               "identity", "close", "agent\r\nX-Injected: 1", "HTTP/1.0", &params,
                                               error, reply, 5000, 10),
              1)
        << error;
    vlHTTP_DisconnectEx(&connection);
  }
  auto requests = peer.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  // The CR LF inside the user agent becomes two spaces, so "X-Injected: 1" stays inside the
  // User-Agent line. The given values appear in the header order the client always uses.
  const std::string expected =
      "POST /p HTTP/1.0\r\nAccept: */*\r\nAccept-Language: de\r\nAccept-Encoding: identity\r\n"
      "Accept-charset: latin1\r\nUser-Agent: agent  X-Injected: 1\r\nHost: [::1]\r\nContent-type: text/plain\r\n"
      "Content-Length: 3\r\nConnection: close\r\n\r\nx=1";
  EXPECT_EQ(requests[0], expected);
  EXPECT_EQ(requests[1], expected);
}

TEST_F(HTTPClientTest, RepliesAreCutToTheFirst999Bytes) {
  std::string body(1 << 20, 'r');
  ScriptedTcpServer server(TcpScript{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + body, true});
  Exchange e = Send("127.0.0.1", server.port(), kHTTPGet, "/big", nullptr);
  ASSERT_EQ(e.result, 1) << e.error;
  EXPECT_EQ(e.reply.size(), kHTTPReplyLimit);
  // The cut keeps the beginning of the reply, so the status line is still intact.
  EXPECT_EQ(e.reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  Exchange small = Send("127.0.0.1", server.port(), kHTTPGet, "/big", nullptr, 10, 100);
  ASSERT_EQ(small.result, 1) << small.error;
  // A reply size of 100 yields 99 bytes, one less than the size given.
  EXPECT_EQ(small.reply.size(), 99u);
}

TEST_F(HTTPClientTest, FailuresGiveTheirTexts) {
  // A server that takes the request and never answers.
  {
    // The server takes the request and never answers. With timeout 1 the call must fail with error
    // -11 well within 10 seconds.
    ScriptedTcpServer silent(TcpScript{"", false});
    auto start = std::chrono::steady_clock::now();
    Exchange e = Send("127.0.0.1", silent.port(), kHTTPPost, "/x", nullptr, 1);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.error, "Unable to retrieve HTTP response due to error -11");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(Logged("vlHTTP_SendRequestWithTextReturn", e.error));
    // The request did reach the server, so the failure comes from the missing reply.
    EXPECT_NE(silent.Received().find("POST /x HTTP/1.1\r\n"), std::string::npos);
  }
  // No target.
  {
    ScriptedTcpServer server(TcpScript{"HTTP/1.1 200 OK\r\n\r\n", true});
    Exchange e = Send("127.0.0.1", server.port(), kHTTPGet, "", nullptr);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.error, "Unable to retrieve HTML Page. No URL was specified");
    // With an empty target nothing at all is sent to the server.
    EXPECT_EQ(server.Received(), "");
  }
  // Nobody listening, and a name nobody knows.
  uint32_t connection = 0;
  uint32_t closed = testing::FreeLoopbackPort(false);
  EXPECT_EQ(vlHTTP_ConnectEx(&connection, "127.0.0.1", closed), 0);
  // A failed connect leaves the connection at 0.
  EXPECT_EQ(connection, 0u);
  EXPECT_TRUE(Logged("vlHTTP_ConnectEx",
                     "Unable to connect to the HTTP server as a connection to the target server 127.0.0.1 could not "
                     "be established. Error -8"));
  EXPECT_EQ(vlHTTP_ConnectEx(&connection, "no-such-host.invalid", 80), 0);
  EXPECT_TRUE(Logged("vlHTTP_ConnectEx",
                     "Unable to connect to the HTTP server as a connection to the target server no-such-host.invalid "
                     "could not be established. Error -7"));
  // Disconnecting connection 0 returns 0 and logs the error.
  EXPECT_EQ(vlHTTP_DisconnectEx(&connection), 0);
  EXPECT_TRUE(Logged("vlHTTP_DisconnectEx", "Unable to disconnect. No HTTP connection specified"));
}

TEST_F(HTTPClientTest, StatusLines) {
  struct Case {
    std::string reply;
    int result;
    int32_t code;
    std::string reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", 1, 200, "OK"},
      {"HTTP/1.0 302 Found elsewhere\r\n", 1, 302, "Found elsewhere"},
      {"HTTP/1.1 404 Not Found", 1, 404, "Not Found"},
      {"NoSpaceAtAll", 0, -1, ""},
      {"HTTP/1.1 200", 0, -1, ""},  // no space after the code
      {"HTTP/1.1 abc def\r\n", 0, -1, "def"},
      {"HTTP/1.1 000 Zero\r\n", 0, -1, "Zero"},
      {"HTTP/1.1 12345678901234567890123456789 x\r\n", 1, 2147483647, "x"},
      {"", 0, -1, ""},
  };
  for (const Case& c : cases) {
    // code starts at -1, so a row expecting -1 passes whether the parser leaves it untouched or
    // writes -1. The reason is filled even when the result is 0, for example "def" and "Zero". A
    // code of 000 gives result 0. Digits that overflow give 2147483647 with result 1.
    int32_t code = -1;
    std::string reason;
    EXPECT_EQ(ParseHTTPStatusLine(c.reply, &code, &reason), c.result) << c.reply;
    EXPECT_EQ(code, c.code) << c.reply;
    EXPECT_EQ(reason, c.reason) << c.reply;
  }
}

}  // namespace
}  // namespace vlzt
