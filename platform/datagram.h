// platform/datagram.h
// Host addresses for UDP (IPv4 and IPv6, by address or by name, with a bounded look-up) and
// single datagrams sent to them: what the SysLog sender needs of the sockets layer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlzt::platform {

// One socket address, kept opaque so that callers need no system headers.
struct NetAddress {
  std::array<unsigned char, 128> bytes{};
  uint32_t length = 0;
  int family = 0;
};

// Results of ResolveDatagramHost.
inline constexpr int kResolveOk = 0;
inline constexpr int kResolveUnknown = 1;   // no such host, or no answer within the time
inline constexpr int kResolveNoMemory = 2;  // no thread or memory for the look-up

// Fills `out` with the addresses of `host` at UDP `port`: a dotted IPv4 address, an IPv6
// address (with or without square brackets) or a name; blanks around it are ignored. A name
// look-up that has no answer after `timeoutMs` counts as unknown; it finishes in the
// background and is discarded.
int ResolveDatagramHost(const std::string& host, uint32_t port, uint32_t timeoutMs,
                        std::vector<NetAddress>& out);

// A UDP socket of one address family, closed when it goes.
class DatagramSocket {
 public:
  DatagramSocket() = default;
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;
  ~DatagramSocket();

  // Opens the socket for addresses of `family` (NetAddress::family); 0, or the system's
  // error number (errno) when no socket could be made.
  int Open(int family);
  // Sends `data` as one datagram to `to`; 0, or the system's error number.
  int SendTo(const NetAddress& to, std::string_view data) const;

 private:
  int fd_ = -1;
};

}  // namespace vlzt::platform
