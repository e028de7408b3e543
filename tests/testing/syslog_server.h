// tests/testing/syslog_server.h
// A real SysLog daemon (rsyslog) for the tests: UDP input on a free port of both loopback
// addresses (127.0.0.1 and ::1), run in the foreground with a configuration, pid file and work folder of its own,
// writing each datagram it receives to a file in the test's folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/testing/peer_process.h"

namespace vlzt::testing {

// One datagram as the daemon received and understood it.
struct SysLogRecord {
  std::string raw;       // the datagram as received
  std::string priority;  // the priority it read, in decimal
  std::string host;      // the host name it read
};

class RsyslogServer {
 public:
  // Starts the daemon with its files in `folder` (created) and waits until it takes
  // datagrams (a probe datagram has come through).
  explicit RsyslogServer(const std::string& folder);
  ~RsyslogServer();
  RsyslogServer(const RsyslogServer&) = delete;
  RsyslogServer& operator=(const RsyslogServer&) = delete;

  bool Started() const { return port_ != 0; }
  uint32_t port() const { return port_; }
  // The datagrams received so far, probes left out, in order of arrival.
  std::vector<SysLogRecord> Records() const;
  // Waits up to 30 s for at least `count` records; the records then.
  std::vector<SysLogRecord> WaitForRecords(size_t count) const;
  // What the daemon wrote to standard output and error.
  std::string ServerLog() const;

 private:
  bool Launch(uint32_t port);
  bool Probe(uint32_t port);

  std::string folder_;
  uint32_t port_ = 0;
  PeerProcess daemon_;
};

}  // namespace vlzt::testing
