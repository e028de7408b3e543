// platform/system.cpp
#include "platform/system.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>


namespace vlzt::platform {
namespace {

// CLOCK_BOOTTIME keeps counting while the machine is suspended. The test offset is worked out
// once, on the first call, as the pretended uptime minus the real one. Later calls add the same
// offset, so time runs on from the pretended value. Example: with VLZT_TEST_UPTIME_MS=5000 and a
// real 1000000 ms at the first call, the offset is -995000, and a call one second later returns
// 6000.
uint64_t BootMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t real = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  // A test may pretend the machine started a given time ago; time still runs from there.
  static const int64_t offset = [real]() -> int64_t {
    const char* fake = std::getenv("VLZT_TEST_UPTIME_MS");
    if (!fake || !*fake) return 0;
    // A value that is not a number reads as 0, so the uptime starts from 0 at the first call.
    return static_cast<int64_t>(std::strtoull(fake, nullptr, 10)) - static_cast<int64_t>(real);
  }();
  return static_cast<uint64_t>(static_cast<int64_t>(real) + offset);
}

}  // namespace

// The cast keeps the low 32 bits, so the count wraps to 0 after 4294967295 ms.
uint32_t GetTickCount() { return static_cast<uint32_t>(BootMilliseconds()); }

uint64_t UptimeSeconds() { return BootMilliseconds() / 1000; }

std::string OsFamily() { return "Linux"; }

std::string OsSystemName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, so this tests for the prefix.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    // Quotes are removed only when both ends hold the same quote character. For example, "X Y" in
    // double quotes becomes X Y, while a value with one unmatched quote is kept as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return "Linux";
}

std::string OsServicePack() {
  utsname u{};
  // When uname fails, the result is an empty text.
  return uname(&u) == 0 ? u.release : "";
}

long ProcessId() { return static_cast<long>(getpid()); }

// gettid gives the kernel's id for the calling thread, so it differs between the threads of one
// process.
long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace vlzt::platform
