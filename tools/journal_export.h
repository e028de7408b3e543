// tools/journal_export.h
// Journal entries as lists of fields, and the journal's export stream that carries them:
// text fields "KEY=value\n", binary fields "KEY\n" + 64-bit little-endian size + the bytes
// + "\n", and a blank line after each entry.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlzt::journal {

// One entry: its fields in the order they came; a name may occur more than once.
struct JournalEntry {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of field `name`, or null.
  const std::string* Find(std::string_view name) const;
  void Add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
};

// What the parser accepts at most: one field's value, the fields of one entry, and the
// bytes of one entry. The journal itself keeps entries well below these.
inline constexpr size_t kMaxExportFieldSize = 4u << 20;
inline constexpr size_t kMaxExportFields = 1024;
inline constexpr size_t kMaxExportEntrySize = 8u << 20;

enum class ExportParse { kEntry, kNeedMore, kMalformed };

// Parses the entry at the start of `input`.
//  kEntry      *entry holds it; *consumed counts the bytes it took, blank lines around it
//              included.
//  kNeedMore   `input` holds no whole entry yet; *consumed counts leading blank lines that
//              may be dropped. With `atEnd` (nothing more will come) a last entry without
//              its blank line is whole, and only blank lines give kNeedMore.
//  kMalformed  not an export stream (a bad field name, a binary field without its closing
//              line feed, a limit above broken, or with `atEnd` an entry cut short);
//              *error says what, and *consumed at which byte of `input`.
ExportParse ParseExportEntry(std::string_view input, bool atEnd, JournalEntry* entry, size_t* consumed,
                             std::string* error);

// True for a field name of the export format: 1 to 64 characters of A-Z, 0-9 and '_', not
// starting with a digit.
bool IsExportFieldName(std::string_view name);

}  // namespace vlzt::journal
