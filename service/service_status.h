// service/service_status.h
// What the service tells the outside about itself: status reports to the service
// controller, trace lines on the trace console, and last-error texts for both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/scm.h"

namespace vlzt {

// The handle status reports go to; set once the dispatcher has registered the service.
void SetServiceStatusHandle(platform::SERVICE_STATUS_HANDLE handle);
// The state last reported.
uint32_t CurrentServiceState();

// Publishes `state` (1 stopped, 2 start pending, 3 stop pending, 4 running); nonzero on
// success. Does nothing and succeeds in trace mode.
int ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);

// One console line: "HH:MM.SS - text".
void TracePrint(const std::string& text);

// The platform's text of the calling thread's last error and its number, "text (0x..)";
// empty when there is no text or it does not fit `size`.
std::string FormatLastError(size_t size);

}  // namespace vlzt
