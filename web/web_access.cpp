// web/web_access.cpp
#include "web/web_access.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/text.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Guards the cached list and its loaded flag; every call, mode 1 included, holds it for its whole
// run.
std::mutex g_accessMutex;
bool g_accessLoaded = false;
std::string g_accessList;

}  // namespace

int CheckWebAccessFromClient(int mode, const std::string& peer) {
  std::lock_guard<std::mutex> lock(g_accessMutex);
  if (mode == 1) {
    g_accessLoaded = false;
    g_accessList.clear();
    return 0;
  }
  if (!g_accessLoaded) {
    std::string list;
    try {
      // Values Address1, Address2 and on are read until the first one that cannot be read, so a
      // gap ends the list. Each value is read with a size of 260, and the values are joined by
      // single spaces.
      for (int n = 1;; ++n) {
        std::string value;
        if (vlZTREG_ReadString(kWebAccessKey, "Address" + std::to_string(n), value, 260) != 0) break;
        if (!list.empty()) list += ' ';
        list += value;
      }
    } catch (const std::bad_alloc&) {
      vlZTLog_Message(1, 0, nullptr, "vlZTWebSvr", "CheckWebAccessFromClient", "s",
                      "Insufficient memory available whilst reading IP address buffer. Access is denied");
      // The cache stays unloaded here, so the next check reads the list again.
      return 0;
    }
    g_accessList = std::move(list);
    g_accessLoaded = true;
  }
  if (g_accessList.empty()) return 1;
  std::string_view list = g_accessList;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(" ,\r\n\t", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, std::min<size_t>(end - at, 255));
    if (!entry.empty() && platform::StartsWithIgnoreCase(peer, entry)) return 1;
    at = end + 1;
  }
  return 0;
}

}  // namespace vlzt
