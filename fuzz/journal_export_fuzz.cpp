// fuzz/journal_export_fuzz.cpp
// The journal export parser on arbitrary bytes, checked against itself: the stream read in
// one piece and read in pieces of any size give the same entries, nothing is consumed past
// the input, and every entry maps to a valid event source. Syslog lines and rule files are
// taken apart from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog.h"
#include "tools/journal_export.h"
#include "tools/journal_inputs.h"
#include "tools/journal_mapping.h"

namespace {

using namespace vlzt::journal;

// Every entry of `input` read by ParseExportEntry, the input given `step` more bytes at a
// time (0: all at once). Ends at the first malformed entry, which counts as one empty entry.
std::vector<JournalEntry> ReadAll(std::string_view input, size_t step) {
  std::vector<JournalEntry> entries;
  size_t at = 0, have = step ? std::min(step, input.size()) : input.size();
  while (true) {
    JournalEntry e;
    size_t consumed = 0;
    bool atEnd = have == input.size();
    ExportParse r = ParseExportEntry(input.substr(at, have - at), atEnd, &e, &consumed, nullptr);
    if (consumed > have - at) std::abort();
    if (r == ExportParse::kMalformed) {
      entries.emplace_back();
      return entries;
    }
    at += consumed;
    if (r == ExportParse::kEntry) {
      if (e.fields.empty() || consumed == 0) std::abort();
      entries.push_back(std::move(e));
      continue;
    }
    if (atEnd) return entries;
    have = std::min(input.size(), have + step);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<JournalEntry> whole = ReadAll(input, 0);
  std::vector<JournalEntry> pieces = ReadAll(input, 1 + (size > 0 ? data[0] % 17 : 0));
  if (whole.size() != pieces.size()) std::abort();
  BridgeConfig config;
  ParseBridgeConfig("route Other identifier=a*\ndrop priority=7\neventid 9 facility=auth\n", &config, nullptr);
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].fields != pieces[i].fields) std::abort();
    BridgeEvent event;
    if (MapJournalEntry(whole[i], config, &event)) {
      if (!vlzt::platform::IsValidEventLogName(event.source)) std::abort();
      if (event.message.find('\0') != std::string::npos) std::abort();
      if (event.message.size() > kMaxBridgedMessage + 3) std::abort();
    }
  }
  std::string text(input);
  ParseSyslogLine(text, 1700000000);
  BridgeConfig parsed;
  ParseBridgeConfig(text, &parsed, nullptr);
  return 0;
}
