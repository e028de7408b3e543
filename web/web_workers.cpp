// web/web_workers.cpp
#include "web/web_workers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "support/vlZTIP.h"

namespace vlzt {
namespace {

// The running workers: their count (the admission limit) and their threads, joined by the
// listener once they have ended so that none outlives the web server unseen.
struct Workers {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t count = 0;
  std::unordered_map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended;
  std::set<uint32_t> reading;  // connections of workers still reading their request
};
Workers& TheWorkers() {
  static Workers* workers = new Workers();  // workers abandoned at stop may still use it
  return *workers;
}

platform::ManualResetEvent g_stopping;  // the accept loop has ended

}  // namespace

WorkerStart StartWebWorker(int32_t maxWorkers, std::function<void()> body) {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.count > maxWorkers) return WorkerStart::kBusy;
  try {
    // Made under the lock, so the thread is listed before it can report its end.
    std::thread thread(std::move(body));
    std::thread::id id = thread.get_id();
    w.threads.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    return WorkerStart::kNoThread;
  }
  ++w.count;
  return WorkerStart::kStarted;
}

void ReapEndedWebWorkers() {
  Workers& w = TheWorkers();
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const auto& id : w.ended) {
      auto it = w.threads.find(id);
      if (it == w.threads.end()) continue;
      done.push_back(std::move(it->second));
      w.threads.erase(it);
    }
    w.ended.clear();
  }
  for (std::thread& t : done) t.join();
}

void StopWebWorkers() {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  g_stopping.Set();
  for (uint32_t handle : w.reading) {
    uint32_t copy = handle;
    vlZTIP_Close(&copy);
  }
  w.reading.clear();
}

void EndWebWorkers(uint32_t seconds) {
  Workers& w = TheWorkers();
  {
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return w.count <= 0; });
  }
  ReapEndedWebWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (auto& [id, thread] : w.threads) thread.detach();
  w.threads.clear();
}

void ResetWebWorkers() { g_stopping.Reset(); }

void WebWorkerEnded() {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  --w.count;
  auto self = w.threads.find(std::this_thread::get_id());
  if (self != w.threads.end()) w.ended.push_back(self->first);
  w.changed.notify_all();
}

bool WebServerStopping() { return g_stopping.IsSet(); }

bool WaitUnlessWebServerStops(uint32_t milliseconds) { return g_stopping.Wait(milliseconds); }

bool RegisterReadingConnection(uint32_t connection) {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (g_stopping.IsSet()) return false;
  w.reading.insert(connection);
  return true;
}

void UnregisterReadingConnection(uint32_t connection) {
  Workers& w = TheWorkers();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.reading.erase(connection);
}

}  // namespace vlzt
