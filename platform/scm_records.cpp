// platform/scm_records.cpp
#include "platform/scm_records.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace vlzt::platform::scm_records {

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// `text` for a log line: control characters and bytes of other texts' quotes shown as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  char hex[8];
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A service name is also the name of its folder below services/, so a name that could leave
// that folder or hide in it is refused, with a line saying so. Registry keys may hold any
// such name; they are only never used as a service.
bool ValidName(const std::string& name) {
  if (name.size() <= 256 && IsSafePathComponent(name)) return true;
  std::fprintf(stderr,
               "service control: the service name \"%s\" is refused: a service name may not be empty, "
               "longer than 256 characters, start with '.', or hold '/', '\\' or control characters\n",
               Printable(name).c_str());
  return false;
}

uint64_t ProcessStartTime(uint32_t pid) {
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return 0;  // a zombie has ended
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool Alive(uint32_t pid, uint64_t start) {
  if (pid == 0) return false;
  uint64_t now = ProcessStartTime(pid);
  return now != 0 && (start == 0 || now == start);
}

std::string ServiceDir(const std::string& root, const std::string& name) {
  return JoinPath(JoinPath(root, "services"), ToLowerAscii(name));
}

bool ReadPublished(const std::string& dir, Published* p) {
  std::ifstream in(JoinPath(dir, "status"));
  if (!in) return false;
  std::map<std::string, uint64_t> v;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
  }
  p->status.dwServiceType = static_cast<uint32_t>(v["type"]);
  p->status.dwCurrentState = static_cast<uint32_t>(v["state"]);
  p->status.dwControlsAccepted = static_cast<uint32_t>(v["accepted"]);
  p->status.dwWin32ExitCode = static_cast<uint32_t>(v["exit"]);
  p->status.dwServiceSpecificExitCode = static_cast<uint32_t>(v["specific"]);
  p->status.dwCheckPoint = static_cast<uint32_t>(v["checkpoint"]);
  p->status.dwWaitHint = static_cast<uint32_t>(v["waithint"]);
  p->pid = static_cast<uint32_t>(v["pid"]);
  p->watcher = static_cast<uint32_t>(v["watcher"]);
  p->pidStart = v["pidstart"];
  p->watcherStart = v["watcherstart"];
  p->dispatcher = v["dispatcher"] != 0;
  return p->status.dwCurrentState != 0;
}

bool WritePublished(const std::string& dir, const Published& p) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::ostringstream out;
  out << "type=" << p.status.dwServiceType << "\nstate=" << p.status.dwCurrentState
      << "\naccepted=" << p.status.dwControlsAccepted << "\nexit=" << p.status.dwWin32ExitCode
      << "\nspecific=" << p.status.dwServiceSpecificExitCode << "\ncheckpoint=" << p.status.dwCheckPoint
      << "\nwaithint=" << p.status.dwWaitHint << "\npid=" << p.pid << "\npidstart=" << p.pidStart
      << "\nwatcher=" << p.watcher << "\nwatcherstart=" << p.watcherStart
      << "\ndispatcher=" << (p.dispatcher ? 1 : 0) << "\n";
  return WriteFileAtomically(JoinPath(dir, "status"), out.str()) == 0;
}

// The exit code that watcher `watcher` recorded, or -1. Each watcher writes its own file,
// so a watcher still finishing an earlier run cannot answer for a new one.
long RecordedExit(const std::string& dir, uint32_t watcher) {
  std::ifstream in(JoinPath(dir, "exit." + std::to_string(watcher)));
  long code;
  if (in >> code) return code;
  return -1;
}

// Each run of a service program has a channel of its own, so a program still ending cannot
// take away the channel of the next run.
std::string ControlSocketPath(const std::string& dir, uint32_t pid) {
  return JoinPath(dir, "control." + std::to_string(pid) + ".sock");
}

std::string ServiceKey(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

bool ReadText(HKEY root, const std::string& path, const std::string& value, std::string* out) {
  RegValue v;
  if (RegGetValue(root, path, value, &v) != 0 || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) return false;
  *out = RegDataString(v.data);
  return true;
}

bool ReadDword(HKEY root, const std::string& path, const std::string& value, uint32_t* out) {
  RegValue v;
  if (RegGetValue(root, path, value, &v) != 0 || v.type != REG_DWORD) return false;
  *out = RegDataDword(v.data);
  return true;
}

// The stored name of service `name` (any letter case), or "" when it is not installed.
std::string StoredName(HKEY root, const std::string& name) {
  ScopedKey key;
  if (!ValidName(name) || RegOpenKey(root, ServiceKey(name), KEY_READ, key.out()) != 0) return "";
  ScopedKey services;
  std::vector<std::string> names;
  if (RegOpenKey(root, kServicesKey, KEY_READ, services.out()) == 0) RegEnumKeys(services.get(), &names);
  for (const auto& n : names)
    if (ToLowerAscii(n) == ToLowerAscii(name)) {
      uint32_t type = 0;
      return ReadDword(root, ServiceKey(n), "Type", &type) ? n : "";
    }
  return "";
}

void RemoveService(HKEY root, const std::string& machineRoot, const std::string& name) {
  RegDeleteTree(root, ServiceKey(name));
  std::error_code ec;
  std::filesystem::remove_all(ServiceDir(machineRoot, name), ec);
}

// The status as it stands: a published state whose process has ended reads as stopped.
Published CurrentStatus(const std::string& root, const std::string& name) {
  std::string dir = ServiceDir(root, name);
  Published p;
  if (!ReadPublished(dir, &p)) {
    p = Published{};
    p.status.dwCurrentState = SERVICE_STOPPED;
    return p;
  }
  if (p.status.dwCurrentState == SERVICE_STOPPED) return p;
  bool programAlive = p.dispatcher ? Alive(p.pid, p.pidStart) : false;
  bool watcherAlive = Alive(p.watcher, p.watcherStart);
  if (programAlive || (!p.dispatcher && watcherAlive)) return p;
  // The program is gone; give its watcher a moment to record the exit code.
  for (int i = 0; i < 50 && watcherAlive && RecordedExit(dir, p.watcher) < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watcherAlive = Alive(p.watcher, p.watcherStart);
  }
  long code = RecordedExit(dir, p.watcher);
  p.status.dwCurrentState = SERVICE_STOPPED;
  p.status.dwControlsAccepted = 0;
  p.status.dwCheckPoint = 0;
  p.status.dwWaitHint = 0;
  p.status.dwWin32ExitCode = code >= 0 ? static_cast<uint32_t>(code) : 1067;
  p.pid = 0;
  p.dispatcher = false;
  WritePublished(dir, p);
  return p;
}

// Deletes a service marked for deletion once it has stopped; true when it was deleted.
bool FinishPendingDelete(HKEY root, const std::string& machineRoot, const std::string& name) {
  uint32_t flag = 0;
  if (!ReadDword(root, ServiceKey(name), "DeleteFlag", &flag) || flag == 0) return false;
  if (CurrentStatus(machineRoot, name).status.dwCurrentState != SERVICE_STOPPED) return false;
  RemoveService(root, machineRoot, name);
  return true;
}

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, size_t size, int timeoutMs) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace vlzt::platform::scm_records
