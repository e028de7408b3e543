// fuzz/log_lines_fuzz.cpp
// The log-line reader on any file contents: the lines, their order and the positions it
// gives do not depend on the size of the blocks it reads, and every position stays within
// the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "monitors/log_lines.h"
#include "platform/file.h"

namespace {

using Reading = std::vector<std::pair<int, std::string>>;

Reading ReadAll(const vlzt::platform::ReadOnlyFile& file, uint64_t offset, size_t block, uint64_t size) {
  vlzt::LogLineReader reader(file, offset, block);
  Reading out;
  std::string line;
  for (int guard = 0; guard < 1000000; ++guard) {
    auto result = reader.Next(line);
    if (reader.Position() > size) {
      std::fprintf(stderr, "log_lines_fuzz: a position beyond the end of the file\n");
      std::abort();
    }
    out.emplace_back(static_cast<int>(result), result == vlzt::LogLineReader::kLine ? line : "");
    out.back().second += "@" + std::to_string(reader.Position());
    if (result == vlzt::LogLineReader::kEnd || result == vlzt::LogLineReader::kError) return out;
  }
  std::fprintf(stderr, "log_lines_fuzz: the reader does not come to an end\n");
  std::abort();
}

}  // namespace

// Input: byte 0 sets the small block size, the rest is repeated into a file larger than
// the smallest block the reader uses (4 KiB), so that lines cross block boundaries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string unit(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string contents;
  while (contents.size() < 12000) contents += unit;
  const std::string path = vlzt::fuzz::FuzzFolder() + "/app.log";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  auto file = vlzt::platform::ReadOnlyFile::Open(path);
  if (!file) std::abort();
  const size_t small = 4096 + data[0] * 7;
  if (ReadAll(*file, 0, 1 << 16, contents.size()) != ReadAll(*file, 0, small, contents.size())) {
    std::fprintf(stderr, "log_lines_fuzz: the lines depend on the block size\n");
    std::abort();
  }
  if (vlzt::FindEndOffset(*file, 0, true) > contents.size()) std::abort();
  return 0;
}
