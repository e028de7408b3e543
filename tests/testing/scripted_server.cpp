// tests/testing/scripted_server.cpp
#include "tests/testing/scripted_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/testing/peer_process.h"

namespace vlzt::testing {

// Stop runs here as well, but by this point the derived part of the object is already gone, so a
// derived class must call Stop in its own destructor while the members that Serve reads still
// exist.
ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Start(bool ipv6) {
  uint32_t port = 0;
  listener_ = BindLoopback(false, ipv6, &port);
  // When bind or listen fails, no thread starts and port_ stays 0, which is the only sign of
  // failure a caller gets.
  if (listener_ < 0 || ::listen(listener_, 16) != 0) return;
  port_ = port;
  thread_ = std::thread([this] { Run(); });
}

void ScriptedServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

std::string ScriptedServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedServer::Record(const char* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(bytes, count);
}

bool ScriptedServer::SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that would
    // end the whole test process.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ScriptedServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout caps how long Stop waits for the loop to see stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // Connections are served one at a time, so a second client waits in the backlog of 16 until
    // Serve returns.
    Serve(fd);
    ::close(fd);
    // ended_ is raised only after close, so once Ended() equals Connections() every accepted
    // socket is closed.
    ++ended_;
  }
}

}  // namespace vlzt::testing
