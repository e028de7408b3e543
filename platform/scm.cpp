// platform/scm.cpp
// The controller side: installing, starting, stopping and asking after services. A started
// service runs under a small /bin/sh watcher that records the program's exit code, so a
// program that dies without reporting still reads as stopped with its code.
#include "platform/scm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/computer.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/system.h"

extern char** environ;

#include "platform/scm_records.h"
#include "platform/text.h"

extern char** environ;

namespace vlzt::platform {

using namespace scm_records;

// Serves as both a manager handle (manager true) and a service handle; ServiceHandle copies
// machine and root from the manager, so a service handle keeps working after its manager is
// closed.
struct ScHandleObject {
  bool manager = false;
  // An empty machine makes Registry use HKEY_LOCAL_MACHINE; a name makes it connect through
  // RegConnectRegistry.
  std::string machine;  // "" for this computer, else its name in the computer map
  std::string root;     // machine root of the computer
  std::string name;     // service name as stored
  // Rights bits that each call tests before it acts, e.g. StartService needs SERVICE_START and
  // ControlService with a stop needs SERVICE_STOP.
  uint32_t access = 0;
};

namespace {

// StartService polls every 10 ms for the dispatcher flag, so this allows about 3000 polls before
// it gives up with 1053.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// How long ControlService waits for the 4-byte reply, which covers a handler that runs long; the
// dispatcher allows itself only 5 s to receive the control.
constexpr int kControlTimeoutMs = 120000;

// Registry access to the computer of a handle: the local root key, or a connected one.
class Registry {
 public:
  // When the connection fails, key_ stays null and callers pass it on unchecked; owned_ closes a
  // connected key when the Registry goes out of scope.
  explicit Registry(const std::string& machine) {
    if (machine.empty()) key_ = HKEY_LOCAL_MACHINE;
    else if (RegConnectRegistry(machine, owned_.out()) == 0) key_ = owned_.get();
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  HKEY key() const { return key_; }

 private:
  HKEY key_ = nullptr;
  ScopedKey owned_;
};

// Splits an image path into program and arguments: a quoted program, a program path that
// exists as written (spaces and all), or words separated by blanks.
std::vector<std::string> SplitImagePath(const std::string& image) {
  std::vector<std::string> words;
  std::string rest;
  // Quoted form: the program is the text up to the next quote and the rest splits into arguments,
  // e.g. `"/opt/a b/run" -v` gives {"/opt/a b/run", "-v"}; with no closing quote the whole
  // remainder is the program.
  if (!image.empty() && image[0] == '"') {
    size_t close = image.find('"', 1);
    words.push_back(image.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    rest = close == std::string::npos ? "" : image.substr(close + 1);
  } else if (access(image.c_str(), F_OK) == 0) {
    return {image};
  } else {
    rest = image;
  }
  std::istringstream in(rest);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

namespace {

// A handle on service `name` of the computer of `manager`.
SC_HANDLE ServiceHandle(SC_HANDLE manager, const std::string& name, uint32_t access) {
  // Checks neither rights nor existence of the service; callers have done that. Clearing the last
  // error leaves 0 after a successful open.
  auto* h = new ScHandleObject;
  h->machine = manager->machine;
  h->root = manager->root;
  h->name = name;
  h->access = access;
  SetLastError(0);
  return h;
}

}  // namespace

SC_HANDLE OpenSCManager(const std::string& machine, uint32_t access) {
  std::string root = RootOfComputer(machine);
  bool local = root == MachineRoot();
  // An empty root means the computer is unknown; a remote computer's root must already exist,
  // while the local one is created by EnsureMachineRoot.
  if (root.empty() || (!local && ::access(root.c_str(), F_OK) != 0)) {
    Fail(53);
    return nullptr;
  }
  if (local && EnsureMachineRoot(root) != 0) {
    Fail(5);
    return nullptr;
  }
  auto* h = new ScHandleObject;
  h->manager = true;
  h->root = root;
  // The machine is kept only for a remote computer, so naming the local computer by its own name
  // still uses HKEY_LOCAL_MACHINE.
  if (root != MachineRoot()) h->machine = machine;
  h->access = access;
  SetLastError(0);
  return h;
}

SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name, uint32_t access) {
  if (!manager || !manager->manager) {
    Fail(6);
    return nullptr;
  }
  if (!ValidName(name)) {
    Fail(87);
    return nullptr;
  }
  Registry reg(manager->machine);
  std::string stored = StoredName(reg.key(), name);
  // StoredName resolves any letter case to the stored spelling; a service marked for deletion that
  // has since stopped is removed right here and reported as missing.
  if (stored.empty() || FinishPendingDelete(reg.key(), manager->root, stored)) {
    Fail(1060);
    return nullptr;
  }
  return ServiceHandle(manager, stored, access);
}

bool CloseServiceHandle(SC_HANDLE handle) {
  if (!handle) return Fail(6);
  delete handle;
  return true;
}

SC_HANDLE CreateService(SC_HANDLE manager, const std::string& name, const ServiceConfig& config,
                        uint32_t access) {
  if (!manager || !manager->manager) {
    Fail(6);
    return nullptr;
  }
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
    Fail(5);
    return nullptr;
  }
  if (!ValidName(name) || config.binaryPath.empty()) {
    Fail(87);
    return nullptr;
  }
  Registry reg(manager->machine);
  std::string stored = StoredName(reg.key(), name);
  if (!stored.empty()) {
    uint32_t flag = 0;
    // StoredName matches any case, so "Foo" and "foo" collide: 1072 when the existing one carries
    // a nonzero DeleteFlag, else 1073.
    Fail(ReadDword(reg.key(), ServiceKey(stored), "DeleteFlag", &flag) && flag ? 1072 : 1073);
    return nullptr;
  }
  std::string key = ServiceKey(name);
  // All values go in one transaction, so the first nonzero code stops the chain and rolls back,
  // leaving no half-made key.
  long rc = RegTransaction(reg.key(), [&]() -> long {
    long r = RegPutValue(reg.key(), key, "Type", REG_DWORD, RegDwordData(config.serviceType));
    if (!r) r = RegPutValue(reg.key(), key, "Start", REG_DWORD, RegDwordData(config.startType));
    if (!r) r = RegPutValue(reg.key(), key, "ErrorControl", REG_DWORD, RegDwordData(config.errorControl));
    if (!r) r = RegPutValue(reg.key(), key, "ImagePath", REG_EXPAND_SZ, RegStringData(config.binaryPath));
    if (!r) r = RegPutValue(reg.key(), key, "DisplayName", REG_SZ,
                            RegStringData(config.displayName.empty() ? name : config.displayName));
    if (!r) r = RegPutValue(reg.key(), key, "ObjectName", REG_SZ,
                            RegStringData(config.account.empty() ? "LocalSystem" : config.account));
    if (!r && !config.description.empty())
      r = RegPutValue(reg.key(), key, "Description", REG_SZ, RegStringData(config.description));
    return r;
  });
  if (rc != 0) {
    Fail(static_cast<uint32_t>(rc));
    return nullptr;
  }
  // The name as given is the stored name, since the key was just created with it.
  return ServiceHandle(manager, name, access);
}

bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config) {
  if (!service || service->manager) return Fail(6);
  if (!(service->access & SERVICE_QUERY_CONFIG)) return Fail(5);
  Registry reg(service->machine);
  std::string key = ServiceKey(service->name);
  ServiceConfig c;
  // Type is the only value whose absence means no service; the others, when missing, keep the
  // ServiceConfig defaults. *config is assigned only after all reads.
  if (!ReadDword(reg.key(), key, "Type", &c.serviceType)) return Fail(1060);
  ReadDword(reg.key(), key, "Start", &c.startType);
  ReadDword(reg.key(), key, "ErrorControl", &c.errorControl);
  ReadText(reg.key(), key, "ImagePath", &c.binaryPath);
  ReadText(reg.key(), key, "DisplayName", &c.displayName);
  ReadText(reg.key(), key, "ObjectName", &c.account);
  ReadText(reg.key(), key, "Description", &c.description);
  *config = c;
  return true;
}

bool ChangeServiceDescription(SC_HANDLE service, const std::string& description) {
  if (!service || service->manager) return Fail(6);
  if (!(service->access & SERVICE_CHANGE_CONFIG)) return Fail(5);
  Registry reg(service->machine);
  // An empty description is stored as an empty text; the value is not removed.
  long rc = RegPutValue(reg.key(), ServiceKey(service->name), "Description", REG_SZ,
                        RegStringData(description));
  return rc == 0 ? true : Fail(static_cast<uint32_t>(rc));
}

bool DeleteService(SC_HANDLE service) {
  if (!service || service->manager) return Fail(6);
  if (!(service->access & SERVICE_DELETE)) return Fail(5);
  Registry reg(service->machine);
  if (StoredName(reg.key(), service->name).empty()) return Fail(1060);
  uint32_t flag = 0;
  if (ReadDword(reg.key(), ServiceKey(service->name), "DeleteFlag", &flag) && flag) return Fail(1072);
  // A stopped service loses its key tree and runtime folder at once; a running one only gets
  // DeleteFlag set, and FinishPendingDelete removes it later from OpenService or from the
  // dispatcher once it stops. A second delete answers 1072.
  if (CurrentStatus(service->root, service->name).status.dwCurrentState == SERVICE_STOPPED) {
    RemoveService(reg.key(), service->root, service->name);
    return true;
  }
  long rc = RegPutValue(reg.key(), ServiceKey(service->name), "DeleteFlag", REG_DWORD, RegDwordData(1));
  return rc == 0 ? true : Fail(static_cast<uint32_t>(rc));
}

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  if (!service || service->manager || !status) return Fail(6);
  if (!(service->access & SERVICE_QUERY_STATUS)) return Fail(5);
  // CurrentStatus already turns a published state whose process has ended into stopped.
  Published p = CurrentStatus(service->root, service->name);
  static_cast<SERVICE_STATUS&>(*status) = p.status;
  // 0 when stopped, the program's pid once its dispatcher has published it, else the watcher's pid
  // while the start is pending.
  status->dwProcessId = p.status.dwCurrentState == SERVICE_STOPPED ? 0 : (p.pid ? p.pid : p.watcher);
  return true;
}

bool StartService(SC_HANDLE service, const std::vector<std::string>& arguments) {
  if (!service || service->manager) return Fail(6);
  if (!(service->access & SERVICE_START)) return Fail(5);
  Registry reg(service->machine);
  std::string key = ServiceKey(service->name);
  uint32_t flag = 0, start = SERVICE_DEMAND_START;
  if (ReadDword(reg.key(), key, "DeleteFlag", &flag) && flag) return Fail(1072);
  // A missing Start value counts as demand start.
  ReadDword(reg.key(), key, "Start", &start);
  if (start == SERVICE_DISABLED) return Fail(1058);
  std::string image;
  if (!ReadText(reg.key(), key, "ImagePath", &image)) return Fail(1060);
  std::string dir = ServiceDir(service->root, service->name);
  // Checked after reading the configuration; CurrentStatus also records a run that died unseen as
  // stopped, so a restart is allowed.
  if (CurrentStatus(service->root, service->name).status.dwCurrentState != SERVICE_STOPPED)
    return Fail(1056);

  std::vector<std::string> argv = SplitImagePath(image);
  if (argv.empty()) return Fail(2);
  // Existence and execute permission are tested apart so a missing program answers 2 and one that
  // cannot run answers 5.
  if (access(argv[0].c_str(), F_OK) != 0) return Fail(2);
  if (access(argv[0].c_str(), X_OK) != 0) return Fail(5);
  for (const auto& a : arguments) argv.push_back(a);

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  if (int rc = EnsureMachineRoot(service->root); rc != 0) return Fail(static_cast<uint32_t>(rc));
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrorFromErrno(errno));
  // Exit codes of earlier runs are of no use any more.
  std::error_code ec;
  // Errors end the loop quietly; leftover exit.<pid>.tmp files go too, since they also start with
  // "exit.".
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().rfind("exit.", 0) == 0) std::filesystem::remove(it->path(), ec);
  // "$@" runs the program with its arguments, input from /dev/null, output appended to output.log.
  // $$ is the shell's pid, which execve keeps equal to the watcher's pid, so RecordedExit(dir,
  // watcher) finds exit.<watcher>; the code is written to a temporary file and renamed so a reader
  // never sees a partial number.
  const std::string script =
      "\"$@\" </dev/null >>\"$VLZT_SCM_DIR/output.log\" 2>&1; code=$?; "
      "printf '%s\\n' \"$code\" >\"$VLZT_SCM_DIR/exit.$$.tmp\" && mv -f \"$VLZT_SCM_DIR/exit.$$.tmp\" \"$VLZT_SCM_DIR/exit.$$\"";
  // "vlzt-service" becomes $0 of the script, so the program and its arguments become $1 onwards,
  // which "$@" expands.
  std::vector<std::string> args = {"/bin/sh", "-c", script, "vlzt-service"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> env;
  // Inherited VLZT_SCM_* and VLZT_ROOT entries are dropped, so the VLZT_ROOT added below is the
  // only one and no inherited VLZT_SCM_ setting reaches the program.
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (s.rfind("VLZT_SCM_", 0) != 0 && s.rfind("VLZT_ROOT=", 0) != 0) env.push_back(s);
  }
  env.push_back(std::string(kLaunchVariable) + "=" + service->name);
  env.push_back(std::string(kFolderVariable) + "=" + dir);
  env.push_back("VLZT_ROOT=" + service->root);
  // These pointers point into args and env, which must stay alive and unchanged until execve; the
  // forked child uses its own copy of that memory.
  std::vector<char*> cargs, cenv;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // info carries the watcher's pid from the intermediate child to the controller; go holds the
  // watcher back until its pid is published. O_CLOEXEC keeps all four ends out of the service
  // program.
  int info[2], go[2];
  if (pipe2(info, O_CLOEXEC) != 0) return Fail(ErrorFromErrno(errno));
  if (pipe2(go, O_CLOEXEC) != 0) {
    close(info[0]);
    close(info[1]);
    return Fail(ErrorFromErrno(errno));
  }
  // Double fork: the intermediate child exits at once, so the controller reaps only it and the
  // watcher lives on with no tie to the controller.
  pid_t first = fork();
  if (first < 0) {
    int err = errno;
    for (int fd : {info[0], info[1], go[0], go[1]}) close(fd);
    return Fail(ErrorFromErrno(err));
  }
  if (first == 0) {
    // Detach from the controller's session; the watcher's parent becomes init.
    setsid();
    pid_t watcher = fork();
    if (watcher == 0) {
      char byte;
      // Retried on EINTR; it returns on the go byte or on end of file when every write end is
      // closed.
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      // Standard streams of the watcher shell go to /dev/null; the program's own output is
      // redirected by the script to output.log.
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      // Ignored signals and the signal mask survive execve, so the defaults are restored before
      // the shell and program start.
      signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve("/bin/sh", cargs.data(), cenv.data());
      // 127 when execve fails.
      _exit(127);
    }
    int32_t pid = watcher;
    (void)!write(info[1], &pid, sizeof pid);
    _exit(0);
  }
  close(info[1]);
  close(go[0]);
  int32_t watcher = -1;
  // Succeeds only on all 4 bytes and a positive pid; an intermediate child that died first leaves
  // end of file, since both write ends are then closed.
  bool got = read(info[0], &watcher, sizeof watcher) == sizeof watcher && watcher > 0;
  close(info[0]);
  // Reaps the intermediate child so it leaves no zombie.
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!got) {
    close(go[1]);
    return Fail(1);
  }
  // START_PENDING with the watcher's pid and start time is published before the watcher is
  // released; the start time lets Alive tell a reused pid apart.
  Published p;
  p.status.dwCurrentState = SERVICE_START_PENDING;
  p.status.dwWaitHint = 30000;
  p.watcher = static_cast<uint32_t>(watcher);
  p.watcherStart = ProcessStartTime(p.watcher);
  WritePublished(dir, p);
  (void)!write(go[1], "g", 1);
  close(go[1]);

  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Published now;
    // Success is the dispatcher=1 flag that StartServiceCtrlDispatcher writes once its control
    // socket is listening.
    if (ReadPublished(dir, &now) && now.dispatcher) return true;
    if (!Alive(p.watcher, p.watcherStart) || RecordedExit(dir, p.watcher) >= 0) {
      // Called for its side effect: it records the run as stopped with the exit code, or 1067 when
      // none was recorded.
      CurrentStatus(service->root, service->name);
      return Fail(1067);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The program is left running when it misses the deadline.
  return Fail(1053);
}

