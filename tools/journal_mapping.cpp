// tools/journal_mapping.cpp
// Rules are few and entries many: the conditions are matched with fnmatch on fields looked
// up once per entry.
#include "tools/journal_mapping.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/text.h"

namespace vlzt::journal {
namespace {

// The index of each name is its syslog facility number, so FacilityNumber turns a name into a
// number by its position and the mapping can read facility 4 as auth and 10 as authpriv.
constexpr const char* kFacilityNames[] = {"kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news",
                                          "uucp", "cron", "authpriv", "ftp", "ntp", "security", "console",
                                          "solaris-cron", "local0", "local1", "local2", "local3", "local4",
                                          "local5", "local6", "local7"};
// Must equal the number of names above: it bounds both the name search and the largest numeric
// facility accepted (23).
constexpr int kFacilities = 24;

// A small decimal number, or -1.
long SmallNumber(const std::string& text, long max) {
  // At most ten digits, so the value is built without checking each step; a longer text, an empty
  // one or any non-digit gives -1, as does a value above `max`. For example, "07" with max 7 gives
  // 7, and "8" gives -1.
  if (text.empty() || text.size() > 10) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : -1;
}

// Splits only on spaces and tabs, with no quoting, so a condition value can never hold a space;
// runs of blanks produce no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Reads CONDITION words into `rule`; returns "" or what is wrong.
std::string ParseConditions(const std::vector<std::string>& words, size_t from, JournalRule* rule) {
  // A rule with only its verb (and its log or number) is refused, so no rule ever matches every
  // entry by accident.
  if (from >= words.size()) return "a rule needs at least one condition";
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    std::string key = eq == std::string::npos ? w : w.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    // A word without '=' or with nothing after it, such as "unit=", is refused; the key is
    // compared without regard to case, and a repeated key overwrites the earlier value.
    if (eq == std::string::npos || value.empty()) return "'" + w + "' is no condition (expected NAME=VALUE)";
    if (platform::EqualsIgnoreCase(key, "identifier")) {
      rule->identifier = value;
    } else if (platform::EqualsIgnoreCase(key, "unit")) {
      rule->unit = value;
    } else if (platform::EqualsIgnoreCase(key, "facility")) {
      if ((rule->facility = FacilityNumber(value)) < 0) return "unknown facility '" + value + "'";
    } else if (platform::EqualsIgnoreCase(key, "priority")) {
      // "N" sets both ends to N; "3-5" gives 3..5; "5-3", "3-" and "-3" fail because an empty side
      // parses as -1 or the high end falls below the low one.
      size_t dash = value.find('-');
      long low = SmallNumber(value.substr(0, dash), 7);
      long high = dash == std::string::npos ? low : SmallNumber(value.substr(dash + 1), 7);
      if (low < 0 || high < low) return "priority '" + value + "' is not N or N-M with 0 <= N <= M <= 7";
      rule->priorityLow = static_cast<int>(low);
      rule->priorityHigh = static_cast<int>(high);
    } else {
      return "unknown condition '" + key + "' (expected identifier, unit, facility or priority)";
    }
  }
  return "";
}

// A missing field (null) never matches, so a condition on a field the entry lacks rejects the
// entry; fnmatch with no flags also honours '[...]' classes and lets '*' cross '/'.
bool Glob(const std::string& pattern, const std::string* value) {
  return value && fnmatch(pattern.c_str(), value->c_str(), 0) == 0;
}

// The fields the rules and the mapping look at, found once.
struct Fields {
  // Points into the entry's own field strings, so a Fields value is only valid while that entry
  // lives.
  const std::string* identifier = nullptr;  // SYSLOG_IDENTIFIER, else _COMM
  const std::string* unit = nullptr;        // _SYSTEMD_UNIT
  const std::string* aboutUnit = nullptr;   // UNIT: the system manager speaking of a unit
  // Defaults used when PRIORITY or SYSLOG_FACILITY is missing or malformed: informational and
  // user.
  int priority = 6;
  int facility = 1;
  bool kernel = false;
  bool systemManager = false;
};

// Every condition given must hold, and a condition left unset (empty or -1) is skipped; the unit
// glob may match either the sending unit or the unit the message is about.
bool Matches(const JournalRule& r, const Fields& f) {
  if (!r.identifier.empty() && !Glob(r.identifier, f.identifier)) return false;
  if (!r.unit.empty() && !Glob(r.unit, f.unit) && !Glob(r.unit, f.aboutUnit)) return false;
  if (r.facility >= 0 && r.facility != f.facility) return false;
  if (r.priorityLow >= 0 && (f.priority < r.priorityLow || f.priority > r.priorityHigh)) return false;
  return true;
}

// Up to 19 digits always fit in 64 bits, so no overflow check is needed; missing, malformed or
// over-long text gives 0. For example, "2500000" gives 2, and a seconds value above 32 bits also
// gives 0.
uint32_t SecondsOf(const std::string* microseconds) {
  if (!microseconds || microseconds->empty() || microseconds->size() > 19) return 0;
  uint64_t us = 0;
  for (char c : *microseconds) {
    if (c < '0' || c > '9') return 0;
    us = us * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t s = us / 1000000;
  return s > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(s);
}

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
size_t CharacterBoundary(const std::string& text, size_t limit) {
  // Steps back from `limit` over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a lead
  // byte. For example, with limit 3 and a three-byte character at bytes 2..4, byte 3 is a
  // continuation, so the cut is 2.
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

// A number from 0 to 23 is taken first, then a name compared without regard to case; anything else
// gives -1.
int FacilityNumber(const std::string& text) {
  long n = SmallNumber(text, kFacilities - 1);
  if (n >= 0) return static_cast<int>(n);
  for (int i = 0; i < kFacilities; ++i)
    if (platform::EqualsIgnoreCase(text, kFacilityNames[i])) return i;
  return -1;
}

// Parses into a local copy and assigns `config` only at the end, so a failing file leaves the
// caller's configuration untouched; empty text gives the defaults and no rules.
int ParseBridgeConfig(const std::string& text, BridgeConfig* config, std::string* error) {
  BridgeConfig parsed;
  size_t at = 0;
  // Every physical line counts toward lineNumber, blank and comment lines included, so error
  // messages point at the real line; text after the last '\n' is still read.
  for (int lineNumber = 1; at < text.size(); ++lineNumber) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Strips the CR of CRLF files so it does not end up in the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    // Returns 0 so that each error path can be written as `return fail(...)`; `error` may be null.
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
      return 0;
    };
    JournalRule rule;
    rule.line = lineNumber;
    const std::string& verb = words[0];
    std::string why;
    if (platform::EqualsIgnoreCase(verb, "route")) {
      if (words.size() < 2) return fail("route needs a log name");
      // The log name is checked here, before any condition is parsed.
      if (!platform::IsValidEventLogName(words[1])) return fail("'" + words[1] + "' cannot be a log name");
      rule.action = JournalRule::Action::kRoute;
      rule.log = words[1];
      why = ParseConditions(words, 2, &rule);
    } else if (platform::EqualsIgnoreCase(verb, "drop")) {
      rule.action = JournalRule::Action::kDrop;
      why = ParseConditions(words, 1, &rule);
    } else if (platform::EqualsIgnoreCase(verb, "eventid")) {
      // A missing number and one above 4294967295 both come out as -1 and fail alike.
      long id = words.size() < 2 ? -1 : SmallNumber(words[1], 0xFFFFFFFFL);
      if (id < 0) return fail("eventid needs a number from 0 to 4294967295");
      rule.action = JournalRule::Action::kEventId;
      rule.eventId = static_cast<uint32_t>(id);
      why = ParseConditions(words, 2, &rule);
    } else if (platform::EqualsIgnoreCase(verb, "syslog-file")) {
      // Only this verb takes no conditions; a repeated syslog-file line replaces the earlier path.
      if (words.size() != 2 || words[1][0] != '/') return fail("syslog-file needs one absolute path");
      parsed.syslogFile = words[1];
      continue;
    } else {
      return fail("unknown word '" + verb + "' (expected route, drop, eventid or syslog-file)");
    }
    // Condition errors are reported on the rule's line, and a failed rule is not kept.
    if (!why.empty()) return fail(why);
    parsed.rules.push_back(std::move(rule));
  }
  *config = std::move(parsed);
  return 1;
}

// The 1 << 20 byte limit (1 MiB) is passed to ReadWholeFile.
int LoadBridgeConfig(const std::string& path, bool mayBeMissing, BridgeConfig* config, std::string* error) {
  std::string text;
  uint32_t rc = platform::ReadWholeFile(path, text, 1u << 20);
  // Only "not found" is forgiven; any other read error fails even when the file may be missing.
  if (rc == platform::kErrorFileNotFound && mayBeMissing) {
    *config = BridgeConfig{};
    return 1;
  }
  if (rc != platform::kOk) {
    std::string reason = platform::SystemErrorText(rc);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (error) *error = path + ": " + (reason.empty() ? "cannot be read" : reason) + " (error " + std::to_string(rc) + ")";
    return 0;
  }
  std::string why;
  if (!ParseBridgeConfig(text, config, &why)) {
    // A parse error already begins with "line N: ", giving "path, line N: why".
    if (error) *error = path + ", " + why;
    return 0;
  }
  return 1;
}

std::string SourceNameFor(const std::string& name) {
  // Cuts first and then replaces byte for byte, so the length stays at most 255; bytes of 0x80 and
  // above are kept, so UTF-8 characters survive.
  std::string source = name.substr(0, CharacterBoundary(name, 255));
  for (char& c : source) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  // Only the first byte is changed, so ".." becomes "_.".
  if (!source.empty() && source[0] == '.') source[0] = '_';
  return source.empty() ? "journal" : source;
}

// `out` is written only when the entry is kept; on a drop it keeps whatever it held before.
int MapJournalEntry(const JournalEntry& entry, const BridgeConfig& config, BridgeEvent* out) {
  Fields f;
  const std::string* priority = nullptr;
  const std::string* facility = nullptr;
  const std::string* comm = nullptr;
  const std::string* message = nullptr;
  const std::string* sourceTime = nullptr;
  const std::string* realtime = nullptr;
  const std::string* pid = nullptr;
  // One pass over the fields: the first value of each counts.
  auto take = [](const std::string*& slot, const std::string& value) {
    if (!slot) slot = &value;
  };
  // For example, two MESSAGE fields leave the first in effect; _TRANSPORT instead accumulates, so
  // any kernel value marks the entry as kernel.
  for (const auto& [key, value] : entry.fields) {
    if (key == "MESSAGE") take(message, value);
    else if (key == "PRIORITY") take(priority, value);
    else if (key == "SYSLOG_FACILITY") take(facility, value);
    else if (key == "SYSLOG_IDENTIFIER") take(f.identifier, value);
    else if (key == "_COMM") take(comm, value);
    else if (key == "_SYSTEMD_UNIT") take(f.unit, value);
    else if (key == "UNIT") take(f.aboutUnit, value);
    else if (key == "_TRANSPORT") f.kernel = f.kernel || value == "kernel";
    else if (key == "_PID") take(pid, value);
    else if (key == "_SOURCE_REALTIME_TIMESTAMP") take(sourceTime, value);
    else if (key == "__REALTIME_TIMESTAMP") take(realtime, value);
  }
  // An empty SYSLOG_IDENTIFIER falls back to _COMM, which may itself be null; SourceNameFor then
  // yields "journal".
  if (!f.identifier || f.identifier->empty()) f.identifier = comm;
  long p = priority ? SmallNumber(*priority, 7) : -1;
  f.priority = p >= 0 ? static_cast<int>(p) : 6;
  long fac = facility ? SmallNumber(*facility, kFacilities - 1) : -1;
  // With no usable facility, kernel-transport entries get 0 (kern) and others 1 (user);
  // conversely, facility 0 marks the entry as kernel.
  f.facility = fac >= 0 ? static_cast<int>(fac) : (f.kernel ? 0 : 1);
  if (f.facility == 0) f.kernel = true;
  // rfind with position 0 tests for the "systemd-" prefix only.
  f.systemManager = (pid && *pid == "1") || (f.unit && (*f.unit == "init.scope" || f.unit->rfind("systemd-", 0) == 0));

  const JournalRule* route = nullptr;
  const JournalRule* eventId = nullptr;
  // A matching drop rule anywhere in the list drops the entry, even one listed after a matching
  // route rule; route and eventid rules keep their first match.
  for (const JournalRule& r : config.rules) {
    if (r.action == JournalRule::Action::kDrop) {
      if (Matches(r, f)) return 0;
    } else if (r.action == JournalRule::Action::kRoute) {
      if (!route && Matches(r, f)) route = &r;
    } else if (!eventId && Matches(r, f)) {
      eventId = &r;
    }
  }

  out->priority = f.priority;
  out->facility = f.facility;
  // For example, priority 3 maps to error, 4 to warning, and 5 to 7 to information.
  out->type = f.priority <= 3 ? platform::EVENTLOG_ERROR_TYPE
              : f.priority == 4 ? platform::EVENTLOG_WARNING_TYPE : platform::EVENTLOG_INFORMATION_TYPE;
  // Facility 4 (auth) with priority 3 gives 4003, and the largest default is 23 * 1000 + 7 =
  // 23007.
  out->eventId = eventId ? eventId->eventId : static_cast<uint32_t>(f.facility * 1000 + f.priority);
  // A route rule beats every default: auth (4) and authpriv (10) go to Security, and only then do
  // the kernel and system manager go to System.
  if (route) out->log = route->log;
  else if (f.facility == 4 || f.facility == 10) out->log = "Security";
  else if (f.kernel || f.systemManager) out->log = "System";
  else out->log = "Application";
  out->source = SourceNameFor(f.identifier ? *f.identifier : std::string());
  // A missing, malformed or zero source timestamp falls back to __REALTIME_TIMESTAMP, which the
  // journal input adds to each entry.
  out->timeGenerated = SecondsOf(sourceTime);
  if (!out->timeGenerated) out->timeGenerated = SecondsOf(realtime);

  // The message is the record's first string: a zero byte would end it early.
  out->message.clear();
  if (message) {
    size_t keep = CharacterBoundary(*message, kMaxBridgedMessage);
    out->message.assign(*message, 0, keep);
    // The result can therefore be up to kMaxBridgedMessage + 3 bytes.
    if (keep < message->size()) out->message += "...";
    for (char& c : out->message)
      if (c == '\0') c = ' ';
  }
  return 1;
}

}  // namespace vlzt::journal
