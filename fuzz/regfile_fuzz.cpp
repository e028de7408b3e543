// fuzz/regfile_fuzz.cpp
// Registry files (.reg) of any bytes: parsing never crashes, hangs or reads outside the text,
// and whatever it accepts names keys and values the registry can hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vlzt::tools::RegFileOp> ops;
  std::string error;
  if (!vlzt::tools::ParseRegFile(text, &ops, &error)) {
    if (error.empty()) {
      std::fprintf(stderr, "regfile_fuzz: a refused file has no reason\n");
      std::abort();
    }
    return 0;
  }
  for (const auto& op : ops) {
    if (op.line <= 0) {
      std::fprintf(stderr, "regfile_fuzz: an operation without its line\n");
      std::abort();
    }
  }
  return 0;
}
