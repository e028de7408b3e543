// platform/thread_clock.h
// The processor time the calling thread has used: for code that picks between ways of
// doing the same work by what each one costs, unaffected by time spent waiting.
#pragma once
#include <cstdint>

namespace vlzt::platform {

// Nanoseconds of processor time used by the calling thread so far (0 when unknown).
int64_t ThreadCpuNanoseconds();

}  // namespace vlzt::platform
