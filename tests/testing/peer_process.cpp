// tests/testing/peer_process.cpp
#include "tests/testing/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vlzt::testing {

// Stops any earlier child first, so one object tracks at most one child. argv is copied into
// mutable strings because execv takes char* arguments.
bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  // Opened before fork with O_CLOEXEC. The child's dup2 copies do not carry that flag, so they
  // survive exec while the original descriptor closes. If the open fails, the child keeps this
  // process's output streams.
  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Recorded before fork so the child can tell that this process died before PR_SET_PDEATHSIG took
  // effect. In that case getppid differs and the child exits with 127.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Reaps without blocking. Once the child is reaped, pid_ becomes -1, so later calls return false
  // and Stop does nothing.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void PeerProcess::Stop() {
  // SIGKILL followed by a blocking waitpid ends and reaps the child, so no zombie remains.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // At the deadline done is asked once more, so a condition that came true during the last sleep
    // still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Rereads the file on each poll: a missing, partial or zero number keeps waiting. It returns 0
// early once the peer has exited.
uint32_t WaitForPortFile(const std::string& path, PeerProcess& peer, std::chrono::milliseconds limit) {
  uint32_t port = 0;
  WaitUntil(
      [&] {
        std::ifstream in(path);
        if (in >> port && port != 0) return true;
        port = 0;
        return !peer.Running();
      },
      limit);
  return port;
}

int BindLoopback(bool udp, bool ipv6, uint32_t* port) {
  *port = 0;
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // SO_REUSEADDR is set only for TCP sockets.
  if (!udp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  // The zeroed storage binds port 0, so the kernel picks a free port; getsockname reads that
  // choice back in network byte order.
  if (::bind(fd, address, len) != 0 || ::getsockname(fd, address, &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// The socket is closed again, so the port is free only until another process takes it.
uint32_t FreeLoopbackPort(bool udp, bool ipv6) {
  uint32_t port = 0;
  int fd = BindLoopback(udp, ipv6, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace vlzt::testing
