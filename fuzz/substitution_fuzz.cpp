// fuzz/substitution_fuzz.cpp
// Place-marker substitution on any template, checked against a plain reading of the rule:
// "<$$" up to the next ">" is a marker; a known name (any letter case) gives its value, an
// unknown one "[not defined]"; an opening never closed is copied as it stands; values are
// never expanded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "alerting/substitution.h"
#include "fuzz/fuzz_root.h"
#include "support/service_state.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string Reference(const std::string& templ, int32_t errorType, const vlzt::SubstitutionRecord& r) {
  std::map<std::string, std::string> values = {
      {"SERVER", "FUZZHOST"}, {"INFO", r.Info1}, {"INFO1", r.Info1}, {"INFO2", r.Info2},
      {"INFO3", r.Info3}, {"ERROR", r.Message}, {"TEST", r.Title}, {"TITLE", r.Title},
      {"TIMELOGGED", r.TimeLogged}, {"TIMELOGGED-MDY", vlzt::ConvertToMonthFirst(r.TimeLogged)},
      {"SOURCE", r.Source}, {"TIMENOW", r.TimeNow}, {"TIMENOW-MDY", vlzt::ConvertToMonthFirst(r.TimeNow)},
      {"OSNAME", r.OSName}, {"SERVICEPACK", r.ServicePack}, {"ALERTLEVEL", std::to_string(r.LevelNumber)}};
  if (errorType == 4) {
    values.insert({{"EVENTLOG", r.Info1}, {"LOGFILE", r.Info1}, {"FILEPATH", r.Info2},
                   {"EVENTLOGCHECK", r.Info3}, {"LOGFILECHECK", r.Info3}});
  }
  std::string out;
  size_t i = 0;
  while (i < templ.size()) {
    if (templ.compare(i, 3, "<$$") != 0) {
      out += templ[i++];
      continue;
    }
    size_t close = templ.find('>', i + 3);
    if (close == std::string::npos) {
      out += templ.substr(i);
      break;
    }
    auto found = values.find(Upper(templ.substr(i + 3, close - i - 3)));
    out += found != values.end() ? found->second : "[not defined]";
    i = close + 1;
  }
  return out;
}

}  // namespace

// Input: byte 0 picks the error type (4 or 16), the rest is the template.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool ready = [] {
    vlzt::fuzz::FuzzFolder();
    vlzt::ServiceState().ComputerName = "FUZZHOST";
    return true;
  }();
  (void)ready;
  const int32_t errorType = (data[0] & 1) ? 4 : 16;
  const std::string templ(reinterpret_cast<const char*>(data + 1), size - 1);
  vlzt::SubstitutionRecord r;
  // Values that look like markers themselves: they must come out as they are.
  r.Message = "<$$TITLE> message";
  r.Title = "title <$$ERROR>";
  r.TimeLogged = "12/11/2026 10:11:12";
  r.TimeNow = "13/11/2026 01:02:03";
  r.Info1 = "info1";
  r.Info2 = "<$$INFO3";
  r.Info3 = ">info3";
  r.Source = "source";
  r.OSName = "os";
  r.ServicePack = "sp";
  r.LevelNumber = 7;
  std::string out;
  if (vlzt::SubstituteParamsForString_Dynamic(errorType, templ, out, r) != 1) std::abort();
  if (out != Reference(templ, errorType, r)) {
    std::fprintf(stderr, "substitution_fuzz: the expansion differs from the reference\n");
    std::abort();
  }
  return 0;
}
