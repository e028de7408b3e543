// summary/daily_summary.cpp
#include "summary/daily_summary.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "alerting/email.h"
#include "console/activity.h"
#include "platform/clock.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/summary_counters.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTSummary";
// Recipient lists are kept below 7000 characters.
constexpr size_t kRecipientListCapacity = 7000;
// Caps each formatted part and the whole body at 1999 characters plus the terminator.
constexpr size_t kBodyLimit = 2000;
constexpr size_t kAddressSize = 260;
constexpr uint32_t kDefaultCheckMs = 900000;

// Atomic because tests may change it while the thread runs; it is read again before each wait.
std::atomic<uint32_t> g_checkMs{kDefaultCheckMs};

// "DD/MM/YY HH:MM", always day first.
std::string PeriodText(const std::tm& t) {
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2007 14:09 gives "05/03/07 14:09".
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100,
                t.tm_hour, t.tm_min);
  return text;
}

std::string Printf(size_t room, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Printf(size_t room, const char* format, ...) {
  std::string text(room, '\0');
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text.data(), room, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what it wrote: with room 2000 and 2500 wanted,
  // 1999 characters are kept; a negative result gives an empty string.
  text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), room - 1));
  return text;
}

std::string SummaryBody(const std::string& start, const std::string& end, uint32_t monitorAlerts) {
  const ServiceStateRecord& s = ServiceState();
  std::string body = Printf(kBodyLimit,
                            "The following alerts or exceptions were detected and reported by Velmora between "
                            "%s and %s from server %s.\r\n\r\n",
                            start.c_str(), end.c_str(), s.ComputerName.c_str());
  body += Printf(kBodyLimit,
                 "-----------------------------------------------------------\r\nNo. Event Log/Log File "
                 "errors : %ld\r\n-----------------------------------------------------------\r\n\r\n",
                 static_cast<long>(monitorAlerts));
  if (s.EnableWebReports == 1) {
    const std::string ini = platform::JoinPath(s.Home, "vlZTWebServer.ini");
    // The port comes from vlZTWebServer.ini in Home; when it is missing the link shows port 0.
    int32_t port = platform::GetPrivateProfileInt("TavishLog", "Port", 0, ini);
    body += "More information on these recent alerts can be seen at http://" + s.ComputerName + ":" +
            std::to_string(port) + "/LogErrors.htm. ";
  }
  body += "\r\n\r\n";
  // The final cut can drop the end of the link or the closing line breaks.
  if (body.size() > kBodyLimit - 1) body.resize(kBodyLimit - 1);
  return body;
}

}  // namespace

void SetSummaryCheckInterval(uint32_t milliseconds) { g_checkMs = milliseconds; }

int BuildSummaryRecipientList(std::string& list, size_t capacity) {
  int added = 0;
  for (int n = 1;; ++n) {
    const std::string number = std::to_string(n);
    int32_t wanted = 0;
    // The first missing DailyReport<n> ends the scan, so numbers after a gap are never read;
    // values other than 1 are skipped.
    if (vlZTREG_ReadNumber(kContactsKey, "DailyReport" + number, &wanted) != 0) return added;
    if (wanted != 1) continue;
    std::string address;
    // A recipient without an EMail<n> is skipped, and the scan goes on.
    if (vlZTREG_ReadString(kContactsKey, "EMail" + number, address, kAddressSize) != 0) continue;
    // The 3 leaves room for the comma: with capacity 7000, a list of 6990 and an 8-character
    // address give 7001, so the address is refused with a warning, but shorter later ones can
    // still fit.
    if (list.size() + address.size() + 3 < capacity) {
      if (!list.empty()) list += ",";
      list += address;
      ++added;
    } else {
      vlZTLog_Message(kLogWarning, 0, nullptr, kModule, "BuildSummaryRecipientList", "ss", "Unable to notify ",
                      address, " - too many users specified");
    }
  }
}

void CheckForSummary() {
  ServiceStateRecord& s = ServiceState();
  ReportRuntimeActivity(kOriginSummary, "s", "Retrieving & sending summary information to configured e-mails");
  // The first period begins when the thread starts, before it waits to be released.
  std::tm noted = platform::LocalTime(platform::CurrentTime());
  std::string periodStart = PeriodText(noted);
  if (!WaitAtStartGate()) return;

  for (;;) {
    const std::tm now = platform::LocalTime(platform::CurrentTime());
    // Only the day of the month is compared, so a summary goes out within one check interval after
    // midnight.
    if (now.tm_mday != noted.tm_mday) {
      const std::string periodEnd = PeriodText(now);
      const std::string subject = "Velmora Tavish Log Monitor Summary Report @ " + periodEnd;
      // Counted and cleared in one step: alerts raised while the mail goes out belong to
      // the next period. Cleared whether or not the mail reaches anybody.
      const SummaryCounters counts = TakeSummaryCounters();
      const std::string body = SummaryBody(periodStart, periodEnd, counts.MonitorAlerts);
      std::string recipients;
      if (BuildSummaryRecipientList(recipients, kRecipientListCapacity) >= 1)
        SendEMailMessage("System Summary", subject, body, recipients);
      // The next summary waits for the next change of day, and its period starts where this one
      // ended.
      noted = now;
      periodStart = periodEnd;
    }
    // True only when the stop is set; a timeout loops back to look at the date again.
    if (s.StopServerEvent.Wait(g_checkMs.load())) {
      vlZTLog_Message(kLogInfo, 0, nullptr, kModule, "CheckForSummary", "s",
                      "The Server is being shutdown. The thread will close");
      return;
    }
  }
}

}  // namespace vlzt
