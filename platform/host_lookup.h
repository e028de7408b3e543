// platform/host_lookup.h
// Addresses of a host for a port: a numeric address at once, a name through the resolver
// within a time limit. The resolver takes no time limit of its own, so a name is looked up
// on a thread of its own, left to finish in the background when the time runs out first.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vlzt::platform {

struct HostAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
};

enum class HostLookup {
  kFound,      // `out` holds at least one IPv4 or IPv6 address
  kNoAddress,  // the host is known but has no IPv4 or IPv6 address
  kUnknown,    // no such host, or no answer before the deadline
  kNoMemory,   // no thread or memory for the look-up
};

// `socketType` is SOCK_STREAM (TCP) or SOCK_DGRAM (UDP).
HostLookup LookUpHost(const std::string& host, uint32_t port, int socketType,
                      std::chrono::steady_clock::time_point deadline, std::vector<HostAddress>& out);

}  // namespace vlzt::platform
