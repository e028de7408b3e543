// Requests per second of the embedded web server for the logon page, a static image, the
// current status page and the recent errors page (50 stored messages), at 50 concurrent
// connections with wrk, against nginx serving a saved copy of the same bytes (one connection
// per request) in the same run; the "Server too busy" answer beyond the worker limit; and the
// descriptors and threads of the process before and after 100 000 requests.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "alerting/stored_messages.h"
#include "monitors/logfile_monitor.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTIP.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "web/page_builders.h"
#include "web/report_pages.h"
#include "web/web_server.h"
#include "web/web_settings.h"

namespace {

using vlzt::platform::Process;
using vlzt::platform::ProcessOptions;

// Equals the MaxWebServerThreads value written in main, so the paired runs stay within the worker
// limit; only the crowd run goes beyond it, with 400 connections.
constexpr int kConnections = 50;
constexpr int kSeconds = 8;
constexpr const char* kLogonTarget = "/ZTLogon.sgp?/LogStatus.htm";
constexpr const char* kImageTarget = "/images/TavishMonitor.jpg";
constexpr const char* kStatusTarget = "/LogStatus.sgp";
constexpr const char* kErrorsTarget = "/LogErrors.sgp";
// Written as MaxStoredMsgs and used as the number of NotifyError calls, so the ring holds exactly
// this many messages when the errors page is fetched.
constexpr int kStoredMessages = 50;

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, which
// RunWrk then reads as zero requests.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Any error while opening or stepping stops the count and returns what was counted so far, so a
// missing directory counts 0. For /proc/self/fd the count includes the descriptor the iterator
// itself holds, but every call counts it, so before and after values still compare.
size_t CountEntries(const char* dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// Descriptors and threads of this process, once they are down to the given counts or 10 s
// have passed.
std::pair<size_t, size_t> SettledCounts(size_t fds, size_t tasks) {
  size_t fdsNow = 0, tasksNow = 0;
  // 100 tries, 100 ms apart, make the 10 s limit. The last counts are returned even when they
  // never came down, and the caller decides whether to print LEAK.
  for (int i = 0; i < 100; ++i) {
    fdsNow = CountEntries("/proc/self/fd");
    tasksNow = CountEntries("/proc/self/task");
    if (fdsNow <= fds && tasksNow <= tasks) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {fdsNow, tasksNow};
}

// Reads the local port a fresh listener was given, then closes it so nginx can bind that port.
// Returns 0 when the listener cannot be opened.
uint32_t FreePort() {
  uint32_t listener = 0;
  if (vlzt::vlZTIP_OpenListener(&listener, 0, 1, "", 0) != 0) return 0;
  uint32_t port = 0;
  vlzt::vlZTIP_GetLocalPort(&listener, &port);
  vlzt::vlZTIP_Close(&listener);
  return port;
}

// The whole response to one GET, or "" on failure.
std::string Fetch(uint32_t port, const std::string& target) {
  uint32_t connection = 0;
  if (vlzt::vlZTIP_Connect(&connection, "127.0.0.1", port, 1, "", 0) != 0) return "";
  // HTTP/1.0 without headers, so the server ends the connection after the answer, and that end is
  // what stops the receive loop below.
  std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
  vlzt::vlZTIP_SendText(&connection, request.c_str(), 1);
  std::string response;
  char buffer[65536];
  for (;;) {
    int32_t count = 0;
    // Any nonzero result from Receive ends the loop. Whatever arrived before it is kept, so a
    // broken answer comes back as a partial response, not "".
    if (vlzt::vlZTIP_Receive(&connection, buffer, sizeof buffer, &count, 10, 0) != 0) break;
    response.append(buffer, static_cast<size_t>(count));
  }
  vlzt::vlZTIP_Close(&connection);
  return response;
}

std::string BodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  // Everything after the first blank line. A failed Fetch ("") or an answer with no header end
  // gives "", so a page that could not be fetched is saved as an empty file.
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// Fields stay 0 when their line is missing from wrk's output. ok only says that wrk reported at
// least one request.
struct WrkResult {
  double rate = 0;
  long requests = 0;
  long non2xx = 0;
  long errors = 0;
  bool ok = false;
};

// Runs wrk with 2 threads, with stdout and stderr sent to one file, and parses its summary. If wrk
// cannot start or Wait does not return 0, the zeroed result comes back with ok false and nothing
// is printed.
WrkResult RunWrk(const std::string& base, uint32_t port, const std::string& target, int connections, int seconds) {
  WrkResult result;
  ProcessOptions options;
  options.stdoutFile = base + "/wrk.out";
  options.stderrFile = base + "/wrk.out";
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  auto wrk = Process::Start("\"/usr/bin/wrk\" -t2 -c" + std::to_string(connections) + " -d" +
                                std::to_string(seconds) + "s --timeout 10s \"" + url + "\"",
                            options);
  // The wait allows the run length plus 60 s, so the wait limit is not the only thing that ends a
  // run.
  if (!wrk || wrk->Wait((seconds + 60) * 1000) != 0) return result;
  std::string out = ReadText(options.stdoutFile);
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) result.rate = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"((\d+) requests in)"))) result.requests = std::stol(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) result.non2xx = std::stol(m[1]);
  // Sums the four socket error kinds. For example, "connect 0, read 3, write 0, timeout 2" gives
  // 5.
  if (std::regex_search(out, m, std::regex(R"(connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
    result.errors = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
  result.ok = result.requests > 0;
  // wrk's own output is printed only when it reported no requests, to show why the run gave
  // nothing.
  if (!result.ok) std::printf("  wrk said:\n%s\n", out.c_str());
  return result;
}

// nginx with a configuration of its own: one folder for everything, loopback only, one
// connection per request.
class Nginx {
 public:
  // The configuration keeps nginx in the foreground (daemon off), so the started process is the
  // master. Under root, "user root" is needed because workers would otherwise take nginx's default
  // unprivileged user and could not read the folder mkdtemp made private. keepalive_timeout 0
  // closes each connection after one answer, and the types block serves .sgp files as text/html.
  bool Start(const std::string& dir, uint32_t port) {
    dir_ = dir;
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off;\nmaster_process on;\nworker_processes 2;\n";
    if (geteuid() == 0) conf << "user root;\n";
    conf << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  keepalive_timeout 0;\n  sendfile on;\n"
         << "  client_body_temp_path " << dir << "/tmp-body;\n  proxy_temp_path " << dir << "/tmp-proxy;\n"
         << "  fastcgi_temp_path " << dir << "/tmp-fastcgi;\n  uwsgi_temp_path " << dir << "/tmp-uwsgi;\n"
         << "  scgi_temp_path " << dir << "/tmp-scgi;\n"
         << "  types { text/html sgp html; image/jpeg jpg; }\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dir << "/www;\n"
         << "  }\n}\n";
    conf.close();
    ProcessOptions options;
    options.stdoutFile = dir + "/nginx.out";
    options.stderrFile = dir + "/nginx.out";
    process_ = Process::Start("\"/usr/sbin/nginx\" -p \"" + dir + "\" -c \"" + dir + "/nginx.conf\" -e \"" + dir +
                                  "/error.log\"",
                              options);
    if (!process_) return false;
    // Polls up to 500 times at 20 ms (10 s) until the logon page answers, stopping early if the
    // master has exited. This relies on main having written ZTLogon.sgp into www before calling
    // Start.
    for (int i = 0; i < 500; ++i) {
      if (!Fetch(port, "/ZTLogon.sgp").empty()) return true;
      if (process_->ExitCode() != vlzt::platform::STILL_ACTIVE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("  nginx did not start: %s %s\n", ReadText(dir + "/nginx.out").c_str(),
                ReadText(dir + "/error.log").c_str());
    return false;
  }
  ~Nginx() {
    if (!process_) return;
    // The negative id sent with SIGKILL addresses the process group of that id, and is used only
    // when the master has not ended within 10 s of SIGTERM.
    kill(process_->Id(), SIGTERM);  // the master stops its workers
    if (process_->Wait(10000) != 0) kill(-process_->Id(), SIGKILL);
  }

 private:
  std::string dir_;
  std::unique_ptr<Process> process_;
};

// The rate of answers that were the page itself (wrk counts every answer).
double PageRate(const WrkResult& r) {
  // Scales wrk's rate by the share of 2xx/3xx answers. For example, a rate of 1000/s with 8000
  // requests of which 2000 were non-2xx gives 750/s.
  return r.requests > 0 ? r.rate * static_cast<double>(r.requests - r.non2xx) / static_cast<double>(r.requests) : 0;
}

void PrintPair(const char* what, const WrkResult& ours, const WrkResult& theirs) {
  // Without nginx the ratios print as 0.00 instead of dividing by zero.
  std::printf("%-22s embedded %9.0f req/s   nginx %9.0f req/s   ratio %.2f (goal >= 0.25)\n", what, ours.rate,
              theirs.rate, theirs.rate > 0 ? ours.rate / theirs.rate : 0.0);
  std::printf("%-22s 200 answers only: embedded %9.0f/s   nginx %9.0f/s   ratio %.2f\n", "", PageRate(ours),
              PageRate(theirs), PageRate(theirs) > 0 ? PageRate(ours) / PageRate(theirs) : 0.0);
  std::printf("%-22s embedded %ld requests, %ld non-2xx, %ld socket errors; nginx %ld requests, %ld non-2xx\n", "",
              ours.requests, ours.non2xx, ours.errors, theirs.requests, theirs.non2xx);
}

}  // namespace

int main() {
  using namespace vlzt;
  char templ[] = "/tmp/vlzt-web-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string base = templ;
  // Set before any registry or logging call, so the monitor's machine root lies inside the
  // temporary folder.
  setenv("VLZT_ROOT", (base + "/root").c_str(), 1);
  vlZTLog_SetLevel(1);

  ServiceStateRecord& s = ServiceState();
  s.Home = base + "/home";
  s.DataDirectory = base + "/home/data";
  s.HTMLTargetDirectory = base + "/home/html";
  s.ImagesDirectory = base + "/home/images";
  for (const std::string* dir : {&s.Home, &s.DataDirectory, &s.HTMLTargetDirectory, &s.ImagesDirectory})
    platform::MakeDirectories(*dir);
  s.ComputerName = "BENCH";
  s.EnableWebReports = 1;
  s.EnableConsoleSupport = 1;
  s.ThreadsReleased.Set();
  {
    std::ofstream image(s.ImagesDirectory + "/TavishMonitor.jpg", std::ios::binary);
    // 12 KiB of a byte pattern. The same file is copied to nginx's folder further down, so both
    // servers send identical bytes.
    for (int i = 0; i < 12 * 1024; ++i) image.put(static_cast<char>(i * 7));
  }
  vlZTREG_WriteNumber(kProductKey, "WebSessionLogon", 3);
  vlZTREG_WriteNumber(kProductKey, "MaxWebServerThreads", 50);
  // The report pages with a full ring of stored messages and full tables of latest matches.
  vlZTREG_WriteNumber(kProductKey, "MaxStoredMsgs", kStoredMessages);
  SetPageBuilders(ReportPageBuilders());
  // Each message goes through the normal alert path, filling the stored messages that the recent
  // errors page lists.
  for (int i = 1; i <= kStoredMessages; ++i) {
    std::string text = "kernel: disk sda reports I/O error at sector " + std::to_string(i * 4096) +
                       " while reading the journal of the data volume; the request was retried";
    NotifyError(4, 1, 0, "Disk errors", "vlZTLogFile", text, nullptr, nullptr, nullptr, 0);
  }
  for (int i = 0; i < 15; ++i)
    AddLatestLogRecord("Disk errors", "kernel: disk sda reports I/O error at sector " + std::to_string(i * 512));
  WebServerOptions options;
  // With any port allowed, the real port is only known from WaitForWebServerPort, and 0 there
  // means the server did not come up.
  options.anyPort = true;
  SetWebServerOptions(options);

  // Taken before the server thread exists, so the final comparison after the stop covers
  // everything the server opened.
  const size_t fdsBefore = CountEntries("/proc/self/fd");
  const size_t tasksBefore = CountEntries("/proc/self/task");
  std::thread server(EmbeddedWebServer);
  const uint32_t port = WaitForWebServerPort(20000);
  // The server thread is aborted and joined before returning, because destroying a joinable
  // std::thread ends the program.
  if (port == 0) {
    std::printf("the embedded web server did not start\n");
    AbortWebServer();
    server.join();
    return 1;
  }

  // nginx serves the very bytes the embedded server sends.
  const std::string www = base + "/nginx/www";
  platform::MakeDirectories(www + "/images");
  // The pages are fetched from the embedded server and saved before nginx starts, because
  // Nginx::Start polls for ZTLogon.sgp to know nginx is up.
  const std::string logonBody = BodyOf(Fetch(port, kLogonTarget));
  {
    std::ofstream page(www + "/ZTLogon.sgp", std::ios::binary);
    page << logonBody;
  }
  std::filesystem::copy_file(s.ImagesDirectory + "/TavishMonitor.jpg", www + "/images/TavishMonitor.jpg");
  const std::string statusBody = BodyOf(Fetch(port, kStatusTarget));
  const std::string errorsBody = BodyOf(Fetch(port, kErrorsTarget));
  for (const auto& [name, body] : {std::pair{"/LogStatus.sgp", &statusBody}, std::pair{"/LogErrors.sgp", &errorsBody}}) {
    std::ofstream page(www + name, std::ios::binary);
    page << *body;
  }
  // These are the temp paths named in nginx.conf, created beforehand in nginx's folder.
  for (const char* tmp : {"/tmp-body", "/tmp-proxy", "/tmp-fastcgi", "/tmp-uwsgi", "/tmp-scgi"})
    platform::MakeDirectories(base + "/nginx" + tmp);
  const uint32_t nginxPort = FreePort();
  auto nginx = std::make_unique<Nginx>();
  bool haveNginx = nginx->Start(base + "/nginx", nginxPort);
  std::printf("web_bench: %d connections, %d s per run, logon page %zu bytes, image %d bytes, status page %zu bytes, "
              "recent errors page %zu bytes (%d stored messages), 2 wrk threads\n",
              kConnections, kSeconds, logonBody.size(), 12 * 1024, statusBody.size(), errorsBody.size(),
              kStoredMessages);
  // A mismatch is only reported, not treated as failure; a missing logon page on nginx's side
  // shows up here as well.
  if (haveNginx && BodyOf(Fetch(nginxPort, kLogonTarget)) != logonBody)
    std::printf("  note: nginx's logon page bytes differ\n");
  // The baseline once everything of the benchmark itself runs (nginx has a thread that waits
  // for it).
  const size_t fdsListening = CountEntries("/proc/self/fd");
  const size_t tasksListening = CountEntries("/proc/self/task");

  // Counts requests to the embedded server only, since only those count toward the 100 000 needed
  // before the leak check.
  long served = 0;
  WrkResult logon = RunWrk(base, port, kLogonTarget, kConnections, kSeconds);
  WrkResult nginxLogon = haveNginx ? RunWrk(base, nginxPort, kLogonTarget, kConnections, kSeconds) : WrkResult{};
  WrkResult image = RunWrk(base, port, kImageTarget, kConnections, kSeconds);
  WrkResult nginxImage = haveNginx ? RunWrk(base, nginxPort, kImageTarget, kConnections, kSeconds) : WrkResult{};
  served += logon.requests + image.requests;
  WrkResult status = RunWrk(base, port, kStatusTarget, kConnections, kSeconds);
  WrkResult nginxStatus = haveNginx ? RunWrk(base, nginxPort, kStatusTarget, kConnections, kSeconds) : WrkResult{};
  WrkResult errors = RunWrk(base, port, kErrorsTarget, kConnections, kSeconds);
  WrkResult nginxErrors = haveNginx ? RunWrk(base, nginxPort, kErrorsTarget, kConnections, kSeconds) : WrkResult{};
  served += status.requests + errors.requests;
  PrintPair("logon page", logon, nginxLogon);
  PrintPair("static image", image, nginxImage);
  PrintPair("status page", status, nginxStatus);
  PrintPair("recent errors page", errors, nginxErrors);

  // Beyond the worker limit (51 workers): the surplus is told the server is too busy.
  WrkResult crowd = RunWrk(base, port, kLogonTarget, 400, 4);
  served += crowd.requests;
  std::printf("400 connections, limit 50: %ld requests, %ld answered \"Server too busy\" (non-2xx), %ld socket errors\n",
              crowd.requests, crowd.non2xx, crowd.errors);

  // At least 100 000 requests in all before the leak count.
  while (served < 100000) {
    WrkResult more = RunWrk(base, port, kImageTarget, kConnections, kSeconds);
    // A run with no requests ends the loop, so a server that stopped answering cannot keep the
    // benchmark running forever.
    if (more.requests == 0) break;
    served += more.requests;
  }
  // Workers end once their clients have gone; give the last ones a moment.
  auto [fdsAfter, tasksAfter] = SettledCounts(fdsListening, tasksListening);
  // LEAK is printed when either count is still above the baseline taken while listening, once
  // SettledCounts has waited up to 10 s.
  std::printf("after %ld requests: descriptors %zu -> %zu, threads %zu -> %zu (listening)%s\n", served, fdsListening,
              fdsAfter, tasksListening, tasksAfter,
              fdsAfter <= fdsListening && tasksAfter <= tasksListening ? "" : "  LEAK");
  AbortWebServer();
  server.join();
  // Resetting the pointer runs ~Nginx, which stops nginx before the counts are compared with those
  // from before the start.
  nginx.reset();
  auto [fdsEnd, tasksEnd] = SettledCounts(fdsBefore, tasksBefore);
  std::printf("after the stop: descriptors %zu -> %zu, threads %zu -> %zu (before the start)%s\n", fdsBefore, fdsEnd,
              tasksBefore, tasksEnd, fdsEnd <= fdsBefore && tasksEnd <= tasksBefore ? "" : "  LEAK");
  // The error_code overload keeps a failed removal from throwing. The exit status is 0 whatever
  // the ratios or leak lines say.
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
