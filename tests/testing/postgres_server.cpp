// tests/testing/postgres_server.cpp
#include "tests/testing/postgres_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "tests/testing/test_root.h"

// Used to copy this process's environment into the children Run starts.
extern char** environ;

namespace vlzt::testing {
namespace {

namespace fs = std::filesystem;

// The bin folder of the newest server version installed, "" when none is.
std::string ServerBinFolder() {
  // Scans each version folder under /usr/lib/postgresql and keeps one whose bin holds both
  // postgres and initdb. It prefers the larger leading number, so "16" beats "14". A missing
  // folder yields "", because the error code suppresses the exception.
  std::string best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "postgres") || !fs::exists(bin / "initdb")) continue;
    std::string version = entry.path().filename().string();
    // The chosen folder's version is read back from the parent of its bin path.
    if (best.empty() || std::atoi(version.c_str()) > std::atoi(fs::path(best).parent_path().filename().c_str()))
      best = bin.string();
  }
  return best;
}

// Reads the given number of bytes from /dev/urandom and writes each as two lowercase hex digits,
// high half first. A byte 0xa7 becomes "a7", so 16 bytes give 32 characters.
std::string RandomHex(size_t bytes) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string out;
  const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char c = static_cast<unsigned char>(random.get());
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

bool PostgresServer::Available() { return !ServerBinFolder().empty() && fs::exists("/usr/bin/psql"); }