bool ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status) {
  if (!service || service->manager) return Fail(6);
  // A stop needs SERVICE_STOP; an interrogate passes with either SERVICE_INTERROGATE or
  // SERVICE_QUERY_STATUS, since any bit of needed suffices; other codes fail with 1052 after the
  // rights check.
  uint32_t needed = control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE;
  if (control == SERVICE_CONTROL_INTERROGATE) needed = SERVICE_INTERROGATE | SERVICE_QUERY_STATUS;
  if (!(service->access & needed)) return Fail(5);
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) return Fail(1052);
  std::string dir = ServiceDir(service->root, service->name);
  Published p = CurrentStatus(service->root, service->name);
  // *status is filled even when the call then fails.
  if (status) *status = p.status;
  if (p.status.dwCurrentState == SERVICE_STOPPED) return Fail(1062);
  if (!p.dispatcher) return Fail(1061);
  sockaddr_un addr;
  // The path carries the published pid, so the request reaches this run's channel and not one left
  // by an earlier run.
  if (!SocketAddress(ControlSocketPath(dir, p.pid), &addr)) return Fail(87);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  uint32_t reply = 0;
  // Protocol: 4 bytes of control out, 4 bytes of reply back (0 or an error code), both in native
  // byte order.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            SendAll(fd, &control, sizeof control) && ReceiveAll(fd, &reply, sizeof reply, kControlTimeoutMs);
  close(fd);
  if (!ok) {
    p = CurrentStatus(service->root, service->name);
    if (status) *status = p.status;
    // After a broken exchange the status is read again: a program that ended answers 1062, one
    // still running 1053.
    return Fail(p.status.dwCurrentState == SERVICE_STOPPED ? 1062 : 1053);
  }
  p = CurrentStatus(service->root, service->name);
  if (status) *status = p.status;
  // A nonzero reply, such as 1061 when the service refuses a stop, becomes the error.
  if (reply != 0) return Fail(reply);
  return true;
}

std::vector<std::string> AutoStartServices() {
  std::vector<std::string> names, result;
  ScopedKey services;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ, services.out()) != 0) return result;
  RegEnumKeys(services.get(), &names);
  for (const auto& n : names) {
    uint32_t start = 0, type = 0;
    std::string image;
    if (!ValidName(n)) continue;
    // A service counts only with a valid name, Start set to auto, the own-process bit in Type and
    // a text ImagePath; a missing or mistyped value skips it.
    if (ReadDword(HKEY_LOCAL_MACHINE, ServiceKey(n), "Start", &start) && start == SERVICE_AUTO_START &&
        ReadDword(HKEY_LOCAL_MACHINE, ServiceKey(n), "Type", &type) && (type & SERVICE_WIN32_OWN_PROCESS) &&
        ReadText(HKEY_LOCAL_MACHINE, ServiceKey(n), "ImagePath", &image))
      result.push_back(n);
  }
  return result;
}

}  // namespace vlzt::platform
