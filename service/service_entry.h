// service/service_entry.h
// The process entry of vlZTEventLog: run as a service, install or remove it, or run the
// monitor in trace mode; the stop handlers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/names.h"

namespace vlzt {

inline constexpr const char* kServiceDisplayName = "Velmora/Tavish (Log) Monitor Server";
inline constexpr const char* kServiceDescription =
    "Monitors the local Event Logs & log files, notifying the Administrator in the event a fault "
    "is detected";

// The whole program: returns the process exit status.
int ServiceProgramMain(int argc, char** argv);

// The service's entry under the dispatcher.
void ServiceStart(const std::vector<std::string>& arguments);

void ServiceControlHandler(uint32_t control);
// Ctrl-C / Ctrl-Break in trace mode (SIGINT, SIGTERM here); true when handled.
bool ConsoleControlHandler(int signal);

}  // namespace vlzt
