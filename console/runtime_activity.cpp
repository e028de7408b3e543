// console/runtime_activity.cpp
#include "console/runtime_activity.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "console/console_registry.h"
#include "platform/clock.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Applies to the whole line less the origin's name. Example: "Web Server" (10 characters) leaves
// 990.
constexpr size_t kLineLimit = 1000;

// The activity lock. Nobody ever waits for it, so a flag is enough; a thread that already
// holds it (a line written from inside a line's push) finds it busy as any other.
std::atomic<bool> g_writing{false};

// -1 means the registry has not been read yet; ForgetActivityDateFormat puts it back to -1.
std::atomic<int32_t> g_dateFormat{-1};

int32_t DateFormat() {
  int32_t format = g_dateFormat.load();
  if (format < 0) {
    int32_t value = 0;
    // A failed read or a stored 0 both become 1 (day first). Two threads reading at once store the
    // same value.
    if (vlZTREG_ReadNumber(kProductKey, "DateFormat", &value) != 0 || value == 0) value = 1;
    g_dateFormat.store(value);
    format = value;
  }
  return format;
}

// Clears the flag on every return after the exchange in WriteRuntimeActivity, including the early
// returns for console support off, notifications off, no listeners or a busy lock.
struct ReleaseWriting {
  ~ReleaseWriting() { g_writing.store(false); }
};

}  // namespace

const char* ActivityOriginName(int origin) {
  static constexpr const char* kNames[] = {
      "",
      "Alert Engine",
      "Event Log Monitor",
      "Log File Monitor",
      "Performance Monitor",
      "Database Monitor",
      "FTP Monitor",
      "E-mail Send/Receive Monitor",
      "SQL Server Monitor",
      "HTTP Monitor",
      "Mailbox Monitor",
      "Process Monitor",
      "Alert/Notify",
      "Web Server",
      "Summary",
      "Port Monitor",
      "File Monitor",
      "HTML Links Monitor",
      "IIS Summary",
      "Delayed Alert/Notify",
      "Disk Space Monitor",
      "Main Server",
      "Console Handler",
      "Exchange Monitor",
      "File/Print Monitor",
      "Print Server Monitor",
      "Print Queue Monitor",
      "Service Monitor",
      "SQL Server Monitor",
      "Server Monitor",
  };
  // Valid origins are 1 to 29. Origin 0 and any number outside the table get "".
  if (origin < 1 || origin >= static_cast<int>(std::size(kNames))) return "";
  return kNames[origin];
}

std::string ActivityDateText(const std::tm& local, int32_t dateFormat) {
  char text[64];
  // Example: 3 February 2024 at 14:05:09 gives "03/02/24 14:05.09" with format 1 and "02/03/24
  // 14:05.09" otherwise. tm_year % 100 turns 124 into 24.
  const int first = dateFormat == 1 ? local.tm_mday : local.tm_mon + 1;
  const int second = dateFormat == 1 ? local.tm_mon + 1 : local.tm_mday;
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d.%02d", first, second, local.tm_year % 100,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string FormatActivityLine(const std::string& dateText, int origin, const char* types,
                               std::initializer_list<LogValue> values) {
  const std::string name = ActivityOriginName(origin);
  const size_t limit = kLineLimit - name.size();
  std::string line = dateText + "   [" + name + "]   ";
  // Even the date and origin prefix is cut to the limit before any value is added.
  line.resize(std::min(line.size(), limit));
  const LogValue* value = values.begin();
  for (const char* letter = types ? types : ""; *letter != '\0' && value != values.end(); ++letter) {
    // Letters other than s, i and l take no value. The loop also stops once the values run out.
    if (*letter != 's' && *letter != 'i' && *letter != 'l') continue;
    const LogValue& v = *value++;
    const std::string piece = v.isText() ? std::string(v.text()) : std::to_string(v.number());
    const size_t room = limit - line.size();
    if (piece.size() <= room) {
      line += piece;
      continue;
    }
    // A text that overflows keeps room-3 characters and then "...", while a number is replaced by
    // "..." alone. When fewer than three characters remain, the "..." is cut to fit. Example: room
    // 5 and a 20-character text add 2 characters plus "...".
    if (v.isText()) line.append(piece, 0, room >= 3 ? room - 3 : 0);
    line.append("...", std::min<size_t>(3, limit - line.size()));
    break;
  }
  return line;
}

int WriteRuntimeActivity(int origin, const char* types, std::initializer_list<LogValue> values) {
  // The flag is taken before any check and held during the push, so a line reported from inside
  // the push returns 0 at once.
  if (g_writing.exchange(true)) return 0;
  ReleaseWriting release;
  if (ServiceState().EnableConsoleSupport != 1 || !ConsoleNotificationsActive() || ConsoleActivityCount() <= 0)
    return 0;
  // A registry request on another thread may be pushing to a slow console: the line is
  // dropped rather than waited for.
  std::unique_lock<std::recursive_mutex> lock(ServiceState().ConsoleLock, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  const std::string date = ActivityDateText(platform::LocalTime(platform::CurrentTime()), DateFormat());
  // The push's result is not looked at: 1 means the line was handed to the registry.
  ManageConsoleClient(kConsolePushActivity, "", 0, FormatActivityLine(date, origin, types, values));
  return 1;
}

void ForgetActivityDateFormat() { g_dateFormat.store(-1); }

}  // namespace vlzt
