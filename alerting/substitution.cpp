// alerting/substitution.cpp
#include "alerting/substitution.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform/clock.h"
#include "platform/system.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Module name attached to every log line written from this file.
constexpr const char* kModule = "vlZTAlertNotification";

// 0 until the registry has been read.
std::atomic<int32_t> g_dateFormat{0};

// Which record value a marker stands for; ValueOf turns each one into its text.
enum class Field {
  kServer, kInfo1, kInfo2, kInfo3, kMessage, kTitle, kTimeLogged, kTimeLoggedMdy, kSource,
  kTimeNowMdy, kTimeNow, kOSName, kServicePack, kAlertLevel,
};

// One row of the marker table; rows with monitorAlertsOnly set match only when the error type is
// 4, so "<$$LOGFILE>" in any other alert becomes "[not defined]".
struct Marker {
  std::string_view name;  // between "<$$" and ">", in capitals
  Field field;
  bool monitorAlertsOnly;  // only for error type 4
};

// FindMarker scans this table in order and returns the first match, and several names share one
// field: INFO and INFO1 both give Info1, and in type 4 alerts so do EVENTLOG and LOGFILE.
constexpr Marker kMarkers[] = {
    {"SERVER", Field::kServer, false},         {"INFO", Field::kInfo1, false},
    {"INFO1", Field::kInfo1, false},           {"INFO2", Field::kInfo2, false},
    {"INFO3", Field::kInfo3, false},           {"ERROR", Field::kMessage, false},
    {"TEST", Field::kTitle, false},            {"TITLE", Field::kTitle, false},
    {"TIMELOGGED", Field::kTimeLogged, false}, {"TIMELOGGED-MDY", Field::kTimeLoggedMdy, false},
    {"SOURCE", Field::kSource, false},         {"TIMENOW-MDY", Field::kTimeNowMdy, false},
    {"TIMENOW", Field::kTimeNow, false},       {"OSNAME", Field::kOSName, false},
    {"SERVICEPACK", Field::kServicePack, false}, {"ALERTLEVEL", Field::kAlertLevel, false},
    {"EVENTLOG", Field::kInfo1, true},         {"LOGFILE", Field::kInfo1, true},
    {"FILEPATH", Field::kInfo2, true},         {"EVENTLOGCHECK", Field::kInfo3, true},
    {"LOGFILECHECK", Field::kInfo3, true},
};
// Length of "TIMELOGGED-MDY", the longest name in kMarkers; FindMarker rejects any longer name
// without scanning the table.
constexpr size_t kLongestMarkerName = 14;

