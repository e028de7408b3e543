// tools/vlevent.cpp
// vlevent: the administrator's command-line tool over the event logs of this machine root:
// write events, show them with their messages, clear logs, register sources and logs.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/eventlog.h"
#include "platform/message_files.h"
#include "platform/system.h"

using namespace vlzt::platform;

namespace {

// Dispatches the subcommand named in argv to Write, Query, Clear, Source or Log. Each of these
// checks its own arguments, calls the platform event log functions, and turns a nonzero result
// code into an ERROR line on stderr with exit status 1. Write, Query, Clear and Source first
// resolve the log name through ExistingLog and use the registered spelling it returns in every
// later call and message. Query reads records in forward sequential batches into a buffer that
// grows when needed, and decodes each record. It then prints the record at once, or keeps it in a
// bounded deque so the records can be printed newest first. Result codes become text through
// CodeText, and LogCodeText adds the damage detail when a log file is damaged.
constexpr const char* kUsage = R"(Usage:
  vlevent write /L LOG /SO SOURCE /ID N /T TYPE [/C CATEGORY] /D TEXT [/A TEXT]... [/N COUNT]
  vlevent query LOG [/c:N] [/rd:true|false]
  vlevent clear LOG
  vlevent source add LOG SOURCE MESSAGEFILE [PARAMETERFILE]
  vlevent source delete LOG SOURCE
  vlevent log add NAME
  vlevent log delete NAME

write          writes an event; its description becomes insertion string 1. A source not
               registered yet is registered under LOG with the generic message file, whose
               message is the description.
  /ID N        the event identifier, 0 to 4294967295 (decimal or 0x hexadecimal)
  /T TYPE      ERROR, WARNING, INFORMATION, SUCCESSAUDIT or FAILUREAUDIT
  /C CATEGORY  the category, 0 to 65535 (default 0)
  /A TEXT      a further insertion string (2, 3, ...); may be given again
  /N COUNT     writes the event COUNT times (default 1)
query          shows the records of LOG, oldest first, with their messages
  /c:N         at most N records
  /rd:true     newest first
clear          removes every record of LOG; a damaged log (error 13) is mended this way
source add     registers SOURCE under LOG with its message file(s) (several separated by ';')
source delete  removes the registration of SOURCE
log add        creates the log NAME; log delete removes it with its records and sources
               (the standard logs Application, System and Security stay)

Options and type names may be written in any letter case, with '/' or '-'.
The logs are those of the machine root $VLZT_ROOT (default /var/lib/vlzt).
Exit status: 0 on success, 1 on failure.
)";

// Prints the message as an ERROR line on stderr and returns 1, so callers can return its result
// directly as the exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// Strips trailing CR and LF from the system text so that it fits inside a sentence. An empty text
// becomes "Error", so the result always reads "TEXT (error N)".
std::string CodeText(long code) {
  std::string text = SystemErrorText(static_cast<uint32_t>(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "Error";
  return text + " (error " + std::to_string(code) + ")";
}

// CodeText for the result of a call on a log's files: a damaged log names the file.
std::string LogCodeText(long code) {
  // Only the damaged-file code gets the longer text. GetEventLogDamage supplies the detail, and
  // when that detail is empty the ": detail" part is left out.
  if (code != kErrorLogFileDamaged) return CodeText(code);
  std::string damage = GetEventLogDamage();
  return "The log file is damaged" + (damage.empty() ? std::string() : ": " + damage) +
         ". Clearing the log mends it. (error " + std::to_string(code) + ")";
}

// Compares case-insensitively; it is used for commands, option names, type names and the
// true/false values.
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// An argument counts as an option only if it starts with '/' or '-' and has at least one more
// character, so a lone "-" or "/" is taken as a positional argument.
bool IsOption(const std::string& arg) { return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-'); }

// Decimal or 0x hexadecimal, at most `max`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  // An empty text fails, and so does a bare "0x": at size 2 the prefix test is skipped, and 'x' is
  // then rejected as a decimal digit.
  if (text.empty()) return false;
  int base = 10;
  size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    uint64_t digit;
    // Any other character makes the whole parse fail, including a sign, a space, or a hexadecimal
    // letter in decimal text.
    if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
    else return false;
    value = value * static_cast<uint64_t>(base) + digit;
    // The bound is checked after every digit, so with the maxima used here the value cannot wrap.
    // With max 65535, for example, "65536" fails at its last digit.
    if (value > max) return false;
  }
  *out = value;
  // *out is written only on success.
  return true;
}

// Pairs a /T spelling with the event type value that ReportEvent receives. The name is also echoed
// in Write's success line, in this spelling rather than as the user typed it.
struct TypeName {
  const char* name;
  uint16_t type;
};
// Write searches this table case-insensitively for the /T value. Its names match the spellings
// listed in the usage text.
constexpr TypeName kTypes[] = {
    {"ERROR", EVENTLOG_ERROR_TYPE},          {"WARNING", EVENTLOG_WARNING_TYPE},
    {"INFORMATION", EVENTLOG_INFORMATION_TYPE}, {"SUCCESSAUDIT", EVENTLOG_AUDIT_SUCCESS},
    {"FAILUREAUDIT", EVENTLOG_AUDIT_FAILURE},
};

// Maps a stored event type to the Level text that Show prints. Any value not listed here,
// including the information type, prints as Information.
const char* LevelName(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return "Information";
  }
}

