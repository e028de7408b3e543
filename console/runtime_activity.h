// console/runtime_activity.h
// The console link's writer of run-time activity lines: "date   [origin]   values", at most
// 1000 characters less the origin's name, pushed to the consoles that asked for them. It
// never waits: a line that finds another being written, or the console registry busy, is
// dropped.
#pragma once
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

#include "support/vlZTLog.h"

namespace vlzt {

// The name consoles show for an activity origin ("" for numbers without one).
const char* ActivityOriginName(int origin);

// The date text of a line: "DD/MM/YY hh:mm.ss" with `dateFormat` 1, month first otherwise.
std::string ActivityDateText(const std::tm& local, int32_t dateFormat);

// The whole line of `origin`: each letter "s", "i" or "l" of `types` takes the next value,
// other letters take none. A value that does not fit the line's room ends the line with "..."
// (a text keeps the part that fits before it).
std::string FormatActivityLine(const std::string& dateText, int origin, const char* types,
                               std::initializer_list<LogValue> values);

// Writes one line (the console link installs this as the activity writer): 1 when it was
// pushed, 0 when it was dropped (console support off, notifications off, no console wants
// lines, or another line or registry request in progress on another thread).
int WriteRuntimeActivity(int origin, const char* types, std::initializer_list<LogValue> values);

// DateFormat is read from the registry at the first line and kept; tests forget it.
void ForgetActivityDateFormat();

}  // namespace vlzt
