// console/activity.cpp
#include "console/activity.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vlzt {
namespace {

// The mutex only guards swapping the pointers; it is never held while a sink or writer runs.
std::mutex g_mutex;
// The callbacks are kept as shared pointers to const so that a caller can copy the pointer under
// the lock and run the callback after unlocking. A concurrent Set call then replaces the pointer
// without destroying a callback that is still running.
std::shared_ptr<const ActivitySink> g_sink;
std::shared_ptr<const ActivityWriter> g_writer;
std::shared_ptr<const ConsoleEventPush> g_push;
std::atomic<bool> g_writerWants{false};
// Caches what UpdateWanted last computed, so that ActivityWanted costs a single relaxed load
// instead of taking the mutex.
std::atomic<bool> g_wanted{false};

// Callers hold g_mutex.
void UpdateWanted() { g_wanted.store(g_sink != nullptr || (g_writer != nullptr && g_writerWants.load())); }

}  // namespace

void SetActivitySink(ActivitySink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink ? std::make_shared<const ActivitySink>(std::move(sink)) : nullptr;
  UpdateWanted();
}

void SetActivityWriter(ActivityWriter writer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_writer = writer ? std::make_shared<const ActivityWriter>(std::move(writer)) : nullptr;
  UpdateWanted();
}

void SetActivityWriterWanted(bool wanted) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_writerWants.store(wanted);
  UpdateWanted();
}

bool ActivityWanted() { return g_wanted.load(std::memory_order_relaxed); }

// The writer is copied only if it wanted lines at the moment of copying. Both calls run outside
// the lock. With both installed, the writer's result overwrites the observer's, so the observer's
// return value is then ignored.
int PassActivityLine(int origin, const char* types, std::initializer_list<LogValue> values) {
  std::shared_ptr<const ActivitySink> sink;
  std::shared_ptr<const ActivityWriter> writer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = g_sink;
    if (g_writerWants.load()) writer = g_writer;
  }
  int passed = 0;
  if (sink) passed = (*sink)(origin, vlZTLog_Format(types, values));
  if (writer) passed = (*writer)(origin, types, values);
  return passed;
}

void SetConsoleEventPush(ConsoleEventPush push) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_push = push ? std::make_shared<const ConsoleEventPush>(std::move(push)) : nullptr;
}

// Returns 0 when no push function is installed, without formatting anything.
int PushConsoleEvent(const std::string& time, const std::string& title, const std::string& text) {
  std::shared_ptr<const ConsoleEventPush> push;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    push = g_push;
  }
  return push ? (*push)(time, title, text) : 0;
}

}  // namespace vlzt
