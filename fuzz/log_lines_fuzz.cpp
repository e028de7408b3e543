// fuzz/log_lines_fuzz.cpp
// The log-line reader on any file contents: the lines, their order and the positions it
// gives do not depend on the size of the blocks it reads, every position stays within the
// file, and reading through runs of short lines (as the monitor reads) gives the same lines
// and ends at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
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

// The lines and the end of a reading by Next alone.
std::pair<std::vector<std::string>, std::string> LinesOf(const Reading& reading) {
  std::vector<std::string> lines;
  for (const auto& [result, text] : reading) {
    if (result == vlzt::LogLineReader::kLine)
      lines.push_back(text.substr(0, text.rfind('@')));
    else if (result == vlzt::LogLineReader::kTooLong)
      lines.push_back(std::to_string(result) + text);
  }
  return {lines, std::to_string(reading.back().first) + reading.back().second};
}

// The same through runs where the reader has them: the lines of a run that are not blank,
// a CR LF ending read as a line feed.
std::pair<std::vector<std::string>, std::string> ReadWithRuns(const vlzt::platform::ReadOnlyFile& file,
                                                              size_t block) {
  vlzt::LogLineReader reader(file, 0, block);
  std::vector<std::string> lines;
  std::string line;
  for (int guard = 0; guard < 1000000; ++guard) {
    std::string_view run;
    uint64_t offset = 0;
    if (reader.NextRun(run, offset)) {
      if (run.empty() || run.back() != '\n' || offset + run.size() != reader.Position()) {
        std::fprintf(stderr, "log_lines_fuzz: a run that is not whole lines ending where the reader is\n");
        std::abort();
      }
      for (size_t at = 0; at < run.size();) {
        size_t end = run.find('\n', at) + 1;
        if (end - at > vlzt::kShortLineBytes) {
          std::fprintf(stderr, "log_lines_fuzz: a long line in a run\n");
          std::abort();
        }
        std::string text(run.substr(at, end - at));
        if (text.size() >= 2 && text[text.size() - 2] == '\r') text.erase(text.size() - 2, 1);
        if (text.find_first_not_of(" \r\n") != std::string::npos) lines.push_back(text);
        at = end;
      }
      continue;
    }
    auto result = reader.Next(line);
    if (result == vlzt::LogLineReader::kLine) {
      lines.push_back(line);
      continue;
    }
    std::string end = std::to_string(static_cast<int>(result)) + "@" + std::to_string(reader.Position());
    if (result == vlzt::LogLineReader::kEnd || result == vlzt::LogLineReader::kError) return {lines, end};
    lines.push_back(end);  // a line given up as too long; reading goes on as Next does
  }
  std::fprintf(stderr, "log_lines_fuzz: reading through runs does not come to an end\n");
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
  const Reading whole = ReadAll(*file, 0, 1 << 16, contents.size());
  if (whole != ReadAll(*file, 0, small, contents.size())) {
    std::fprintf(stderr, "log_lines_fuzz: the lines depend on the block size\n");
    std::abort();
  }
  const auto byLines = LinesOf(whole);
  for (size_t block : {size_t{1} << 16, small})
    if (ReadWithRuns(*file, block) != byLines) {
      std::fprintf(stderr, "log_lines_fuzz: runs give other lines than the reader\n");
      std::abort();
    }
  if (vlzt::FindEndOffset(*file, 0, true) > contents.size()) std::abort();
  return 0;
}
