// tests/web/web_fixture.h
// A web server on a free loopback port with its own machine root and folders, and a plain
// socket client that speaks to it byte for byte.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/web_requests.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"
#include "monitors/logfile_monitor.h"
#include "web/page_builders.h"
#include "web/web_server.h"
#include "web/web_settings.h"
#include "web/web_sessions.h"

namespace vlzt::testing {

using Clock = std::chrono::steady_clock;

// Elapsed time from `start` as fractional seconds, for example 1500 ms gives 1.5. Tests compare it
// against lower bounds such as 0.3.
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One client connection to the server on loopback, from `source` (any 127.x.y.z address).
class Client {
 public:
  Client(uint32_t port, const std::string& source = "127.0.0.1", int receiveBuffer = 0) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The receive buffer is set before connecting because its size shapes the window offered
    // during the handshake. Zero or a negative value keeps the system default.
    if (receiveBuffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Binding to `source` makes the server see that address as the peer. The zeroed port lets the
    // kernel choose an ephemeral one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The port arrives as 32 bits, is narrowed to 16 and put in network byte order.
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  bool connected() const { return connected_; }
  // A single send call that reports true only when the whole buffer went out at once. MSG_NOSIGNAL
  // turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
  // process.
  bool Send(const std::string& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes, or until `seconds` pass (`closed` tells).
  std::string ReadAll(double seconds = 20, bool* closed = nullptr) {
    std::string out;
    // The deadline is fixed once, with seconds truncated to whole milliseconds, so the default 20
    // gives 20000 ms.
    auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    if (closed) *closed = false;
    for (;;) {
      // The remaining time is recomputed every round, so poll never waits past the deadline. On
      // timeout the bytes gathered so far are returned and `closed` stays false.
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return out;
      pollfd p{fd_.get(), POLLIN, 0};
      // A poll timeout or error goes back round the loop, where the deadline check ends the wait.
      if (::poll(&p, 1, left) <= 0) continue;
      // Responses can arrive in several pieces, so each read of up to 64 KiB is appended to `out`.
      char buffer[65536];
      ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      // An orderly close (0) and a receive error (negative) both count as the server having
      // closed.
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
  bool connected_ = false;
};

// A response split into its status line, headers and body.
struct Response {
  std::string raw;
  std::string status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The head is everything before the first blank line. When there is no blank line, substr with
  // npos keeps the whole text as head and the body is empty.
  explicit Response(std::string text) : raw(std::move(text)) {
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t line = 0;
    bool first = true;
    // `<=` lets the last line be read even though it has no trailing CRLF. For the head "A\r\nB"
    // (size 4), "A" is read at 0, "B" at 3, and `line` then becomes 6, which ends the loop. An
    // empty head yields an empty status.
    while (line <= head.size()) {
      size_t next = head.find("\r\n", line);
      if (next == std::string::npos) next = head.size();
      std::string text = head.substr(line, next - line);
      // The first line is the status line. Later lines without a colon are dropped, and one space
      // after the colon is skipped, so "Location: x" and "Location:x" both give "x".
      if (first) status = text;
      else if (size_t colon = text.find(':'); colon != std::string::npos)
        headers.emplace_back(text.substr(0, colon), text.substr(colon + 1 + (text.size() > colon + 1 && text[colon + 1] == ' ')));
      first = false;
      line = next + 2;
    }
  }
  // Names are compared case-insensitively and the first match wins. An absent header returns "",
  // the same as an empty value, which is why HasHeader exists.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (platform::EqualsIgnoreCase(key, name)) return value;
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (platform::EqualsIgnoreCase(key, name)) return true;
    return false;
  }
};

// What the page builders of a test were asked for.
struct BuilderCalls {
  // Add locks because builders are called from the server's threads. The four vectors grow
  // together, one entry per call at the same index. Tests read them only after the response has
  // arrived.
  std::mutex mutex;
  std::vector<std::string> pages;       // which builder
  std::vector<std::string> parameters;  // parameters text, where the builder takes one
  std::vector<std::string> cookies;     // cookie text handed to the builder
  // -1 for builders that take no refresh argument.
  std::vector<int> autoRefresh;
  void Add(const std::string& page, const std::string& params, const std::string& cookie, int refresh = -1) {
    std::lock_guard<std::mutex> lock(mutex);
    pages.push_back(page);
    parameters.push_back(params);
    cookies.push_back(cookie);
    autoRefresh.push_back(refresh);
  }
};

// Builders that write a small page naming themselves and record their calls.
inline PageBuilders RecordingBuilders(BuilderCalls& calls) {
  // Builders report 1 for a written page and 0 otherwise, turned from WriteFileAtomically's
  // 0-on-success.
  auto write = [](const std::string& file, const std::string& name) {
    return platform::WriteFileAtomically(file, "<html><body>\n" + name + " page\n</body></html>\n") == 0 ? 1 : 0;
  };
  // Every builder captures `calls` by reference, so TearDown replaces the builders before the
  // fixture, and with it calls_, is destroyed.
  PageBuilders b;
  b.home = [&calls, write](const std::string& file) {
    calls.Add("home", "", "");
    return write(file, "home");
  };
  // Arguments the recording does not need are left unnamed.
  b.recentErrors = [&calls, write](const std::string& file, const std::string&, const std::string& cookie, int32_t) {
    calls.Add("errors", "", cookie);
    return write(file, "errors");
  };
  b.status = [&calls, write](const std::string& file, int refresh, const std::string&, const std::string& cookie,
                             int32_t) {
    calls.Add("status", "", cookie, refresh);
    return write(file, "status");
  };
  b.remoteExec = [&calls, write](const std::string& file, const std::string& params, const std::string&,
                                 const std::string& cookie, int32_t, int32_t) {
    calls.Add("rexec", params, cookie);
    return write(file, "rexec");
  };
  b.remoteExecDisabled = [&calls, write](const std::string& file, const std::string& cookie) {
    calls.Add("rexec-disabled", "", cookie);
    return write(file, "rexec-disabled");
  };
  b.configCheck = [&calls, write](int, const std::string& file, const std::string& params, const std::string&,
                                  const std::string& cookie, int32_t) {
    calls.Add("config", params, cookie);
    return write(file, "config");
  };
  return b;
}

class WebServerTest : public TestRoot {
 protected:
  // Gives each test its own home, data, HTML and image folders under the test root, and enables
  // web reports and console support before any server starts.
  void SetUp() override {
    TestRoot::SetUp();
    ServiceStateRecord& s = ServiceState();
    s.Home = path("home");
    s.DataDirectory = path("home/data");
    s.HTMLTargetDirectory = path("home/html");
    s.ImagesDirectory = path("home/images");
    for (const std::string* dir : {&s.Home, &s.DataDirectory, &s.HTMLTargetDirectory, &s.ImagesDirectory})
      platform::MakeDirectories(*dir);
    s.ComputerName = "WEBTEST";
    s.EnableWebReports = 1;
    s.EnableConsoleSupport = 1;
    s.SendOneOffWarnings = 1;
    // Clears any stop left from earlier use, so the server and monitor loops start running.
    s.StopServerEvent.Reset();
    s.ThreadsReleased.Set();
    WebServerOptions o;
    // Short timeouts keep failing tests quick. anyPort lets the server take a free port, which
    // Start reads back. A 300 ms logon delay unit is the per-failure step the logon tests time.
    o.receiveSeconds = 2;
    o.requestSeconds = 10;
    o.refusalPauseMs = 0;
    o.reinitPauseMs = 50;
    o.workerWaitSeconds = 20;
    o.logonDelayUnitMs = 300;
    o.anyPort = true;
    SetWebServerOptions(o);
    SetPageBuilders(RecordingBuilders(calls_));
    // An empty console handler.
    SetConsoleRequestHandler({});
  }
  // The monitor is stopped first because it sets and resets StopServerEvent. The server is stopped
  // next, builders are dropped before calls_ goes away, and the clock offset is cleared so it does
  // not carry into the next test.
  void TearDown() override {
    StopLogFileMonitor();
    Stop();
    SetPageBuilders({});
    platform::ResetClock();
    TestRoot::TearDown();
  }
  // Read, change, write, so options the caller does not touch keep their current values.
  void Options(const std::function<void(WebServerOptions&)>& change) {
    WebServerOptions o = CurrentWebServerOptions();
    change(o);
    SetWebServerOptions(o);
  }
  // Stores a number under the product key. A failed ASSERT here returns only from this helper, not
  // from the test.
  void Setting(const char* name, int32_t value) { ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, name, value), 0); }
  // The administrator password as the configuration utility stores it.
  void SetAdminPassword(const std::string& password) {
    ASSERT_EQ(vlZTREG_CreateKey(kProductKey), 1);
    ASSERT_EQ(vlHlpSvc1(password, platform::HKEY_LOCAL_MACHINE, kProductKey, "Data2"), 1);
  }
  // The server runs on its own thread. A port of 0 means it never began listening, and the log is
  // printed to show why.
  void Start() {
    server_ = std::thread(EmbeddedWebServer);
    port_ = WaitForWebServerPort(20000);
    ASSERT_NE(port_, 0u) << Log();
  }
  // Stops the server as the service does; the seconds it took.
  double Stop() {
    // Returns 0 without waiting when no server thread is running, so TearDown can call it after a
    // test that already stopped the server or never started it.
    if (!server_.joinable()) return 0;
    auto start = Clock::now();
    AbortWebServer();
    server_.join();
    return SecondsSince(start);
  }
  // One whole exchange from `source`.
  Response Exchange(const std::string& request, const std::string& source = "127.0.0.1") {
    // Each exchange uses a fresh connection and reads until the server closes it or the default 20
    // seconds pass.
    Client client(port_, source);
    EXPECT_TRUE(client.connected());
    client.Send(request);
    return Response(client.ReadAll());
  }
  Response Get(const std::string& target, const std::string& cookie = "", const std::string& source = "127.0.0.1") {
    // A minimal HTTP/1.0 request, with a Cookie line only when one is given.
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    return Exchange(request + "\r\n", source);
  }
  Response Post(const std::string& target, const std::string& body, const std::string& cookie = "",
                const std::string& source = "127.0.0.1") {
    std::string request = "POST " + target + " HTTP/1.0\r\nHost: localhost\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    // Content-Length counts the body's bytes, and the body follows the blank line with no CRLF
    // after it.
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    return Exchange(request, source);
  }
  // "ckVelmoraLogSession=<id>" from a response's Set-Cookie line ("" when none).
  static std::string SessionCookieOf(const Response& r) {
    // The part before the first ';' drops the attributes, so "name=abc; HttpOnly" gives
    // "name=abc". With no Set-Cookie the result is "".
    std::string line = r.Header("Set-Cookie");
    return line.substr(0, line.find(';'));
  }
  std::string Log() const { return ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG")); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Runs the log-file monitor thread with one check on `file`, so that the status page shows
  // its store of latest matches; the thread ends when StopServerEvent is set.
  void StartLogFileMonitor(const std::string& file) {
    // Configures one enabled check of type 3 on `file`, matching lines that contain "error".
    const std::string check = std::string(kProductKey) + "\\LOGS\\Log1";
    ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(check, "Enabled", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(check, "File", file), 0);
    ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Watched file"), 0);
    ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "error"), 0);
    // The thread runs the monitor loop. The caller then polls the monitor's report, up to 400
    // times 25 ms (10 s), until it no longer says the check is not being monitored.
    monitor_ = std::thread([] { VerifyLogFiles(); });
    for (int i = 0; i < 400; ++i) {
      std::ostringstream out;
      VerifyLogFiles(&out);
      if (out.str().find("Not being monitored") == std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "the log-file monitor did not load its check";
  }
  void StopLogFileMonitor() {
    if (!monitor_.joinable()) return;
    // Sets the stop event, waits for the monitor to finish, then clears the event so the server's
    // own stop starts from a clear event.
    ServiceState().StopServerEvent.Set();
    monitor_.join();
    ServiceState().StopServerEvent.Reset();
  }

  BuilderCalls calls_;
  std::thread monitor_;
  std::thread server_;
  // Zero until Start has read back the listening port.
  uint32_t port_ = 0;
};

}  // namespace vlzt::testing
