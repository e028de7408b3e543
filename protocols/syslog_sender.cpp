// protocols/syslog_sender.cpp
#include "protocols/syslog_sender.h"

#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/datagram.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

// Module and function names that every log line from this file carries.
constexpr const char* kModule = "vlZTSysLog";
constexpr const char* kFunction = "vlZTSysLog_Send";
// How long a name look-up may take before the name counts as unknown.
constexpr uint32_t kResolveTimeoutMs = 10000;

// Calls the sink only when one is set. An empty std::function would throw if called, and callers
// may pass none.
void Progress(const ProgressSink& progress, const char* line) {
  if (progress) progress(line);
}

}  // namespace

// Reads the local time now. The month index is brought into 0..11 before the table is read, so an
// out-of-range tm_mon still maps to a name; for example -1 gives ((-1 % 12) + 12) % 12 = 11,
// "Dec".
std::string FormatSysLogTime() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = platform::LocalTime(platform::CurrentTime());
  char text[64];
  std::snprintf(text, sizeof text, "%s %02d %02d:%02d:%02d", kMonths[((tm.tm_mon % 12) + 12) % 12], tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string BuildSysLogDatagram(int32_t facility, int32_t severity, const std::string& time,
                                const std::string& hostName, const std::string& message) {
  // The priority is computed in 64 bits, so facility * 8 cannot overflow int32. For example,
  // facility 4 and severity 2 give 34, and the datagram starts "<34> ".
  int64_t priority = static_cast<int64_t>(facility) * 8 + severity;
  std::string datagram = "<" + std::to_string(priority) + "> " + time + " " + hostName + " ";
  // The header alone can already reach the limit, for instance with a very long host name. It is
  // then cut to the limit and no message text is added.
  if (datagram.size() >= kSysLogDatagramLimit) {
    datagram.resize(kSysLogDatagramLimit);
    return datagram;
  }
  // Otherwise the message fills only the room that is left: a 40-byte header leaves at most 983
  // bytes of message.
  datagram.append(message, 0, kSysLogDatagramLimit - datagram.size());
  return datagram;
}

int vlZTSysLog_Send(const ProgressSink& progress, const std::string& server, uint32_t port,
                    int32_t facility, int32_t severity, const std::string& hostName,
                    const std::string& message) {
  // The datagram is built before the name look-up, so its time stamp is the time of the call.
  std::string datagram = BuildSysLogDatagram(facility, severity, FormatSysLogTime(), hostName, message);
  Progress(progress, "Transmitting data ...");

  std::vector<platform::NetAddress> addresses;
  int resolved = platform::ResolveDatagramHost(server, port, kResolveTimeoutMs, addresses);
  // Any look-up result other than success fails the send, time-outs included.
  if (resolved != platform::kResolveOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "ss", "Unable to resolve the host name ", server);
    Progress(progress, "Error: Cannot resolve the host name ...");
    Progress(progress, "Please check the server name and that any configured DNS server is running");
    Progress(progress, "& accessible over the network.");
    return 0;
  }

  // A name may have addresses of both families; the first one the datagram leaves through
  // counts, so a host without IPv6 routes still reaches an IPv4 server.
  int socketError = 0;
  int sendError = 0;
  bool opened = false;
  // A socket of the address's family is opened for each address in turn. The first send that
  // succeeds returns at once, so the remaining addresses are not tried.
  for (const platform::NetAddress& address : addresses) {
    platform::DatagramSocket socket;
    int rc = socket.Open(address.family);
    if (rc != 0) {
      socketError = rc;
      continue;
    }
    opened = true;
    rc = socket.SendTo(address, datagram);
    if (rc == 0) {
      Progress(progress, "The SysLog message was sent successfully ...");
      return 1;
    }
    sendError = rc;
  }
  // The resolver succeeded, but no socket opened. This includes an empty address list, which logs
  // socket error 0.
  if (!opened) {
    vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "ssslsl", "Unable to create TCP/IP socket for SysLog server ",
                    server, " on port ", port, ". Error: ", socketError);
    Progress(progress, "Error: Cannot create the outbound socket ...");
    Progress(progress, "Please check that TCP/IP is configured correctly on the local machine.");
    return 0;
  }
  // At least one socket opened but every send failed. The logged code is that of the last failed
  // send.
  vlZTLog_Message(1, 0, nullptr, kModule, kFunction, "ssslsl", "Unable to send SysLog message to server ", server,
                  " on port ", port, ". Error: ", sendError);
  Progress(progress, "Error: Cannot send data to the remote host ...");
  Progress(progress, "Please check the Velmora log file for more information on this error.");
  return 0;
}

}  // namespace vlzt
