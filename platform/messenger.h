// platform/messenger.h
// Network messages: a short text for a computer or a user, kept in the messenger spool of the
// receiving machine root and shown on the terminals of a logged-on user who accepts messages.
//
// The spool is the file messenger/spool of a machine root. Each message is one record:
//
//   MESSAGE time=<seconds since 1970, UTC> from=<sender> to=<recipient> length=<n>\n
//   <exactly n bytes of text>\n
//
// In the header line, bytes of the names below '!' or above '~' and the characters '%' and
// '=' are written as %XX (two upper-case hexadecimal digits). The text is stored as it is:
// its length, not its contents, ends it, so any text (line breaks, NUL bytes, lines that
// look like a header) comes back whole. Writers append a record with one write while they
// hold an exclusive lock on the spool (flock) and cut a failed append off again, so records
// of concurrent senders never interleave or tear. Readers take no lock: they stop before a
// record that is still being written, and skip bytes that do not form a record (left by a
// writer killed in the middle of its write) up to the next header line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vlzt::platform {

// The longest text one message may carry.
inline constexpr size_t kMaxNetMessageBytes = 64u * 1024 * 1024;
// The longest recipient name.
inline constexpr size_t kMaxNetMessageName = 255;

// Sends `text` from the computer `server` to `recipient`.
//
// `server` is empty (or ".", or this computer's name) for this computer, or a computer of
// the computer map; leading backslashes are ignored. `recipient` is this computer's name or
// a computer of the map (letter case ignored), whose spool receives the message, or a local
// user account, whose message goes to the spool of the sending computer and, when the user
// is logged on, to each of the user's terminals that accepts messages (owned by the user,
// group-write bit set, as `mesg y` leaves it) after a line naming the sender and the time.
// Terminals get at most one second in all, so one that does not read cannot hold the caller
// up; control characters reach them as ^X.
//
// Returns 0, or: 2273 (kErrorNameNotFound) for an unknown recipient or one that is not a
// plain name (empty, longer than kMaxNetMessageName, starting with '.', holding '/', '\\',
// ".." or a control character; such a name is never used as a path); 53 (kErrorBadNetPath)
// when `server` is neither this computer nor in the map, or its root does not exist; 87 for
// a text longer than kMaxNetMessageBytes; 170 when the spool stayed locked by another writer
// for five seconds; otherwise the error of the spool (5 access denied, 112 disk full ...),
// with nothing of the message left in it.
uint32_t NetMessageBufferSend(const std::string& server, const std::string& recipient,
                              std::string_view text);

// One record of a spool.
struct NetMessage {
  int64_t time = 0;  // seconds since 1970, UTC
  std::string from;  // the sending computer
  std::string to;    // the recipient as the sender named it
  std::string text;
};

// The spool of the machine root `root`.
std::string MessengerSpoolPath(const std::string& root);

// Calls `each` for every whole record of `spool` from byte `*offset` on, oldest first, and
// leaves `*offset` after the last whole record (a spool now shorter than `*offset` was
// emptied: it is read from its start). Bytes that form no record are skipped and counted in
// `*skipped` when given. Returns 0, also when the spool does not exist yet, or the error of
// reading it (5 access denied ...).
uint32_t ReadNetMessages(const std::string& spool, uint64_t* offset,
                         const std::function<void(const NetMessage&)>& each,
                         uint64_t* skipped = nullptr);

// `text` made safe to show on a terminal: line feeds and tabs stay, other control
// characters become ^X (DEL ^?), and bytes that do not form a printable UTF-8 character
// become '?'.
std::string PrintableMessageText(std::string_view text);

}  // namespace vlzt::platform
