// fuzz/log_lines_fuzz.cpp
// The log-file monitor's reading on arbitrary file contents: the lines handed out through
// runs of short lines (as the monitor reads) must be exactly those of the piece-by-piece
// reader, at the same positions; and the line sieve must keep every line of a run that an
// include test passes, for arbitrary phrases.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/keywords.h"
#include "monitors/line_sieve.h"
#include "monitors/log_lines.h"
#include "platform/file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "log_lines_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<std::string> lines;
  uint64_t position = 0;
  int last = 0;  // how reading ended
};

// Line by line, as the reader gives them.
Outcome ByLines(const vlzt::platform::ReadOnlyFile& file, uint64_t from) {
  Outcome out;
  vlzt::LogLineReader reader(file, from, 4096);
  std::string line;
  vlzt::LogLineReader::Result r;
  while ((r = reader.Next(line)) == vlzt::LogLineReader::kLine) out.lines.push_back(line);
  out.position = reader.Position();
  out.last = r;
  return out;
}

// Through runs where the reader has them; each run also goes through the sieve.
Outcome ByRuns(const vlzt::platform::ReadOnlyFile& file, uint64_t from, vlzt::LineSieve& sieve,
               const vlzt::KeywordList& list, int all) {
  Outcome out;
  vlzt::LogLineReader reader(file, from, 4096);
  std::string line;
  std::vector<vlzt::LineSieve::Line> kept;
  while (true) {
    std::string_view run;
    uint64_t offset = 0;
    if (reader.NextRun(run, offset)) {
      if (run.empty() || run.back() != '\n') Fail("a run of whole lines");
      sieve.Sieve(run, kept);
      size_t k = 0;
      for (size_t at = 0; at < run.size();) {
        size_t end = run.find('\n', at) + 1;
        if (end - at > vlzt::kShortLineBytes) Fail("a short line");
        bool isKept = k < kept.size() && kept[k].begin == at && kept[k].end == end;
        if (isKept) ++k;
        std::string text(run.substr(at, end - at));
        if (text.size() >= 2 && text[text.size() - 2] == '\r') text.erase(text.size() - 2, 1);
        if (text.find_first_not_of(" \r\n") != std::string::npos) {
          out.lines.push_back(text);
          if (vlzt::MatchKeywords(text, all, list) == 1 && !isKept) Fail("the sieve left out a passing line");
        }
        at = end;
      }
      if (k != kept.size()) Fail("kept lines that are not lines of the run");
      continue;
    }
    vlzt::LogLineReader::Result r = reader.Next(line);
    if (r == vlzt::LogLineReader::kLine) {
      out.lines.push_back(line);
      continue;
    }
    out.position = reader.Position();
    out.last = r;
    return out;
  }
}

}  // namespace

// Input: one byte of settings (bit 0 the all flag, bits 1-2 the number of phrases, bits 3-4
// where reading starts), the phrase values each ended by a 0xFF byte, then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static int fd = memfd_create("log_lines_fuzz", MFD_CLOEXEC);
  if (fd < 0) Fail("no memory file");
  const int all = data[0] & 1;
  const size_t phraseCount = (data[0] >> 1) & 3;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  vlzt::KeywordList list;
  for (size_t i = 0; i < phraseCount; ++i) {
    size_t cut = rest.find('\xFF');
    std::string value(rest.substr(0, std::min<size_t>(cut, 259)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    list.Phrases.emplace_back();
    vlzt::SplitAnds(value, list.Phrases.back());
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, rest.data(), rest.size(), 0) != static_cast<ssize_t>(rest.size()))
    Fail("cannot write the memory file");
  auto file = vlzt::platform::ReadOnlyFile::Open("/proc/self/fd/" + std::to_string(fd));
  if (!file) Fail("cannot open the memory file");
  const uint64_t from = rest.empty() ? 0 : ((data[0] >> 3) & 3) * rest.size() / 4;

  static std::vector<const vlzt::KeywordList*> lists(1);
  lists[0] = &list;
  vlzt::LineSieve sieve(lists);
  Outcome want = ByLines(*file, from), got = ByRuns(*file, from, sieve, list, all);
  if (got.lines != want.lines) Fail("runs give other lines than the reader");
  if (got.position != want.position || got.last != want.last) Fail("runs end at another place");
  return 0;
}
