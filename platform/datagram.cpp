// platform/datagram.cpp
#include "platform/datagram.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vlzt::platform {
namespace {

// Appends without clearing; only IPv4 and IPv6 entries that fit in the 128-byte NetAddress are
// kept.
void CopyAddresses(const addrinfo* list, std::vector<NetAddress>& out) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    if (ai->ai_addrlen > sizeof(NetAddress::bytes)) continue;
    NetAddress address;
    std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    address.family = ai->ai_family;
    out.push_back(address);
  }
}

// A look-up the caller may stop waiting for; the look-up thread owns its half.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int rc = EAI_FAIL;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result != nullptr) ::freeaddrinfo(result);
  }
};

std::string TrimHost(const std::string& host) {
  std::string_view text(host);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Blanks go first, then one pair of brackets: " [::1] " becomes "::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

}  // namespace

int ResolveDatagramHost(const std::string& host, uint32_t port, uint32_t timeoutMs,
                        std::vector<NetAddress>& out) {
  out.clear();
  const std::string name = TrimHost(host);
  // A name with a NUL in it would be looked up as its first part only.
  if (name.empty() || name.find('\0') != std::string::npos || port > 65535) return kResolveUnknown;
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // The first attempt takes only literal addresses; EAI_NONAME means the text is not one, so a
  // name look-up follows.
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
  if (rc == 0) {
    CopyAddresses(list, out);
    ::freeaddrinfo(list);
    // A list with no usable IPv4 or IPv6 entry counts as unknown.
    return out.empty() ? kResolveUnknown : kResolveOk;
  }
  if (rc != EAI_NONAME) return rc == EAI_MEMORY ? kResolveNoMemory : kResolveUnknown;

  // A name: getaddrinfo takes no time limit, so it runs on a thread of its own that is left
  // to finish in the background when the time runs out first.
  auto lookup = std::make_shared<Lookup>();
  // Dropping AI_NUMERICHOST lets the second call resolve names.
  hints.ai_flags = AI_NUMERICSERV;
  try {
    // Copies of name, service and hints are captured, so the thread touches nothing of the
    // caller's stack after a timeout.
    std::thread([lookup, name, service, hints] {
      addrinfo* found = nullptr;
      int result = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->rc = result;
      lookup->result = found;
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return kResolveNoMemory;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // On timeout the thread still stores its result later, and ~Lookup frees it when the last
  // shared_ptr goes.
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; }))
    return kResolveUnknown;
  if (lookup->rc != 0) return lookup->rc == EAI_MEMORY ? kResolveNoMemory : kResolveUnknown;
  CopyAddresses(lookup->result, out);
  return out.empty() ? kResolveUnknown : kResolveOk;
}

DatagramSocket::~DatagramSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int DatagramSocket::Open(int family) {
  if (fd_ >= 0) ::close(fd_);
  // SOCK_CLOEXEC keeps the socket out of child processes; a socket already open is closed first.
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
    // MSG_NOSIGNAL makes a failed send return an error rather than raise SIGPIPE; sends cut short
    // by a signal are retried.
    n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(to.length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  // A datagram sent only in part is reported as EMSGSIZE.
  return static_cast<size_t>(n) == data.size() ? 0 : EMSGSIZE;
}

}  // namespace vlzt::platform