// Each step returns early on failure, leaving ready_ false so Started() is false. The destructor
// still removes whatever folder was made.
PostgresServer::PostgresServer() {
  bin_ = ServerBinFolder();
  if (bin_.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlzt-pg-XXXXXX";
  if (!mkdtemp(templ.data())) return;
  folder_ = templ;
  if (geteuid() == 0) {
    // The server refuses to run as root.
    struct passwd* pw = getpwnam("postgres");
    if (!pw) return;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    switchUser_ = true;
    // The folder is given to the postgres account so the server can create its data folder and
    // socket there.
    if (chown(folder_.c_str(), uid_, gid_) != 0) return;
  }
  superPassword_ = RandomHex(16);
  std::string pwfile = folder_ + "/pwfile";
  {
    // O_EXCL with O_NOFOLLOW creates only a new 0600 file. The block's end closes the descriptor
    // before initdb reads the file.
    platform::UniqueFd fd(open(pwfile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::string line = superPassword_ + "\n";
    if (!fd || !platform::WriteFull(fd.get(), line.data(), line.size())) return;
    if (switchUser_ && fchown(fd.get(), uid_, gid_) != 0) return;
  }
  // initdb makes the superuser postgres with the password from the file and requires scram-sha-256
  // for every login.
  bool made = Run(bin_ + "/initdb",
                  {"-D", folder_ + "/data", "-U", "postgres", "--pwfile=" + pwfile, "-A", "scram-sha-256", "-E", "UTF8",
                   "--locale=C", "--no-sync"},
                  true, nullptr);
  // The password file is removed whether or not initdb succeeded.
  fs::remove(pwfile);
  if (!made) return;
  // An empty listen_addresses disables TCP, and -k puts the socket in folder_, so kPort only names
  // the socket file. The settings that turn off syncing trade durability for speed.
  if (!Run(bin_ + "/postgres",
           {"-D", folder_ + "/data", "-k", folder_, "-p", std::to_string(kPort), "-c", "listen_addresses=", "-c",
            "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c", "shared_buffers=16MB",
            "-c", "max_connections=30"},
           false, &postmaster_))
    return;
  // Polls every 100 ms for up to 60 s. It gives up if the postmaster has exited, and marks the
  // server ready once SELECT 1 succeeds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
      postmaster_ = -1;
      return;
    }
    if (Psql("SELECT 1") == 0) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PostgresServer::~PostgresServer() {
  Stop();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string PostgresServer::Log() const {
  return "initdb: " + ReadFile(folder_ + "/initdb.log") + "\nserver: " + ReadFile(folder_ + "/server.log") +
         "\npsql: " + ReadFile(folder_ + "/psql.log");
}

// With wait true, runs the program to its end and reports a zero exit; with wait false, starts it
// and stores its pid in *pid. Only programs under bin_ switch to the postgres account; psql runs
// as the current user.
bool PostgresServer::Run(const std::string& program, const std::vector<std::string>& args, bool wait,
                         pid_t* pid) const {
  bool server = !wait;
  bool asServerUser = switchUser_ && program.rfind(bin_, 0) == 0;
  // Each run truncates its log, so psql.log holds only the latest psql run's output.
  std::string logName = folder_ + (program.ends_with("initdb") ? "/initdb.log" : server ? "/server.log" : "/psql.log");
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // Drops every inherited variable starting with "PG", then supplies the superuser password and a
  // 10 s connect timeout.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PG", 0) != 0) envStrings.push_back(*e);
  envStrings.push_back("PGPASSWORD=" + superPassword_);
  envStrings.push_back("PGCONNECT_TIMEOUT=10");
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int log = open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log >= 0 && asServerUser && fchown(log, uid_, gid_) != 0) {
    close(log);
    return false;
  }
  pid_t parent = getpid();
  // Copied into locals before fork, so the child uses only plain values.
  uid_t uid = uid_;
  gid_t gid = gid_;
  const char* folder = folder_.c_str();
  pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    if (asServerUser && (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, gid) != 0 ||
                         syscall(SYS_setuid, uid) != 0))
      _exit(126);
    // Set after the user change, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // The child runs inside folder_.
    if (chdir(folder) != 0) _exit(126);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    // Standard input comes from /dev/null, so a child never waits for terminal input.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (child < 0) return false;
  if (!wait) {
    *pid = child;
    return true;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns -1 without a folder, 0 on success and 1 otherwise. -X skips startup files and -q -A -t
// print bare unaligned rows. ON_ERROR_STOP makes a failing statement end psql with a nonzero
// status.
int PostgresServer::Psql(const std::string& sql, std::string* output, const std::string& database) const {
  if (folder_.empty()) return -1;
  bool ok = Run("/usr/bin/psql",
                {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", folder_, "-p", std::to_string(kPort), "-U",
                 "postgres", "-d", database, "-c", sql},
                true, nullptr);
  // psql.log holds both standard output and error of this run.
  if (output) *output = ReadFile(folder_ + "/psql.log");
  return ok ? 0 : 1;
}

bool PostgresServer::CreateUserAndDatabase(const std::string& user, const std::string& password,
                                           const std::string& database) const {
  // Names and password are the test's own constants, without quotes.
  return Psql("CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "'") == 0 &&
         Psql("CREATE DATABASE " + database + " OWNER " + user) == 0;
}

// Signals the postmaster, then every process in /proc whose parent is the postmaster. Fields are
// read after the last ')' because the command name may contain spaces or parentheses. For "123
// (postgres) S 100 ..." this gives state S and parent 100.
void PostgresServer::SignalAll(int signal) const {
  if (postmaster_ <= 0) return;
  kill(postmaster_, signal);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == postmaster_)
      kill(static_cast<pid_t>(std::atol(name.c_str())), signal);
  }
}

void PostgresServer::Pause() {
  SignalAll(SIGSTOP);
  paused_ = true;
}

void PostgresServer::Resume() {
  SignalAll(SIGCONT);
  paused_ = false;
}

void PostgresServer::Stop() {
  if (postmaster_ <= 0) return;
  // A stopped server cannot act on the shutdown signal, so paused processes are resumed first.
  if (paused_) Resume();
  // SIGINT asks for a fast shutdown. The loop polls every 20 ms and falls back to SIGKILL after 30
  // s.
  kill(postmaster_, SIGINT);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(postmaster_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(postmaster_, SIGKILL);
      waitpid(postmaster_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After this, Stop and SignalAll do nothing and Started() is false.
  postmaster_ = -1;
  ready_ = false;
}

}  // namespace vlzt::testing
