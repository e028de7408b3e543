// console/console_message.cpp
#include "console/console_message.h"

#include <new>

#include "support/vlZTLog.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTConsoleShared";
constexpr std::string_view kSeparator = "##";

// Counts decimal digits, with 0 counting as one: 9 gives 1, 10 gives 2, 100 gives 3.
size_t Digits(size_t n) {
  size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// A console message is text: it ends at its first NUL.
std::string_view AsText(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// An empty text passes, so callers that need at least one digit check for emptiness themselves.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal value of a field of digits, or nothing when it is above `maximum`.
std::optional<size_t> DecimalUpTo(std::string_view digits, size_t maximum) {
  size_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value > maximum) return std::nullopt;
  }
  return value;
}

}  // namespace

int GenerateOutboundConsoleMessage(std::string& message, int32_t type, std::string_view body) {
  body = AsText(body);
  const std::string typeText = std::to_string(type);
  // The length counts its own digits: grow it until the count of digits stays the same.
  const size_t base = 9 + typeText.size() + body.size();
  size_t length = base + Digits(base);
  while (base + Digits(length) != length) length = base + Digits(length);
  try {
    std::string built;
    built.reserve(length);
    built.append("CSL").append(kSeparator).append(std::to_string(length)).append(kSeparator);
    built.append(typeText).append(kSeparator).append(body);
    message = std::move(built);
  } catch (const std::bad_alloc&) {
    vlZTLog_Message(1, 0, nullptr, kModule, "GenerateOutboundConsoleMessage", "s",
                    "Insufficient memory available to build message");
    return 0;
  }
  return 1;
}

ConsoleMessageState ExamineConsoleMessage(std::string_view received, size_t limit, size_t* length) {
  const std::string_view text = AsText(received);
  const size_t first = text.find(kSeparator);
  // With no "##" yet, the text may still be the start of a message, unless it has already grown
  // longer than any field that is kept.
  if (first == std::string_view::npos)
    return text.size() > kMaxConsoleField ? ConsoleMessageState::kMalformed : ConsoleMessageState::kIncomplete;
  const size_t start = first + kSeparator.size();
  const size_t end = text.find(kSeparator, start);
  const std::string_view field =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // The length field is checked before its closing "##" arrives, so stray letters or an overlong
  // run of digits are refused at once.
  if (field.size() > kMaxConsoleLengthField || !AllDigits(field)) return ConsoleMessageState::kMalformed;
  if (end == std::string_view::npos) return ConsoleMessageState::kIncomplete;  // more digits may follow
  const std::optional<size_t> declared = DecimalUpTo(field, limit);
  // A message longer than its declared length still counts as complete; only the declared length
  // is compared with what arrived.
  if (field.empty() || !declared || *declared == 0) return ConsoleMessageState::kMalformed;
  if (length) *length = *declared;
  return text.size() >= *declared ? ConsoleMessageState::kComplete : ConsoleMessageState::kIncomplete;
}

int CheckCompleteConsoleMessage(std::string_view received) {
  switch (ExamineConsoleMessage(received)) {
    case ConsoleMessageState::kComplete:
      return 1;
    case ConsoleMessageState::kIncomplete:
      return 0;
    case ConsoleMessageState::kMalformed:
      break;
  }
  // A malformed message is logged here but returns 0, the same as one that is still incomplete.
  vlZTLog_Message(1, 0, nullptr, kModule, "CheckCompleteConsoleMessage", "s", "Inbound message length is not numeric");
  return 0;
}

std::vector<std::string> SplitConsoleFields(std::string_view message, size_t maxFields, size_t fieldLimit) {
  std::vector<std::string> fields;
  const std::string_view text = AsText(message);
  // Scanning starts after the first "##", so the first field returned is the length field, then
  // the type, then the body's fields. Example: "CSL##15##5##abc" with maxFields 3 gives "15", "5",
  // "abc".
  size_t at = text.find(kSeparator);
  if (at == std::string_view::npos) return fields;
  at += kSeparator.size();
  while (fields.size() < maxFields) {
    const size_t end = text.find(kSeparator, at);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    fields.emplace_back(text.substr(at, std::min(stop - at, fieldLimit)));
    if (end == std::string_view::npos) break;
    at = end + kSeparator.size();
  }
  return fields;
}

std::optional<uint32_t> ParseConsoleNumber(std::string_view field, uint32_t maximum) {
  if (field.empty() || !AllDigits(field)) return std::nullopt;
  std::optional<size_t> value = DecimalUpTo(field, maximum);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

bool ParseConsoleMessage(std::string_view text, ConsoleMessage& message) {
  if (text.substr(0, 5) != "CSL##") return false;
  const size_t lengthEnd = text.find(kSeparator, 5);
  if (lengthEnd == std::string_view::npos) return false;
  const std::string_view lengthField = text.substr(5, lengthEnd - 5);
  const size_t typeStart = lengthEnd + kSeparator.size();
  const size_t typeEnd = text.find(kSeparator, typeStart);
  if (typeEnd == std::string_view::npos) return false;
  const std::string_view typeField = text.substr(typeStart, typeEnd - typeStart);
  // The 18-digit and 9-digit caps keep both values within the maximums passed to DecimalUpTo, so
  // the dereferences below always find a value and the type fits int32_t.
  if (lengthField.empty() || lengthField.size() > 18 || !AllDigits(lengthField)) return false;
  if (typeField.empty() || typeField.size() > 9 || !AllDigits(typeField)) return false;
  message.length = *DecimalUpTo(lengthField, SIZE_MAX / 10);
  message.type = static_cast<int32_t>(*DecimalUpTo(typeField, 999999999));
  const size_t bodyStart = typeEnd + kSeparator.size();
  // The declared length is measured from the start of `text`. Example: in "CSL##14##8##abcdef",
  // the 12-character head leaves a body of "ab". A length shorter than the head gives an empty
  // body.
  const size_t bodyEnd = std::min(text.size(), std::max(message.length, bodyStart));
  message.body.assign(text.substr(bodyStart, bodyEnd - bodyStart));
  return true;
}

// Example: body "a##b##c" with count 2 gives "a" and "b##c". With count 0, nothing is returned.
std::vector<std::string> SplitConsoleBody(std::string_view body, size_t count) {
  std::vector<std::string> fields;
  if (count == 0) return fields;
  size_t at = 0;
  while (fields.size() + 1 < count) {
    const size_t end = body.find(kSeparator, at);
    if (end == std::string_view::npos) break;
    fields.emplace_back(body.substr(at, end - at));
    at = end + kSeparator.size();
  }
  fields.emplace_back(body.substr(at));
  return fields;
}

}  // namespace vlzt
