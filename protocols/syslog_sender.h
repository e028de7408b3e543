// protocols/syslog_sender.h
// Sends one alert to a SysLog server as a single UDP datagram in the BSD style: priority,
// time stamp, host name and message.
#pragma once
#include <cstdint>
#include <string>

#include "protocols/smtp_client.h"  // ProgressSink

namespace vlzt {

// The longest datagram sent; a longer one is cut to this many bytes.
inline constexpr size_t kSysLogDatagramLimit = 1023;

// The local time now as "Mar 05 09:07:03": English month abbreviation, day with a leading
// zero, hours, minutes and seconds.
std::string FormatSysLogTime();

// "<priority> time host message" with the priority facility * 8 + severity, cut to
// kSysLogDatagramLimit bytes.
std::string BuildSysLogDatagram(int32_t facility, int32_t severity, const std::string& time,
                                const std::string& hostName, const std::string& message);

// Sends `message` from `hostName` to the SysLog server `server` (a dotted IPv4 address, an
// IPv6 address or a name, looked up within 10 seconds) at UDP `port`. 1 when the datagram was
// handed to the network (there is no reply, so an unreachable server still gives 1), else 0
// with the reason logged. `progress` receives the lines the utility shows; may be empty.
int vlZTSysLog_Send(const ProgressSink& progress, const std::string& server, uint32_t port,
                    int32_t facility, int32_t severity, const std::string& hostName,
                    const std::string& message);

}  // namespace vlzt
