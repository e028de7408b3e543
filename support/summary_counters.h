// support/summary_counters.h
// The alert counts of the daily summary: raised by the alerting code on any thread, read
// and cleared by the summary thread, always under StatusLock.
#pragma once
#include <cstdint>

namespace vlzt {

// The four counters, one per alert category.
struct SummaryCounters {
  uint32_t AlertingErrors = 0;       // category 1: internal errors of the alerting code
  uint32_t ServiceErrors = 0;        // categories 2 and 16: configuration and internal errors
  uint32_t MonitorAlerts = 0;        // category 4: the monitors' event-log and log-file alerts
  uint32_t OtherAlerts = 0;          // category 8: raised by no part of this service
};

// Adds one to the counter of `category` (1, 2, 4, 8 or 16) under StatusLock; other
// categories are ignored.
void CountSummaryError(int32_t category);

// The counters now, read under StatusLock.
SummaryCounters ReadSummaryCounters();

// The counters, and every counter set to 0, in one hold of StatusLock: an alert counted
// meanwhile belongs to the next period and is never lost between the read and the reset.
SummaryCounters TakeSummaryCounters();

}  // namespace vlzt