// The registered spelling of an existing log, or a message saying it does not exist.
bool ExistingLog(const std::string& name, std::string* log, int* status) {
  // On success *log holds the registered spelling. On failure *status receives Fail's 1, and the
  // caller returns it. Result 2 is reported as a missing log; any other code goes through
  // CodeText.
  long rc = FindEventLog(name, log);
  if (rc == 0) return true;
  *status = rc == 2 ? Fail("The log '" + name + "' does not exist.") : Fail(CodeText(rc));
  return false;
}

// Collects option values as strings first and then validates them in a fixed order: required
// options, numbers, type, source name. No log is touched until the whole command line is valid. It
// then makes sure the source is registered under LOG, opens the source, and reports the event
// COUNT times.
int Write(int argc, char** argv) {
  std::string log, source, description, idText, typeText, categoryText, countText;
  std::vector<std::string> more;
  // seen[k] follows the order of kNames: 0 /L, 1 /SO, 2 /ID, 3 /T, 4 /C, 5 /D, 6 /N. The
  // required-option check below depends on these indexes.
  bool seen[7] = {};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (!IsOption(arg)) return Fail("Invalid argument '" + arg + "'. Type \"vlevent --help\" for usage.");
    std::string name = arg.substr(1);
    static const char* const kNames[] = {"L", "SO", "ID", "T", "C", "D", "N"};
    // targets must stay in the same order as kNames, because the index k selects from both.
    std::string* targets[] = {&log, &source, &idText, &typeText, &categoryText, &description, &countText};
    int which = -1;
    for (int k = 0; k < 7; ++k)
      if (Same(name, kNames[k])) which = k;
    // /A may repeat and only appends to more; every other option may appear once.
    bool isMore = Same(name, "A");
    if (which < 0 && !isMore) return Fail("Invalid option '" + arg + "'. Type \"vlevent --help\" for usage.");
    // Every option takes the next argument as its value, even one that begins with '/' or '-', so
    // "/D -x" gives the description "-x".
    if (i + 1 >= argc) return Fail("Option " + arg + " needs a value.");
    std::string value = argv[++i];
    if (isMore) {
      more.push_back(value);
      continue;
    }
    if (seen[which]) return Fail("Option " + arg + " is given twice.");
    seen[which] = true;
    *targets[which] = value;
  }
  // Only the first missing required option is reported, checked in the order /L, /SO, /ID, /T, /D.
  const char* missing = !seen[0] ? "/L" : !seen[1] ? "/SO" : !seen[2] ? "/ID" : !seen[3] ? "/T" : !seen[5] ? "/D" : nullptr;
  if (missing) return Fail(std::string("The option ") + missing + " is required. Type \"vlevent --help\" for usage.");

  // category and count keep 0 and 1 when /C and /N are absent, because ParseNumber runs only for
  // options that were given.
  uint64_t id, category = 0, count = 1;
  if (!ParseNumber(idText, 0xFFFFFFFF, &id))
    return Fail("Invalid event identifier '" + idText + "': expected a number from 0 to 4294967295.");
  if (seen[4] && !ParseNumber(categoryText, 0xFFFF, &category))
    return Fail("Invalid category '" + categoryText + "': expected a number from 0 to 65535.");
  // ParseNumber accepts 0, so a count of 0 is refused separately. The upper bound caps the report
  // loop below.
  if (seen[6] && (!ParseNumber(countText, 100000000, &count) || count == 0))
    return Fail("Invalid count '" + countText + "': expected a number from 1 to 100000000.");
  const TypeName* type = nullptr;
  for (const TypeName& t : kTypes)
    if (Same(typeText, t.name)) type = &t;
  if (!type)
    return Fail("Invalid event type '" + typeText +
                "': expected ERROR, WARNING, INFORMATION, SUCCESSAUDIT or FAILUREAUDIT.");
  // The source name is checked before any log is looked up.
  if (!IsValidEventLogName(source)) return Fail("Invalid source name '" + source + "'.");

  int status = 1;
  std::string registered;
  if (!ExistingLog(log, &registered, &status)) return status;
  std::string sourceLog;
  // Result 0 means the source exists, and its log must match LOG ignoring case. Result 2 means the
  // source is not registered; it is then registered below with the generic message file. Any other
  // result is an error.
  long rc = FindEventSourceLog(source, &sourceLog);
  if (rc == 0 && strcasecmp(sourceLog.c_str(), registered.c_str()) != 0)
    return Fail("The source '" + source + "' is registered under the log '" + sourceLog + "', not '" +
                registered + "'.");
  if (rc == 2) {
    std::string generic;
    // The generic message file is ensured before the registration that names it. rc keeps the code
    // of whichever step failed, for the message.
    if ((rc = EnsureGenericMessageFile(&generic)) != 0 || (rc = AddEventSource(registered, source, generic, "")) != 0)
      return Fail("Cannot register the source '" + source + "': " + CodeText(rc));
  } else if (rc != 0) {
    return Fail(CodeText(rc));
  }

  HEVENTSOURCE handle;
  // Failures here and while reporting go through LogCodeText, because these calls use the log file
  // and may find it damaged.
  if ((rc = RegisterEventSource(source, &handle)) != 0) return Fail(LogCodeText(rc));
  // The description is always insertion string 1, and each /A follows in command-line order: "/D a
  // /A b /A c" gives {a, b, c}.
  std::vector<std::string> strings{description};
  strings.insert(strings.end(), more.begin(), more.end());
  // The loop stops at the first failed report. A failure on the 3rd of 5, for example, leaves 2
  // events written and rc set for the error below.
  for (uint64_t n = 0; n < count && rc == 0; ++n)
    rc = ReportEvent(handle, type->type, static_cast<uint16_t>(category), static_cast<uint32_t>(id), strings);
  // The handle is released before rc is checked, so it is freed on failure as well.
  DeregisterEventSource(handle);
  if (rc != 0) return Fail("Cannot write the event: " + LogCodeText(rc));
  // count is at least 1 here; with 3 the line reads "3 events of type ... were written". The
  // temporary from to_string lives until the end of the full expression, so its c_str stays valid
  // while printf runs.
  std::printf("SUCCESS: %s of type '%s' %s written to the '%s' log with '%s' as the source.\n",
              count == 1 ? "An event" : (std::to_string(count) + " events").c_str(), type->name,
              count == 1 ? "was" : "were", registered.c_str(), source.c_str());
  return 0;
}

