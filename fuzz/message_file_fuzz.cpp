// fuzz/message_file_fuzz.cpp
// Message files and parameter inserts of any bytes: loading never crashes, and formatting a
// message never reads past the strings it was given (inserts beyond them stay as written).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "platform/message_files.h"

using namespace vlzt::platform;

// Input: the message file, then 0xFF, then the insertion strings separated by 0xFE.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t cut = all.find('\xFF');
  std::string_view fileText = all.substr(0, cut);
  std::vector<std::string> inserts;
  if (cut != std::string_view::npos) {
    std::string_view rest = all.substr(cut + 1);
    while (inserts.size() < 120) {
      size_t next = rest.find('\xFE');
      inserts.emplace_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }
  // Each insert as its own allocation, so reading past one is seen by the sanitizer.
  std::vector<std::string> exact(inserts.begin(), inserts.end());
  for (auto& s : exact) s.shrink_to_fit();

  // The insert syntax on the text itself.
  std::string formatted = FormatMessageText(std::string(fileText), &exact);
  (void)formatted;

  const std::string path = vlzt::fuzz::FuzzFolder() + "/messages.mc";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(fileText.data(), static_cast<std::streamsize>(fileText.size()));
  }
  HMESSAGEFILE file = nullptr;
  std::string reason;
  if (LoadMessageFile(path, &file, &reason) == 0) {
    for (uint32_t id : {0u, 1u, 2u, 100u, 1000u, 0xFFFFFFFFu}) {
      std::string content;
      FormatMessage(0, file, id, exact, &content);
      if (const std::string* text = FindMessageText(file, id)) (void)text->size();
    }
    FreeMessageFile(file);
  }
  return 0;
}
