// platform/host_lookup.cpp
#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vlzt::platform {
namespace {

void CopyAddresses(const addrinfo* list, std::vector<HostAddress>& out) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Only IPv4 and IPv6 results are kept; an address longer than sockaddr_storage is skipped
    // rather than truncated.
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    address.family = ai->ai_family;
    out.push_back(address);
  }
}

HostLookup Result(int rc, const addrinfo* list, std::vector<HostAddress>& out) {
  // Any failure other than memory, a name not found included, is reported as kUnknown.
  if (rc != 0) return rc == EAI_MEMORY ? HostLookup::kNoMemory : HostLookup::kUnknown;
  CopyAddresses(list, out);
  return out.empty() ? HostLookup::kNoAddress : HostLookup::kFound;
}

// A look-up the caller may stop waiting for; the look-up thread owns its half.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // Stays EAI_FAIL unless the thread stores the resolver's own result.
  int rc = EAI_FAIL;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result != nullptr) ::freeaddrinfo(result);
  }
};

}  // namespace

HostLookup LookUpHost(const std::string& host, uint32_t port, int socketType,
                      std::chrono::steady_clock::time_point deadline, std::vector<HostAddress>& out) {
  out.clear();
  // A name with a NUL in it would be looked up as its first part only.
  if (host.empty() || host.find('\0') != std::string::npos || port > 65535) return HostLookup::kUnknown;
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_protocol = socketType == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
  // The first call never asks the resolver: a numeric address is answered at once, and EAI_NONAME
  // means the host is a name.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != EAI_NONAME) {
    HostLookup result = Result(rc, list, out);
    if (list != nullptr) ::freeaddrinfo(list);
    return result;
  }

  auto lookup = std::make_shared<Lookup>();
  hints.ai_flags = AI_NUMERICSERV;
  try {
    // The thread captures copies of host, service and hints, so it does not depend on the caller's
    // stack after a timeout.
    std::thread([lookup, host, service, hints] {
      addrinfo* found = nullptr;
      int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->rc = result;
      lookup->result = found;
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return HostLookup::kNoMemory;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // On timeout the thread keeps running and drops its reference when it ends; the caller only
  // stops waiting.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) return HostLookup::kUnknown;
  // Read under the lock; `out` receives copies, and the list itself is freed by ~Lookup.
  return Result(lookup->rc, lookup->result, out);
}

}  // namespace vlzt::platform
