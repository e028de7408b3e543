// summary/daily_summary.h
// The daily summary e-mail: shortly after midnight, how many alerts the monitors raised
// since the previous summary, mailed to the recipients that asked for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vlzt {

// Thread body: at its first test and then every check interval (15 minutes), when the day
// of the month has changed since the last look, mails the summary of the period since the
// previous summary (or the service's start) and starts the next period. Ends when
// StopServerEvent is set.
void CheckForSummary();

// Appends to `list` (addresses joined by ",") the EMail<n> address of every recipient
// whose DailyReport<n> is 1, keeping the list below `capacity` characters; the scan ends
// at the first missing DailyReport<n>. Returns how many addresses were added.
int BuildSummaryRecipientList(std::string& list, size_t capacity);

// Tests: the wait between two looks at the date (900000 ms).
void SetSummaryCheckInterval(uint32_t milliseconds);

}  // namespace vlzt
