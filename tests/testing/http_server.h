// tests/testing/http_server.h
// HTTP peers of the tests on loopback: Python's http.server with a recording POST handler of
// our own, and a scripted TCP server for the faults a real server does not show on demand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/testing/peer_process.h"
#include "tests/testing/scripted_server.h"

namespace vlzt::testing {

// http_peer.py on a free port of 127.0.0.1 (or ::1). GET serves the files of Root(); POST
// answers 200 "OK - message accepted", or for /status/NNN/text that status and text. Every
// request is kept byte for byte.
class HttpPeer {
 public:
  explicit HttpPeer(const std::string& folder, bool ipv6 = false);
  ~HttpPeer() = default;
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  bool Started() const { return port_ != 0; }
  uint32_t port() const { return port_; }
  // The folder GET serves.
  std::string Root() const { return folder_ + "/root"; }
  // The requests received so far, each as its bytes arrived, in order.
  std::vector<std::string> Requests() const;
  // Waits up to 30 s for at least `count` requests; the requests then.
  std::vector<std::string> WaitForRequests(size_t count) const;
  std::string ServerLog() const;

 private:
  std::string folder_;
  uint32_t port_ = 0;
  PeerProcess server_;
};

// What a ScriptedTcpServer does with each connection.
struct TcpScript {
  // Sent once the request has arrived (its blank line and the body its Content-Length
  // announces), then the connection is closed. Ignored when `answer` is false.
  std::string reply;
  // False: never answers; holds the connection until the client closes it or the server goes.
  bool answer = true;
};

class ScriptedTcpServer : public ScriptedServer {
 public:
  explicit ScriptedTcpServer(TcpScript script, bool ipv6 = false);
  ~ScriptedTcpServer() override;

 private:
  void Serve(int fd) override;

  TcpScript script_;
};

}  // namespace vlzt::testing
