// fuzz/console_message_fuzz.cpp
// Console messages on arbitrary bytes: completeness, fields, the service's answer to a request
// and the reading of pushed messages as consoles do it. Nothing may be read outside the bytes
// given, every reply must declare its own length, and the registry stays within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console_message.h"
#include "console/console_registry.h"
#include "console/console_requests.h"
#include "console/runtime_activity.h"
#include "fuzz/fuzz_root.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = vlzt::fuzz::FuzzFolder();
  vlzt::vlZTLog_SetLevel(0);
  vlzt::ServiceStateRecord& s = vlzt::ServiceState();
  s.Home = folder + "/home";
  s.ComputerName = "FUZZ";
  s.EnableConsoleSupport = 1;
  vlzt::platform::MakeDirectories(s.Home + "/logs");
  FILE* f = std::fopen((s.Home + "/logs/a.log").c_str(), "w");
  if (f) {
    std::fputs("a line\n", f);
    std::fclose(f);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string_view text(raw.data(), raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));

  size_t length = 0;
  vlzt::ConsoleMessageState state = vlzt::ExamineConsoleMessage(raw, 4096, &length);
  if (state == vlzt::ConsoleMessageState::kComplete) Check(length > 0 && length <= text.size(), "complete length");
  if (state != vlzt::ConsoleMessageState::kMalformed && length > 0) Check(length <= 4096, "length over the limit");
  vlzt::CheckCompleteConsoleMessage(raw);

  for (const std::string& field : vlzt::SplitConsoleFields(raw, 8)) {
    Check(field.size() <= vlzt::kMaxConsoleField, "field over 999 characters");
    Check(Contains(text, field), "field outside the message");
  }

  // The service's answer: a whole message that declares its own length, and a file only
  // below the home folder.
  std::string reply, path;
  int32_t type = 0, request = 0;
  if (vlzt::ProcessConsoleMessage(raw, "10.0.0.1", reply, type, path, request) == 1) {
    vlzt::ConsoleMessage parsed;
    Check(vlzt::ParseConsoleMessage(reply, parsed), "reply does not parse");
    Check(parsed.length == reply.size(), "reply length");
    Check(parsed.type == type, "reply type");
    if (!path.empty()) Check(path.rfind(vlzt::ServiceState().Home + "/", 0) == 0, "file outside the home folder");
  }
  Check(vlzt::ConsoleClients().size() <= vlzt::kMaxConsoleClients, "registry over its limit");

  // A console reading what came as a pushed message.
  vlzt::ConsoleMessage pushed;
  if (vlzt::ParseConsoleMessage(raw, pushed)) {
    Check(Contains(raw, pushed.body), "body outside the message");
    std::string joined;
    for (const std::string& f : vlzt::SplitConsoleBody(pushed.body, 5)) joined += f;
    Check(joined.size() <= pushed.body.size(), "body fields larger than the body");
  }

  // The text as activity values: the line keeps its limit.
  const std::string line =
      vlzt::FormatActivityLine("01/02/03 04:05.06", size % 32, "sis", {raw, static_cast<int>(size), raw});
  Check(line.size() <= 1000 - std::string(vlzt::ActivityOriginName(static_cast<int>(size % 32))).size(), "line limit");
  return 0;
}