// Compares `a` with a name already in capitals, folding only ASCII a to z in `a`: "server" equals
// "SERVER", and names of different length fail before any character is looked at.
bool SameIgnoringCase(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Null for an unknown name, and for a type-4-only name when errorType is not 4.
const Marker* FindMarker(std::string_view name, int32_t errorType) {
  if (name.size() > kLongestMarkerName) return nullptr;
  for (const Marker& m : kMarkers)
    if ((!m.monitorAlertsOnly || errorType == 4) && SameIgnoringCase(name, m.name)) return &m;
  return nullptr;
}

// SERVER comes from the service state rather than from the record. For the -MDY fields with
// DateFormat 2 the stored text already has the month first and is returned as it is; otherwise its
// first two fields are swapped, so "05/03/2007 10:11:12" becomes "03/05/2007 10:11:12".
std::string ValueOf(Field field, const SubstitutionRecord& r) {
  switch (field) {
    case Field::kServer: return ServiceState().ComputerName;
    case Field::kInfo1: return r.Info1;
    case Field::kInfo2: return r.Info2;
    case Field::kInfo3: return r.Info3;
    case Field::kMessage: return r.Message;
    case Field::kTitle: return r.Title;
    case Field::kTimeLogged: return r.TimeLogged;
    case Field::kTimeLoggedMdy:
      return CachedDateFormat() == 2 ? r.TimeLogged : ConvertToMonthFirst(r.TimeLogged);
    case Field::kSource: return r.Source;
    case Field::kTimeNowMdy:
      return CachedDateFormat() == 2 ? r.TimeNow : ConvertToMonthFirst(r.TimeNow);
    case Field::kTimeNow: return r.TimeNow;
    case Field::kOSName: return r.OSName;
    case Field::kServicePack: return r.ServicePack;
    case Field::kAlertLevel: return std::to_string(r.LevelNumber);
  }
  // Reached only for a Field value outside the listed cases.
  return "";
}

// Walks the template once, left to right: runs of plain text go to `text`, and the value of
// each "<$$...>" (or "[not defined]") to `value`. Values are never walked again.
template <typename Text, typename Value>
void WalkTemplate(int32_t errorType, std::string_view templ, const SubstitutionRecord& record, Text&& text,
                  Value&& value) {
  size_t pos = 0;
  while (pos < templ.size()) {
    size_t open = templ.find("<$$", pos);
    if (open == std::string_view::npos) {
      text(templ.substr(pos));
      return;
    }
    text(templ.substr(pos, open - pos));
    // The search for '>' starts after the "<$$", and a name may hold another "<$$": in
    // "<$$A<$$TITLE>" the name is "A<$$TITLE", which matches nothing and yields a single "[not
    // defined]".
    size_t close = templ.find('>', open + 3);
    if (close == std::string_view::npos) {
      // Never closed: the rest holds no marker at all.
      text(templ.substr(open));
      return;
    }
    // The name excludes both "<$$" and ">", so "<$$>" gives an empty name and therefore "[not
    // defined]".
    std::string_view name = templ.substr(open + 3, close - open - 3);
    if (const Marker* m = FindMarker(name, errorType)) value(ValueOf(m->field, record));
    else value(std::string("[not defined]"));
    // Scanning resumes in the template after the '>'; a value that contains "<$$" is never
    // scanned, because only `templ` is walked.
    pos = close + 1;
  }
}

// Logs at level 1 that a message string could not be allocated.
void LogNoMemory(const char* function) {
  vlZTLog_Message(1, 0, nullptr, kModule, function, "s",
                  "Insufficient memory available to allocate message string");
}

}  // namespace

int SubstituteParamsForString_Dynamic(int32_t errorType, const std::string& templ,
                                      std::string& out, const SubstitutionRecord& record) {
  // Loads the date format before the walk, so the registry is read here, if at all, and not in the
  // middle of the expansion.
  CachedDateFormat();
  try {
    std::string result;
    // Leaves 1000 bytes of room for values, and the string grows past that if needed. `result` is
    // moved into `out` only on success, so a bad_alloc leaves `out` as it was.
    result.reserve(templ.size() + 1000);
    WalkTemplate(
        errorType, templ, record, [&](std::string_view t) { result.append(t); },
        [&](const std::string& v) { result += v; });
    out = std::move(result);
    return 1;
  } catch (const std::bad_alloc&) {
    LogNoMemory("SubstituteParamsForString_Dynamic");
    return 0;
  }
}

// Template text and values reach the quoter through separate calls, so the quoter can handle
// values differently from the text around them.
int SubstituteParamsForShell(int32_t errorType, std::string_view templ, ShellQuoter& quoter,
                             const SubstitutionRecord& record) {
  CachedDateFormat();
  try {
    WalkTemplate(
        errorType, templ, record, [&](std::string_view t) { quoter.AppendText(t); },
        [&](const std::string& v) { quoter.AppendValue(v); });
    return 1;
  } catch (const std::bad_alloc&) {
    LogNoMemory("SubstituteParamsForShell");
    return 0;
  }
}

// A fresh ShellQuoter for each call, so every command is quoted from a clean start. This try also
// covers building the quoter and copying its text, which the inner overload does not guard.
int SubstituteParamsForShell(int32_t errorType, const std::string& templ, std::string& out,
                             const SubstitutionRecord& record) {
  try {
    ShellQuoter quoter;
    if (!SubstituteParamsForShell(errorType, std::string_view(templ), quoter, record)) return 0;
    out = quoter.Text();
    return 1;
  } catch (const std::bad_alloc&) {
    LogNoMemory("SubstituteParamsForShell");
    return 0;
  }
}

// The same lookup that the template walk uses, for callers that find marker names themselves.
bool PlaceMarkerValue(int32_t errorType, std::string_view name, const SubstitutionRecord& record,
                      std::string& value) {
  const Marker* m = FindMarker(name, errorType);
  if (!m) return false;
  value = ValueOf(m->field, record);
  return true;
}

