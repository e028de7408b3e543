// fuzz/fuzz_root.h
// A private machine root for a fuzz target, made once per process and removed at exit.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vlzt::fuzz {

// The scratch folder; VLZT_ROOT points at "<folder>/root". Never freed: the clean-up at
// exit still needs it after the static objects are gone.
inline const std::string& FuzzFolder() {
  static const std::string* folder = [] {
    char templ[] = "/tmp/vlzt-fuzz-XXXXXX";
    static std::string* dir = new std::string(mkdtemp(templ) ? templ : "/tmp/vlzt-fuzz");
    setenv("VLZT_ROOT", (*dir + "/root").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return dir;
  }();
  return *folder;
}

}  // namespace vlzt::fuzz
