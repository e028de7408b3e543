// monitors/line_sieve.cpp
// The windows engine: for each long literal, two windows of 8 bytes (at neighbouring
// places, so that one of them starts on an even offset of any occurrence) go into a bitmap
// of hashes; the run, folded to lower case, is hashed at every second place, and the rare
// places whose hash is in the bitmap are checked against the literals of that hash. Each
// window is placed where it is shared by the fewest other literals and spans the most word
// boundaries: phrases of common words are told apart where the words meet.
#include "monitors/line_sieve.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/thread_clock.h"
#include "support/literal_search.h"

namespace vlzt {
namespace {

constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;
constexpr size_t kPadding = 16;

inline char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
}

// Separate pointers and byte arithmetic let the compiler fold many bytes at a time.
void FoldInto(const char* in, char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned char offset = static_cast<unsigned char>(c - 'A');
    out[i] = static_cast<char>(c + (offset < 26 ? 'a' - 'A' : 0));
  }
}

inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t HashOf(uint64_t window, unsigned bits) { return static_cast<uint32_t>((window * kHashFactor) >> (64 - bits)); }

bool IsWordByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80;
}

// Word boundaries inside a window: the more words it spans, the rarer it is in text made
// of common words.
int Boundaries(std::string_view window) {
  int n = 0;
  for (size_t k = 1; k < window.size(); ++k) n += IsWordByte(window[k - 1]) != IsWordByte(window[k]);
  return n;
}

