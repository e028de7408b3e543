// platform/scm_dispatcher.cpp
// Inside the service program: the dispatcher that runs the service's main routine, answers
// the controller's requests on the control channel and publishes the status it reports.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/scm.h"
#include "platform/scm_records.h"
#include "platform/text.h"

namespace vlzt::platform {

using namespace scm_records;

namespace {

// Process-wide state shared by the control loop and the service thread's calls to
// RegisterServiceCtrlHandler and SetServiceStatus; mutex guards every field but stopped, which the
// loop reads without the lock.
struct Dispatcher {
  std::mutex mutex;
  std::string name;
  std::string dir;
  HandlerFunction handler;
  Published published;
  // True from setup until the control loop ends; registering a handler or reporting status is
  // refused outside that span.
  bool active = false;
  std::atomic<bool> stopped{false};
};

Dispatcher& TheDispatcher() {
  // Created once on first use and never deleted.
  static Dispatcher* d = new Dispatcher;
  return *d;
}

// Only its address matters: it is the one status handle ever handed out, and SetServiceStatus
// compares against it.
const int kStatusHandleTag = 0;

}  // namespace

bool StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table) {
  const char* launched = std::getenv(kLaunchVariable);
  const char* dirVar = std::getenv(kFolderVariable);
  const ServiceTableEntry* entry = nullptr;
  for (const auto& e : table)
    if (launched && dirVar && ToLowerAscii(e.name) == ToLowerAscii(launched)) entry = &e;
  if (!entry) return Fail(1063);
  std::string dir = dirVar;
  // Children of the service are not services.
  unsetenv(kLaunchVariable);
  unsetenv(kFolderVariable);

  std::string socketPath = ControlSocketPath(dir, static_cast<uint32_t>(getpid()));
  sockaddr_un addr;
  if (!SocketAddress(socketPath, &addr)) return Fail(87);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Fail(ErrorFromErrno(errno));
  // Removes a socket file left at the same path by an earlier process with this pid, so bind does
  // not fail with EADDRINUSE.
  unlink(socketPath.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0) {
    int err = errno;
    close(listener);
    return Fail(ErrorFromErrno(err));
  }
  signal(SIGPIPE, SIG_IGN);

  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.name = entry->name;
    d.dir = dir;
    d.active = true;
    // Keeps the watcher fields the controller published and adds this process's pid, its start
    // time and dispatcher=1, the flag StartService waits for.
    ReadPublished(dir, &d.published);
    d.published.pid = static_cast<uint32_t>(getpid());
    d.published.pidStart = ProcessStartTime(d.published.pid);
    d.published.dispatcher = true;
    WritePublished(dir, d.published);
  }

  ServiceMainFunction main = entry->main;
  std::thread serviceThread([main, name = entry->name, &d] {
    // The main routine gets only the service name; start arguments reach the program through its
    // command line.
    main({name});
    // A main routine that returns has nothing left to control, reported or not.
    d.stopped.store(true);
  });

  while (!d.stopped.load()) {
    pollfd pfd{listener, POLLIN, 0};
    // The 100 ms timeout lets the loop notice stopped within about that long.
    int r = poll(&pfd, 1, 100);
    if (r <= 0) continue;
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    uint32_t control = 0, reply = 0;
    // A client gets 5 s to send its control or is dropped without a reply.
    if (ReceiveAll(client, &control, sizeof control, 5000)) {
      HandlerFunction handler;
      uint32_t accepted, state;
      {
        std::lock_guard<std::mutex> lock(d.mutex);
        handler = d.handler;
        accepted = d.published.status.dwControlsAccepted;
        state = d.published.status.dwCurrentState;
      }
      // A stop is refused with 1061 unless the service accepts stop and has not reported stopped;
      // other controls go to the handler, which runs here unlocked, so it may call
      // SetServiceStatus, and the reply 0 follows its return.
      if (control == SERVICE_CONTROL_STOP && (!(accepted & SERVICE_ACCEPT_STOP) || state == SERVICE_STOPPED))
        reply = 1061;
      else if (!handler)
        reply = 1061;
      else
        handler(control);
      SendAll(client, &reply, sizeof reply);
    }
    close(client);
  }
  close(listener);
  unlink(socketPath.c_str());
  // Stopped may come from a status report while the main routine still runs, so this waits for it
  // to return.
  serviceThread.join();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.active = false;
  }
  // A service deleted while it ran goes now that it has stopped.
  std::string root = MachineRoot();
  FinishPendingDelete(HKEY_LOCAL_MACHINE, root, d.name);
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const std::string& name, HandlerFunction handler) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.active || ToLowerAscii(name) != ToLowerAscii(d.name)) {
    Fail(1063);
    return nullptr;
  }
  d.handler = std::move(handler);
  return const_cast<int*>(&kStatusHandleTag);
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
  if (handle != &kStatusHandleTag) return Fail(6);
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.active) return Fail(6);
  // Each report replaces the whole status; a stopped report also ends the control loop.
  d.published.status = status;
  if (!WritePublished(d.dir, d.published)) return Fail(ErrorFromErrno(errno));
  if (status.dwCurrentState == SERVICE_STOPPED) d.stopped.store(true);
  return true;
}

}  // namespace vlzt::platform
