// platform/eventlog_record.cpp
#include "platform/eventlog_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vlzt::platform {

// Records are copied into and out of EVENTLOGRECORD with memcpy, so the build's byte order must
// match the little-endian layout; any other target fails to compile here.
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

namespace {

// Reads 4 bytes through memcpy, so `p` need not be 4-byte aligned.
uint32_t LoadU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::string EncodeEventLogRecord(uint16_t type, uint16_t category, uint32_t eventId, const std::string& source,
                                 const std::string& computer, const std::vector<std::string>& strings,
                                 const std::string& data, uint32_t timeGenerated) {
  // Each text up to its first zero byte, and a zero.
  std::string body;
  auto add = [&body](const std::string& s) {
    // When `s` has no zero byte, find returns npos and the whole string is taken; "ab\0c" adds
    // "ab" and then a zero.
    body.append(s.data(), std::min(s.find('\0'), s.size()));
    body += '\0';
  };
  add(source);
  add(computer);
  // The insertion strings start right after both names; source "app" and computer "pc" give 56 + 4
  // + 3 = 63.
  uint32_t stringOffset = static_cast<uint32_t>(sizeof(EVENTLOGRECORD) + body.size());
  for (const auto& s : strings) add(s);
  uint32_t dataOffset = static_cast<uint32_t>(sizeof(EVENTLOGRECORD) + body.size());
  body += data;
  // The 4 counts the trailing copy of Length. With those two names and no strings or data,
  // unpadded is 56 + 7 + 4 = 67, which rounds up to 68, so one padding byte is added.
  size_t unpadded = sizeof(EVENTLOGRECORD) + body.size() + 4;
  size_t length = (unpadded + 3) & ~size_t{3};
  // The limit is checked on the padded length, before any padding is appended.
  if (length > kEventLogMaxRecordSize) return "";
  body.append(length - unpadded, '\0');

  EVENTLOGRECORD r{};
  r.Length = static_cast<uint32_t>(length);
  r.Reserved = kEventLogSignature;
  r.TimeGenerated = timeGenerated;
  r.EventID = eventId;
  r.EventType = type;
  r.NumStrings = static_cast<uint16_t>(strings.size());
  r.EventCategory = category;
  r.StringOffset = stringOffset;
  // No user identifier is stored (UserSidLength stays 0), so its offset points at the strings, as
  // the layout requires.
  r.UserSidOffset = stringOffset;
  r.DataLength = static_cast<uint32_t>(data.size());
  r.DataOffset = dataOffset;
  std::string record(reinterpret_cast<const char*>(&r), sizeof r);
  record += body;
  // This trailing copy of Length is what EventLogRecordLength and DecodeEventLogRecord compare
  // against the leading one.
  record.append(reinterpret_cast<const char*>(&r.Length), 4);
  return record;
}

uint32_t EventLogRecordLength(const char* p, size_t available) {
  if (available < 8) return 0;
  uint32_t length = LoadU32(p);
  if (length < kEventLogMinRecordSize || length % 4 || length > kEventLogMaxRecordSize) return 0;
  if (LoadU32(p + 4) != kEventLogSignature) return 0;
  // The trailing length is checked only when the whole record is at hand. Otherwise the length is
  // returned so the caller can fetch the rest.
  if (length <= available && LoadU32(p + length - 4) != length) return 0;
  return length;
}

uint32_t DecodeEventLogRecord(const void* record, size_t available, EventLogEntry* entry) {
  const char* p = static_cast<const char*>(record);
  if (!p || available < sizeof(EVENTLOGRECORD) + 4) return 0;
  EVENTLOGRECORD r;
  std::memcpy(&r, p, sizeof r);
  // Length and its trailing copy are proven to lie inside `available` before any offset in the
  // record is trusted.
  if (r.Length < sizeof r + 4 || r.Length > available || LoadU32(p + r.Length - 4) != r.Length) return 0;
  const uint32_t end = r.Length - 4;  // where the trailing length starts
  if (r.StringOffset < sizeof r || r.StringOffset > end) return 0;
  // The size is compared with end - DataOffset rather than summing DataOffset + DataLength, so a
  // huge DataLength cannot wrap around and pass.
  if (r.DataLength > 0 && (r.DataOffset < sizeof r || r.DataOffset > end || r.DataLength > end - r.DataOffset))
    return 0;
  // A null entry only validates the record and returns its length.
  if (!entry) return r.Length;

  // Text from `from` up to its zero or `limit`, whichever comes first; moves `from` past it.
  auto text = [p](uint32_t& from, uint32_t limit) {
    const char* s = p + from;
    // The search is bounded by `limit`, so an unterminated text ends there and leaves `from` at
    // `limit`, which stops the strings loop below.
    const void* zero = std::memchr(s, '\0', limit - from);
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - s) : limit - from;
    from = static_cast<uint32_t>(from + n + (zero ? 1 : 0));
    return std::string(s, n);
  };
  *entry = EventLogEntry{};
  entry->recordNumber = r.RecordNumber;
  entry->timeGenerated = r.TimeGenerated;
  entry->timeWritten = r.TimeWritten;
  entry->eventId = r.EventID;
  entry->eventType = r.EventType;
  entry->category = r.EventCategory;
  uint32_t at = sizeof r;
  uint32_t namesEnd = r.StringOffset;
  entry->source = text(at, namesEnd);
  entry->computer = text(at, namesEnd);
  // DataOffset is not checked when DataLength is 0, so the strings end at DataOffset only when it
  // lies between StringOffset and `end`; otherwise they run to the trailing length.
  uint32_t stringsEnd = (r.DataOffset >= r.StringOffset && r.DataOffset <= end) ? r.DataOffset : end;
  at = r.StringOffset;
  for (uint32_t i = 0; i < r.NumStrings && at < stringsEnd; ++i) entry->strings.push_back(text(at, stringsEnd));
  if (r.DataLength > 0) entry->data.assign(p + r.DataOffset, r.DataLength);
  return r.Length;
}

}  // namespace vlzt::platform
