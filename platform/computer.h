// platform/computer.h
// This computer as the host platform names it, the other computers of the computer map, and
// the restart of the machine. Above the registry and processes, which it uses.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt::platform {

// This computer's name: the registry value ComputerName of
// SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName when set, else the host name
// (up to the first dot) in capitals.
std::string ComputerName();

// The machine root of computer `name` (a leading "\\" and letter case are ignored): this
// computer's root for "", "." and the local name, else the entry of the computer map
// (lines NAME=/path in <root>/computers). Empty when the computer is unknown or its entry
// is not an absolute path.
std::string RootOfComputer(const std::string& name);

// Restarts the computer: runs the command in the registry value RebootCommand of
// SYSTEM\Platform (default /sbin/reboot) through /bin/sh. 0 when it ran and succeeded, else
// the platform error code (or the command's exit code when it failed).
uint32_t RebootSystem();

}  // namespace vlzt::platform
