// console/console_message.h
// The console wire format: "CSL##<length>##<request or type>##<body>", the body's fields
// separated by "##" too. Shared by the service's console link and the console programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlzt {

// Requests a console sends (field 3 of an inbound message).
inline constexpr int32_t kConsoleRequestRegister = 5;
inline constexpr int32_t kConsoleRequestGetFile = 16;
inline constexpr int32_t kConsoleRequestActivityOn = 23;
inline constexpr int32_t kConsoleRequestActivityOff = 24;
inline constexpr int32_t kConsoleRequestRegisterAgain = 26;

// Types of the messages the service sends (field 3 of an outbound message).
inline constexpr int32_t kConsoleDone = 0;
inline constexpr int32_t kConsoleNotSupported = 1;
inline constexpr int32_t kConsoleRefused = 2;
inline constexpr int32_t kConsoleEvent = 8;
inline constexpr int32_t kConsoleAccessDenied = 14;
inline constexpr int32_t kConsoleStopping = 15;
inline constexpr int32_t kConsoleFileNotFound = 17;
inline constexpr int32_t kConsoleFileFollows = 18;
inline constexpr int32_t kConsoleStarted = 21;
inline constexpr int32_t kConsoleActivityLine = 25;

// The product name and version the service reports to consoles.
inline constexpr const char* kConsoleProductName = "Velmora Tavish Log Monitor";
inline constexpr const char* kConsoleMonitorVersion = "4.3";

// Fixed bodies.
inline constexpr const char* kConsoleNotSupportedText =
    "The Console request is not supported by this version of the Tavish Monitor. You may need to upgrade "
    "your Velmora Tavish Monitor or Console applications";
inline constexpr const char* kConsoleRefusedText =
    "An error prevented Console client registration. Please try again later";
inline constexpr const char* kConsoleAccessDeniedText = "Access denied##N/A##0";
inline constexpr const char* kConsoleFileNotFoundText = "The requested file was not found on this server";
inline constexpr const char* kConsoleFileFollowsText = "The requested file is about to be sent";

// Longest inbound field kept; the rest of a longer field is skipped.
inline constexpr size_t kMaxConsoleField = 999;
// Longest length field (field 2) read.
inline constexpr size_t kMaxConsoleLengthField = 49;
// Largest length an inbound message may declare: requests are a few short fields.
inline constexpr size_t kMaxInboundConsoleMessage = 65536;

// Forms "CSL##N##type##body" in `message`. N is the length of the whole message; a body is
// text, so it ends at a NUL character. Returns 1, or 0 (logged) when memory runs out.
int GenerateOutboundConsoleMessage(std::string& message, int32_t type, std::string_view body);

// How much of a console message has arrived.
enum class ConsoleMessageState {
  kIncomplete,  // more is to come
  kComplete,    // at least the declared length has arrived
  kMalformed,   // the length field is missing, not a number above 0, or above `limit`
};

// Examines `received` (text up to its first NUL): its length field, once whole, against the
// bytes that arrived. Never reads past `received`; logs nothing. `length` receives the
// declared length when there is one.
ConsoleMessageState ExamineConsoleMessage(std::string_view received, size_t limit = kMaxInboundConsoleMessage,
                                          size_t* length = nullptr);

// 1 when the whole message has arrived; 0 while it has not, and 0 (logged) when its length
// field is not a number above 0.
int CheckCompleteConsoleMessage(std::string_view received);

// The fields of `message` after field 1 ("CSL"), each up to the next "##" and cut to
// `fieldLimit` characters; at most `maxFields` of them (the last one ends at its "##" too).
// The text ends at its first NUL.
std::vector<std::string> SplitConsoleFields(std::string_view message, size_t maxFields,
                                            size_t fieldLimit = kMaxConsoleField);

// A decimal number above 0 and not above `maximum`, digits only; nothing otherwise.
std::optional<uint32_t> ParseConsoleNumber(std::string_view field, uint32_t maximum);

// A whole message as a console receives it.
struct ConsoleMessage {
  size_t length = 0;   // field 2
  int32_t type = 0;    // field 3
  std::string body;    // everything after the third "##" (up to the declared length)
};

// Reads the head of the message at the start of `text`; the body is what follows up to the
// declared length (or the end of `text`). Returns false when the text is not a console message.
bool ParseConsoleMessage(std::string_view text, ConsoleMessage& message);

// The first `count` fields of a body; the last one takes the rest of the body, "##" and all.
// Fewer when the body has fewer.
std::vector<std::string> SplitConsoleBody(std::string_view body, size_t count);

}  // namespace vlzt
