// fuzz/http_request_fuzz.cpp
// The web server's request reading on arbitrary bytes: completeness, URL decoding, the
// request line, cookie and form fields. Every result must lie within the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/vlZTLog.h"
#include "web/http_request.h"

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
  // Refused requests are logged: nowhere, and not into a real machine root.
  setenv("VLZT_ROOT", "/tmp/vlzt-fuzz-root", 1);
  vlzt::vlZTLog_SetLevel(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);

  // A small bound makes the size checks reachable.
  const size_t limit = 64 + size / 2;
  auto complete = vlzt::CheckCompleteWebRequest(raw, limit);
  if (raw.size() > limit) Check(complete == vlzt::RequestCompleteness::kRefused, "over the bound");
  vlzt::CheckCompleteWebRequest(raw);

  std::string decoded = raw;
  vlzt::DecodeURLText(decoded);
  Check(decoded.size() <= raw.size(), "decoding grew the text");

  std::string page, cookie, parameters;
  int type = vlzt::DecodeRequestType(decoded, page, cookie, parameters);
  Check(type >= 0 && type <= 3, "type");
  if (type == 0) {
    Check(page.empty() && cookie.empty() && parameters.empty(), "fields of an undecodable request");
  } else {
    Check(Contains(decoded, page), "page outside the request");
    Check(Contains(decoded, cookie), "cookie outside the request");
    Check(parameters.size() <= decoded.size() + 2, "parameters larger than the request");
  }

  for (std::string_view name : {"a", "hPassword", "btnLogon", "ckVelmoraLogSession"}) {
    if (auto value = vlzt::GetFormField(parameters, name)) Check(Contains(parameters, *value), "field value");
    if (auto value = vlzt::GetFormField(cookie, name)) Check(Contains(cookie, *value), "cookie value");
    std::string removed = vlzt::RemoveHTTPHeader(parameters, name);
    Check(removed.size() <= parameters.size(), "removal grew the text");
    if (!vlzt::GetFormField(parameters, name)) Check(removed == parameters, "removal of an absent field");
  }
  return 0;
}
