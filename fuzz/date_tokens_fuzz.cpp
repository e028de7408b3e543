// fuzz/date_tokens_fuzz.cpp
// Log-file names with date tokens, of any bytes and any room: expansion never overruns the
// room it is given, and a name without "$$" is never reported as expanded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitors/date_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = data[0] | (static_cast<size_t>(data[1] & 0x03) << 8);  // 0 to 1023
  const std::string pattern(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string result;
  const int expanded = vlzt::ExpandDateTokens(pattern, result, room);
  if (expanded && result.size() + 1 > room) {
    std::fprintf(stderr, "date_tokens_fuzz: %zu characters in a room of %zu\n", result.size(), room);
    std::abort();
  }
  if (expanded && pattern.find("$$") == std::string::npos && pattern.find('%') == std::string::npos) {
    std::fprintf(stderr, "date_tokens_fuzz: a name without tokens was expanded\n");
    std::abort();
  }
  return 0;
}