// Formats seconds since the epoch as local time in the form YYYY-MM-DDTHH:MM:SS with no zone;
// these 19 characters fit easily in 32 bytes.
std::string LocalTimeText(uint32_t t) {
  time_t when = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// The message as lines ending in '\n'.
std::string ForTerminal(const std::string& message) {
  // Drops the CR of each CR LF pair but keeps a lone CR. Trailing line feeds are trimmed because
  // Show prints its own line end: "a\r\nb\r\n" becomes "a\nb".
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    out += message[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Show(const std::string& log, const EventLogEntry& e, size_t index) {
  std::string message, lastFile;
  // FormatEventMessage builds the text from the source's message files. lastFile, the last file
  // tried, is used only if that fails.
  long rc = FormatEventMessage(log, e.source, e.eventId, e.strings, &message, &lastFile);
  if (rc != 0) {
    std::string strings;
    // Joins the stored insertion strings with ", " for the fallback description.
    for (const auto& s : e.strings) strings += (strings.empty() ? "" : ", ") + s;
    // Result 2 is described as the source having no message file under this log. Any other failure
    // names the last file tried, or "none".
    message = "The description for Event ID " + std::to_string(e.eventId & 0xFFFF) + " from source " + e.source +
              " cannot be found: " +
              (rc == 2 ? std::string("the source names no message file under this log")
                       : "no message file has it (last tried: " + (lastFile.empty() ? "none" : lastFile) + ")") +
              ". The event holds these strings: " + strings;
  }
  std::printf("Event[%zu]:\n", index);
  std::printf("  Log Name: %s\n", log.c_str());
  std::printf("  Source: %s\n", e.source.c_str());
  std::printf("  Date: %s\n", LocalTimeText(e.timeGenerated).c_str());
  // Only the low 16 bits print as the Event ID; the high 16 bits print as Qualifiers when nonzero.
  // 0x40000064, for example, shows Event ID 100 and Qualifiers 16384.
  std::printf("  Event ID: %u\n", e.eventId & 0xFFFF);
  if (e.eventId >> 16) std::printf("  Qualifiers: %u\n", e.eventId >> 16);
  std::printf("  Category: %u\n", e.category);
  std::printf("  Level: %s\n", LevelName(e.eventType));
  std::printf("  Record Number: %u\n", e.recordNumber);
  std::printf("  Computer: %s\n", e.computer.c_str());
  // Only the size of the binary data is shown, not its bytes.
  if (!e.data.empty()) std::printf("  Data: %zu bytes\n", e.data.size());
  std::printf("  Description:\n%s\n\n", ForTerminal(message).c_str());
}

// Accepts one positional log name plus options of the form /name:value, then reads all records
// oldest first. Each record is either printed as it comes or kept for newest-first output.
int Query(int argc, char** argv) {
  std::string name;
  uint64_t limit = 0;
  bool newestFirst = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (!IsOption(arg)) {
      if (!name.empty()) return Fail("Invalid argument '" + arg + "'. Type \"vlevent --help\" for usage.");
      name = arg;
      continue;
    }
    size_t colon = arg.find(':');
    // For "/c:5" the option is "c" and the value "5". An option without a colon gets an empty
    // value, which then fails the checks of /c and /rd.
    std::string option = arg.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    std::string value = colon == std::string::npos ? "" : arg.substr(colon + 1);
    if (Same(option, "c") || Same(option, "count")) {
      // A limit of 0 means no limit, so a given count must be at least 1, and "/c:0" is refused.
      if (!ParseNumber(value, 0xFFFFFFFF, &limit) || limit == 0)
        return Fail("Invalid count '" + value + "' in " + arg + ": expected a number of at least 1.");
    } else if (Same(option, "rd") || Same(option, "reversedirection")) {
      if (Same(value, "true")) newestFirst = true;
      else if (Same(value, "false")) newestFirst = false;
      else return Fail("Invalid value '" + value + "' in " + arg + ": expected true or false.");
    } else if (Same(option, "f") || Same(option, "format")) {
      // /f is accepted only with the value text, the one format available.
      if (!Same(value, "text")) return Fail("Invalid format '" + value + "': only text is available.");
    } else {
      return Fail("Invalid option '" + arg + "'. Type \"vlevent --help\" for usage.");
    }
  }
  if (name.empty()) return Fail("The log to query is missing. Type \"vlevent --help\" for usage.");
  int status = 1;
  std::string log;
  if (!ExistingLog(name, &log, &status)) return status;
  HEVENTLOG handle;
  long rc = OpenEventLog(log, &handle);
  if (rc != 0) return Fail("Cannot open the log '" + log + "': " + LogCodeText(rc));

  // The buffer starts at 64 KiB and grows to whatever size ReadEventLog reports as needed; it is
  // never shrunk.
  std::vector<char> buffer(64 * 1024);
  std::deque<EventLogEntry> newest;  // only for newest-first output
  size_t shown = 0;
  bool full = false;
  // full ends the loop once limit records have been shown or a record fails to decode. Otherwise
  // the loop runs until ReadEventLog returns a nonzero code, including end of file.
  while (!full) {
    uint32_t got = 0, needed = 0;
    rc = ReadEventLog(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                      static_cast<uint32_t>(buffer.size()), &got, &needed);
    // The buffer is too small for the next record, so it is resized to the needed size and the
    // same read is tried again.
    if (rc == kErrorInsufficientBuffer) {
      buffer.resize(needed);
      continue;
    }
    if (rc != 0) break;
    for (uint32_t at = 0; at < got && !full;) {
      EventLogEntry e;
      uint32_t length = DecodeEventLogRecord(buffer.data() + at, got - at, &e);
      // A length of 0 means the bytes do not form a record. This is treated as a damaged log so
      // that the error text suggests clearing it.
      if (!length) {
        rc = kErrorLogFileDamaged;
        full = true;
        break;
      }
      at += length;
      if (newestFirst) {
        newest.push_back(std::move(e));
        // With a limit, only the newest limit records are kept: the oldest is dropped whenever the
        // deque grows past it. With /c:2 and records 1 to 5, the deque ends holding 4 and 5.
        if (limit && newest.size() > limit) newest.pop_front();
      } else {
        Show(log, e, shown++);
        // In forward order, output stops as soon as limit records have been shown.
        full = limit && shown >= limit;
      }
    }
  }
  CloseEventLog(handle);
  // Reaching the end of the log is the normal finish. Any other code fails the command, even after
  // some records were printed; in newest-first mode the kept records are then not printed.
  if (rc != 0 && rc != kErrorHandleEof) return Fail("Cannot read the log '" + log + "': " + LogCodeText(rc));
  // Newest-first output prints the kept records from the back. Numbering continues from shown,
  // which is still 0 in this mode.
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) Show(log, *it, shown++);
  return 0;
}

int Clear(int argc, char** argv) {
  // Exactly one argument must follow clear: the log name.
  if (argc != 3) return Fail("Usage: vlevent clear LOG");
  int status = 1;
  std::string log;
  if (!ExistingLog(argv[2], &log, &status)) return status;
  HEVENTLOG handle;
  long rc = OpenEventLog(log, &handle);
  // The log is closed only if it was opened; rc then holds the result of the clear.
  if (rc == 0) {
    rc = ClearEventLog(handle);
    CloseEventLog(handle);
  }
  if (rc != 0) return Fail("Cannot clear the log '" + log + "': " + LogCodeText(rc));
  std::printf("SUCCESS: The log '%s' was cleared.\n", log.c_str());
  return 0;
}

// Dispatches on the verb and the exact argument count. Any other shape of command line ends in the
// usage message.
int Source(int argc, char** argv) {
  std::string verb = argc > 2 ? argv[2] : "";
  if (Same(verb, "add") && (argc == 6 || argc == 7)) {
    // argv[3] is the log, resolved below; PARAMETERFILE defaults to empty.
    std::string source = argv[4], messages = argv[5], parameters = argc == 7 ? argv[6] : "";
    int status = 1;
    std::string log;
    if (!ExistingLog(argv[3], &log, &status)) return status;
    if (!IsValidEventLogName(source)) return Fail("Invalid source name '" + source + "'.");
    if (messages.empty()) return Fail("The message file is missing.");
    long rc = AddEventSource(log, source, messages, parameters);
    // Result 183 is reported as the source being registered already, and the log it is under is
    // looked up only to name it in the message.
    if (rc == 183) {
      std::string other;
      FindEventSourceLog(source, &other);
      return Fail("The source '" + source + "' is registered under the log '" + other + "'.");
    }
    if (rc != 0) return Fail("Cannot register the source '" + source + "': " + CodeText(rc));
    // Registering before the files are installed is allowed, but say so.
    for (const std::string& list : {messages, parameters}) {
      size_t start = 0;
      while (start < list.size()) {
        size_t end = list.find(';', start);
        std::string file = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (file.empty() || file.find('%') != std::string::npos) continue;
        HMESSAGEFILE loaded;
        std::string reason;
        // Each file is loaded only to test it and is freed at once. A failure prints a warning but
        // does not change the exit status.
        long lrc = LoadMessageFile(file, &loaded, &reason);
        if (lrc == 0) FreeMessageFile(loaded);
        else
          std::fprintf(stderr, "WARNING: The message file '%s' cannot be used: %s\n", file.c_str(),
                       reason.empty() ? CodeText(lrc).c_str() : reason.c_str());
      }
    }
    std::printf("SUCCESS: The source '%s' is registered under the log '%s'.\n", source.c_str(), log.c_str());
    return 0;
  }
  if (Same(verb, "delete") && argc == 5) {
    int status = 1;
    std::string log;
    if (!ExistingLog(argv[3], &log, &status)) return status;
    // Result 2 is reported as the source not being registered under this log.
    long rc = DeleteEventSource(log, argv[4]);
    if (rc == 2) return Fail(std::string("The source '") + argv[4] + "' is not registered under the log '" + log + "'.");
    if (rc != 0) return Fail(CodeText(rc));
    std::printf("SUCCESS: The source '%s' was removed from the log '%s'.\n", argv[4], log.c_str());
    return 0;
  }
  return Fail("Usage: vlevent source add LOG SOURCE MESSAGEFILE [PARAMETERFILE] | vlevent source delete LOG SOURCE");
}

// Unlike the other commands, this passes the name as given, without ExistingLog. The result codes
// decide the messages: 183 means an existing log, 87 an invalid name, 2 a missing log, and 5 a
// standard log.
int Log(int argc, char** argv) {
  std::string verb = argc > 2 ? argv[2] : "";
  if (argc != 4 || (!Same(verb, "add") && !Same(verb, "delete")))
    return Fail("Usage: vlevent log add NAME | vlevent log delete NAME");
  std::string name = argv[3];
  if (Same(verb, "add")) {
    long rc = CreateEventLog(name);
    if (rc == 183) return Fail("The log '" + name + "' already exists.");
    if (rc == 87) return Fail("Invalid log name '" + name + "'.");
    if (rc != 0) return Fail("Cannot create the log '" + name + "': " + CodeText(rc));
    std::printf("SUCCESS: The log '%s' was created.\n", name.c_str());
    return 0;
  }
  long rc = DeleteEventLog(name);
  if (rc == 2) return Fail("The log '" + name + "' does not exist.");
  if (rc == 5) return Fail("The standard log '" + name + "' cannot be deleted.");
  if (rc != 0) return Fail("Cannot delete the log '" + name + "': " + CodeText(rc));
  std::printf("SUCCESS: The log '%s' was deleted.\n", name.c_str());
  return 0;
}

}  // namespace

// The command is matched case-insensitively. With no command the usage goes to stderr and the exit
// status is 1, with no ERROR line.
int main(int argc, char** argv) {
  vlzt::platform::IgnoreBrokenPipe();
  std::string command = argc > 1 ? argv[1] : "";
  if (Same(command, "--help") || Same(command, "-h") || Same(command, "/?") || Same(command, "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Same(command, "write")) return Write(argc, argv);
  if (Same(command, "query")) return Query(argc, argv);
  if (Same(command, "clear")) return Clear(argc, argv);
  if (Same(command, "source")) return Source(argc, argv);
  if (Same(command, "log")) return Log(argc, argv);
  std::fputs(kUsage, stderr);
  return command.empty() ? 1 : Fail("Unknown command '" + command + "'.");
}
