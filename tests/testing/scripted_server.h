// tests/testing/scripted_server.h
// The ground of the tests' scripted TCP servers: a free loopback port, one connection at a
// time on a thread of its own, and every byte received kept. Each server says what it does
// with a connection; real servers do not show the faults those scripts play on demand.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vlzt::testing {

class ScriptedServer {
 public:
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint32_t port() const { return port_; }
  // Every byte received, over all connections.
  std::string Received() const;
  // Connections accepted so far, and those that have ended.
  int Connections() const { return connections_; }
  int Ended() const { return ended_; }

 protected:
  ScriptedServer() = default;
  virtual ~ScriptedServer();

  // Listens on 127.0.0.1 (or ::1) and starts serving; the derived constructor calls it last,
  // once what Serve reads is set. port() stays 0 when no port could be had.
  void Start(bool ipv6);
  // Ends the serving thread; the derived destructor calls it before its own members go.
  void Stop();
  // Serves one connection until it is done or stopping() holds; the socket is closed after.
  virtual void Serve(int fd) = 0;

  bool stopping() const { return stop_; }
  // Keeps bytes received on a connection.
  void Record(const char* bytes, size_t count);
  // Sends all of `text`; false when the connection failed.
  static bool SendAll(int fd, const std::string& text);

 private:
  void Run();

  int listener_ = -1;
  uint32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> ended_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace vlzt::testing
