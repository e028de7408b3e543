// platform/eventlog_record.h
// The event record: how one is laid out, built and taken apart. Pure code on bytes, no
// files: the log's reader and writer, the monitor and the fuzz targets share it.
//
// The layout (little-endian, every record a multiple of 4 bytes
// long and starting 4-byte aligned relative to the buffer):
//
//   offset size  field
//        0    4  Length              bytes of the whole record, trailing copy included
//        4    4  Reserved            kEventLogSignature ("LfLe")
//        8    4  RecordNumber
//       12    4  TimeGenerated       seconds since 1970-01-01 UTC
//       16    4  TimeWritten         seconds since 1970-01-01 UTC
//       20    4  EventID             full 32-bit identifier; its low 16 bits are the number
//       24    2  EventType           1 error, 2 warning, 4 information, 8 audit success,
//                                    16 audit failure (0 success, shown as information)
//       26    2  NumStrings
//       28    2  EventCategory
//       30    2  ReservedFlags       0
//       32    4  ClosingRecordNumber 0
//       36    4  StringOffset        offset of the first insertion string
//       40    4  UserSidLength       0 (no user identifiers on this platform)
//       44    4  UserSidOffset       = StringOffset
//       48    4  DataLength
//       52    4  DataOffset          offset of the data, right after the strings
//       56       SourceName, zero-terminated
//                Computername, zero-terminated
//                NumStrings insertion strings, each zero-terminated, one after the other
//                DataLength bytes of data
//                zero padding to a multiple of 4
//   Length-4    4  Length again
//
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlzt::platform {

inline constexpr uint32_t kEventLogSignature = 0x654c664c;  // "LfLe"
// The largest record a writer may report.
inline constexpr uint32_t kEventLogMaxRecordSize = 256u * 1024;
// The smallest possible record: the fixed part, two empty names, padding and the trailing length.
inline constexpr uint32_t kEventLogMinRecordSize = 64;

// The fixed part of a record, as it lies at the start of every record of a read buffer.
struct EVENTLOGRECORD {
  uint32_t Length;
  uint32_t Reserved;
  uint32_t RecordNumber;
  uint32_t TimeGenerated;
  uint32_t TimeWritten;
  uint32_t EventID;
  uint16_t EventType;
  uint16_t NumStrings;
  uint16_t EventCategory;
  uint16_t ReservedFlags;
  uint32_t ClosingRecordNumber;
  uint32_t StringOffset;
  uint32_t UserSidLength;
  uint32_t UserSidOffset;
  uint32_t DataLength;
  uint32_t DataOffset;
};
static_assert(sizeof(EVENTLOGRECORD) == 56);

// A record taken apart.
struct EventLogEntry {
  uint32_t recordNumber = 0;
  uint32_t timeGenerated = 0;
  uint32_t timeWritten = 0;
  uint32_t eventId = 0;
  uint16_t eventType = 0;
  uint16_t category = 0;
  std::string source;
  std::string computer;
  std::vector<std::string> strings;
  std::string data;
};

// Takes apart the record at `record`, of which `available` bytes are readable. Returns its
// Length, or 0 when those bytes do not hold one whole well-formed record (a length that
// overruns, a missing trailing length, offsets outside the record). Never reads outside the
// record: a string not terminated inside its area ends at the area's end, and at most
// NumStrings strings are taken.
uint32_t DecodeEventLogRecord(const void* record, size_t available, EventLogEntry* entry);

// Builds a record with RecordNumber and TimeWritten left 0 for the writer to fill in. Texts
// end at their first zero byte. "" when the record would be over kEventLogMaxRecordSize.
std::string EncodeEventLogRecord(uint16_t type, uint16_t category, uint32_t eventId, const std::string& source,
                                 const std::string& computer, const std::vector<std::string>& strings,
                                 const std::string& data, uint32_t timeGenerated);

// The length of the record at `p`, of which `available` bytes are at hand, judged by its
// first 8 bytes and, when it is all at hand, its trailing length: 0 when malformed, or the
// length also when it runs past `available` (the caller checks).
uint32_t EventLogRecordLength(const char* p, size_t available);

}  // namespace vlzt::platform
