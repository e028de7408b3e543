// monitors/log_lines.cpp
#include "monitors/log_lines.h"

#include <algorithm>
#include <cstring>

namespace vlzt {
namespace {

// True also for size 0; only spaces, carriage returns and line feeds count, so a tab makes a piece
// non-blank.
bool Blank(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (data[i] != ' ' && data[i] != '\r' && data[i] != '\n') return false;
  return true;
}

}  // namespace

// The buffer holds at least 4096 bytes, more than NextPiece ever asks for; the buffer's file
// offset and Position() both start at `offset`.
LogLineReader::LogLineReader(const platform::ReadOnlyFile& file, uint64_t offset, size_t blockSize)
    : file_(file), buffer_(std::max<size_t>(blockSize, 4096)), bufferOffset_(offset), position_(offset) {}

void LogLineReader::Fill(size_t want) {
  // eof_ is never cleared, so a reader sees only what the file held when it first met the end; a
  // later pass needs a new reader.
  if (end_ - begin_ >= want || eof_) return;
  // Keep the unread bytes, move them to the front and read behind them.
  size_t kept = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    bufferOffset_ += begin_;
    begin_ = 0;
    end_ = kept;
  }
  while (end_ - begin_ < want && !eof_) {
    int64_t n = file_.ReadAt(bufferOffset_ + end_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      failed_ = true;
      eof_ = true;
    } else if (n == 0) {
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }
}

bool LogLineReader::NextPiece(size_t maxChars, Piece& piece) {
  // One byte past maxChars is needed so that a CR LF line of maxChars characters still ends inside
  // the window: with 498, 497 characters plus CR LF take 499 bytes, the line feed at index 498,
  // counted as 498 characters.
  Fill(maxChars + 1);
  size_t avail = end_ - begin_;
  if (avail == 0) return false;
  const char* p = buffer_.data() + begin_;
  size_t window = std::min(avail, maxChars + 1);
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', window));
  piece.data = p;
  piece.lineEnd = false;
  piece.crlf = false;
  if (nl) {
    size_t i = static_cast<size_t>(nl - p);
    bool crlf = i > 0 && p[i - 1] == '\r';
    size_t chars = crlf ? i : i + 1;
    if (chars <= maxChars) {
      piece.bytes = i + 1;
      piece.chars = chars;
      piece.lineEnd = true;
      piece.crlf = crlf;
    } else {
      // The line feed lies past maxChars characters: a piece of maxChars bytes is cut and the rest
      // follows in later pieces.
      piece.bytes = piece.chars = maxChars;
    }
  } else {
    // Without a line feed, a piece shorter than maxChars at the end of the file is left
    // unfinished.
    piece.bytes = piece.chars = std::min(avail, maxChars);
  }
  piece.finished = piece.lineEnd || piece.chars == maxChars;
  piece.blank = Blank(p, piece.bytes);
  begin_ += piece.bytes;
  piece.end = bufferOffset_ + begin_;
  return true;
}

bool LogLineReader::NextRun(std::string_view& run, uint64_t& offset) {
  Fill(buffer_.size());
  const char* p = buffer_.data() + begin_;
  const char* end = buffer_.data() + end_;
  // Every window of kShortLineBytes bytes after a line end must hold the next line end,
  // and then every line up to the last one found is short. Stepping to the last line end
  // of each window looks at each byte about once.
  const char* last = p - 1;  // the line end before the run
  // Example with 100-byte lines: the first 497-byte window holds line feeds at 99 to 399, so last
  // becomes 399 and the next window starts at 400. A 498-byte line would read as a full piece of
  // 498 characters, which Next joins to the following piece.
  while (last + 1 < end) {
    size_t window = std::min<size_t>(kShortLineBytes, static_cast<size_t>(end - (last + 1)));
    const void* nl = memrchr(last + 1, '\n', window);
    if (!nl) break;
    last = static_cast<const char*>(nl);
  }
  // No line feed in the first window: nothing is consumed and Next takes the line.
  if (last < p) return false;
  size_t bytes = static_cast<size_t>(last + 1 - p);
  run = std::string_view(p, bytes);
  offset = bufferOffset_ + begin_;
  begin_ += bytes;
  position_ = bufferOffset_ + begin_;
  return true;
}

LogLineReader::Result LogLineReader::Next(std::string& line) {
  line.clear();
  size_t size = 0;
  uint64_t lineStart = position_;
  while (true) {
    uint64_t pieceStart = bufferOffset_ + begin_;
    Piece piece;
    // On failure or an unfinished line the partial text is dropped and Position() goes back to the
    // line's start (or past skipped blanks when none started), so a later reader reads it whole.
    if (!NextPiece(kLogPieceChars, piece)) {
      // The file ends inside the line (or before one): it is read once it is finished.
      if (failed_) return kError;
      position_ = line.empty() ? pieceStart : lineStart;
      return kEnd;
    }
    if (!piece.finished) {
      if (failed_) return kError;
      position_ = line.empty() ? pieceStart : lineStart;
      return kEnd;
    }
    if (piece.blank) {
      if (line.empty()) position_ = piece.end;
      continue;
    }
    if (line.empty()) lineStart = pieceStart;
    line.append(piece.data, piece.crlf ? piece.bytes - 2 : piece.bytes);
    if (piece.crlf) line += '\n';
    // A full piece adds 503, so the 60th full piece brings 30180, past kLogLineLimit, while 59
    // reach only 29677.
    size += piece.chars + 5;
    if (piece.chars == kLogPieceChars) {
      if (size >= kLogLineLimit) {
        position_ = piece.end;
        return kTooLong;
      }
      continue;
    }
    position_ = piece.end;
    return kLine;
  }
}

uint64_t FindEndOffset(const platform::ReadOnlyFile& file, uint64_t offset, bool wholeLinesOnly) {
  LogLineReader reader(file, offset);
  LogLineReader::Piece piece;
  uint64_t end = offset, lastNonBlank = 0, lastLineEnd = offset;
  bool any = false, nonBlankSinceLineEnd = false;
  // Example: three letters with a line feed, then two letters: pieces end at 4 (a line end) and 6;
  // with wholeLinesOnly the result is 4, else 6.
  while (reader.NextPiece(kLogPieceChars + 1, piece)) {
    end = piece.end;
    if (!piece.blank) {
      any = true;
      lastNonBlank = piece.end;
      nonBlankSinceLineEnd = true;
    }
    if (piece.lineEnd) {
      lastLineEnd = piece.end;
      nonBlankSinceLineEnd = false;
    }
  }
  if (!any) return end;
  if (wholeLinesOnly && nonBlankSinceLineEnd) return lastLineEnd;
  return lastNonBlank;
}

}  // namespace vlzt
