// tools/journal_export.cpp
// A parser that never reads past what it was given and never allocates more than a field's
// declared size once that many bytes are actually there.
#include "tools/journal_export.h"

#include <cstdint>
#include <cstring>

namespace vlzt::journal {

const std::string* JournalEntry::Find(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

bool IsExportFieldName(std::string_view name) {
  if (name.empty() || name.size() > 64 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

ExportParse ParseExportEntry(std::string_view input, bool atEnd, JournalEntry* entry, size_t* consumed,
                             std::string* error) {
  // The entry's strings are reused from one entry to the next: most fields of a journal
  // are short and come in the same order, so few allocations are needed.
  size_t filled = 0;
  auto put = [entry, &filled](std::string_view name, std::string_view value) {
    if (filled < entry->fields.size()) {
      entry->fields[filled].first.assign(name);
      entry->fields[filled].second.assign(value);
    } else {
      entry->fields.emplace_back(std::string(name), std::string(value));
    }
    ++filled;
  };
  size_t at = 0;
  while (at < input.size() && input[at] == '\n') ++at;
  const size_t start = at;
  auto malformed = [&](size_t where, const char* why) {
    *consumed = where;
    if (error) *error = why;
    entry->fields.clear();
    return ExportParse::kMalformed;
  };
  auto needMore = [&]() {
    if (atEnd && input.size() > start) return malformed(at, "the stream ends inside an entry");
    *consumed = start;
    entry->fields.clear();
    return ExportParse::kNeedMore;
  };

  while (true) {
    if (at >= input.size()) {
      // The last entry of a stream may lack its blank line.
      if (atEnd && filled > 0) {
        entry->fields.resize(filled);
        *consumed = at;
        return ExportParse::kEntry;
      }
      return needMore();
    }
    if (input[at] == '\n') {
      entry->fields.resize(filled);
      *consumed = at + 1;
      return ExportParse::kEntry;
    }
    if (filled >= kMaxExportFields) return malformed(at, "an entry has too many fields");
    if (at - start > kMaxExportEntrySize) return malformed(at, "an entry is too large");
    // The name ends at '=' (a text field) or at a line feed (a binary field).
    size_t nameEnd = at;
    const size_t nameLimit = std::min(input.size(), at + 65);
    while (nameEnd < nameLimit && input[nameEnd] != '=' && input[nameEnd] != '\n') ++nameEnd;
    if (nameEnd == nameLimit) {
      if (nameLimit == input.size() && nameEnd - at <= 64) return needMore();
      return malformed(at, "a field name is too long");
    }
    std::string_view name = input.substr(at, nameEnd - at);
    if (!IsExportFieldName(name)) return malformed(at, "a field name holds characters other than A-Z, 0-9 and _");
    if (input[nameEnd] == '=') {
      size_t valueAt = nameEnd + 1;
      size_t window = std::min(input.size() - valueAt, kMaxExportFieldSize + 1);
      const void* nl = std::memchr(input.data() + valueAt, '\n', window);
      if (!nl) {
        if (window > kMaxExportFieldSize) return malformed(at, "a field is too large");
        return needMore();
      }
      size_t valueEnd = static_cast<size_t>(static_cast<const char*>(nl) - input.data());
      put(name, input.substr(valueAt, valueEnd - valueAt));
      at = valueEnd + 1;
      continue;
    }
    // Binary: the size, the bytes, a line feed.
    size_t sizeAt = nameEnd + 1;
    if (input.size() - sizeAt < 8) return needMore();
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(input[sizeAt + static_cast<size_t>(i)]);
    if (size > kMaxExportFieldSize) return malformed(at, "a field is too large");
    size_t dataAt = sizeAt + 8;
    if (input.size() - dataAt < size + 1) return needMore();
    if (input[dataAt + size] != '\n') return malformed(dataAt + size, "a binary field does not end with a line feed");
    put(name, input.substr(dataAt, size));
    at = dataAt + size + 1;
  }
}

}  // namespace vlzt::journal
