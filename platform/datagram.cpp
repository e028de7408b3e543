// platform/datagram.cpp
#include "platform/datagram.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host_lookup.h"

namespace vlzt::platform {
namespace {

std::string TrimHost(const std::string& host) {
  std::string_view text(host);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

}  // namespace

int ResolveDatagramHost(const std::string& host, uint32_t port, uint32_t timeoutMs,
                        std::vector<NetAddress>& out) {
  out.clear();
  std::vector<HostAddress> found;
  HostLookup rc = LookUpHost(TrimHost(host), port, SOCK_DGRAM,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), found);
  if (rc == HostLookup::kNoMemory) return kResolveNoMemory;
  if (rc != HostLookup::kFound) return kResolveUnknown;
  for (const HostAddress& a : found) {
    NetAddress address;
    std::memcpy(address.bytes.data(), &a.storage, a.length);
    address.length = a.length;
    address.family = a.family;
    out.push_back(address);
  }
  return kResolveOk;
}

DatagramSocket::~DatagramSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int DatagramSocket::Open(int family) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd_ >= 0 ? 0 : errno;
}

int DatagramSocket::SendTo(const NetAddress& to, std::string_view data) const {
  if (fd_ < 0) return EBADF;
  if (to.length == 0 || to.length > sizeof(sockaddr_storage)) return EINVAL;
  sockaddr_storage address{};
  std::memcpy(&address, to.bytes.data(), to.length);
  ssize_t n;
  do {
    n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(to.length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  return static_cast<size_t>(n) == data.size() ? 0 : EMSGSIZE;
}

}  // namespace vlzt::platform
