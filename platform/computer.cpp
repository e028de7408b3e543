// platform/computer.cpp
#include "platform/computer.h"

#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace vlzt::platform {

std::string ComputerName() {
  RegValue value;
  // A registry value that is missing, of another type or empty falls through to the host name.
  if (RegGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", &value) == 0 &&
      (value.type == REG_SZ || value.type == REG_EXPAND_SZ)) {
    std::string name = RegDataString(value.data);
    if (!name.empty()) return name;
  }
  return HostComputerName();
}

std::string RootOfComputer(const std::string& name) {
  const std::string wanted = NormalComputerName(name);
  // Both sides are normalised first, so "\\name" and other letter case still match the local
  // computer.
  if (wanted.empty() || wanted == "." || wanted == NormalComputerName(ComputerName())) return MachineRoot();
  return ComputerMapRoot(wanted);
}

uint32_t RebootSystem() {
  std::string command = "/sbin/reboot";
  RegValue value;
  // The default command is replaced only by a non-empty string value.
  if (RegGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "RebootCommand", &value) == 0 &&
      (value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !RegDataString(value.data).empty())
    command = RegDataString(value.data);
  auto process = Process::Start("CMD /c \"" + command + "\"", {});
  if (!process) return GetLastError();
  // Any non-zero result of the 60000 ms wait is reported as kWaitTimeout, and no exit code is
  // read.
  if (process->Wait(60000) != 0) return kWaitTimeout;
  return process->ExitCode();
}

}  // namespace vlzt::platform
