// console/console_link.h
// Installs the console link into the service: console messages on the web server's port,
// the start and stop notices when the web server starts and stops, alerts pushed to the
// registered consoles, and the writer of run-time activity lines.
#pragma once

namespace vlzt {

// Installs the console link (the service does so once at start-up).
void InstallConsoleLink();

// Removes it again: console messages are refused and nothing is pushed.
void RemoveConsoleLink();

}  // namespace vlzt
