// tools/journal_mapping.h
// How the journal bridge turns a journal entry into an event: which log, source, type and
// event identifier, from the entry's fields and the rules of its configuration file.
//
// The configuration file holds one rule or setting per line; blank lines and lines starting
// with '#' are ignored:
//
//   route LOG CONDITION...       matching entries go to event log LOG (made when missing)
//   drop CONDITION...            matching entries are left out
//   eventid NUMBER CONDITION...  matching entries get this event identifier
//   syslog-file PATH             the file read where there is no journal
//
// A CONDITION is identifier=GLOB (SYSLOG_IDENTIFIER, else _COMM), unit=GLOB (_SYSTEMD_UNIT
// or UNIT), facility=NAME|NUMBER, or priority=N or N-M; a rule needs at least one and
// matches when all hold. GLOB takes '*' and '?'. For each kind of rule the first that
// matches decides.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/journal_export.h"

namespace vlzt::journal {

struct JournalRule {
  enum class Action { kRoute, kDrop, kEventId };
  Action action = Action::kRoute;
  std::string log;        // kRoute
  uint32_t eventId = 0;   // kEventId
  // Conditions; empty or -1 when not given.
  std::string identifier;
  std::string unit;
  int facility = -1;
  int priorityLow = -1;
  int priorityHigh = -1;
  int line = 0;           // where the rule stands in its file
};

struct BridgeConfig {
  std::vector<JournalRule> rules;
  std::string syslogFile = "/var/log/syslog";
};

// Parses the text of a configuration file. Returns 1, or 0 with `error` naming the line and
// what is wrong with it (nothing of a faulty file is used).
int ParseBridgeConfig(const std::string& text, BridgeConfig* config, std::string* error);

// Reads and parses the configuration file `path` (at most 1 MiB). A missing file gives the
// defaults when `mayBeMissing`. Returns 1, or 0 with `error` set.
int LoadBridgeConfig(const std::string& path, bool mayBeMissing, BridgeConfig* config, std::string* error);

// Facility number of a syslog facility name (kern, user, ... local7) or number; -1 when
// it is neither.
int FacilityNumber(const std::string& text);

// The longest message kept; a longer one is cut at a character boundary and ends in "...".
inline constexpr size_t kMaxBridgedMessage = 32 * 1024;

// An entry made ready to be written.
struct BridgeEvent {
  std::string log;         // Application, System, Security or a routed log
  std::string source;      // a valid event source name
  uint16_t type = 0;       // error, warning or information
  uint32_t eventId = 0;
  uint32_t timeGenerated = 0;  // seconds since 1970, 0 when the entry gives none
  std::string message;
  int priority = 6;
  int facility = 1;
};

// Maps `entry` under the rules of `config`. Returns 1 with `out` filled, or 0 when a drop
// rule leaves it out.
//  - priority (PRIORITY, 6 when missing): 0-3 error, 4 warning, 5-7 information;
//  - facility (SYSLOG_FACILITY, 0 for kernel entries, else 1 when missing);
//  - source: SYSLOG_IDENTIFIER, else _COMM, else "journal", made a valid source name;
//  - log: auth and authpriv to Security; the kernel and the system manager's own units
//    (process 1, init.scope, systemd-*) to System; the rest to Application;
//  - event identifier: facility * 1000 + priority;
// each unless a rule says otherwise.
int MapJournalEntry(const JournalEntry& entry, const BridgeConfig& config, BridgeEvent* out);

// `name` made a valid event source name: '/', '\' and control characters become '_', as
// does a leading '.', and it is cut to 255 bytes at a character boundary; "journal" when
// empty.
std::string SourceNameFor(const std::string& name);

}  // namespace vlzt::journal