// The literal a phrase stands for: the longest stretch without a line feed in any of its
// parts, without zero bytes at its start (the library cannot take those), folded. A line's
// text holds a line feed only at its end (for the lines a sieve sees), and the stretch is
// found in the raw bytes whether or not the line ends in CR LF.
std::string LiteralOf(const KeywordPhrase& phrase) {
  std::string best;
  for (const KeywordPart& part : phrase.Parts()) {
    std::string_view text = part.Text();
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      while (start < end && text[start] == '\0') ++start;
      if (end - start > best.size()) best.assign(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (char& c : best) c = Fold(c);
  return best;
}

// The literals the library looks for: groups of at least kGroup literals that begin with
// the same kPrefix bytes or more (say "error code 1001" to "error code 1099") stand for one
// literal, their common beginning. The library's cost grows with the number of literals,
// and a line that holds none of the beginnings holds none of the literals.
std::vector<std::string> MergeSharedPrefixes(std::vector<std::string> literals) {
  constexpr size_t kPrefix = 8, kGroup = 4;
  std::sort(literals.begin(), literals.end());
  auto common = [](const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < literals.size();) {
    size_t j = i + 1;
    while (j < literals.size() && common(literals[i], literals[j]) >= kPrefix) ++j;
    if (j - i >= kGroup) {
      out.push_back(literals[i].substr(0, common(literals[i], literals[j - 1])));
    } else {
      for (size_t k = i; k < j; ++k) out.push_back(literals[k]);
    }
    i = j;
  }
  return out;
}

}  // namespace

LineSieve::LineSieve(const std::vector<const KeywordList*>& lists) {
  std::vector<std::string> literals;
  for (const KeywordList* list : lists)
    for (const KeywordPhrase& phrase : list->Phrases) {
      std::string literal = LiteralOf(phrase);
      if (literal.empty()) {
        everyLine_ = true;  // say an empty part, which every line holds
        return;
      }
      if (std::find(literals.begin(), literals.end(), literal) == literals.end()) literals.push_back(literal);
    }
  if (literals.empty()) return;  // no check can pass: every line is left out
  std::vector<std::string> shortOnes;
  for (const std::string& literal : literals) {
    if (literal.size() >= kWindow + kStride - 1)
      long_.push_back(literal);
    else
      shortOnes.push_back(literal);
  }
  all_ = LiteralSearch::Build(MergeSharedPrefixes(literals));
  canLibrary_ = all_ != nullptr;
  if (!long_.empty()) {
    if (!shortOnes.empty()) short_ = LiteralSearch::Build(shortOnes);
    canWindows_ = shortOnes.empty() || short_ != nullptr;
    if (canWindows_) BuildWindows();
  }
  everyLine_ = !canLibrary_ && !canWindows_;
  if (!canLibrary_) chosen_ = kWindows;
}

bool LineSieve::UseOnly(Engine engine) {
  if (engine == kLibrary ? !canLibrary_ : !canWindows_) return false;
  chosen_ = engine;
  canLibrary_ = engine == kLibrary;
  canWindows_ = engine == kWindows;
  return true;
}

LineSieve::~LineSieve() = default;

void LineSieve::BuildWindows() {
  // How many literals have each window, to place every literal's windows where they are
  // least shared: literals that differ only in a number keep windows over the number.
  std::map<std::string_view, uint32_t> shared;
  for (const std::string& literal : long_) {
    std::vector<std::string_view> seen;
    for (size_t o = 0; o + kWindow <= literal.size(); ++o) {
      std::string_view w(literal.data() + o, kWindow);
      if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
      seen.push_back(w);
      ++shared[w];
    }
  }
  const size_t entryCount = long_.size() * kStride;
  // About one bit in 64 set, so that a place of ordinary text is rarely looked at twice.
  hashBits_ = 12;
  while (hashBits_ < 22 && (size_t{1} << hashBits_) < entryCount * 64) ++hashBits_;
  bitmap_.assign((size_t{1} << hashBits_) / 64, 0);
  for (uint32_t n = 0; n < long_.size(); ++n) {
    const std::string& literal = long_[n];
    size_t best = 0;
    uint32_t bestShared = UINT32_MAX;
    int bestBoundaries = -1;
    for (size_t o = 0; o + kWindow + kStride - 1 <= literal.size(); ++o) {
      uint32_t most = 0;
      int boundaries = 0;
      for (size_t d = 0; d < kStride; ++d) {
        std::string_view w(literal.data() + o + d, kWindow);
        most = std::max(most, shared[w]);
        boundaries += Boundaries(w);
      }
      if (most < bestShared || (most == bestShared && boundaries > bestBoundaries)) {
        best = o;
        bestShared = most;
        bestBoundaries = boundaries;
      }
    }
    for (size_t d = 0; d < kStride; ++d) {
      uint32_t offset = static_cast<uint32_t>(best + d);
      uint32_t hash = HashOf(Load64(literal.data() + offset), hashBits_);
      bitmap_[hash / 64] |= uint64_t{1} << (hash % 64);
      entries_.push_back({hash, n, offset});
    }
  }
  std::sort(entries_.begin(), entries_.end(), [](const WindowEntry& a, const WindowEntry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.literal < b.literal;
  });
  firstEntry_.assign(bitmap_.size() + 1, 0);
  size_t e = 0;
  for (size_t word = 0; word <= bitmap_.size(); ++word) {
    while (e < entries_.size() && entries_[e].hash / 64 < word) ++e;
    firstEntry_[word] = static_cast<uint32_t>(e);
  }
}

void LineSieve::FindLong(std::string_view run) {
  const size_t n = run.size();
  if (folded_.size() < n + kPadding) folded_.resize(n + kPadding);
  FoldInto(run.data(), folded_.data(), n);
  std::memset(folded_.data() + n, 0, kPadding);
  const char* f = folded_.data();
  const uint64_t* bitmap = bitmap_.data();
  const unsigned bits = hashBits_;
  // The line of the latest hit: later places inside it need no check.
  size_t lineEnd = 0;
  auto check = [&](size_t i, uint32_t h) {
    if (i < lineEnd) return;
    for (uint32_t k = firstEntry_[h / 64], last = firstEntry_[h / 64 + 1]; k < last; ++k) {
      const WindowEntry& entry = entries_[k];
      if (entry.hash != h || entry.offset > i) continue;
      const std::string& literal = long_[entry.literal];
      size_t start = i - entry.offset;
      if (start + literal.size() > n || std::memcmp(f + start, literal.data(), literal.size()) != 0) continue;
      hits_.push_back(static_cast<uint32_t>(start));
      const void* nl = std::memchr(run.data() + i, '\n', n - i);
      lineEnd = nl ? static_cast<size_t>(static_cast<const char*>(nl) - run.data()) + 1 : n;
      return;
    }
  };
  // Two places per step, tested together: almost always neither is in the bitmap.
  size_t i = 0;
  for (; i + kStride + kWindow <= n; i += 2 * kStride) {
    uint32_t h1 = HashOf(Load64(f + i), bits), h2 = HashOf(Load64(f + i + kStride), bits);
    uint64_t b1 = bitmap[h1 / 64] >> (h1 % 64), b2 = bitmap[h2 / 64] >> (h2 % 64);
    if (__builtin_expect(((b1 | b2) & 1) == 0, 1)) continue;
    if (b1 & 1) check(i, h1);
    if (b2 & 1) check(i + kStride, h2);
  }
  for (; i + kWindow <= n; i += kStride) {
    uint32_t h = HashOf(Load64(f + i), bits);
    if ((bitmap[h / 64] >> (h % 64)) & 1) check(i, h);
  }
}

LineSieve::Engine LineSieve::Choose(size_t bytes) {
  if (!canLibrary_ || !canWindows_) return chosen_;
  if (decided_) {
    sinceTrial_ += bytes;
    if (sinceTrial_ < kRetrialBytes) return chosen_;
    decided_ = false;
    trialBytes_[0] = trialBytes_[1] = 0;
    trialNanos_[0] = trialNanos_[1] = 0;
  }
  if (trialBytes_[kLibrary] >= kTrialBytes && trialBytes_[kWindows] >= kTrialBytes) {
    // Compared per byte: a * b' against b * a' in whole numbers.
    long double library = static_cast<long double>(trialNanos_[kLibrary]) * trialBytes_[kWindows];
    long double windows = static_cast<long double>(trialNanos_[kWindows]) * trialBytes_[kLibrary];
    chosen_ = windows < library ? kWindows : kLibrary;
    decided_ = true;
    sinceTrial_ = bytes;
    return chosen_;
  }
  // Each run goes to the engine that has seen fewer bytes so far.
  return trialBytes_[kLibrary] <= trialBytes_[kWindows] ? kLibrary : kWindows;
}

bool LineSieve::FindByLibrary(LiteralSearch& search, std::string_view run) {
  auto onMatch = [](size_t end, void* context) {
    static_cast<LineSieve*>(context)->hits_.push_back(static_cast<uint32_t>(end - 1));
    return true;
  };
  return search.Scan(run, onMatch, this);
}

void LineSieve::Sieve(std::string_view run, std::vector<Line>& lines) {
  lines.clear();
  hits_.clear();
  if (run.empty()) return;
  const char* data = run.data();
  const size_t n = run.size();
  auto lineAround = [&](size_t at) {
    const void* before = at == 0 ? nullptr : memrchr(data, '\n', at);
    size_t begin = before ? static_cast<size_t>(static_cast<const char*>(before) - data) + 1 : 0;
    const void* after = std::memchr(data + at, '\n', n - at);
    size_t end = after ? static_cast<size_t>(static_cast<const char*>(after) - data) + 1 : n;
    return Line{static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
  };
  auto everyLine = [&] {
    for (size_t at = 0; at < n;) {
      Line line = lineAround(at);
      lines.push_back(line);
      at = line.end;
    }
  };
  if (everyLine_) return everyLine();
  if (!canLibrary_ && !canWindows_) return;  // no literal: no line can pass
  const Engine engine = Choose(n);
  const bool timed = !decided_ && canLibrary_ && canWindows_;
  const int64_t start = timed ? platform::ThreadCpuNanoseconds() : 0;
  bool ok = true;
  if (engine == kLibrary) {
    ok = FindByLibrary(*all_, run);
  } else {
    FindLong(run);
    if (short_) ok = FindByLibrary(*short_, run);
  }
  if (timed) {
    trialBytes_[engine] += n;
    trialNanos_[engine] += platform::ThreadCpuNanoseconds() - start;
  }
  // A failed scan cannot tell which lines hold nothing.
  if (!ok) return everyLine();
  if (!std::is_sorted(hits_.begin(), hits_.end())) std::sort(hits_.begin(), hits_.end());
  for (uint32_t at : hits_) {
    if (!lines.empty() && at < lines.back().end) continue;
    lines.push_back(lineAround(at));
  }
}

}  // namespace vlzt
