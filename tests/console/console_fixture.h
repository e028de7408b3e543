// tests/console/console_fixture.h
// Consoles on loopback for the console link's tests: each listens on a port of its own and
// keeps every message the service pushes to it; one can stop listening, or take connections
// and never read them.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/activity.h"
#include "console/console_link.h"
#include "console/console_registry.h"
#include "console/runtime_activity.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "tests/testing/test_root.h"

namespace vlzt::testing {

// A console listening on 127.0.0.1. Normal consoles read each pushed message to its end; a
// stuck one accepts, with a tiny receive buffer, and never reads.
class TestConsole {
 public:
  explicit TestConsole(bool stuck = false) : stuck_(stuck) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (stuck) {
      int tiny = 1024;
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.get(), 128);
    socklen_t size = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~TestConsole() { StopListening(); }
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  uint32_t port() const { return port_; }

  // Closes the listening port: from now on a connection to it is refused.
  void StopListening() {
    if (!thread_.joinable()) return;
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
    thread_.join();
    listener_.reset();
    held_.clear();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Connections accepted so far.
  int Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  // Waits until `count` messages arrived (or 20 seconds passed); the messages then.
  std::vector<std::string> WaitFor(size_t count, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return messages_.size() >= count; });
    return messages_;
  }
  bool WaitForAccepted(int count, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return accepted_ >= count; });
  }

 private:
  void Run() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      platform::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
      }
      changed_.notify_all();
      if (stuck_) {
        held_.push_back(std::move(c));
        continue;
      }
      std::string message;
      char buffer[65536];
      for (;;) {
        pollfd q{c.get(), POLLIN, 0};
        if (::poll(&q, 1, 10000) <= 0) break;
        ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
      }
      if (message.empty()) continue;  // a connectivity check
      {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
      }
      changed_.notify_all();
    }
  }

  bool stuck_;
  platform::UniqueFd listener_;
  int wake_[2] = {-1, -1};
  uint32_t port_ = 0;
  std::thread thread_;
  std::vector<platform::UniqueFd> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  int accepted_ = 0;
};

// A free loopback port that nothing listens on.
inline uint32_t ClosedPort() {
  platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// The console link installed on a service state of the test's own.
class ConsoleTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    ServiceStateRecord& s = ServiceState();
    s.Home = path("home");
    s.DataDirectory = path("home/data");
    platform::MakeDirectories(s.Home);
    s.ComputerName = "CONSOLETEST";
    s.EnableConsoleSupport = 1;
    s.EnableWebReports = 1;
    ConsoleLinkOptions options;
    options.sendMs = 1000;
    options.stopPauseMs = 0;
    SetConsoleLinkOptions(options);
    InstallConsoleLink();
  }
  void TearDown() override {
    ManageConsoleClient(kConsoleStopLink, "", 0);
    RemoveConsoleLink();
    SetConsoleLinkOptions({});
    platform::ResetClock();
    TestRoot::TearDown();
  }
  std::string Log() const { return ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG")); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
};

}  // namespace vlzt::testing
