// platform/system.cpp
#include "platform/system.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/process.h"
#include "platform/registry.h"

namespace vlzt::platform {
namespace {

uint64_t BootMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t real = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  // A test may pretend the machine started a given time ago; time still runs from there.
  static const int64_t offset = [real]() -> int64_t {
    const char* fake = std::getenv("VLZT_TEST_UPTIME_MS");
    if (!fake || !*fake) return 0;
    return static_cast<int64_t>(std::strtoull(fake, nullptr, 10)) - static_cast<int64_t>(real);
  }();
  return static_cast<uint64_t>(static_cast<int64_t>(real) + offset);
}

}  // namespace

std::string ComputerName() {
  RegValue value;
  if (RegGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", &value) == 0 &&
      (value.type == REG_SZ || value.type == REG_EXPAND_SZ)) {
    std::string name = RegDataString(value.data);
    if (!name.empty()) return name;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string name(host);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name.empty() ? "LOCALHOST" : name;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(BootMilliseconds()); }

uint64_t UptimeSeconds() { return BootMilliseconds() / 1000; }

std::string OsFamily() { return "Linux"; }

std::string OsSystemName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return "Linux";
}

std::string OsServicePack() {
  utsname u{};
  return uname(&u) == 0 ? u.release : "";
}

uint32_t RebootSystem() {
  std::string command = "/sbin/reboot";
  RegValue value;
  if (RegGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "RebootCommand", &value) == 0 &&
      (value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !RegDataString(value.data).empty())
    command = RegDataString(value.data);
  auto process = Process::Start("CMD /c \"" + command + "\"", {});
  if (!process) return GetLastError();
  if (process->Wait(60000) != 0) return kWaitTimeout;
  return process->ExitCode();
}

long ProcessId() { return static_cast<long>(getpid()); }

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace vlzt::platform
