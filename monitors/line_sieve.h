// monitors/line_sieve.h
// Picks out of a run of whole log lines the few on which some check could fire, so that
// only those are built and tested. Every phrase of an include list stands for one literal
// that any text it matches must hold (a stretch of its longest part); one pass over the
// run finds the lines holding any of these literals. The sieve may let through lines that
// then match nothing, never the other way round.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/keywords.h"

namespace vlzt {

class LiteralSearch;

class LineSieve {
 public:
  // A line of a run: bytes [begin, end) of the run, `end` just past its line feed.
  struct Line {
    uint32_t begin;
    uint32_t end;
    bool operator==(const Line&) const = default;
  };

  // How the literals are looked for. kLibrary: all of them by the search library, which is
  // fastest for literals that are rare in the text. kWindows: the long ones through hashed
  // windows, which stay fast when the literals are made of words every line is full of
  // (the short ones still by the library).
  enum Engine { kLibrary, kWindows };

  // For the include lists `lists`; an empty list passes nothing, so it adds nothing.
  explicit LineSieve(const std::vector<const KeywordList*>& lists);
  ~LineSieve();
  LineSieve(const LineSieve&) = delete;
  LineSieve& operator=(const LineSieve&) = delete;

  // Replaces `lines` with every line of `run` (whole lines, each ending in a line feed; a
  // run shorter than 4 GiB) that holds one of the literals, ASCII letters in either case,
  // in order. A line left out cannot pass an include test of the lists, whether its text
  // is taken as it stands or with a CR LF ending read as a line feed.
  //
  // While both engines can serve, the sieve tries them in turn on the first runs (and again
  // after every kRetrialBytes), keeping the one that cost less processor time per byte.
  void Sieve(std::string_view run, std::vector<Line>& lines);

  // True when the sieve keeps every line (some phrase holds no literal it can look for:
  // say an empty part, which every text holds; or the literals could not be prepared).
  bool KeepsEveryLine() const { return everyLine_; }
  // Tests: use only `engine` from now on, when it can serve; false when it cannot.
  bool UseOnly(Engine engine);

  static constexpr uint64_t kTrialBytes = 1 << 20;
  static constexpr uint64_t kRetrialBytes = uint64_t{256} << 20;

 private:
  // Literals of at least kWindow + kStride - 1 bytes are found through hashed windows of
  // kWindow bytes taken at every kStride-th place of the run.
  static constexpr size_t kWindow = 8;
  static constexpr size_t kStride = 2;

  struct WindowEntry {
    uint32_t hash;     // the window's hash, as in the bitmap
    uint32_t literal;  // index into long_
    uint32_t offset;   // where the window starts in the literal
  };

  void BuildWindows();
  Engine Choose(size_t bytes);
  void FindLong(std::string_view run);
  bool FindByLibrary(LiteralSearch& search, std::string_view run);

  bool everyLine_ = false;
  std::vector<std::string> long_;  // folded literals long enough for windows
  std::unique_ptr<LiteralSearch> all_;     // every literal (kLibrary)
  std::unique_ptr<LiteralSearch> short_;   // the others (kWindows)
  bool canLibrary_ = false, canWindows_ = false;
  // The trial: bytes and processor time per engine; `sinceTrial_` bytes sieved since the
  // choice was made.
  bool decided_ = false;
  Engine chosen_ = kLibrary;
  uint64_t trialBytes_[2] = {0, 0};
  int64_t trialNanos_[2] = {0, 0};
  uint64_t sinceTrial_ = 0;
  // The windows: a bitmap of their hashes, and the entries ordered by hash with, for each
  // bitmap word, the first entry whose hash falls into it.
  unsigned hashBits_ = 0;
  std::vector<uint64_t> bitmap_;
  std::vector<WindowEntry> entries_;
  std::vector<uint32_t> firstEntry_;
  std::vector<char> folded_;    // the run with ASCII letters folded, plus padding
  std::vector<uint32_t> hits_;  // a byte of each literal found
};

}  // namespace vlzt
