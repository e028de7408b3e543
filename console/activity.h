// console/activity.h
// Run-time activity lines and alert pushes for remote consoles: the entry points every part
// of the service calls. While no console wants activity lines each line is dropped at the cost
// of one atomic load, so callers never wait.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "support/vlZTLog.h"

namespace vlzt {

// Observes activity lines: the origin number and the values joined as vlZTLog_Format joins
// them. Returns 1 when the line was taken. It runs on the caller's thread and must not block.
// Tests and benchmarks watch the service's progress through it.
using ActivitySink = std::function<int(int origin, const std::string& text)>;

// Installs the observer (an empty function removes it).
void SetActivitySink(ActivitySink sink);

// The console link's line writer: the origin, the type letters and the values. Returns 1
// when the line was passed on to the consoles, 0 when it was dropped. Must not block.
using ActivityWriter =
    std::function<int(int origin, const char* types, std::initializer_list<LogValue> values)>;

// Installs the line writer (an empty function removes it).
void SetActivityWriter(ActivityWriter writer);

// The writer says whether it wants lines now (a console asked for them); while it does not,
// lines cost one atomic load.
void SetActivityWriterWanted(bool wanted);

// True while an observer is installed or the writer wants lines.
bool ActivityWanted();

// Passes a line to the observer and the writer; the writer's result (the observer's when
// no writer is installed), 0 when neither took it.
int PassActivityLine(int origin, const char* types, std::initializer_list<LogValue> values);

// Writes one activity line from `origin`; each letter of `types` takes one value ("s" a
// text, "i"/"l" a number). Returns 1 when the line was passed on, 0 when it was dropped.
template <typename... V>
int ReportRuntimeActivity(int origin, const char* types, const V&... values) {
  if (!ActivityWanted()) return 0;
  return PassActivityLine(origin, types, {LogValue(values)...});
}

// Passes an alert (time text, title, message) to the registered consoles, as the console
// registry's event request does. Returns 1 when it was passed on, 0 when no console link
// is installed.
using ConsoleEventPush =
    std::function<int(const std::string& time, const std::string& title, const std::string& text)>;
void SetConsoleEventPush(ConsoleEventPush push);
int PushConsoleEvent(const std::string& time, const std::string& title, const std::string& text);

}  // namespace vlzt
