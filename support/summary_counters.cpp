// support/summary_counters.cpp
#include "support/summary_counters.h"

#include <mutex>

#include "support/service_state.h"

namespace vlzt {
namespace {

// The one set of counts, zero at start; each function below copies or changes it only while
// holding StatusLock.
SummaryCounters g_counters;  // guarded by StatusLock

}  // namespace

void CountSummaryError(int32_t category) {
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  // Only exact categories count: 2 and 16 share ServiceErrors, and a combined value such as 3
  // matches no case and is dropped.
  switch (category) {
    case 1: ++g_counters.AlertingErrors; break;
    case 2:
    case 16: ++g_counters.ServiceErrors; break;
    case 4: ++g_counters.MonitorAlerts; break;
    case 8: ++g_counters.OtherAlerts; break;
    default: break;
  }
}

SummaryCounters ReadSummaryCounters() {
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  return g_counters;
}

SummaryCounters TakeSummaryCounters() {
  std::lock_guard<std::mutex> lock(ServiceState().StatusLock);
  SummaryCounters taken = g_counters;
  // The reset happens in the same hold as the copy, so no alert falls between them.
  g_counters = SummaryCounters{};
  return taken;
}

}  // namespace vlzt
