// The whole service with web reports on: the web server listens on the port of
// vlZTWebServer.ini, answers a browser, and a stop ends it promptly even while a client is
// half-way through a request.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlZTIP.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"
#include "tests/web/web_fixture.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::Client;
using testing::Response;

// Derives directly from TestRoot, so it carries its own teardown, log reader and polling helper.
class WebEndToEnd : public testing::TestRoot {
 protected:
  void TearDown() override {
    testing::RunCommand(testing::BinPath("vlsc") + " stop vlZTEventLog");
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = m ? OpenService(m, "vlZTEventLog", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS st;
    // At most 600 polls of 50 ms, about 30 seconds, for the service to report it has stopped.
    for (int i = 0; s && i < 600 && QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Whatever process id is still reported after the wait is killed, so a stuck service does not
    // outlive the test.
    if (s && QueryServiceStatus(s, &st) && st.dwProcessId) kill(static_cast<pid_t>(st.dwProcessId), SIGKILL);
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
    TestRoot::TearDown();
  }
  std::string Log() { return testing::ReadFile(JoinPath(root(), "log/VLMZT.LOG")); }
  // The loop ends at the deadline; the final call decides the result, so success right at the end
  // still counts.
  bool Until(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }
  // Needs only connect access; it returns 0 when the manager, the service or the status query
  // cannot be reached.
  uint32_t State() {
    SC_HANDLE m = OpenSCManager("", SC_MANAGER_CONNECT);
    SC_HANDLE s = m ? OpenService(m, "vlZTEventLog", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS st;
    uint32_t state = s && QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    if (s) CloseServiceHandle(s);
    if (m) CloseServiceHandle(m);
    return state;
  }
  // webReports goes straight into EnableWebReports, with 1 for the serving test and 0 for the test
  // without a server.
  void Configure(int32_t webReports) {
    for (const char* dir : {"Home", "DataDirectory", "HTMLTargetDirectory", "ImagesDirectory"})
      ASSERT_EQ(vlZTREG_WriteString(kProductKey, dir, path(std::string("home/") + dir)), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "EnableWebReports", webReports), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "WebSessionLogon", 3), 0);
    // Borrows a listening port from vlZTIP, records its number and closes it, so the service can
    // be given a port that was just free.
    uint32_t listener = 0;
    ASSERT_EQ(vlZTIP_OpenListener(&listener, 0, 1, "", 0), 0);
    vlZTIP_GetLocalPort(&listener, &port_);
    vlZTIP_Close(&listener);
    MakeDirectories(path("home/Home"));
    MakeDirectories(path("home/ImagesDirectory"));
    // A tiny file whose exact bytes are compared with the body served for /images/logo.gif.
    testing::WriteFile(path("home/ImagesDirectory/logo.gif"), "GIF89a");
    // The service takes its listening port from this ini file in the home directory.
    ASSERT_TRUE(WritePrivateProfileString("TavishLog", "Port", std::to_string(port_).c_str(),
                                          path("home/Home/vlZTWebServer.ini")));
    std::string out;
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
    // Only the startup is awaited here; the serving test also waits for the listening message, and
    // the other test checks that it never appears.
    ASSERT_TRUE(Until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  }
  uint32_t port_ = 0;
};

TEST_F(WebEndToEnd, ServesPagesAndStopsPromptly) {
  Configure(1);
  ASSERT_TRUE(Until([&] { return Log().find("The web server is now listening") != std::string::npos; })) << Log();
  int32_t recorded = 0;
  // The service records the port it listens on in the registry, which must match the one written
  // to the ini file.
  ASSERT_EQ(vlZTREG_ReadNumber(kProductKey, "HTTPListenPortNo", &recorded), 0);
  EXPECT_EQ(static_cast<uint32_t>(recorded), port_);

  // Each request uses a fresh connection with a bare HTTP/1.0 request line and reads until the
  // server closes.
  auto get = [&](const std::string& target) {
    Client client(port_);
    client.Send("GET " + target + " HTTP/1.0\r\n\r\n");
    return Response(client.ReadAll());
  };
  Response logon = get("/ZTLogon.sgp?/LogStatus.htm");
  EXPECT_EQ(logon.status, "HTTP/1.0 200 0K") << logon.raw << Log();
  // The logon form's action is the page named after the '?' in the request.
  EXPECT_NE(logon.body.find("action=\"/LogStatus.htm\""), std::string::npos);
  EXPECT_EQ(get("/images/logo.gif").body, "GIF89a");

  // A client in the middle of its request does not hold up the stop.
  Client slow(port_);
  // The request line is sent without the closing blank line, so the server is left waiting for the
  // rest of the request.
  slow.Send("GET /ZTLogon.sgp HTTP/1.0\r\n");
  // Another client is still answered while the slow one is pending.
  EXPECT_EQ(get("/ZTLogon.sgp").status, "HTTP/1.0 200 0K");
  auto start = std::chrono::steady_clock::now();
  std::string out;
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " stop vlZTEventLog", &out), 0) << out;
  ASSERT_TRUE(Until([&] { return State() == SERVICE_STOPPED; })) << Log();
  // Measured from just before the stop command until the service reports it has stopped.
  EXPECT_LT(testing::SecondsSince(start), 20.0) << "the slow client's 10-second receive did not hold the stop";
  std::string log = Log();
  // The shutdown message must appear and the timeout message must not, so the web thread ended
  // within the service's own wait.
  EXPECT_NE(log.find("The Web server has been told to shutdown"), std::string::npos) << log;
  EXPECT_EQ(log.find("Timed out waiting for the Web Server thread to terminate"), std::string::npos) << log;
  bool closed = false;
  // An empty read with `closed` set shows that the server dropped the half-sent request without
  // answering.
  EXPECT_EQ(slow.ReadAll(5, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(WebEndToEnd, NoWebServerWhenReportsAreOff) {
  Configure(0);
  // With web reports off nothing listens on the borrowed port, so the connection is expected to
  // fail.
  Client client(port_);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(Log().find("The web server is now listening"), std::string::npos);
}

}  // namespace
}  // namespace vlzt
