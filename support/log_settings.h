// support/log_settings.h
// The program log's file and level as the local registry sets them; both programs take
// them from there when they start.
#pragma once

namespace vlzt {

// Reads "LogFile" (default VLMZT.LOG) and "LogLevel" (default 3) below the configuration key
// and puts them in use. A file that cannot be used is logged under `module` and the
// previous file stays in use.
void FetchAndSetLogging(const char* module);

}  // namespace vlzt
