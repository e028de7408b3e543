// fuzz/line_sieve_fuzz.cpp
// The line sieve on arbitrary phrases and lines: every line of a run that an include test
// passes is kept, whichever way the sieve looks for its literals, and the lines kept are
// lines of the run, in order.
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

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "line_sieve_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

// Input: one byte of settings (bit 0 the all flag, bits 1-3 the number of phrases, bits 4-5
// the engine: the trial, the library alone or the windows alone), the phrase values each
// ended by a 0xFF byte, then the text, cut into a run of short lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int all = data[0] & 1;
  const size_t phraseCount = (data[0] >> 1) & 7;
  const int engine = (data[0] >> 4) & 3;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  vlzt::KeywordList list;
  for (size_t i = 0; i < phraseCount; ++i) {
    size_t cut = rest.find('\xFF');
    std::string value(rest.substr(0, std::min<size_t>(cut, 259)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    list.Phrases.emplace_back();
    vlzt::SplitAnds(value, list.Phrases.back());
  }
  // The run: the text's lines, each cut to the short-line size, the last one ended.
  std::string run;
  size_t lineStart = 0;
  for (char c : rest) {
    if (run.size() - lineStart == vlzt::kShortLineBytes - 1 && c != '\n') {
      run += '\n';
      lineStart = run.size();
    }
    run += c;
    if (c == '\n') lineStart = run.size();
  }
  if (run.empty()) return 0;
  if (run.back() != '\n') run += '\n';

  vlzt::LineSieve sieve({&list});
  if (engine == 1 && !sieve.UseOnly(vlzt::LineSieve::kLibrary)) return 0;
  if (engine == 2 && !sieve.UseOnly(vlzt::LineSieve::kWindows)) return 0;
  std::vector<vlzt::LineSieve::Line> kept;
  sieve.Sieve(run, kept);
  size_t k = 0;
  for (size_t at = 0; at < run.size();) {
    size_t end = run.find('\n', at) + 1;
    bool isKept = k < kept.size() && kept[k].begin == at && kept[k].end == end;
    if (isKept) ++k;
    std::string text = run.substr(at, end - at);
    if (text.size() >= 2 && text[text.size() - 2] == '\r') text.erase(text.size() - 2, 1);
    if (vlzt::MatchKeywords(text, all, list) == 1 && !isKept) Fail("a line an include test passes was left out");
    at = end;
  }
  if (k != kept.size()) Fail("kept lines that are not lines of the run");
  return 0;
}
