// platform/random.h
// Unpredictable bytes from the kernel's generator, for secrets such as web session ids.
#pragma once
#include <cstddef>

namespace vlzt::platform {

// Fills `buffer` with `size` bytes from the kernel's cryptographic generator (waiting for it
// to be seeded). False (errno set) when the kernel could not give them; the buffer must then
// not be used.
bool RandomBytes(void* buffer, size_t size);

}  // namespace vlzt::platform
