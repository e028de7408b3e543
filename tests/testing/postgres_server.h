// tests/testing/postgres_server.h
// A throw-away PostgreSQL server for a test: a cluster made with initdb in a temporary folder
// of its own, listening only on a Unix socket in that folder (no TCP port to collide with),
// every login checked by password. Run as the postgres account when the test runs as root.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vlzt::testing {

class PostgresServer {
 public:
  // Makes the cluster and starts the server; Started() tells whether it is ready.
  PostgresServer();
  // Stops the server (for good if need be) and removes its folder.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // True when the server programs are installed.
  static bool Available();

  bool Started() const { return ready_; }
  // What initdb, the server and psql said, for failure messages.
  std::string Log() const;

  const std::string& socketFolder() const { return folder_; }
  uint32_t port() const { return kPort; }

  // Runs `sql` as the superuser with psql on `database`; the exit status, with what psql
  // wrote in `output`.
  int Psql(const std::string& sql, std::string* output = nullptr, const std::string& database = "postgres") const;
  // A login role with a password and a database it owns; false when psql refused.
  bool CreateUserAndDatabase(const std::string& user, const std::string& password, const std::string& database) const;

  // Shuts the server down (fast shutdown) and waits for it to end.
  void Stop();
  // Freezes every process of the server (SIGSTOP): connections are accepted by the kernel but
  // nothing answers. Resume thaws them.
  void Pause();
  void Resume();

 private:
  static constexpr uint32_t kPort = 5432;
  bool Run(const std::string& program, const std::vector<std::string>& args, bool wait, pid_t* pid) const;
  void SignalAll(int signal) const;

  std::string bin_;
  std::string folder_;
  std::string superPassword_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool switchUser_ = false;
  pid_t postmaster_ = -1;
  bool ready_ = false;
  bool paused_ = false;
};

}  // namespace vlzt::testing
