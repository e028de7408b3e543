// fuzz/eventlog_record_fuzz.cpp
// Event-log records of any bytes: decoding never reads outside the bytes given, and a record
// it accepts keeps its fields within them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/eventlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so a read past the end is seen by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  vlzt::platform::EventLogEntry entry;
  uint32_t used = vlzt::platform::DecodeEventLogRecord(bytes.data(), bytes.size(), &entry);
  if (used > size) {
    std::fprintf(stderr, "eventlog_record_fuzz: a record longer than its bytes was accepted\n");
    std::abort();
  }
  return 0;
}
