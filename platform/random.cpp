// platform/random.cpp
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace vlzt::platform {

bool RandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances past each partial read
    // until size reaches zero.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return would never progress; it fails instead, with EIO so the caller still finds
      // errno set.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vlzt::platform
