// support/log_settings.cpp
#include "support/log_settings.h"

#include <cstdint>
#include <string>

#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {

// The level is put in use before the file, so it already applies when the warning below is logged;
// if the new file is refused, that warning goes to the file still in use.
void FetchAndSetLogging(const char* module) {
  constexpr size_t kPathSize = 260;
  std::string file;
  int32_t level = 3;
  vlZTREG_ReadString(kProductKey, "LogFile", file, kPathSize, kDefaultLogFile);
  vlZTREG_ReadNumber(kProductKey, "LogLevel", &level, 3);
  vlZTLog_SetLevel(level);
  if (!vlZTLog_SetFile(file.c_str()))
    vlZTLog_Message(2, 0, nullptr, module, "FetchAndSetLogging", "sss", "The new log file (", file,
                    ") cannot be used. Logging will continue to use the original or default file");
}

}  // namespace vlzt
