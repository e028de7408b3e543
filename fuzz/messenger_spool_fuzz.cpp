// fuzz/messenger_spool_fuzz.cpp
// The messenger spool reader on arbitrary bytes: it never reads outside the file, never
// hands out a message larger than a message may be, only moves forward, and a second look
// from where it stopped finds nothing more.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/messenger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("spool", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  uint64_t offset = 0;
  uint64_t skipped = 0;
  uint64_t seen = 0;
  uint32_t rc = vlzt::platform::ReadNetMessages(path, &offset, [&](const vlzt::platform::NetMessage& m) {
    if (m.text.size() > vlzt::platform::kMaxNetMessageBytes) std::abort();
    seen += m.text.size();
  }, &skipped);
  if (rc != 0) return 0;
  if (offset > size || skipped > offset || seen > size) std::abort();
  const uint64_t stopped = offset;
  bool more = false;
  vlzt::platform::ReadNetMessages(path, &offset, [&](const vlzt::platform::NetMessage&) { more = true; });
  if (more || offset != stopped) std::abort();
  return 0;
}
