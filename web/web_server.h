// web/web_server.h
// The embedded web server: the listener thread and the admission of each connection to a
// worker thread within the worker limit.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt {

// Thread body of the web server: starts when the service releases its threads, serves until
// AbortWebServer, waits for its workers and ends. Returns early, logged, when it cannot start.
void EmbeddedWebServer();

// Makes the web server end: aborts its pending accept, or makes a server still starting end
// as soon as it has opened its listener. Safe from any thread, also when no server runs.
void AbortWebServer();

// The port the web server listens on, waiting up to `milliseconds` for it to start
// listening; 0 when it does not.
uint32_t WaitForWebServerPort(uint32_t milliseconds);

// Creates `directory` and its "RemoteExec" folder (private to the service) and deletes the
// *.bat, *.out and *.err files left in that folder. 1 when the folder exists afterwards; 0
// when it cannot be made private (a link, or another user's folder), nothing deleted.
int PrepareRemoteExecDirectory(const std::string& directory);

}  // namespace vlzt
