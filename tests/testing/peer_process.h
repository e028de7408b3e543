// tests/testing/peer_process.h
// A peer program of the tests (a Python server, a SysLog daemon) run as a child that dies
// with the test, and the small waits that go with it.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vlzt::testing {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts `argv` (argv[0] a full path) with standard output and error in `logFile`; the
  // child is killed should this process end first. False when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  // True while the child has not ended.
  bool Running();
  // Kills the child and waits for it.
  void Stop();

 private:
  int pid_ = -1;
};

// Polls `done` every 10 ms until it holds or `limit` passes; its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// The number in the file `path` once it is there (a server writes its port there), waiting
// while `peer` runs, at most `limit`; 0 when it never came.
uint32_t WaitForPortFile(const std::string& path, PeerProcess& peer,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A UDP or TCP socket bound to a free port of 127.0.0.1 (or ::1), not yet listening; its
// port in *port. -1 when it cannot be had.
int BindLoopback(bool udp, bool ipv6, uint32_t* port);

// A UDP or TCP port on 127.0.0.1 (or ::1) that was free a moment ago.
uint32_t FreeLoopbackPort(bool udp, bool ipv6 = false);

}  // namespace vlzt::testing
