// web/web_workers.h
// The web server's worker threads: their places within the worker limit, the threads the
// listener joins once they have ended, the connections still being read, and the stop that
// listener and workers share.
#pragma once
#include <cstdint>
#include <functional>

namespace vlzt {

// --- For the listener ------------------------------------------------------------------------

enum class WorkerStart { kStarted, kBusy, kNoThread };
// Runs `body` on a new worker thread when no more than `maxWorkers` are running (so at most
// `maxWorkers` + 1 run at once); kBusy when the limit is reached, kNoThread when no thread
// could be made (no place is then taken).
WorkerStart StartWebWorker(int32_t maxWorkers, std::function<void()> body);
// Joins the workers that have ended.
void ReapEndedWebWorkers();
// Marks the server as stopping (workers then end without waiting for more data) and closes
// the connections of the workers still reading, so they end without a reply.
void StopWebWorkers();
// Waits up to `seconds` for every worker to end; those still running are left to end with
// the process.
void EndWebWorkers(uint32_t seconds);
// A new run of the web server: not stopping.
void ResetWebWorkers();

// --- For the worker threads ------------------------------------------------------------------

// Takes a worker's place back (the worker's last action).
void WebWorkerEnded();
// True once the web server is stopping.
bool WebServerStopping();
// Waits `milliseconds` unless the web server stops first; true when it is stopping.
bool WaitUnlessWebServerStops(uint32_t milliseconds);
// While a worker reads its request, a stop closes its connection so that it ends at once.
// Register returns false when the server is already stopping.
bool RegisterReadingConnection(uint32_t connection);
void UnregisterReadingConnection(uint32_t connection);

}  // namespace vlzt
