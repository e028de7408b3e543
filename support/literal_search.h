// support/literal_search.h
// Finds any of a set of literal texts in a block of bytes in one pass, ASCII letters in
// either case, at the speed of a search library made for it: the monitors use it to pass
// over the lines of a log that no check can fire on without looking at each of them.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlzt {

class LiteralSearch {
 public:
  // Called with the offset just past the end of an occurrence (any literal); returning
  // false stops the scan.
  using OnMatch = bool (*)(size_t end, void* context);

  // A search for `literals` (each 1 byte or longer; zero bytes allowed, but not as the first
  // byte, which the library takes for an empty literal). Null, with the reason logged, when
  // the set cannot be prepared: a literal of that kind, or the library refuses the set or
  // this processor.
  static std::unique_ptr<LiteralSearch> Build(const std::vector<std::string>& literals);
  ~LiteralSearch();
  LiteralSearch(const LiteralSearch&) = delete;
  LiteralSearch& operator=(const LiteralSearch&) = delete;

  // Reports every occurrence in `text`, in no promised order (one near the end of the text
  // may be reported twice). Returns false when the
  // scan failed (then some occurrences may not have been reported); a stop asked for by
  // `onMatch` is not a failure. One object scans on one thread at a time.
  bool Scan(std::string_view text, OnMatch onMatch, void* context);

 private:
  struct Impl;
  explicit LiteralSearch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlzt
