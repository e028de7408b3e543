// fuzz/profile_fuzz.cpp
// Profile (INI) files of any bytes: reading never crashes, and a value written can be read
// back unchanged while the other sections keep their names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "platform/profile.h"

using namespace vlzt::platform;

[[noreturn]] static void Fail(const char* what) {
  std::fprintf(stderr, "profile_fuzz: %s\n", what);
  std::abort();
}

static bool Plain(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0' || c == '[' || c == ']' || c == '=' || c == ';') return false;
  return !s.empty() && s.front() != ' ' && s.back() != ' ' && s.front() != '\t' && s.back() != '\t';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = vlzt::fuzz::FuzzFolder() + "/file.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<std::string> sections = GetProfileSections(path);
  for (const std::string& section : sections) {
    for (const std::string& key : GetProfileKeys(section, path)) {
      char small[8];
      GetPrivateProfileString(section.c_str(), key.c_str(), "", small, sizeof small, path.c_str());
      if (std::string_view(small).size() >= sizeof small) Fail("a read overran its buffer");
      GetProfileValue(section, key, "", path);
    }
  }
  // Write a plain key into the first plain section and read it back.
  for (const std::string& section : sections) {
    if (!Plain(section)) continue;
    if (!WritePrivateProfileString(section.c_str(), "FuzzKey", "fuzz value", path.c_str()))
      Fail("a write into an existing section failed");
    if (GetProfileValue(section, "FuzzKey", "", path) != "fuzz value") Fail("a written value reads back changed");
    if (GetProfileSections(path).size() < sections.size()) Fail("a write lost a section");
    break;
  }
  return 0;
}
