// platform/thread_clock.cpp
#include "platform/thread_clock.h"

#include <time.h>

namespace vlzt::platform {

int64_t ThreadCpuNanoseconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  // Whole seconds are scaled to nanoseconds in 64 bits before the nanosecond part is added.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace vlzt::platform