std::vector<std::pair<std::string, std::string>> AlertEnvironment(const SubstitutionRecord& record) {
  // An environment value ends at a NUL.
  auto text = [](std::string v) {
    for (char& c : v)
      if (c == '\0') c = ' ';
    return v;
  };
  return {
      {"VLZT_MESSAGE", text(record.Message)},
      {"VLZT_TITLE", text(record.Title)},
      {"VLZT_SERVER", text(ServiceState().ComputerName)},
      {"VLZT_LEVEL", std::to_string(record.LevelNumber)},
      {"VLZT_TIME", text(record.TimeLogged)},
      {"VLZT_SOURCE", text(record.Source)},
      {"VLZT_INFO1", text(record.Info1)},
      {"VLZT_INFO2", text(record.Info2)},
      {"VLZT_INFO3", text(record.Info3)},
  };
}

// Checks bits 0 to 19 for an exact single-bit match: 0x80000 is 1 << 19 and gives 20, while
// 0x100000 lies past the loop and gives 0.
int32_t LevelNumber(uint32_t alertLevel) {
  for (int bit = 0; bit < 20; ++bit)
    if (alertLevel == (1u << bit)) return bit + 1;
  return 0;
}

// A stored 0 means not read yet. Two threads arriving first may both read the registry, but both
// store the same value.
int32_t CachedDateFormat() {
  int32_t format = g_dateFormat.load();
  if (format != 0) return format;
  int32_t value = 0;
  // A failed read, or a stored 0, becomes 1, so after any call the cached value is never 0.
  if (vlZTREG_ReadNumber(kProductKey, "DateFormat", &value) != 0 || value == 0) value = 1;
  g_dateFormat.store(value);
  return value;
}

void ForgetDateFormat() { g_dateFormat.store(0); }

std::string FormatCurrentTime(int64_t* now) {
  int64_t t = platform::CurrentTime();
  if (now) *now = t;
  std::tm tm = platform::LocalTime(t);
  // Day first by default: 5 March 2007 at 09:05:07 gives "05/03/2007 09:05:07", and with
  // DateFormat 2 the swap gives "03/05/2007 09:05:07".
  int first = tm.tm_mday, second = tm.tm_mon + 1;
  if (CachedDateFormat() == 2) std::swap(first, second);
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", first, second,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string FormatLongCurrentDate() {
  static constexpr const char* kMonths[] = {"Jan.", "Feb.", "March", "April", "May", "June",
                                            "July", "August", "Sept.", "Oct.", "Nov.", "Dec."};
  std::tm tm = platform::LocalTime(platform::CurrentTime());
  int day = tm.tm_mday;
  const char* suffix = "th";
  // Only these days get "st", "nd" or "rd"; 11, 12 and 13 fall through to "th", as in "11th".
  if (day == 1 || day == 21 || day == 31) suffix = "st";
  else if (day == 2 || day == 22) suffix = "nd";
  else if (day == 3 || day == 23) suffix = "rd";
  char text[96];
  std::snprintf(text, sizeof text, "%d%s %s %04d at %02d:%02d:%02d", day, suffix,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string ConvertToMonthFirst(const std::string& time) {
  // Needs day, month and the rest; "N/A" (a missing time) must not become "A/N/".
  size_t first = time.find('/');
  // Both slashes must be present: "N/A" has only one, so `second` is npos and the text comes back
  // unchanged.
  size_t second = first == std::string::npos ? first : time.find('/', first + 1);
  if (second == std::string::npos) return time;
  return time.substr(first + 1, second - first - 1) + "/" + time.substr(0, first) + "/" +
         time.substr(second + 1);
}

// The form argument is ignored; both forms give the same name, cut to 255 characters.
std::string OSNameText(OSNameForm) {
  std::string name = platform::OsSystemName();
  return name.empty() ? "N/A" : name.substr(0, kRecordTextLimit);
}

// An empty service-pack text becomes "[None]"; longer texts are cut to kRecordTextLimit.
std::string ServicePackText() {
  std::string sp = platform::OsServicePack();
  return sp.empty() ? "[None]" : sp.substr(0, kRecordTextLimit);
}

}  // namespace vlzt
